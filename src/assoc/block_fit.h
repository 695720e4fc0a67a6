// One block's test: its row of means read and fitted with the study's model.
#pragma once
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "assoc/model.h"

namespace cpg::assoc {

// What became of a block.
enum class block_outcome : unsigned char {
  tested,
  few_sites,     // fewer selected sites than asked for
  missing_mean,  // a sample in the model has no mean (nan or NA)
  no_variation,  // nothing to test: the same mean in every sample of the model, or an exact fit
};

struct block_result {
  double s2 = 0.0;           // the residual variance
  double f_numerator = 0.0;  // a trait of levels: b' C^-1 b / k of its k coefficients b
  double p = 0.0;            // when asked for: ordinary least squares' t or F test
  block_outcome outcome = block_outcome::tested;
};

struct fit_scratch {
  std::vector<double> y, coef;
};

// What reading one row of means found.
struct row_reading {
  block_outcome outcome = block_outcome::tested;
  std::size_t outside = 0;        // means of the model's samples outside [0, 1]
  std::size_t first_outside = 0;  // the sample column of the first of them
  double first_outside_value = 0.0;
  std::string error;              // why the row was refused
};

// The means of one row (the text after the block's name and its tab: one
// field per sample, tab-separated) into y, one value per design row, turned
// into M-values when asked. False for a row with another number of fields,
// a field that is no number, or, with m_values, a mean of the model's
// samples outside [0, 1] (percentages would be clamped into junk); r.error
// says which sample (quoted). A mean written nan or NA makes the outcome
// missing_mean. Means outside [0, 1] without m_values are counted in r and
// fitted as they are.
bool read_means_row(std::string_view values, const assoc_model& m, bool m_values, std::vector<double>& y,
                    row_reading& r);

// Whether a least-squares fit of y left no residual but rounding: its
// residual sum of squares `rss` against y's sum of squares over n samples.
bool no_residual(double rss, double sum_squares, int n);

// Least squares of y (one value per design row) on the model: the trait's
// m.trait.width() estimates into `estimates`, the residual variance (0 when
// no_residual), a trait of levels' F numerator, and, unless `moderated`, the
// p of the ordinary test (Student's t, two-sided, or F). An exact fit is
// no_variation for the ordinary test (its statistic would be rounding over
// rounding) but tested when `moderated`, as limma's eBayes takes it: its
// variance 0 enters the prior, and the prior's variance gives its t.
void fit_block(const assoc_model& m, const std::vector<double>& y, bool moderated, fit_scratch& s, block_result& r,
               double* estimates);

// The fit of a block whose mean is the same in every sample of the model,
// for --ebayes (limma fits it as any other block): estimates 0 and variance
// 0, the exact least squares, rather than the rounding a QR would leave.
void fit_constant(const assoc_model& m, block_result& r, double* estimates);

// The standard error of a one-column trait's estimate for residual variance
// s2 (s~^2 when moderated).
inline double trait_se(const assoc_model& m, double s2) { return std::sqrt(s2 * m.trait_variance); }

// log2(b / (1 - b)) of b held to [1e-6, 1 - 1e-6].
double m_value(double b);

// The two-sided p of t with df degrees of freedom; NaN for a NaN t.
double two_sided_p(double t, int df);

}  // namespace cpg::assoc
