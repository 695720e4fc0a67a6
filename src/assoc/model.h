// The linear model every block is fitted with: which samples of the means
// take part, the design (intercept, trait, covariates) over them, and its
// factorisation, done once for all blocks.
#pragma once
#include <string>
#include <vector>

#include "stats/design.h"
#include "stats/least_squares.h"
#include "stats/sample_table.h"

namespace cpg {

struct trait_coding {
  bool two_level = false;            // coded 0/1
  std::vector<std::string> levels;   // two_level: the value coded 0, then the one coded 1
};

struct assoc_model {
  design d;                      // column 1 is the trait
  qr_factor f;
  trait_coding trait;
  std::vector<std::string> samples;  // the means' sample IDs, in column order (for messages)
  std::vector<int> row_of;       // per sample column of the means: its design row, or -1 when left out
  std::vector<std::string> left_out;  // samples of the means without the trait or a covariate
  std::vector<std::string> warnings;  // a design that fits but looks wrong (design_warnings)
  double trait_variance = 0.0;   // (X'X)^-1 at the trait's coefficient
  int df = 0;                    // n - p
};

// The trait's column over the given table rows: numeric as it is, exactly two
// values coded 0 and 1 (two numbers by value, else by sorted byte order).
// Throws table_error for a trait with one value, numbers but for one text
// (numeric_column), or more than two values that are not all numbers.
std::vector<double> code_trait(const sample_table& t, const std::vector<int>& rows, const std::string& trait,
                               trait_coding& coding);

// The model over the samples of the means (`ids`, in column order). Throws
// table_error for a missing column, a sample of the means that the table
// lacks, a trait that cannot be coded, a covariate of numbers but for one
// text, a constant covariate, fewer samples than columns + 1 and collinear
// columns. A sample missing (is_missing_value) the trait or a covariate is
// left out.
assoc_model build_model(const sample_table& t, const std::vector<std::string>& ids, const std::string& trait,
                        const std::vector<std::string>& covariates);

}  // namespace cpg
