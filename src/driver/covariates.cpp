/*
 * Builds the covariate design for the run's samples. It reads the sample table, maps each sample
 * in order to its table row, and rejects missing cells. It then builds the design from those rows
 * and factors it with QR. A factoring failure is turned into a one-line message that names either
 * the column count or the design column that is collinear.
 */
#include "driver/covariates.h"

#include "stats/sample_table.h"

namespace cpg {

namespace {

// The table row of every sample, in sample order; throws for a sample the
// table lacks or a missing value in a column used.
std::vector<int> sample_rows(const sample_table& t, const std::vector<std::string>& columns,
                             const std::vector<std::string>& sample_names) {
  // All column names are resolved before any sample is checked, so an unknown column is reported
  // ahead of missing samples or missing values.
  std::vector<int> used;
  for (const std::string& name : columns) {
    int c = find_column(t, name);
    if (c < 0) throw failure(t.path + ": no column " + name);
    used.push_back(c);
  }
  std::vector<int> rows;
  rows.reserve(sample_names.size());
  // Rows are collected in sample_names order, so row i of the design belongs to sample i.
  for (const std::string& id : sample_names) {
    const int row = find_row(t, id);
    if (row < 0) throw failure(t.path + ": sample " + id + " is not in the table");
    for (int c : used) {
      const std::string& cell = t.cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(c)];
      if (is_missing_value(cell))
        throw failure(t.path + ": sample " + id + " has no value in column " + t.columns[static_cast<std::size_t>(c)] +
                          (cell.empty() ? " (empty)" : " (" + cell + ")"));
    }
    rows.push_back(row);
  }
  return rows;
}

// The table column a design column comes from, with its level.
std::string design_column_name(const design& d, int j) {
  // A term covers design columns [first, first + width). For a factor, the level index is offset
  // by one: with first 2, a design column j of 3 names levels[2], and levels[0] never names a
  // design column. A column outside every term is the intercept.
  for (const design_term& t : d.terms)
    if (j >= t.first && j < t.first + t.width)
      return t.numeric ? "column " + t.name : "column " + t.name + " (level " + t.levels[static_cast<std::size_t>(j - t.first + 1)] + ")";
  return "the intercept";
}

}  // namespace

covariate_fit fit_covariates(const std::string& path, const std::vector<std::string>& columns,
                             const std::vector<std::string>& sample_names) {
  covariate_fit fit;
  const sample_table t = read_sample_table(path);
  const std::vector<std::string> used = columns.empty() ? t.columns : columns;
  if (used.empty()) throw failure(path + ": no covariate column besides the sample ID");
  const std::vector<int> rows = sample_rows(t, used, sample_names);
  fit.d = build_design(t, rows, used);
  int which = -1;
  // A false result with which below zero means there are too many columns for the samples;
  // otherwise which is the index of the first collinear design column.
  if (!factor_qr(fit.d, fit.f, which)) {
    if (which < 0)
      throw failure(path + ": " + std::to_string(fit.d.p) + " design columns (the intercept included) for " +
                    std::to_string(fit.d.n) + " samples: the fit needs fewer columns than samples");
    throw failure(path + ": " + design_column_name(fit.d, which) +
                  " is collinear with the intercept and the columns before it");
  }
  fit.description = describe_design(fit.d);
  fit.warnings = design_warnings(t, fit.d);
  return fit;
}

}  // namespace cpg
