/*
 * Fixes the whole-field rule of strict_uint and strict_double with examples, then checks that
 * quick_double accepts exactly what strict_double accepts and yields the same bits, over random
 * decimals near the limits of its fast path.
 */
#include "text/strict_number.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include <string>

namespace cpg {
namespace {

TEST(StrictNumber, WholeFieldOrNothing) {
  // Leading zeros pass; any sign, space, fraction, exponent or value past 2^64-1 fails. v starts
  // at 12345, so a parse of "0" shows the write.
  const std::pair<std::string, bool> uints[] = {
      {"0", true},  {"17", true},   {"007", true},  {"", false},   {"-1", false}, {"+1", false},
      {" 1", false}, {"1 ", false}, {"1.0", false}, {"1e3", false}, {"x", false},  {"99999999999999999999", false},
  };
  for (const auto& [text, ok] : uints) {
    std::uint64_t v = 12345;
    EXPECT_EQ(strict_uint(text, UINT64_MAX, v), ok) << text;
    if (ok) {
      EXPECT_EQ(v, std::stoull(text)) << text;
    }
  }
  std::uint64_t v;
  // The limit is inclusive: equal to it passes and one above fails, up to the top of uint64.
  EXPECT_TRUE(strict_uint("4294967295", 4294967295u, v));
  EXPECT_FALSE(strict_uint("4294967296", 4294967295u, v));
  EXPECT_TRUE(strict_uint("18446744073709551615", UINT64_MAX, v));
  EXPECT_EQ(v, UINT64_MAX);
  EXPECT_FALSE(strict_uint("18446744073709551616", UINT64_MAX, v));

  // A leading plus, a bare fraction and an exponent are accepted; non-finite words, a value too
  // large for a double, hex and surrounding space are not.
  const std::pair<std::string, bool> doubles[] = {
      {"66.6667", true}, {"0", true},   {"+5", true},    {"-0.5", true},  {".5", true},     {"1e2", true},
      {"", false},       {"5%", false}, {"nan", false},  {"inf", false},  {"-inf", false},  {"1e999", false},
      {" 5", false},     {"5 ", false}, {"0x10", false}, {"++5", false},
  };
  for (const auto& [text, ok] : doubles) {
    double d = -1;
    EXPECT_EQ(strict_double(text, d), ok) << text;
    if (ok) {
      EXPECT_EQ(d, std::stod(text)) << text;
    }
  }
}

TEST(StrictNumber, QuickDoubleGivesStrictDoublesAnswerBitForBit) {
  // Plain decimals of every length around the fast way's limits (19 digits,
  // 2^53, 22 decimals), and the same with bytes changed: the two must agree
  // on acceptance and on every bit of the value.
  std::mt19937_64 rng(18);
  const std::string bytes = "0123456789.-+eE x";
  for (int round = 0; round < 200000; ++round) {
    std::string t;
    if (rng() % 4 == 0) t += "-";
    const int whole = static_cast<int>(rng() % 8), frac = static_cast<int>(rng() % 26);
    for (int k = 0; k < whole; ++k) t += static_cast<char>('0' + rng() % 10);
    if (frac > 0 || rng() % 2) t += ".";
    for (int k = 0; k < frac; ++k) t += static_cast<char>('0' + rng() % 10);
    if (rng() % 5 == 0 && !t.empty()) t[rng() % t.size()] = bytes[rng() % bytes.size()];
    // The first 20 rounds use the integers 2^53-10 through 2^53+9 with ".0", where the odd ones
    // above 2^53 have no exact double and both must round alike.
    if (round < 20) t = std::to_string(9007199254740992ull + static_cast<unsigned>(round) - 10) + ".0";
    double quick = 7, strict = 7;
    const bool q = quick_double(t, quick), s = strict_double(t, strict);
    ASSERT_EQ(q, s) << t;
    if (q) {
      // memcmp rather than ==, so that 0 and -0 differ.
      ASSERT_EQ(std::memcmp(&quick, &strict, sizeof quick), 0) << t;
    }
  }
}

}  // namespace
}  // namespace cpg
