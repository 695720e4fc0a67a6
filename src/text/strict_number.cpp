/*
 * Converts whole fields to numbers and refuses any other text. quick_double builds plain decimals
 * from an integer mantissa and a power of ten, and hands everything else to strict_double.
 */
#include "text/strict_number.h"

#include <charconv>
#include <cmath>

namespace cpg {

bool strict_uint(std::string_view t, std::uint64_t max, std::uint64_t& value) {
  // The 20-character cap bounds the loop; an overflow within those digits is caught below.
  if (t.empty() || t.size() > 20) return false;
  std::uint64_t v = 0;
  for (char c : t) {
    // A character below '0' wraps to a large unsigned value, so one comparison refuses bytes on
    // both sides of the digits.
    unsigned d = static_cast<unsigned>(c - '0');
    if (d > 9) return false;
    // 19 digits never overflow; only a 20th needs the check.
    if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, d, &v)) return false;
  }
  if (v > max) return false;
  value = v;
  return true;
}

bool strict_double(std::string_view t, double& value) {
  if (t.empty()) return false;
  const char* p = t.data();
  const char* end = p + t.size();
  if (*p == '+') ++p;  // from_chars takes no plus sign
  // Leading blanks and words such as nan stop here; "-inf" gets past this test but not isfinite
  // below.
  if (p == end || !((*p >= '0' && *p <= '9') || *p == '.' || *p == '-')) return false;
  double v;
  auto r = std::from_chars(p, end, v, std::chars_format::general);
  // A ptr short of the end refuses trailing text such as "0.5x"; a value out of a double's range
  // fails through ec.
  if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v)) return false;
  value = v;
  return true;
}

bool quick_double(std::string_view t, double& value) {
  static constexpr double pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* p = t.data();
  const char* const end = p + t.size();
  bool negative = false;
  if (p != end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  std::uint64_t m = 0;
  int digits = 0, decimals = 0;
  while (p != end && static_cast<unsigned>(*p - '0') < 10) m = m * 10 + static_cast<unsigned>(*p++ - '0'), ++digits;
  if (p != end && *p == '.' && digits > 0) {
    ++p;
    while (p != end && static_cast<unsigned>(*p - '0') < 10)
      m = m * 10 + static_cast<unsigned>(*p++ - '0'), ++digits, ++decimals;
    // "5." has a dot with no digits after it, so strict_double decides it.
    if (decimals == 0) return strict_double(t, value);
  }
  // Up to 19 digits cannot overflow; the mantissa must be exact in a double.
  if (p != end || digits == 0 || digits > 19 || decimals > 22 || m > (std::uint64_t{1} << 53))
    return strict_double(t, value);
  double v = static_cast<double>(m) / pow10[decimals];
  value = negative ? -v : v;
  return true;
}

}  // namespace cpg
