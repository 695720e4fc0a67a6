#include "text/strict_number.h"

#include <charconv>
#include <cmath>

namespace cpg {

bool strict_uint(std::string_view t, std::uint64_t max, std::uint64_t& value) {
  if (t.empty() || t.size() > 20) return false;
  std::uint64_t v = 0;
  for (char c : t) {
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
  if (p == end || !((*p >= '0' && *p <= '9') || *p == '.' || *p == '-')) return false;
  double v;
  auto r = std::from_chars(p, end, v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v)) return false;
  value = v;
  return true;
}

}  // namespace cpg
