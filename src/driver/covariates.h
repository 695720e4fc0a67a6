// The covariates the correlations are adjusted for: the sample table's rows
// for the run's samples, in sample order, as a design factored once.
#pragma once
#include <string>
#include <vector>

#include "stats/least_squares.h"

namespace cpg {

struct covariate_fit {
  design d;
  qr_factor f;
  std::string description;  // "age, sex (2 levels), 2 columns"
  std::vector<std::string> warnings;  // a design that fits but looks wrong, one line each
};

// Reads the table at path and fits its columns (all but the ID when columns
// is empty) over the samples. Throws failure with the one-line reason when
// the table cannot be read, a sample is missing from it or listed twice, a
// column name is there twice, a value is missing (empty, ., NA, NaN or NULL),
// a column of numbers holds one text, a named column does not exist, a column is constant
// over the samples, columns are collinear, or there are as many design
// columns as samples.
covariate_fit fit_covariates(const std::string& path, const std::vector<std::string>& columns,
                             const std::vector<std::string>& sample_names);

}  // namespace cpg
