/*
 * Builds the design matrix of a linear model from a sample table: a column of ones, then each
 * named column either as one numeric column or as 0/1 indicator columns for every level past the
 * first. numeric_column decides each column's kind, and both build_design and covariate_width go
 * through it, so the width counted beforehand matches the one built. design_warnings and
 * describe_design only read the terms of a finished design, to produce messages.
 */
#include "stats/design.h"

#include <algorithm>

#include "text/strict_number.h"

namespace cpg {

namespace {

// A text column's levels over the rows: its values in sorted byte order, once each.
std::vector<std::string> levels_of(const sample_table& t, const std::vector<int>& rows, int col) {
  // Sorting and then unique gives each distinct cell once; for example "M", "F", "M" gives "F",
  // "M", so "F" becomes the reference level.
  std::vector<std::string> values;
  for (int r : rows) values.push_back(t.cells[r][col]);
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

}  // namespace

bool numeric_column(const sample_table& t, const std::vector<int>& rows, int col) {
  const std::string* text = nullptr;  // the first cell that is no number
  int text_row = -1, text_count = 0;
  std::vector<double> numbers;
  double v;
  // Only the first non-number text is remembered, and repeats of it are counted; a second,
  // different text returns false at once, so the column is read as levels.
  for (int r : rows) {
    const std::string& cell = t.cells[r][col];
    if (strict_double(cell, v)) {
      numbers.push_back(v);
    } else if (text == nullptr) {
      text = &cell, text_row = r, text_count = 1;
    } else if (cell == *text) {
      ++text_count;
    } else {
      return false;  // two texts: levels, or something the level count tells of
    }
  }
  // No text at all means numeric; this is also true when rows is empty.
  if (text == nullptr) return true;
  std::sort(numbers.begin(), numbers.end());
  // One number beside the text may be a two-level code ("0" and "case"); two
  // numbers or more say the column is meant to be numeric.
  if (std::unique(numbers.begin(), numbers.end()) - numbers.begin() < 2) return false;
  // For example, a text_count of 3 gives " (and 2 more samples)".
  const std::string others = text_count == 1 ? ""
                             : " (and " + std::to_string(text_count - 1) + " more sample" +
                                   (text_count == 2 ? "" : "s") + ")";
  throw failure(shown(t, t.path) + ": column " + shown(t, t.columns[col]) + " holds numbers, but sample " +
                    shown(t, t.ids[text_row]) + others + " holds " + shown(t, *text) +
                    ": write a number, or leave the cell empty (or NA) where the value is missing");
}

design build_design(const sample_table& t, const std::vector<int>& rows, const std::vector<std::string>& columns) {
  design d;
  d.n = static_cast<int>(rows.size());
  const std::size_t n = rows.size();
  // The intercept fills x[0..n), so design column j starts at x[j * n].
  d.x.assign(n, 1.0);
  d.names.push_back("(intercept)");
  for (const std::string& name : columns) {
    int col = find_column(t, name);
    if (col < 0) throw failure(shown(t, t.path) + ": no column " + shown(t, name));
    design_term term;
    term.name = name;
    term.numeric = numeric_column(t, rows, col);
    term.first = static_cast<int>(d.names.size());
    const std::string constant = shown(t, t.path) + ": column " + shown(t, name) + " has one value over the samples";
    if (term.numeric) {
      std::size_t start = d.x.size();
      for (int r : rows) {
        double v = 0;
        // The result is ignored because numeric_column already accepted every cell of these rows.
        strict_double(t.cells[r][col], v);
        d.x.push_back(v);
      }
      // Every value equal to the first would duplicate the intercept.
      if (std::all_of(d.x.begin() + start, d.x.end(), [&](double v) { return v == d.x[start]; }))
        throw failure(constant);
      d.names.push_back(name);
      term.width = 1;
    } else {
      const std::vector<std::string> values = levels_of(t, rows, col);
      if (values.size() < 2) throw failure(constant);
      term.levels = values;
      // Starting at l = 1 skips the reference level; for levels "F", "M" one column "sex=M" is
      // added, 1.0 on the rows holding M.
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

std::size_t covariate_width(const sample_table& t, const std::vector<int>& rows,
                            const std::vector<std::string>& columns) {
  std::size_t width = 0;
  for (const std::string& name : columns) {
    const int col = find_column(t, name);
    if (col < 0) continue;  // build_design names it
    // A numeric column counts as two levels so that it adds one column, the same width
    // build_design gives it.
    const std::size_t levels = numeric_column(t, rows, col) ? 2 : levels_of(t, rows, col).size();
    // Zero levels happen only when rows is empty; the check keeps the unsigned subtraction from
    // wrapping.
    width += levels > 0 ? levels - 1 : 0;
  }
  return width;
}

std::vector<std::string> design_warnings(const sample_table& t, const design& d) {
  std::vector<std::string> said;
  for (const design_term& term : d.terms) {
    const std::size_t levels = term.levels.size();
    // Two levels are a factor at any sample count.
    if (term.numeric || levels <= 2 || 2 * levels <= static_cast<std::size_t>(d.n)) continue;
    said.push_back("warning: " + shown(t, t.path) + ": column " + shown(t, term.name) + " has " +
                   std::to_string(levels) + " levels over " + std::to_string(d.n) +
                   " samples; is it an ID, or a number column with text in it? Each level but the first is a "
                   "design column of its own");
  }
  return said;
}

std::string describe_design(const design& d) {
  std::string s;
  for (const design_term& term : d.terms) {
    if (!s.empty()) s += ", ";
    s += term.name;
    if (!term.numeric) s += " (" + std::to_string(term.levels.size()) + " levels)";
  }
  // Subtracting one leaves out the intercept.
  int cols = d.p - 1;
  s += ", " + std::to_string(cols) + (cols == 1 ? " column" : " columns");
  return s;
}

}  // namespace cpg
