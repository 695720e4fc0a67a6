// Lenient conversions of text to numbers, as the C library's atoi and atof
// read decimal text: leading white space skipped, the longest numeric prefix
// taken, 0 when there is none. Nothing is ever reported.
#pragma once
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace cpg {

// Optional sign and decimal digits; values outside the 32-bit range saturate.
std::int32_t lenient_int(std::string_view text);

// Optional sign, digits with an optional point (or a point and digits), an
// optional exponent; correctly rounded like strtod on that prefix. Only
// decimal text counts: "inf", "nan" and hexadecimal forms read as 0.0 (or the
// leading "0" of "0x..").
double lenient_double(std::string_view text);

// The common plain form, [sign] digits [. digits] with at most 15 digits in
// all and nothing else: mantissa and power of ten are then exact doubles, so
// one division gives the correctly rounded value, the same as strtod. On
// success p is left on the first character after the number, which the
// caller must check ends it; false (p unchanged) for any other form.
inline bool parse_plain_decimal(const char*& p, const char* end, double& value) {
  static constexpr double exact_pow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6, 1e7,
                                           1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* q = p;
  bool negative = false;
  if (q < end && (*q == '-' || *q == '+')) negative = *q++ == '-';
  unsigned long long m = 0;
  int digits = 0, frac = 0;
  while (q < end && static_cast<unsigned>(*q - '0') < 10 && digits < 16) m = m * 10 + unsigned(*q++ - '0'), ++digits;
  if (q < end && *q == '.') {
    ++q;
    while (q < end && static_cast<unsigned>(*q - '0') < 10 && digits < 16)
      m = m * 10 + unsigned(*q++ - '0'), ++digits, ++frac;
  }
  if (digits == 0 || digits > 15) return false;
  double v = static_cast<double>(m) / exact_pow10[frac];
  value = negative ? -v : v;
  p = q;
  return true;
}

// The value of n <= 8 bytes at s when all are decimal digits (eight bytes
// from s must be readable): the bytes go to the top of one word, '0's fill
// the rest, and three multiply-shifts add up the digits in pairs.
inline bool digits_value8(const char* s, int n, std::uint64_t& v) {
  if (n == 0) {
    v = 0;
    return true;
  }
  std::uint64_t x;
  std::memcpy(&x, s, 8);
  const int gap = 8 * (8 - n);
  if (gap != 0) x = (x << gap) | (0x3030303030303030ull >> (64 - gap));
  // Each byte 0x30..0x39 exactly: high nibble 3, and still 3 after adding 6.
  if (((x & 0xF0F0F0F0F0F0F0F0ull) | (((x + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) !=
      0x3333333333333333ull)
    return false;
  x = ((x & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
  x = ((x & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
  v = ((x & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
  return true;
}

// The text [b, e) when it is exactly digits with at most one point, 1 to 19
// digits in all: the double lenient_double reads from it. Up to 15 digits
// mantissa and power of ten are exact (one division, as parse_plain_decimal);
// longer ones go to from_chars, which rounds correctly. Eight bytes past e
// must be readable. False, value untouched, for any other text.
inline bool parse_unsigned_decimal_span(const char* b, const char* e, double& value) {
  static constexpr std::uint64_t pow10[] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull,
                                            10000000ull, 100000000ull};
  static constexpr double exact_pow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6, 1e7,
                                           1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* dot = b;
  while (dot < e && *dot != '.') ++dot;
  const char* f = dot < e ? dot + 1 : e;
  const int ni = static_cast<int>(dot - b), nf = static_cast<int>(e - f);
  if (ni + nf == 0 || ni + nf > 15 || nf > 8) {
    if (ni + nf == 0 || ni + nf > 19) return false;
    // Long forms: checked eight digits at a time, then read by from_chars.
    auto all_digits = [](const char* q, int n) {
      std::uint64_t v;
      for (; n > 8; q += 8, n -= 8)
        if (!digits_value8(q, 8, v)) return false;
      return digits_value8(q, n, v);
    };
    if (!all_digits(b, ni) || !all_digits(f, nf)) return false;
    return std::from_chars(b, e, value).ec == std::errc{};
  }
  std::uint64_t hi = 0, lo = 0, in = 0;
  if (ni > 8) {
    if (!digits_value8(b, ni - 8, hi) || !digits_value8(b + ni - 8, 8, lo)) return false;
    in = hi * 100000000ull + lo;
  } else if (!digits_value8(b, ni, in)) {
    return false;
  }
  std::uint64_t fr;
  if (!digits_value8(f, nf, fr)) return false;
  value = static_cast<double>(in * pow10[nf] + fr) / exact_pow10[nf];
  return true;
}

// True when the text starts, after white space, with a decimal number: what
// lenient_double reads as more than its 0.0 for "no number".
bool begins_with_number(std::string_view text);

// Field 1: the text before the first comma (the whole line without one).
std::string_view field1(std::string_view line);
// Field 2: from after the first comma up to the second one, or to the end of
// the line; the whole line when it has no comma.
std::string_view field2(std::string_view line);

}  // namespace cpg
