#include "text/strict_number.h"

#include <gtest/gtest.h>

#include <string>

namespace cpg {
namespace {

TEST(StrictNumber, WholeFieldOrNothing) {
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
  EXPECT_TRUE(strict_uint("4294967295", 4294967295u, v));
  EXPECT_FALSE(strict_uint("4294967296", 4294967295u, v));
  EXPECT_TRUE(strict_uint("18446744073709551615", UINT64_MAX, v));
  EXPECT_EQ(v, UINT64_MAX);
  EXPECT_FALSE(strict_uint("18446744073709551616", UINT64_MAX, v));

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

}  // namespace
}  // namespace cpg
