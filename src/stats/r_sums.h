// R's sum() and mean() of doubles, where limma's R code takes them. R adds in
// long double, which is 80 bits on x86 and 128 on 64-bit ARM: the same sums
// in long double here would round differently on the two machines, and a
// last bit of the prior's mean moves every moderated p-value. These add in
// double-double instead (about 106 bits, from double operations alone), then
// round once: the same bytes on every machine, and R's double on x86 but for
// the rare sum whose 64-bit rounding R itself carries into the last bit.
#pragma once
#include <cmath>
#include <cstddef>

namespace cpg {

// hi + lo, unevaluated, with lo below half an ulp of hi: a double of about
// twice the precision. Each step is an error-free transformation (Knuth's
// two-sum, fma's exact product), which holds only as written: the build's
// -ffp-contract=off keeps the compiler from fusing them.
struct double_double {
  double hi = 0.0, lo = 0.0;

  // A non-finite sum is kept as plain double arithmetic has it: the error
  // terms of infinities are NaN.
  double_double& operator+=(double x) {
    const double s = hi + x;
    if (!std::isfinite(s)) {
      hi = s, lo = 0.0;
      return *this;
    }
    const double b = s - hi;
    const double e = (hi - (s - b)) + (x - b) + lo;
    hi = s + e;
    lo = e - (hi - s);
    return *this;
  }

  double_double& operator+=(const double_double& x) {
    *this += x.hi;
    return *this += x.lo;
  }

  friend double_double operator-(double x, const double_double& y) {
    double_double d{-y.hi, -y.lo};
    return d += x;
  }

  friend double_double operator/(const double_double& x, double n) {
    const double q = x.hi / n;
    if (!std::isfinite(q)) return {q, 0.0};
    // (hi + lo - q n) / n corrects q; q n is p + p_err exactly.
    const double p = q * n, p_err = std::fma(q, n, -p);
    double_double rest{x.hi, 0.0};
    rest += -p;
    const double r = (rest.hi + ((rest.lo - p_err) + x.lo)) / n;
    double_double out{q, 0.0};
    return out += r;
  }

  double value() const { return hi; }
};

// R's sum() of value(0) .. value(n - 1).
template <class F>
double r_sum(std::size_t n, F value) {
  double_double s;
  for (std::size_t i = 0; i < n; ++i) s += value(i);
  return s.value();
}

// R's mean() of value(0) .. value(n - 1): the sum over n, then corrected by
// the mean of the deviations from it, as R does.
template <class F>
double r_mean(std::size_t n, F value) {
  const double count = static_cast<double>(n);
  double_double s;
  for (std::size_t i = 0; i < n; ++i) s += value(i);
  s = s / count;
  if (std::isfinite(s.value())) {
    double_double t;
    for (std::size_t i = 0; i < n; ++i) t += value(i) - s;
    s += t / count;
  }
  return s.value();
}

}  // namespace cpg
