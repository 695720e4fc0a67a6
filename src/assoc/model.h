// The linear model every block is fitted with: which samples of the means
// take part, the design (intercept, trait, covariates) over them, and its
// factorisation, done once for all blocks.
#pragma once
#include <string>
#include <vector>

#include "stats/design.h"
#include "stats/f_test.h"
#include "stats/group_correlation.h"
#include "stats/least_squares.h"
#include "stats/sample_table.h"

namespace cpg::assoc {

// How the trait enters the design.
enum class trait_kind {
  numeric,    // one column, as it is
  two_level,  // one column, coded 0/1
  levels,     // a column per level but the first (the reference), tested together by F
};

struct trait_coding {
  trait_kind kind = trait_kind::numeric;
  bool numbers = false;             // every value reads as a number
  std::vector<std::string> levels;  // two_level: the value coded 0, then the one coded 1; levels: the reference, then one per column
  int width() const { return kind == trait_kind::levels ? static_cast<int>(levels.size()) - 1 : 1; }
};

struct assoc_model {
  design d;                      // columns 1 .. trait.width() are the trait's
  qr_factor f;
  trait_coding trait;
  std::vector<std::string> samples;  // the means' sample IDs, in column order (for messages)
  std::vector<int> row_of;       // per sample column of the means: its design row, or -1 when left out
  std::vector<std::string> left_out;  // samples of the means without the trait or a covariate
  std::vector<std::string> warnings;  // a design that fits but looks wrong (design_warnings)
  double trait_variance = 0.0;   // (X'X)^-1 at the trait's coefficient (one column)
  coefficient_test test;         // the F test of the trait's columns (levels)
  int df = 0;                    // n - p
  // Samples in groups (--block-by): d and f are the plain design's until
  // the correlation within groups is known, the whitened design's after.
  bool grouped = false;
  sample_groups groups;          // per design row
  reml_design reml;              // the REML fits' part of the plain design
  bool reml_usable = false;      // enough samples and groups for a block's REML fit, as limma asks
  bool whitened = false;
  double correlation = 0.0;
  whitening white;
};

// Most levels a trait may have: more are a column of sample IDs or the like,
// named as the trait by mistake.
constexpr std::size_t max_trait_levels = 1000;

// The trait's columns over the given table rows, column-major (rows.size()
// values per column): numeric as it is; exactly two values coded 0 and 1
// (two numbers by value, else by sorted byte order); three values or more
// that are not all numbers, or any values when `categorical`, as levels:
// an indicator column for every level but the first, levels in sorted byte
// order, or in order of value when all are numbers (spellings of one number
// are one level). Throws failure for a trait with one value (one level
// when categorical), numbers but for one text (numeric_column; not when
// categorical), more than max_trait_levels levels, and a level with a
// control character in it (it would break the output's header).
std::vector<double> code_trait(const sample_table& t, const std::vector<int>& rows, const std::string& trait,
                               bool categorical, trait_coding& coding);

// The model over the samples of the means (`ids`, in column order). Throws
// failure for a missing column, a sample of the means that the table
// lacks, a trait that cannot be coded, a trait of levels with a sample whose
// level is written as blanks or "" (sample_table::blank_cells), a covariate
// of numbers but for one text, a constant covariate, fewer samples than
// columns + 1 and collinear columns; with block_by, for groups that are all
// of one sample, or that the design tells apart already. A sample missing
// (is_missing_value) the trait, a covariate or its group is left out.
assoc_model build_model(const sample_table& t, const std::vector<std::string>& ids, const std::string& trait,
                        bool categorical, const std::vector<std::string>& covariates,
                        const std::string& block_by = std::string());

// The model fitted by generalised least squares with correlation rho within
// its groups: the design whitened and factored again. Throws failure
// for a rho that makes the covariance singular for the largest group.
void use_correlation(assoc_model& m, double rho, const std::string& block_by);

}  // namespace cpg::assoc
