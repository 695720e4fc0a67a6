#include "assoc/model.h"

#include <algorithm>

#include "text/strict_number.h"

namespace cpg {

namespace {

int column_or_throw(const sample_table& t, const std::string& name, const char* role) {
  int c = find_column(t, name);
  if (c < 0) throw table_error(shown(t, t.path) + ": no column " + shown(t, name) + " (the " + role + ")");
  return c;
}

// Where the design goes: the table rows of the samples that have the trait
// and every covariate, and each means column's design row.
std::vector<int> complete_rows(const sample_table& t, const std::vector<std::string>& ids,
                               const std::vector<int>& cols, assoc_model& m) {
  std::vector<int> rows;
  m.row_of.assign(ids.size(), -1);
  std::vector<std::string> absent;
  for (std::size_t s = 0; s < ids.size(); ++s) {
    int r = find_row(t, ids[s]);
    if (r < 0) {
      absent.push_back(ids[s]);
      continue;
    }
    bool complete = std::none_of(cols.begin(), cols.end(), [&](int c) { return is_missing_value(t.cells[r][c]); });
    if (!complete) {
      m.left_out.push_back(ids[s]);
      continue;
    }
    m.row_of[s] = static_cast<int>(rows.size());
    rows.push_back(r);
  }
  if (!absent.empty())
    throw table_error(shown(t, t.path) + ": " + std::to_string(absent.size()) + " sample" +
                      (absent.size() == 1 ? "" : "s") + " of the means not listed, the first " + shown(t, absent[0]));
  return rows;
}

}  // namespace

std::vector<double> code_trait(const sample_table& t, const std::vector<int>& rows, const std::string& trait,
                               trait_coding& coding) {
  int c = column_or_throw(t, trait, "trait");
  numeric_column(t, rows, c);  // throws for one text among numbers
  std::vector<std::string> values;
  for (int r : rows) values.push_back(t.cells[r][c]);
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  if (values.size() < 2)
    throw table_error(shown(t, t.path) + ": the trait " + shown(t, trait) + " has " +
                      (values.empty() ? "no value" : "one value") + " over the samples");
  std::vector<double> numbers(values.size());
  bool numeric = true;
  for (std::size_t k = 0; k < values.size(); ++k) numeric = numeric && strict_double(values[k], numbers[k]);
  std::vector<double> x;
  x.reserve(rows.size());
  if (values.size() == 2) {
    // Two numbers go by value: "10" after "9", as anyone reading them means.
    if (numeric && numbers[1] < numbers[0]) std::swap(values[0], values[1]);
    if (numeric && numbers[0] == numbers[1])
      throw table_error(shown(t, t.path) + ": the trait " + shown(t, trait) + " has one value over the samples");
    coding.two_level = true;
    coding.levels = values;
    for (int r : rows) x.push_back(t.cells[r][c] == values[1] ? 1.0 : 0.0);
    return x;
  }
  if (!numeric)
    throw table_error(shown(t, t.path) + ": the trait " + shown(t, trait) + " has " + std::to_string(values.size()) +
                      " values that are not all numbers; a text trait takes exactly two");
  coding.two_level = false;
  for (int r : rows) {
    double v = 0;
    strict_double(t.cells[r][c], v);
    x.push_back(v);
  }
  return x;
}

assoc_model build_model(const sample_table& t, const std::vector<std::string>& ids, const std::string& trait,
                        const std::vector<std::string>& covariates) {
  assoc_model m;
  m.samples = ids;
  std::vector<int> cols{column_or_throw(t, trait, "trait")};
  for (const std::string& c : covariates) cols.push_back(column_or_throw(t, c, "covariate"));
  std::vector<int> rows = complete_rows(t, ids, cols, m);
  std::vector<double> tx = code_trait(t, rows, trait, m.trait);

  // The trait goes in as column 1, right after the intercept.
  m.d = build_design(t, rows, covariates);
  m.warnings = design_warnings(t, m.d);
  const std::size_t n = rows.size();
  m.d.x.insert(m.d.x.begin() + static_cast<std::ptrdiff_t>(n), tx.begin(), tx.end());
  m.d.names.insert(m.d.names.begin() + 1,
                   m.trait.two_level ? trait + "=" + m.trait.levels[1] : trait);
  for (design_term& term : m.d.terms) ++term.first;
  m.d.p += 1;

  int which = -1;
  if (!factor_qr(m.d, m.f, which)) {
    if (which < 0)
      throw table_error(std::to_string(n) + " samples have every value, for " + std::to_string(m.d.p) +
                        " design columns (the intercept, " + shown(t, trait) +
                        (m.d.terms.empty() ? std::string() : " and " + std::to_string(m.d.p - 2) + " for the covariates") +
                        "): a fit needs more samples than columns");
    throw table_error("the design column " + shown(t, m.d.names[which]) +
                      " is collinear with the columns before it (the intercept, the trait, then the covariates in "
                      "the order given)");
  }
  m.trait_variance = unscaled_variances(m.f)[1];
  m.df = m.d.n - m.d.p;
  return m;
}

}  // namespace cpg
