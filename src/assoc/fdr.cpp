/*
 * Turns all blocks' p-values into Benjamini-Hochberg false discovery rates and a genomic inflation
 * factor. bh_fdr ranks only the non-NaN p and adjusts them from the largest down, while
 * genomic_lambda converts each p to a chi-square(1) statistic through chi_square_of_p and takes
 * the median.
 */
#include "assoc/fdr.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <numeric>

#include "stats/distributions.h"

namespace cpg::assoc {

std::vector<double> bh_fdr(const std::vector<double>& p) {
  std::vector<double> fdr(p.size(), std::numeric_limits<double>::quiet_NaN());
  std::vector<std::uint32_t> order;
  order.reserve(p.size());
  for (std::size_t i = 0; i < p.size(); ++i)
    if (!std::isnan(p[i])) order.push_back(static_cast<std::uint32_t>(i));
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return p[a] < p[b]; });
  const double m = static_cast<double>(order.size());
  double running = 1.0;
  // Walking from the largest p down, the running minimum keeps the adjusted values non-decreasing
  // in p and at most 1: p = 0.01, 0.04, 0.03 (m = 3) gives 0.04, then min(0.04, 0.045), then 0.03.
  for (std::size_t k = order.size(); k-- > 0;) {
    double q = m / static_cast<double>(k + 1) * p[order[k]];
    running = std::min(running, q);
    fdr[order[k]] = running;
  }
  return fdr;
}

double chi_square_of_p(double p) {
  if (std::isnan(p)) return p;
  if (p >= 1.0) return 0.0;
  double x = std::numeric_limits<double>::infinity();
  if (p > 0.0) {
    // A p so small that the statistic overflows (Boost throws) stands for an infinite one.
    try {
      x = chi_squared_upper_quantile(p, 1.0);
    } catch (const std::exception&) {
    }
  }
  return x;
}

double genomic_lambda(const std::vector<double>& p) {
  std::vector<double> chi;
  chi.reserve(p.size());
  for (double v : p)
    if (!std::isnan(v)) chi.push_back(chi_square_of_p(v));
  if (chi.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::size_t mid = chi.size() / 2;
  std::nth_element(chi.begin(), chi.begin() + static_cast<std::ptrdiff_t>(mid), chi.end());
  double median = chi[mid];
  // For an even count, nth_element leaves the smaller half before mid, so its maximum is the lower
  // middle value averaged with chi[mid].
  if (chi.size() % 2 == 0) median = (median + *std::max_element(chi.begin(), chi.begin() + static_cast<std::ptrdiff_t>(mid))) / 2.0;
  return median / 0.454936;
}

}  // namespace cpg::assoc
