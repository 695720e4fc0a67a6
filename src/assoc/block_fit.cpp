#include "assoc/block_fit.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "stats/distributions.h"
#include "text/quote_name.h"
#include "text/strict_number.h"

namespace cpg::assoc {

namespace {

bool is_missing_mean(std::string_view f) {
  return f == "nan" || f == "-nan" || f == "NaN" || f == "NA" || f == "na";
}

// Past this a fit's sums of squares over thousands of samples can overflow,
// and no methylation mean (a fraction, a percentage, an M-value) comes near it.
constexpr double largest_mean = 1e100;

// Why a field is no mean: a number a double cannot hold, or no number at all.
std::string not_a_mean(std::string_view f) {
  const std::string text(f);
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  const bool decimal = !text.empty() && end == text.c_str() + text.size() &&
                       text.find_first_of("xXnN") == std::string::npos;  // not hex, inf or nan
  if (decimal && errno == ERANGE)
    return in_quotes(f) + (std::fabs(v) < 1.0 ? ", too small for a double (below about 2.2e-308): write 0"
                                              : ", too large for a double (above about 1.8e308)");
  return "not a number: " + in_quotes(f);
}

}  // namespace

double m_value(double b) {
  b = std::clamp(b, 1e-6, 1.0 - 1e-6);
  return std::log2(b / (1.0 - b));
}

double two_sided_p(double t, int df) {
  if (std::isnan(t)) return t;
  if (std::isinf(t)) return 0.0;
  return t_two_sided_p(t, df);
}

bool read_means_row(std::string_view values, const assoc_model& m, bool m_values, std::vector<double>& y,
                    row_reading& r) {
  const std::size_t samples = m.row_of.size();
  y.resize(static_cast<std::size_t>(m.d.n));
  r.outcome = block_outcome::tested;
  r.outside = 0;
  const char* p = values.data();
  const char* const end = p + values.size();
  for (std::size_t s = 0; s < samples; ++s) {
    const char* start = p;
    while (p != end && *p != '\t') ++p;
    std::string_view f(start, static_cast<std::size_t>(p - start));
    if (p == end && s + 1 != samples) {
      r.error = std::to_string(s + 2) + " fields, the header has " + std::to_string(samples + 1);
      return false;
    }
    if (p != end) ++p;
    double v;
    if (!strict_double(f, v)) {
      if (!is_missing_mean(f)) {
        r.error = "the mean of sample " + in_quotes(m.samples[s]) + " is " + not_a_mean(f);
        return false;
      }
      if (m.row_of[s] >= 0) r.outcome = block_outcome::missing_mean;
      continue;
    }
    if (m.row_of[s] < 0) continue;
    if (std::fabs(v) > largest_mean) {
      r.error = "the mean of sample " + in_quotes(m.samples[s]) + " is " + in_quotes(f) +
                ", too large to fit: the sums of squares of a fit overflow beyond 1e100";
      return false;
    }
    if (v < 0.0 || v > 1.0) {
      if (m_values) {
        r.error = "the mean of sample " + in_quotes(m.samples[s]) + " is " + in_quotes(f) +
                  ", outside [0, 1]: --m-values takes fractions of methylated reads (a percent scale has values up "
                  "to 100)";
        return false;
      }
      if (r.outside++ == 0) r.first_outside = s, r.first_outside_value = v;
    }
    y[static_cast<std::size_t>(m.row_of[s])] = m_values ? m_value(v) : v;
  }
  if (p != end || (!values.empty() && values.back() == '\t')) {
    r.error = "more fields than the header's " + std::to_string(samples + 1);
    return false;
  }
  if (r.outcome == block_outcome::tested && std::all_of(y.begin(), y.end(), [&](double v) { return v == y[0]; }))
    r.outcome = block_outcome::no_variation;
  return true;
}

// An exact fit (a block at one value per group of the trait, say) leaves as
// residual what the Householder QR rounds, and that grows with the sums over
// the samples: measured on designs of 3 to 100,000 samples, with and without
// covariates, some nearly collinear, |r| stayed below n eps |y| / 3 (n eps
// |y| / 8 for 10,000 samples). The bound is 64 n eps |y|, some 200 times
// that: 1.4e-10 |y| for 10,000 samples. A residual of real data lies far
// above it: one sample of 10,000 off by 1e-4 from a block at 0.5 is already
// |r| = 2e-6 |y|, and means written with 15 digits carry nothing below 1e-15
// of themselves. |y|, not y's spread about its mean, is the scale: the
// rounding comes from y's own size (a block at 0.9 with a trace of the trait
// rounds as one at 0.9).
bool no_residual(double rss, double sum_squares, int n) {
  const double bound = 64.0 * n * std::numeric_limits<double>::epsilon();
  return std::isfinite(sum_squares) && rss <= bound * bound * sum_squares;
}

void fit_block(const assoc_model& m, const std::vector<double>& y, bool moderated, fit_scratch& s, block_result& r,
               double* estimates) {
  s.coef.resize(static_cast<std::size_t>(m.d.p));
  double rss = 0.0;
  qr_solve(m.f, y.data(), s.coef.data(), rss);
  const int width = m.trait.width();
  for (int k = 0; k < width; ++k) estimates[k] = s.coef[static_cast<std::size_t>(1 + k)];
  double sum_squares = 0.0;
  for (double v : y) sum_squares += v * v;
  const bool exact = no_residual(rss, sum_squares, m.d.n);
  r.s2 = exact ? 0.0 : rss / m.df;
  r.outcome = std::isfinite(r.s2) && (moderated || !exact) ? block_outcome::tested : block_outcome::no_variation;
  if (m.trait.kind == trait_kind::levels) r.f_numerator = f_numerator(m.test, s.coef.data());
  if (moderated) return;
  if (r.outcome != block_outcome::tested)
    r.p = std::nan("");
  else if (m.trait.kind == trait_kind::levels)
    r.p = f_upper_p(r.f_numerator / r.s2, width, m.df);
  else
    r.p = two_sided_p(estimates[0] / trait_se(m, r.s2), m.df);
}

void fit_constant(const assoc_model& m, block_result& r, double* estimates) {
  std::fill_n(estimates, m.trait.width(), 0.0);
  r.s2 = 0.0;
  r.f_numerator = 0.0;
  r.p = std::nan("");
  r.outcome = block_outcome::tested;
}

}  // namespace cpg::assoc
