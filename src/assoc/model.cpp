/*
 * Turns the sample table into the linear model every block is fitted with. build_model first looks
 * up the trait, covariate and grouping columns, then keeps the samples of the means that have all
 * of them (complete_rows), and codes the trait (code_trait) as one numeric column, one 0/1 column
 * or indicator columns per level. It then splices those columns in after the intercept of the
 * covariate design and factors it by QR. With --block-by it also groups the design rows and
 * prepares the REML fit. use_correlation comes after build_model, once a correlation is known: it
 * whitens that design in place and factors it again.
 */
#include "assoc/model.h"

#include <algorithm>

#include "text/number_format.h"
#include "text/quote_name.h"
#include "text/strict_number.h"

namespace cpg::assoc {

namespace {

// A negative find_column result means the column is absent; the ID column gets its own message
// because it names samples rather than holding values.
int column_or_throw(const sample_table& t, const std::string& name, const char* role) {
  int c = find_column(t, name);
  if (c < 0 && name == t.id_column)
    throw failure(shown(t, t.path) + ": " + shown(t, name) + " is the sample ID column, which names the samples; "
                      "the " + role + " must be a column of values");
  if (c < 0) throw failure(shown(t, t.path) + ": no column " + shown(t, name) + " (the " + role + ")");
  return c;
}

// Where the design goes: the table rows of the samples that have the trait
// and every covariate, and each means column's design row.
std::vector<int> complete_rows(const sample_table& t, const std::vector<std::string>& ids,
                               const std::vector<int>& cols, assoc_model& m) {
  std::vector<int> rows;
  m.row_of.assign(ids.size(), -1);
  std::vector<std::string> absent;
  // row_of[s] stays -1 for an absent or incomplete sample; otherwise it is the sample's position
  // in rows, which is its design row.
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
  // Every absent sample is gathered before throwing, so the message gives their count as well as
  // the first.
  if (!absent.empty())
    throw failure(shown(t, t.path) + ": " + std::to_string(absent.size()) + " sample" +
                      (absent.size() == 1 ? "" : "s") + " of the means not listed, the first " + shown(t, absent[0]));
  return rows;
}

// The level of each row as an index into coding.levels, which it fills:
// numbers by value, spellings of one number one level named by the first
// of them in byte order; texts in byte order.
std::vector<std::size_t> level_indices(const sample_table& t, const std::vector<int>& rows, int c,
                                       const std::vector<std::string>& values, const std::vector<double>& numbers,
                                       trait_coding& coding) {
  std::vector<std::size_t> index;
  index.reserve(rows.size());
  // Text levels: values comes sorted and deduplicated from code_trait, and it holds every cell of
  // these rows, so lower_bound lands on the exact match.
  if (!coding.numbers) {
    coding.levels = values;
    for (int r : rows)
      index.push_back(static_cast<std::size_t>(std::lower_bound(values.begin(), values.end(), t.cells[r][c]) -
                                               values.begin()));
    return index;
  }
  // Because values is already in byte order, a stable sort by number keeps equal numbers in byte
  // order. For example {"1", "1.0", "2"} gives the levels "1" and "2", and a cell "1.0" gets index
  // 0.
  std::vector<std::size_t> order(values.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  // Stable: of one number's spellings, the first in byte order names it.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return numbers[a] < numbers[b]; });
  std::vector<double> level_number;
  for (std::size_t k : order)
    if (level_number.empty() || numbers[k] != level_number.back()) {
      level_number.push_back(numbers[k]);
      coding.levels.push_back(values[k]);
    }
  for (int r : rows) {
    double v = 0;
    // The result is not checked: this path runs only when every distinct value parsed in
    // code_trait.
    strict_double(t.cells[r][c], v);
    index.push_back(static_cast<std::size_t>(std::lower_bound(level_number.begin(), level_number.end(), v) -
                                             level_number.begin()));
  }
  return index;
}

// A control character in a level would end up in the output's header, where
// a tab makes a column of its own.
bool printable_name(const std::string& s) {
  return std::none_of(s.begin(), s.end(), [](char ch) {
    // The cast keeps bytes of 0x80 and above (UTF-8) from testing as negative; only ASCII controls
    // and DEL are refused.
    const unsigned char u = static_cast<unsigned char>(ch);
    return u < 0x20 || u == 0x7f;
  });
}

// The trait as levels: an indicator column per level but the first.
std::vector<double> code_levels(const sample_table& t, const std::vector<int>& rows, int c, const std::string& trait,
                                const std::vector<std::string>& values, const std::vector<double>& numbers,
                                trait_coding& coding) {
  coding.kind = trait_kind::levels;
  coding.levels.clear();
  const std::vector<std::size_t> index = level_indices(t, rows, c, values, numbers, coding);
  // k levels give width k - 1 columns, because the first level is the reference.
  const std::size_t k = coding.levels.size();
  if (k < 2)
    throw failure(shown(t, t.path) + ": --categorical-trait: the trait " + shown(t, trait) + " has " +
                      (k == 0 ? "no level" : "one level, " + shown(t, coding.levels[0]) + ",") +
                      " over the samples; it needs at least 2");
  if (k > max_trait_levels)
    throw failure(shown(t, t.path) + ": the trait " + shown(t, trait) + " has " + std::to_string(k) +
                      " levels over " + std::to_string(rows.size()) + " samples, more than " +
                      std::to_string(max_trait_levels) + " (a level per design column): is it a column of IDs?");
  for (const std::string& level : coding.levels)
    if (!printable_name(level))
      throw failure(shown(t, t.path) + ": the trait " + shown(t, trait) + " has the level " + shown(t, level) +
                        " with a tab or another control character in it; the output's header names each level");
  // Column-major, rows.size() values per column; a reference row is all zeros. For example, with 3
  // levels a row at index 2 sets only the second column.
  std::vector<double> x(rows.size() * (k - 1), 0.0);
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (index[i] > 0) x[(index[i] - 1) * rows.size() + i] = 1.0;
  return x;
}

// A level written as blanks or "" would name an output column "estimate_";
// a cell left empty is missing instead, and its sample is left out.
void refuse_blank_levels(const sample_table& t, const std::vector<std::string>& ids, int c, const std::string& trait) {
  // Checks every sample of the means whose trait cell is blank, not only the rows kept in the
  // design.
  for (const auto& [row, column] : t.blank_cells)
    if (column == c && std::find(ids.begin(), ids.end(), t.ids[static_cast<std::size_t>(row)]) != ids.end())
      throw failure(shown(t, t.path) + ": the trait " + shown(t, trait) + " of sample " +
                        shown(t, t.ids[static_cast<std::size_t>(row)]) +
                        " is a level name that is empty after trimming its blanks; leave the cell empty if the "
                        "sample has no value");
}

// The groups of --block-by over the design's rows, and what the REML fits
// need of the plain design.
void group_samples(const sample_table& t, const std::vector<int>& rows, int c, const std::string& block_by,
                   assoc_model& m) {
  std::vector<std::string> labels;
  for (int r : rows) labels.push_back(t.cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]);
  m.groups = groups_of(labels);
  m.grouped = true;
  // largest < 2 means every group is a single sample.
  if (m.groups.largest < 2)
    throw failure(shown(t, t.path) + ": --block-by " + shown(t, block_by) + ": each of the " +
                      std::to_string(m.groups.count) + " samples is a group of its own: nothing is repeated");
  if (!groups_beyond_design(m.f, m.groups))
    throw failure(shown(t, t.path) + ": --block-by " + shown(t, block_by) +
                      ": the trait and covariates tell its groups apart already, leaving nothing for a correlation "
                      "within them to explain");
  m.reml = prepare_reml(m.d, m.groups);
  // limma's duplicateCorrelation fits a block only with more samples than
  // columns + 2, and more than one group but fewer than samples - 1.
  m.reml_usable = m.d.n > m.d.p + 2 && m.groups.count > 1 && m.groups.count < m.d.n - 1;
}

}  // namespace

std::vector<double> code_trait(const sample_table& t, const std::vector<int>& rows, const std::string& trait,
                               bool categorical, trait_coding& coding) {
  int c = column_or_throw(t, trait, "trait");
  // Levels asked for may be any texts; otherwise one text among numbers is
  // a mistake (">89", "unknown") rather than a level.
  if (!categorical) numeric_column(t, rows, c);
  // The trait's distinct spellings over these rows, in byte order.
  std::vector<std::string> values;
  for (int r : rows) values.push_back(t.cells[r][c]);
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  std::vector<double> numbers(values.size());
  bool numeric = true;
  // numeric stays true only if every distinct value parses; after the first failure, && stops
  // parsing the rest.
  for (std::size_t k = 0; k < values.size(); ++k) numeric = numeric && strict_double(values[k], numbers[k]);
  coding.numbers = numeric;
  if (categorical) return code_levels(t, rows, c, trait, values, numbers, coding);
  // Numbers are values, whatever their spelling: "1" and "1.0" are one.
  std::size_t distinct = values.size();
  if (numeric) {
    std::vector<double> sorted = numbers;
    std::sort(sorted.begin(), sorted.end());
    distinct = static_cast<std::size_t>(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
  }
  // values.empty() happens only when no rows remain; otherwise the one value may still have
  // several spellings.
  if (distinct < 2)
    throw failure(shown(t, t.path) + ": the trait " + shown(t, trait) + " has " +
                      (values.empty() ? "no value" : "one value") + " over the samples");
  std::vector<double> x;
  x.reserve(rows.size());
  if (distinct == 2) {
    coding.kind = trait_kind::two_level;
    if (!numeric) {
      coding.levels = values;
      // Text: the second value in byte order is coded 1.
      for (int r : rows) x.push_back(t.cells[r][c] == values[1] ? 1.0 : 0.0);
      return x;
    }
    // Two numbers go by value: "10" after "9", as anyone reading them means;
    // each is named by its first spelling in byte order.
    const std::vector<std::size_t> index = level_indices(t, rows, c, values, numbers, coding);
    for (std::size_t level : index) x.push_back(static_cast<double>(level));
    return x;
  }
  // Three or more values that are not all numbers become levels even without --categorical-trait.
  if (!numeric) return code_levels(t, rows, c, trait, values, numbers, coding);
  coding.kind = trait_kind::numeric;
  for (int r : rows) {
    double v = 0;
    strict_double(t.cells[r][c], v);
    x.push_back(v);
  }
  return x;
}

assoc_model build_model(const sample_table& t, const std::vector<std::string>& ids, const std::string& trait,
                        bool categorical, const std::vector<std::string>& covariates, const std::string& block_by) {
  assoc_model m;
  m.samples = ids;
  // cols[0] is the trait, the covariates follow, and the --block-by column, when given, is last
  // (group_samples reads cols.back()).
  std::vector<int> cols{column_or_throw(t, trait, "trait")};
  for (const std::string& c : covariates) cols.push_back(column_or_throw(t, c, "covariate"));
  if (!block_by.empty()) cols.push_back(column_or_throw(t, block_by, "grouping of --block-by"));
  std::vector<int> rows = complete_rows(t, ids, cols, m);
  std::vector<double> tx = code_trait(t, rows, trait, categorical, m.trait);
  // Only a trait of levels names output columns after its values, so only it is checked for blank
  // levels.
  if (m.trait.kind == trait_kind::levels) refuse_blank_levels(t, ids, cols[0], trait);

  const std::size_t n = rows.size();
  const int width = m.trait.width();
  // Builds the failure for the caller to throw; both the early count and a factorisation without a
  // named column use it.
  auto too_few_samples = [&](std::size_t columns, std::size_t covariate_columns) {
    return failure(std::to_string(n) + " samples have every value, for " + std::to_string(columns) +
                   " design columns (the intercept, " +
                   (width == 1 ? shown(t, trait) : std::to_string(width) + " for " + shown(t, trait)) +
                   (covariates.empty() ? std::string()
                                       : " and " + std::to_string(covariate_columns) + " for the covariates") +
                   "): a fit needs more samples than columns");
  };
  // Counted before the design is built, which would take memory for each.
  const std::size_t covariate_columns = covariate_width(t, rows, covariates);
  // For example n = 5, width 1 and 3 covariate columns: 1 + 1 + 3 = 5 >= 5, so this throws.
  if (1 + static_cast<std::size_t>(width) + covariate_columns >= n)
    throw too_few_samples(1 + static_cast<std::size_t>(width) + covariate_columns, covariate_columns);

  // The trait goes in as columns 1 .. width, right after the intercept.
  m.d = build_design(t, rows, covariates);
  m.warnings = design_warnings(t, m.d);
  // The first n values are the intercept column, so the trait's columns become columns 1 .. width
  // and every covariate column shifts right by width, hence the shifts of the terms and of p
  // below.
  m.d.x.insert(m.d.x.begin() + static_cast<std::ptrdiff_t>(n), tx.begin(), tx.end());
  std::vector<std::string> names;
  if (m.trait.kind == trait_kind::levels)
    for (int k = 1; k <= width; ++k) names.push_back(trait + "=" + m.trait.levels[static_cast<std::size_t>(k)]);
  else
    names.push_back(m.trait.kind == trait_kind::two_level ? trait + "=" + m.trait.levels[1] : trait);
  m.d.names.insert(m.d.names.begin() + 1, names.begin(), names.end());
  for (design_term& term : m.d.terms) term.first += width;
  m.d.p += width;

  // A failure with no column index (which < 0) is reported as too few samples; otherwise
  // names[which] is the first collinear column.
  int which = -1;
  if (!factor_qr(m.d, m.f, which)) {
    if (which < 0) throw too_few_samples(static_cast<std::size_t>(m.d.p), static_cast<std::size_t>(m.d.p - 1 - width));
    throw failure("the design column " + shown(t, m.d.names[which]) +
                      " is collinear with the columns before it (the intercept, the trait, then the covariates in "
                      "the order given)");
  }
  // Index 1 is the first trait column, right after the intercept.
  m.trait_variance = unscaled_variances(m.f)[1];
  // df comes from the full design including the trait's columns; use_correlation leaves n and p,
  // and so df, unchanged.
  m.df = m.d.n - m.d.p;
  // Only a trait of levels has several columns to test together, so only it needs the joint test
  // of columns 1 .. width.
  if (m.trait.kind == trait_kind::levels && !prepare_coefficient_test(m.f, 1, width, m.test))
    throw failure("the levels of " + shown(t, trait) + " cannot be tested together: their coefficients' "
                      "covariance is not positive definite");
  if (!block_by.empty()) group_samples(t, rows, cols.back(), block_by, m);
  return m;
}

void use_correlation(assoc_model& m, double rho, const std::string& block_by) {
  // The bound shown is 1 / (1 - largest); for example, with a largest group of 3 samples rho must
  // exceed -0.5.
  if (!valid_correlation(rho, m.groups))
    throw failure("a correlation of " + shortest_text(rho) + " within the groups of " + in_quotes(block_by) +
                      " makes the covariance of a group of " + std::to_string(m.groups.largest) +
                      " samples singular: it must lie above " + shortest_text(1.0 / (1.0 - m.groups.largest)));
  m.correlation = rho;
  m.white = whitening_for(rho, m.groups);
  std::vector<double> sums;
  const std::size_t n = static_cast<std::size_t>(m.d.n);
  // Each column of n values is whitened in place at offset j * n, and sums is scratch reused
  // across columns.
  for (int j = 0; j < m.d.p; ++j) whiten(m.white, m.groups, &m.d.x[static_cast<std::size_t>(j) * n], sums);
  int which = -1;
  // The whitened design is factored again, so f, trait_variance and the level test all describe
  // the generalised least squares fit from here on.
  if (!factor_qr(m.d, m.f, which))
    throw failure("the design whitened for a correlation of " + shortest_text(rho) + " within the groups of " +
                      in_quotes(block_by) + " is collinear");
  m.trait_variance = unscaled_variances(m.f)[1];
  if (m.trait.kind == trait_kind::levels) prepare_coefficient_test(m.f, 1, m.trait.width(), m.test);
  m.whitened = true;
}

}  // namespace cpg::assoc
