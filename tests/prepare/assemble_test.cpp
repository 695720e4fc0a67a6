// From one sample's spilled records to its covered sites, and from the
// samples' covered sites to the union, the selection counts and the values
// written for the samples that do not cover a site.
#include "prepare/assemble.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace cpg::prepare {
namespace {

spill_record counted(std::uint32_t coord, std::uint32_t meth, std::uint64_t total) { return {coord, meth, total}; }
spill_record valued(std::uint32_t coord, double v) {
  spill_record r{coord, value_only, 0};
  std::memcpy(&r.total_or_value, &v, sizeof v);
  return r;
}

TEST(Assemble, RecordsOfOneSiteAddUpBeforeTheCoverageTest) {
  // Unsorted, with the two strands of 200 (3 + 2 of 4 + 4 reads) and a
  // site of 4 reads that stays below 5 alone.
  std::vector<spill_record> records{counted(300, 1, 4), counted(200, 3, 4), counted(100, 0, 9),
                                    counted(200, 2, 4), counted(400, 0, 0), counted(500, 5, 5)};
  covered_sites s;
  std::uint32_t bad = 0;
  ASSERT_TRUE(covered_from_records(records, false, 5, s, bad));
  EXPECT_EQ(s.coord, (std::vector<std::uint32_t>{100, 200, 500}));
  EXPECT_EQ(s.value, (std::vector<double>{0.0, 5.0 / 8.0, 1.0}));
  // Coverage 0 keeps every site with a read, never one without.
  std::vector<spill_record> again{counted(300, 1, 4), counted(400, 0, 0)};
  ASSERT_TRUE(covered_from_records(again, true, 0, s, bad));
  EXPECT_EQ(s.coord, (std::vector<std::uint32_t>{300}));
  // Sites with only a value are always covered, and cannot be listed twice.
  std::vector<spill_record> values{valued(10, 0.25), valued(20, 0.5)};
  ASSERT_TRUE(covered_from_records(values, true, 1000, s, bad));
  EXPECT_EQ(s.value, (std::vector<double>{0.25, 0.5}));
  std::vector<spill_record> twice{valued(20, 0.5), valued(10, 0.25), valued(20, 0.75)};
  EXPECT_FALSE(covered_from_records(twice, false, 5, s, bad));
  EXPECT_EQ(bad, 20u);
}

TEST(Assemble, UnionSumsInSampleOrderAndImputesTheMean) {
  // Values whose sum depends on the order of additions: (0.1 + 0.2) + 0.3
  // is 0.6000000000000001, 0.1 + (0.2 + 0.3) is 0.6.
  const std::uint32_t none = no_fraction_text;
  covered_sites a{{5, 10}, {0.1, 0.7}, {none, none}}, b{{10, 15}, {0.2, 0.9}, {none, none}}, c{{10}, {0.3}, {none}},
      d{{1, 15}, {0.4, 0.1}, {fraction_index(2, 5), none}};
  site_union u;
  for (const auto* s : {&a, &b, &c, &d}) add_to_union(u, *s);
  EXPECT_EQ(u.coord, (std::vector<std::uint32_t>{1, 5, 10, 15}));
  EXPECT_EQ(u.covered_in, (std::vector<std::uint32_t>{1, 1, 3, 2}));
  EXPECT_EQ(u.sum[2], (0.7 + 0.2) + 0.3);
  site_union v;
  covered_sites first{{10}, {0.1}, {none}}, second{{10}, {0.2}, {none}}, third{{10}, {0.3}, {none}};
  for (const auto* s : {&first, &second, &third}) add_to_union(v, *s);
  EXPECT_EQ(v.sum[0], (0.1 + 0.2) + 0.3);
  EXPECT_NE(v.sum[0], 0.1 + (0.2 + 0.3));
  const std::vector<double> mean = imputed_values(v);
  EXPECT_EQ(mean[0], ((0.1 + 0.2) + 0.3) / 3.0);

  // Sample d's column: its own values, and the union means where it has none.
  std::string text;
  out_file f;
  open_memory_out_file(f, &text, 3);
  write_sample_values(f, u, make_shared_columns(u), d, make_fraction_texts());
  ASSERT_TRUE(close_out_file(f));
  EXPECT_EQ(text, "coord,value\n1,0.4\n5,0.1\n10,0.39999999999999997\n15,0.1\n");
}

TEST(Assemble, UnionMatchesAMapFilledInSampleOrder) {
  // Samples that share most sites, each missing some and adding a few the
  // others lack, anywhere along the chromosome.
  std::mt19937_64 rng(77);
  std::map<std::uint32_t, std::pair<std::uint32_t, double>> want;
  site_union u;
  for (int k = 0; k < 40; ++k) {
    covered_sites s;
    for (std::uint32_t c = 1; c <= 3000; ++c) {
      bool shared = c % 3 == 0;
      if ((shared && rng() % 10 == 0) || (!shared && rng() % 200 != 0)) continue;
      double v = static_cast<double>(rng() % 1000) / 997.0;
      s.coord.push_back(c);
      s.value.push_back(v);
      s.text.push_back(no_fraction_text);
      auto& w = want[c];
      ++w.first;
      w.second += v;
    }
    add_to_union(u, s);
  }
  ASSERT_EQ(u.coord.size(), want.size());
  std::size_t i = 0;
  for (const auto& [c, w] : want) {
    EXPECT_EQ(u.coord[i], c);
    EXPECT_EQ(u.covered_in[i], w.first) << c;
    EXPECT_EQ(u.sum[i], w.second) << c;  // bit for bit: the same additions in the same order
    ++i;
  }
}

TEST(Assemble, ReadyMadeFractionTextsAreTheShortestForms) {
  const std::vector<fraction_entry> texts = make_fraction_texts();
  std::vector<char> used(texts.size(), 0);
  for (std::uint64_t t = 1; t <= fraction_max_total; ++t)
    for (std::uint64_t m = 0; m <= t; ++m) {
      const std::uint32_t k = fraction_index(m, t);
      ASSERT_LT(k, texts.size());
      EXPECT_FALSE(used[k]) << m << "/" << t;  // no two fractions share an entry
      used[k] = 1;
      char want[32];
      auto r = std::to_chars(want, want + sizeof want, static_cast<double>(m) / static_cast<double>(t));
      ASSERT_EQ(std::string(texts[k].text, texts[k].len), std::string(want, r.ptr)) << m << "/" << t;
    }
  EXPECT_EQ(fraction_index(0, 0), no_fraction_text);
  EXPECT_EQ(fraction_index(3, fraction_max_total + 1), no_fraction_text);
}

TEST(Assemble, QuickShortestTextIsToCharsText) {
  // Every decimal of six places from 0 to 1, their neighbours one ulp
  // either side, and random doubles: the same text as to_chars.
  auto check = [](double v) {
    char want[32], got[32];
    const std::string a(want, std::to_chars(want, want + sizeof want, v).ptr);
    const std::string b(got, write_shortest(got, v));
    if (a != b) ADD_FAILURE() << a << " written as " << b;
    return a == b;
  };
  for (std::uint32_t k = 0; k <= 1000000; ++k) {
    const double v = static_cast<double>(k) / 1e6;
    if (!check(v) || !check(std::nextafter(v, 0.0)) || !check(std::nextafter(v, 2.0))) break;
  }
  std::mt19937_64 rng(6);
  std::uniform_real_distribution<double> any(0.0, 1.0);
  for (int i = 0; i < 100000; ++i)
    if (!check(any(rng)) || !check(static_cast<double>(rng() % 100000) / 1e4)) break;
}

}  // namespace
}  // namespace cpg::prepare
