#include "assoc/block_fit.h"

#include <algorithm>
#include <cmath>

#include "stats/distributions.h"
#include "text/quote_name.h"
#include "text/strict_number.h"

namespace cpg::assoc {

namespace {

bool is_missing_mean(std::string_view f) {
  return f == "nan" || f == "-nan" || f == "NaN" || f == "NA" || f == "na";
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
        r.error = "the mean of sample " + in_quotes(m.samples[s]) + " is not a number: " + in_quotes(f);
        return false;
      }
      if (m.row_of[s] >= 0) r.outcome = block_outcome::missing_mean;
      continue;
    }
    if (m.row_of[s] < 0) continue;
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

void fit_block(const assoc_model& m, const std::vector<double>& y, bool with_p, fit_scratch& s, block_result& r,
               double* estimates) {
  s.coef.resize(static_cast<std::size_t>(m.d.p));
  double rss = 0.0;
  qr_solve(m.f, y.data(), s.coef.data(), rss);
  const int width = m.trait.width();
  for (int k = 0; k < width; ++k) estimates[k] = s.coef[static_cast<std::size_t>(1 + k)];
  r.s2 = rss / m.df;
  const double se = trait_se(m, r.s2);
  r.outcome = se > 0.0 && std::isfinite(se) ? block_outcome::tested : block_outcome::no_variation;
  if (m.trait.kind == trait_kind::levels) r.f_numerator = f_numerator(m.test, s.coef.data());
  if (!with_p) return;
  if (r.outcome != block_outcome::tested)
    r.p = std::nan("");
  else if (m.trait.kind == trait_kind::levels)
    r.p = f_upper_p(r.f_numerator / r.s2, width, m.df);
  else
    r.p = two_sided_p(estimates[0] / se, m.df);
}

}  // namespace cpg::assoc
