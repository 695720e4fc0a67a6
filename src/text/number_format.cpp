#include "text/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cpg {

int exponent_digits_from_env() {
  const char* v = std::getenv("PRINTF_EXPONENT_DIGITS");
  if (v != nullptr && (v[0] == '0' || v[0] == '1' || v[0] == '2')) return 2;
  return 3;
}

namespace {

std::size_t put_special(char* out, double x, bool signed_nan) {
  const char* text = std::isnan(x) ? (signed_nan && std::signbit(x) ? "-nan" : "nan") : (x < 0 ? "-inf" : "inf");
  std::size_t n = std::strlen(text);
  std::memcpy(out, text, n);
  return n;
}

// to_chars writes at least two exponent digits; rewrite them to the wanted
// minimum, zero-padded, keeping every significant digit.
std::size_t fix_exponent(char* out, std::size_t len, int exponent_digits) {
  char* e = static_cast<char*>(std::memchr(out, 'e', len));
  if (e == nullptr) return len;
  char* digits = e + 2;  // after 'e' and the sign
  char* end = out + len;
  while (digits < end - 1 && *digits == '0') ++digits;
  std::size_t have = static_cast<std::size_t>(end - digits);
  std::size_t want = have < static_cast<std::size_t>(exponent_digits) ? static_cast<std::size_t>(exponent_digits)
                                                                      : have;
  char* dest = e + 2;
  std::memmove(dest + (want - have), digits, have);
  std::memset(dest, '0', want - have);
  return static_cast<std::size_t>(dest - out) + want;
}

}  // namespace

std::size_t format_general(char* out, double x, int exponent_digits) {
  if (!std::isfinite(x)) return put_special(out, x, false);
  auto r = std::to_chars(out, out + number_text_max, x, std::chars_format::general, 6);
  return fix_exponent(out, static_cast<std::size_t>(r.ptr - out), exponent_digits);
}

namespace {

__extension__ typedef unsigned __int128 u128;

constexpr std::uint64_t pow10_u64[] = {1ull,
                                       10ull,
                                       100ull,
                                       1000ull,
                                       10000ull,
                                       100000ull,
                                       1000000ull,
                                       10000000ull,
                                       100000000ull,
                                       1000000000ull,
                                       10000000000ull,
                                       100000000000ull,
                                       1000000000000ull,
                                       10000000000000ull,
                                       100000000000000ull,
                                       1000000000000000ull,
                                       10000000000000000ull,
                                       100000000000000000ull,
                                       1000000000000000000ull,
                                       10000000000000000000ull};

#if !defined(__SSE2__)
// The eight decimal digits of v < 10^8, all lanes at once: two 4-digit
// halves in 32-bit lanes, split into 2-digit 16-bit lanes, then into bytes.
// The multiply-shifts divide exactly in their ranges (by 100 below 43,699,
// by 10 below 179). Byte order is the little-endian one of x86-64.
void write_8_digits(char* out, std::uint32_t v) {
  std::uint64_t x = (v / 10000) | (static_cast<std::uint64_t>(v % 10000) << 32);
  std::uint64_t hundreds = ((x * 10486) >> 20) & 0x0000007F0000007Full;
  std::uint64_t y = hundreds | ((x - hundreds * 100) << 16);
  std::uint64_t tens = ((y * 103) >> 10) & 0x000F000F000F000Full;
  std::uint64_t z = tens | ((y - tens * 10) << 8);
  z |= 0x3030303030303030ull;
  std::memcpy(out, &z, 8);
}
#endif

// The sixteen decimal digits of v < 10^16. With SSE2 all at once: four
// 4-digit groups in 32-bit lanes, split into 2-digit 16-bit lanes (x / 100
// as x * 5243 >> 19, exact below 43,699), then into bytes (y / 10 as
// y * 6554 >> 16, exact below 100).
inline void write_16_digits(char* out, std::uint64_t v) {
  const auto hi = static_cast<std::uint32_t>(v / 100000000), lo = static_cast<std::uint32_t>(v % 100000000);
#if defined(__SSE2__)
  const __m128i x = _mm_set_epi32(static_cast<int>(lo % 10000), static_cast<int>(lo / 10000),
                                  static_cast<int>(hi % 10000), static_cast<int>(hi / 10000));
  const __m128i h = _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(5243)), 3);
  const __m128i r = _mm_sub_epi16(x, _mm_mullo_epi16(h, _mm_set1_epi16(100)));
  const __m128i y = _mm_or_si128(h, _mm_slli_epi32(r, 16));
  const __m128i t = _mm_mulhi_epu16(y, _mm_set1_epi16(6554));
  const __m128i o = _mm_sub_epi16(y, _mm_mullo_epi16(t, _mm_set1_epi16(10)));
  const __m128i z = _mm_add_epi8(_mm_or_si128(t, _mm_slli_epi16(o, 8)), _mm_set1_epi8('0'));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), z);
#else
  write_8_digits(out, hi);
  write_8_digits(out + 8, lo);
#endif
}

// x's decimal exponent from its binary one: the doubles of one binary
// exponent (mantissas m in [2^52, 2^53)) span less than a factor of ten, so
// they share one decimal exponent, or two split at one mantissa. Both are
// worked out exactly, at compile time, for the binary exponents of
// [2^-24, 2^52), which holds the fast range below.
struct decimal_split {
  std::uint64_t threshold;  // mantissas from here have decimal exponent e10 + 1
  int e10;
};
constexpr int split_first = 1075 - 52 - 24;  // biased exponent of 2^-24
constexpr int split_count = 76;             // up to 2^52

constexpr u128 pow10_u128(int n) {
  u128 v = 1;
  while (n-- > 0) v *= 10;
  return v;
}

// 10^n <= 2^b exactly, for the small n and b of the table.
constexpr bool pow10_at_most_pow2(int n, int b) {
  if (n >= 0 && b >= 0) return pow10_u128(n) <= (static_cast<u128>(1) << b);
  if (n < 0 && b < 0) return (static_cast<u128>(1) << -b) <= pow10_u128(-n);
  return n < 0;
}

constexpr decimal_split split_for(int biased) {
  const int e2 = biased - 1075;  // x = m * 2^e2
  int e = -10;  // below the table's least, 2^-24
  while (pow10_at_most_pow2(e + 1, e2 + 52)) ++e;  // 10^e <= 2^52 * 2^e2 < 10^(e + 1)
  // The least m with m * 2^e2 >= 10^(e + 1), if below 2^53.
  const int n = e + 1;
  u128 t;
  if (e2 >= 0) {
    const u128 d = static_cast<u128>(1) << e2;
    t = (pow10_u128(n) + d - 1) / d;
  } else if (n >= 0) {
    t = pow10_u128(n) << -e2;
  } else {
    const u128 d = pow10_u128(-n);
    t = ((static_cast<u128>(1) << -e2) + d - 1) / d;
  }
  const u128 top = static_cast<u128>(1) << 53;
  return {static_cast<std::uint64_t>(t < top ? t : top), e};
}

struct split_table {
  decimal_split at[split_count];
};
constexpr split_table make_splits() {
  split_table t{};
  for (int i = 0; i < split_count; ++i) t.at[i] = split_for(split_first + i);
  return t;
}
constexpr split_table splits = make_splits();

// Every value off the fast path: infinities, NaN, zero, and the exponents
// outside it, kept out of line so that the fast path stays short.
[[gnu::noinline]] std::size_t format_sci15_other(char* out, double x, int exponent_digits) {
  if (!std::isfinite(x)) return put_special(out, x, true);
  if (x == 0.0) {  // block means of all-zero values are common
    char* p = out;
    if (std::signbit(x)) *p++ = '-';
    std::memcpy(p, "0.000000000000000e+", 19);
    p += 19;
    for (int j = 0; j < exponent_digits || j < 2; ++j) *p++ = '0';
    return static_cast<std::size_t>(p - out);
  }
  auto r = std::to_chars(out, out + number_text_max, x, std::chars_format::scientific, 15);
  return fix_exponent(out, static_cast<std::size_t>(r.ptr - out), exponent_digits);
}

}  // namespace

// The fast path, for |x| in [1e-7, 2^52) (block means of fractions, nearly
// always): the 16 significant digits, correctly rounded (ties to even), are
// m * 10^(15 - e10) / 2^-e2 rounded, with m * 10^(15 - e10) exact in 128
// bits, and the rounding done on exact integers.
std::size_t format_sci15(char* out, double x, int exponent_digits) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  const unsigned slot = static_cast<unsigned>(biased - split_first);
  if (slot < static_cast<unsigned>(split_count)) {
    const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    int e10 = splits.at[slot].e10 + (m >= splits.at[slot].threshold ? 1 : 0);  // -8 to 15
    if (e10 >= -7) {
      const int k = 15 - e10;  // 0 to 22
      u128 p = static_cast<u128>(m) * pow10_u64[k > 19 ? k - 19 : k];
      if (k > 19) p *= pow10_u64[19];
      const int shift = 1075 - biased;  // 1 to 76
      const u128 q = p >> shift;
      const u128 rest = p - (q << shift);
      const u128 half = static_cast<u128>(1) << (shift - 1);
      std::uint64_t digits = static_cast<std::uint64_t>(q) + ((rest > half || (rest == half && (q & 1) != 0)) ? 1 : 0);
      if (digits == pow10_u64[16]) digits = pow10_u64[15], ++e10;
      char* o = out;
      if (bits >> 63) *o++ = '-';
      // All sixteen digits from o + 1, then the first moved in front of the point.
      write_16_digits(o + 1, digits);
      o[0] = o[1];
      o[1] = '.';
      o += 17;
      *o++ = 'e';
      *o++ = e10 < 0 ? '-' : '+';
      const int a = e10 < 0 ? -e10 : e10;  // two digits at most here
      for (int j = 2; j < exponent_digits; ++j) *o++ = '0';
      o[0] = static_cast<char>('0' + a / 10);
      o[1] = static_cast<char>('0' + a % 10);
      return static_cast<std::size_t>(o + 2 - out);
    }
  }
  return format_sci15_other(out, x, exponent_digits);
}

std::string shortest_text(double x) {
  char text[number_text_max];
  return std::string(text, static_cast<std::size_t>(std::to_chars(text, text + sizeof text, x).ptr - text));
}

}  // namespace cpg
