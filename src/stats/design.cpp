#include "stats/design.h"

#include <algorithm>

#include "text/strict_number.h"

namespace cpg {

namespace {

bool all_numeric(const sample_table& t, const std::vector<int>& rows, int col) {
  double v;
  for (int r : rows)
    if (!strict_double(t.cells[r][col], v)) return false;
  return true;
}

}  // namespace

design build_design(const sample_table& t, const std::vector<int>& rows, const std::vector<std::string>& columns) {
  design d;
  d.n = static_cast<int>(rows.size());
  const std::size_t n = rows.size();
  d.x.assign(n, 1.0);
  d.names.push_back("(intercept)");
  for (const std::string& name : columns) {
    int col = find_column(t, name);
    if (col < 0) throw table_error(t.path + ": no column " + name);
    design_term term;
    term.name = name;
    term.numeric = all_numeric(t, rows, col);
    term.first = static_cast<int>(d.names.size());
    const std::string constant = t.path + ": column " + name + " has one value over the samples";
    if (term.numeric) {
      std::size_t start = d.x.size();
      for (int r : rows) {
        double v = 0;
        strict_double(t.cells[r][col], v);
        d.x.push_back(v);
      }
      if (std::all_of(d.x.begin() + start, d.x.end(), [&](double v) { return v == d.x[start]; }))
        throw table_error(constant);
      d.names.push_back(name);
      term.width = 1;
    } else {
      std::vector<std::string> values;
      for (int r : rows) values.push_back(t.cells[r][col]);
      std::sort(values.begin(), values.end());
      values.erase(std::unique(values.begin(), values.end()), values.end());
      if (values.size() < 2) throw table_error(constant);
      term.levels = values;
      for (std::size_t l = 1; l < values.size(); ++l) {
        for (int r : rows) d.x.push_back(t.cells[r][col] == values[l] ? 1.0 : 0.0);
        d.names.push_back(name + "=" + values[l]);
      }
      term.width = static_cast<int>(values.size()) - 1;
    }
    d.terms.push_back(std::move(term));
  }
  d.p = static_cast<int>(d.names.size());
  return d;
}

std::string describe_design(const design& d) {
  std::string s;
  for (const design_term& term : d.terms) {
    if (!s.empty()) s += ", ";
    s += term.name;
    if (!term.numeric) s += " (" + std::to_string(term.levels.size()) + " levels)";
  }
  int cols = d.p - 1;
  s += ", " + std::to_string(cols) + (cols == 1 ? " column" : " columns");
  return s;
}

}  // namespace cpg
