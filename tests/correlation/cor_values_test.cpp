// The vectors correlated under the options: ranks against a count of
// smaller and equal values, residuals against a least-squares fit solved
// from the normal equations in long double.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "correlation/calc_cor.h"
#include "correlation/cor_values.h"
#include "stats/design.h"
#include "stats/sample_table.h"

namespace cpg {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// 1 + the number of smaller values + half the number of other equal ones.
std::vector<double> counted_ranks(const std::vector<double>& v) {
  std::vector<double> r;
  for (double x : v) {
    int smaller = 0, equal = 0;
    for (double y : v) smaller += y < x, equal += y == x;
    r.push_back(1.0 + smaller + (equal - 1) / 2.0);
  }
  return r;
}

std::vector<double> ranks(const std::vector<double>& v) {
  std::vector<double> r(v.size());
  cor_scratch scratch;
  rank_values(v.data(), static_cast<std::int32_t>(v.size()), r.data(), scratch);
  return r;
}

TEST(Ranks, MidRanksForTies) {
  const std::vector<std::vector<double>> cases = {
      {3, 1, 2},
      {0.5, 0.2, 0.5, 0.9, 0.2},  // 3.5 1.5 3.5 5 1.5
      {7, 7, 7, 7},               // 2.5 each
      {0.0, -0.0, 1},             // -0 and 0 are one value
      {inf, -inf, 1, inf},        // infinities have ranks too
      {1},
  };
  for (const auto& v : cases) EXPECT_EQ(ranks(v), counted_ranks(v)) << v.size();
  EXPECT_EQ(ranks({0.5, 0.2, 0.5, 0.9, 0.2}), (std::vector<double>{3.5, 1.5, 3.5, 5, 1.5}));
  // A NaN has no rank; the others are ranked among themselves.
  std::vector<double> r = ranks({1, nan, 0});
  EXPECT_EQ(r[0], 2);
  EXPECT_TRUE(std::isnan(r[1]));
  EXPECT_EQ(r[2], 1);
  // Random values with many ties.
  std::mt19937_64 rng(3);
  for (int t = 0; t < 200; ++t) {
    std::vector<double> v(1 + rng() % 40);
    for (double& x : v) x = static_cast<double>(rng() % 6) / 4;
    EXPECT_EQ(ranks(v), counted_ranks(v));
  }
}

// Ranks are exact, so however they are found they must be the counted
// ones to the bit: the buckets' two ways (values a bucket keeps apart, and
// distinct values sharing one) and the sorts below and beyond them.
TEST(Ranks, EqualCountedRanksToTheBit) {
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> unit(0, 1);
  using gen = double (*)(std::mt19937_64&, std::uniform_real_distribution<double>&, int);
  const std::pair<const char*, gen> kinds[] = {
      {"four decimals", [](auto& r, auto& u, int) { return std::round(u(r) * 1e4) / 1e4; }},
      {"three levels", [](auto& r, auto&, int) { return static_cast<double>(r() % 3) / 2; }},
      {"read fractions", [](auto& r, auto&, int) { const int d = 1 + static_cast<int>(r() % 12); return static_cast<double>(r() % (d + 1)) / d; }},
      {"full precision", [](auto& r, auto& u, int) { return u(r); }},
      {"neighbours in a bucket", [](auto& r, auto& u, int) { return std::round(u(r) * 1e3) / 1e3 + static_cast<double>(r() % 2) * 1e-12; }},
      {"one bucket, one outlier", [](auto& r, auto& u, int i) { return i == 0 ? 1e9 : 1 + std::round(u(r) * 1e6) * 1e-12; }},
      {"signed zeros and NaN", [](auto& r, auto& u, int) { const int c = static_cast<int>(r() % 8); return c == 0 ? nan : c == 1 ? -0.0 : c == 2 ? 0.0 : u(r) - 0.5; }},
      {"infinities", [](auto& r, auto& u, int) { const int c = static_cast<int>(r() % 10); return c == 0 ? inf : c == 1 ? -inf : u(r); }},
      {"wider than a double", [](auto& r, auto& u, int) { return std::ldexp(u(r) - 0.5, 1024); }},
      {"subnormal range", [](auto& r, auto&, int) { return static_cast<double>(r() % 50) * 4.9e-324; }},
      {"all equal but NaN", [](auto& r, auto&, int) { return r() % 5 == 0 ? nan : 0.25; }},
  };
  auto bits = [](const std::vector<double>& v) {
    std::vector<std::uint64_t> b;
    for (double x : v) b.push_back(std::bit_cast<std::uint64_t>(x));
    return b;
  };
  cor_scratch scratch;  // reused, as a caller does, across sizes and kinds
  for (const auto& [name, draw] : kinds)
    for (int n : {1, 2, 3, 23, 24, 25, 64, 200, 257, 401}) {
      for (int t = 0; t < 4; ++t) {
        std::vector<double> v(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = draw(rng, unit, i);
        std::vector<double> want = counted_ranks(v), got(v.size());
        for (std::size_t i = 0; i < v.size(); ++i)
          if (std::isnan(v[i])) want[i] = nan;
        rank_values(v.data(), n, got.data(), scratch);
        EXPECT_EQ(bits(got), bits(want)) << name << ", n " << n;
      }
    }
}

// More samples than a bucket key can number, though fewer are ranked: by
// a sort, as counting would take too long.
TEST(Ranks, BeyondTheBucketKeysSampleNumbers) {
  const std::size_t n = 70000;
  std::mt19937_64 rng(5);
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i < 10000 ? nan : static_cast<double>(rng() % 10000) / 1e4;
  std::vector<std::pair<double, std::size_t>> by_value;
  for (std::size_t i = 10000; i < n; ++i) by_value.push_back({v[i], i});
  std::sort(by_value.begin(), by_value.end());
  std::vector<double> want(n, nan);
  for (std::size_t i = 0; i < by_value.size();) {
    std::size_t j = i;
    while (j < by_value.size() && by_value[j].first == by_value[i].first) ++j;
    for (std::size_t k = i; k < j; ++k) want[by_value[k].second] = static_cast<double>(i + 1 + j) / 2;
    i = j;
  }
  const std::vector<double> got = ranks(v);
  EXPECT_EQ(0, std::memcmp(got.data(), want.data(), n * sizeof(double)));
}

TEST(Ranks, SpearmanIsPearsonOfTheRanks) {
  const cor_transform spearman = make_cor_transform(cor_method::spearman, nullptr);
  cor_scratch scratch;
  auto cor = [&](std::vector<double> x, std::vector<double> y) {
    std::vector<double> rx(x.size()), ry(y.size());
    cor_vector(spearman, x.data(), static_cast<std::int32_t>(x.size()), rx.data(), scratch);
    cor_vector(spearman, y.data(), static_cast<std::int32_t>(y.size()), ry.data(), scratch);
    return calc_cor(rx.data(), ry.data(), static_cast<std::int32_t>(x.size()));
  };
  EXPECT_DOUBLE_EQ(cor({1, 2, 3, 4}, {1, 8, 27, 1e300}), 1.0);  // monotone, however skewed
  EXPECT_EQ(cor({0.5, 0.5, 0.5}, {1, 2, 3}), 0.0);       // all equal: equal ranks, zero spread
  EXPECT_EQ(cor({0, 0, 1, 1}, {1, 1, 0, 0}), -1.0);
}

// The residuals of y from the least-squares fit on the design's columns,
// by the normal equations in long double.
std::vector<double> plain_residuals(const design& d, const std::vector<double>& y) {
  const int n = d.n, p = d.p;
  auto x = [&](int i, int j) { return static_cast<long double>(d.x[static_cast<std::size_t>(j * n + i)]); };
  std::vector<std::vector<long double>> a(p, std::vector<long double>(p + 1, 0.0L));
  for (int j = 0; j < p; ++j) {
    for (int k = 0; k < p; ++k)
      for (int i = 0; i < n; ++i) a[j][k] += x(i, j) * x(i, k);
    for (int i = 0; i < n; ++i) a[j][p] += x(i, j) * y[static_cast<std::size_t>(i)];
  }
  for (int c = 0; c < p; ++c) {  // Gauss-Jordan with partial pivoting
    int best = c;
    for (int r = c + 1; r < p; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[best][c])) best = r;
    std::swap(a[c], a[best]);
    for (int r = 0; r < p; ++r) {
      if (r == c) continue;
      long double f = a[r][c] / a[c][c];
      for (int k = c; k <= p; ++k) a[r][k] -= f * a[c][k];
    }
  }
  std::vector<double> res;
  for (int i = 0; i < n; ++i) {
    long double fit = 0.0L;
    for (int j = 0; j < p; ++j) fit += x(i, j) * (a[j][p] / a[j][j]);
    res.push_back(static_cast<double>(y[static_cast<std::size_t>(i)] - fit));
  }
  return res;
}

TEST(Residuals, MatchAPlainLeastSquaresFit) {
  const char* table =
      "id\tage\tsex\tbatch\tbmi\n"
      "S1\t24\tM\tb2\t21.5\nS2\t62\tM\tb3\t30.1\nS3\t44\tF\tb2\t25\nS4\t26\tM\tb3\t19.9\nS5\t51\tF\tb1\t27.2\n"
      "S6\t38\tF\tb1\t22.8\nS7\t70\tM\tb2\t26.4\nS8\t33\tF\tb3\t24.1\nS9\t47\tM\tb1\t28.9\nS10\t58\tF\tb2\t23.3\n"
      "S11\t29\tM\tb1\t20.7\nS12\t65\tF\tb3\t31.6\n";
  const sample_table t = parse_sample_table(table, "covariates.tsv");
  struct fit_case {
    const char* name;
    std::vector<std::string> columns;
    cor_method method;
  };
  const fit_case cases[] = {
      {"numeric", {"age", "bmi"}, cor_method::pearson},
      {"categorical", {"batch", "sex"}, cor_method::pearson},
      {"both", {"age", "sex", "batch", "bmi"}, cor_method::pearson},
      {"both, ranks", {"age", "sex", "batch"}, cor_method::spearman},
  };
  std::vector<int> rows;
  for (int r = 0; r < 12; ++r) rows.push_back((r * 5) % 12);  // samples in another order than the table's
  std::mt19937_64 rng(8);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (const fit_case& c : cases) {
    const design d = build_design(t, rows, c.columns);
    qr_factor f;
    int which = 0;
    ASSERT_TRUE(factor_qr(d, f, which)) << c.name;
    const cor_transform tr = make_cor_transform(c.method, &f);
    cor_scratch scratch;
    for (int site = 0; site < 20; ++site) {
      std::vector<double> y(12), got(12);
      for (double& v : y) v = site % 4 == 0 ? std::round(u(rng) * 4) / 4 : u(rng);  // ties, for the ranks
      cor_vector(tr, y.data(), 12, got.data(), scratch);
      const std::vector<double> want = plain_residuals(d, c.method == cor_method::spearman ? counted_ranks(y) : y);
      for (int i = 0; i < 12; ++i) EXPECT_NEAR(got[static_cast<std::size_t>(i)], want[static_cast<std::size_t>(i)], 1e-12) << c.name << " site " << site << " sample " << i;
    }
    // A site that the covariates explain fully leaves residuals of zero
    // spread: its correlations are 0.
    std::vector<double> explained(12), res(12), other(12, 0.0);
    for (int i = 0; i < 12; ++i) explained[static_cast<std::size_t>(i)] = 0.3 + 0.01 * d.x[static_cast<std::size_t>(d.n + i)];
    other[0] = 1;
    cor_vector(make_cor_transform(cor_method::pearson, &f), explained.data(), 12, res.data(), scratch);
    EXPECT_EQ(calc_cor(res.data(), other.data(), 12), 0.0) << c.name;
  }
}

}  // namespace
}  // namespace cpg
