#include "correlation/cor_values.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace cpg {

cor_transform make_cor_transform(cor_method method, const qr_factor* fit) {
  cor_transform t;
  t.method = method;
  if (fit == nullptr) return t;
  t.n = fit->n;
  t.p = fit->p;
  const std::size_t n = static_cast<std::size_t>(fit->n), p = static_cast<std::size_t>(fit->p);
  t.basis.assign(n * p, 0.0);
  // Column j of Q is Q e_j.
  std::vector<double> e(n);
  for (std::size_t j = 0; j < p; ++j) {
    std::fill(e.begin(), e.end(), 0.0);
    e[j] = 1.0;
    apply_q(*fit, e.data());
    for (std::size_t i = 0; i < n; ++i) t.basis[i * p + j] = e[i];
  }
  return t;
}

namespace {

// Samples with the same value share the mean of the positions i+1 .. j they
// take in `order` (ascending order of value, `sorted` their values). Few
// values are tied, so each sample first takes its position and only the
// runs of equal values are walked.
void assign_mid_ranks(const std::uint32_t* order, const double* sorted, std::size_t m, double* out) {
  // Signed: one instruction makes it a double.
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(m); ++i) out[order[i]] = static_cast<double>(i + 1);
  for (std::size_t i = 1; i < m; ++i) {
    if (sorted[i] != sorted[i - 1]) continue;
    const std::size_t first = i - 1;
    std::size_t j = i + 1;
    while (j < m && sorted[j] == sorted[first]) ++j;
    // Exact in a double: an integer or a half.
    const double rank = static_cast<double>(first + 1 + j) / 2.0;
    for (std::size_t k = first; k < j; ++k) out[order[k]] = rank;
    i = j;  // j holds the next value
  }
}

// order[0 .. m) sorted by value, and `sorted` filled.
void sort_by_value(const double* values, std::uint32_t* order, double* sorted, std::size_t m) {
  std::sort(order, order + m, [values](std::uint32_t a, std::uint32_t b) { return values[a] < values[b]; });
  for (std::size_t i = 0; i < m; ++i) sorted[i] = values[order[i]];
}

// The values of values[0 .. n) but NaN sorted into `sorted`, their samples
// into order.
void insertion_sort(const double* values, std::size_t n, std::uint32_t* order, double* sorted) {
  std::size_t filled = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = values[i];
    if (std::isnan(v)) continue;
    std::size_t k = filled++;
    for (; k > 0 && sorted[k - 1] > v; --k) {
      sorted[k] = sorted[k - 1];
      order[k] = order[k - 1];
    }
    sorted[k] = v;
    order[k] = static_cast<std::uint32_t>(i);
  }
}

// Comparison sorts mispredict about every other branch on values in no
// order, which costs as much as the whole Pearson side of a site. So the
// samples are sorted by a 16-bit bucket of their value instead, linear from
// the smallest to the largest, by two counting passes: the buckets are
// narrower than the step of values written with a few decimals, so values
// sharing one are most likely equal. Rounding never puts a larger value in
// a lower bucket, so only values sharing a bucket can be out of order.
// Below this many values inserting them is faster.
constexpr std::size_t min_bucketed = 24;
constexpr std::size_t max_bucketed = std::size_t{1} << 16;  // a sample number fits the key's low half

// The m values of values[0 .. n) that are not NaN, lo to hi, bucket sorted
// into order and sorted; false when the range has no finite width to cut.
bool bucket_sort(const double* values, std::size_t n, std::size_t m, double lo, double hi, cor_scratch& scratch) {
  const double scale = 65535.0 / (hi - lo);
  if (!(scale > 0 && scale < std::numeric_limits<double>::infinity())) return false;
  // The keys take order's place until the last pass puts the samples there.
  std::uint32_t* keys = scratch.order.data();
  scratch.spare.resize(m);
  std::uint32_t* spare = scratch.spare.data();
  // v >= lo, so the product lies in [0, 65535] but for rounding.
  auto key_of = [&](std::size_t i) {
    const double x = std::min((values[i] - lo) * scale, 65535.0);
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(x)) << 16 | static_cast<std::uint32_t>(i);
  };
  if (m == n)
    for (std::size_t i = 0; i < n; ++i) keys[i] = key_of(i);
  else
    for (std::size_t i = 0, k = 0; i < n; ++i)
      if (!std::isnan(values[i])) keys[k++] = key_of(i);
  std::uint32_t low[256] = {}, high[256] = {};
  for (std::size_t i = 0; i < m; ++i) {
    ++low[(keys[i] >> 16) & 255];
    ++high[keys[i] >> 24];
  }
  std::uint32_t at_low = 0, at_high = 0;
  for (int d = 0; d < 256; ++d) {
    const std::uint32_t l = low[d], h = high[d];
    low[d] = at_low;
    high[d] = at_high;
    at_low += l;
    at_high += h;
  }
  for (std::size_t i = 0; i < m; ++i) spare[low[(keys[i] >> 16) & 255]++] = keys[i];
  std::uint32_t* order = keys;
  double* sorted = scratch.sorted.data();
  for (std::size_t i = 0; i < m; ++i) {
    const std::uint32_t at = high[spare[i] >> 24]++, sample = spare[i] & 0xffff;
    order[at] = sample;
    sorted[at] = values[sample];
  }
  // Distinct values sharing a bucket (a few among many values of full
  // precision) move back into place; past a few moves per value, a sort.
  std::size_t moves = 0;
  for (std::size_t i = 1; i < m; ++i) {
    if (!(sorted[i] < sorted[i - 1])) continue;
    const double v = sorted[i];
    const std::uint32_t sample = order[i];
    std::size_t k = i;
    for (; k > 0 && sorted[k - 1] > v; --k) {
      sorted[k] = sorted[k - 1];
      order[k] = order[k - 1];
    }
    sorted[k] = v;
    order[k] = sample;
    moves += i - k;
    if (moves > 4 * m) {
      sort_by_value(values, order, sorted, m);
      break;
    }
  }
  return true;
}

}  // namespace

void rank_values(const double* values, std::int32_t n, double* out, cor_scratch& scratch) {
  if (n <= 0) return;
  const std::size_t count = static_cast<std::size_t>(n);
  std::size_t m = 0;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (std::size_t i = 0; i < count; ++i) {
    const double v = values[i];
    if (std::isnan(v)) {
      out[i] = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    ++m;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  if (m == 0) return;
  // Tied values get one rank whatever their order among themselves, so the
  // value alone decides (-0 and 0 are one value).
  if (lo == hi) {
    const double rank = static_cast<double>(m + 1) / 2.0;
    for (std::size_t i = 0; i < count; ++i)
      if (!std::isnan(values[i])) out[i] = rank;
    return;
  }
  scratch.order.resize(m);
  scratch.sorted.resize(m);
  if (m < min_bucketed)
    insertion_sort(values, count, scratch.order.data(), scratch.sorted.data());
  else if (count > max_bucketed || !bucket_sort(values, count, m, lo, hi, scratch)) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < count; ++i)
      if (!std::isnan(values[i])) scratch.order[k++] = static_cast<std::uint32_t>(i);
    sort_by_value(values, scratch.order.data(), scratch.sorted.data(), m);
  }
  assign_mid_ranks(scratch.order.data(), scratch.sorted.data(), m, out);
}

void fit_residuals(const cor_transform& t, const double* y, double* out, cor_scratch& scratch) {
  const std::size_t n = static_cast<std::size_t>(t.n), p = static_cast<std::size_t>(t.p);
  const double* q = t.basis.data();
  // Each coefficient summed in sample order: the columns side by side.
  std::vector<double>& c = scratch.coef;
  c.assign(p, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < p; ++j) c[j] = c[j] + q[i * p + j] * y[i];
  for (std::size_t i = 0; i < n; ++i) {
    double fitted = 0.0;
    for (std::size_t j = 0; j < p; ++j) fitted = fitted + q[i * p + j] * c[j];
    out[i] = y[i] - fitted;
  }
}

void cor_vector(const cor_transform& t, const double* values, std::int32_t n, double* out, cor_scratch& scratch) {
  if (t.method == cor_method::spearman) rank_values(values, n, out, scratch);
  else if (n > 0 && out != values) std::memcpy(out, values, static_cast<std::size_t>(n) * sizeof(double));
  if (t.p > 0) fit_residuals(t, out, out, scratch);
}

}  // namespace cpg
