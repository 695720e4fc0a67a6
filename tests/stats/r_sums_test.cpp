// R's sum and mean as the empirical Bayes prior and the consensus correlation
// take them: the exact result rounded once, on every machine. A reference
// in 128-bit integers holds them to that on sums that need more bits than
// x86's long double has.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "assoc/assoc_support.h"
#include "stats/r_sums.h"

namespace cpg {
namespace {

__extension__ typedef __int128 i128;

double sum_of(const std::vector<double>& x) {
  return r_sum(x.size(), [&x](std::size_t i) { return x[i]; });
}

double mean_of(const std::vector<double>& x) {
  return r_mean(x.size(), [&x](std::size_t i) { return x[i]; });
}

TEST(RSums, HardCasesAndNonFiniteValues) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::vector<double> x;
    double sum, mean;
  } cases[] = {
      // 1e16 + 3 is not a double: in double the sum is 4.
      {"cancelling", {1e16, 3.0, -1e16}, 3.0, 1.0},
      // Beyond long double's 64 bits too.
      {"far apart", {1.0, 1e100, 1.0, -1e100}, 2.0, 0.5},
      // In double the sum is 0.9999999999999999 and its tenth below 0.1.
      {"tenths", std::vector<double>(10, 0.1), 1.0, 0.1},
      {"one", {-2.5}, -2.5, -2.5},
      {"infinite", {1.0, inf, 2.0}, inf, inf},
      {"infinities of both signs", {inf, 1.0, -inf}, std::nan(""), std::nan("")},
      {"not a number", {1.0, std::nan(""), 2.0}, std::nan(""), std::nan("")},
      {"none", {}, 0.0, std::nan("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double sum = sum_of(c.x), mean = mean_of(c.x);
    if (std::isnan(c.sum)) EXPECT_TRUE(std::isnan(sum)) << sum;
    else EXPECT_EQ(sum, c.sum);
    if (std::isnan(c.mean)) EXPECT_TRUE(std::isnan(mean)) << mean;
    else EXPECT_EQ(mean, c.mean);
  }
}

// Values in [1, 1024) are whole multiples of 2^-52, so their sums are exact
// in 128-bit integers of 2^-60 (the finer unit leaves room for the doubles
// next to 1): a sum of thousands needs some 73 bits. The result must be a
// double nearest the exact sum, or nearest the exact sum over n.
TEST(RSums, AreTheExactSumAndMeanRoundedOnce) {
  const double unit = std::ldexp(1.0, -60);
  auto units = [unit](double v) { return static_cast<i128>(v / unit); };
  // |s - n v| in units: how far n copies of the double v fall from s.
  auto miss = [&](i128 s, std::size_t n, double v) {
    const i128 d = s - static_cast<i128>(n) * units(v);
    return d < 0 ? -d : d;
  };
  auto nearest = [&](i128 s, std::size_t n, double v) {
    const double inf = std::numeric_limits<double>::infinity();
    return miss(s, n, v) <= miss(s, n, std::nextafter(v, 0.0)) && miss(s, n, v) <= miss(s, n, std::nextafter(v, inf));
  };
  test::lcg r{2024};
  std::vector<double> x;
  for (int trial = 0; trial < 2000; ++trial) {
    x.resize(2 + static_cast<std::size_t>(r.uniform() * 3000));
    i128 exact = 0;
    for (double& v : x) {
      // Spread over the exponents, so that most of every value's bits fall below the sum's last.
      v = std::ldexp(1.0 + r.uniform(), static_cast<int>(r.uniform() * 10));
      exact += units(v);
    }
    EXPECT_TRUE(nearest(exact, 1, sum_of(x))) << "trial " << trial;
    EXPECT_TRUE(nearest(exact, x.size(), mean_of(x))) << "trial " << trial;
  }
}

}  // namespace
}  // namespace cpg
