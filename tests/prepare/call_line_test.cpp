// Each caller format's line parser: coordinates made 1-based, the value from
// the counts where there are counts, the lines passed over, and the
// malformed lines each parser must refuse.
#include "prepare/call_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace cpg::prepare {
namespace {

struct site_case {
  input_format format;
  std::string line;
  std::string chrom;
  std::uint32_t coord;
  char strand;
  bool counted;
  std::uint32_t meth;
  std::uint64_t total;
  double value;  // for lines without counts
};

TEST(CallLine, EachFormatGivesOneBasedSitesWithTheirCounts) {
  const site_case cases[] = {
      // Bismark coverage: 1-based, start = end; the rounded percent is not used.
      {input_format::bismark_cov, "chr7\t10469\t10469\t66.6667\t2\t1", "chr7", 10469, 0, true, 2, 3, 0},
      {input_format::bismark_cov, "X\t1\t1\t0\t0\t0", "X", 1, 0, true, 0, 0, 0},
      // bedGraph: 0-based start; four columns give the percent only.
      {input_format::bedgraph, "chr1\t10468\t10469\t33.5", "chr1", 10469, 0, false, 0, 0, 0.335},
      {input_format::bedgraph, "chr1\t0\t1\t100", "chr1", 1, 0, false, 0, 0, 1.0},
      {input_format::bedgraph, "chr1\t0\t1\t-0", "chr1", 1, 0, false, 0, 0, 0.0},
      // MethylDackel's six columns: the counts decide, not the rounded 67.
      {input_format::bedgraph, "chr1\t10468\t10469\t67\t2\t1", "chr1", 10469, 0, true, 2, 3, 0},
      // bedMethyl: 0-based; Nmod (column 12) of Nvalid_cov (column 10), tabs or spaces after column 9.
      {input_format::bedmethyl, "chr2\t999\t1000\tm\t12\t+\t999\t1000\t255,0,0\t12 33.33 4 8 0 0 1 0 0", "chr2", 1000,
       '+', true, 4, 12, 0},
      {input_format::bedmethyl, "chr2\t999\t1000\tm\t12\t-\t999\t1000\t255,0,0\t12\t33.33\t4\t8\t0\t0\t1\t0\t0",
       "chr2", 1000, '-', true, 4, 12, 0},
      // Cytosine report: 1-based position with a strand.
      {input_format::cpg_report, "chr3\t5001\t-\t3\t1\tCG\tCGA", "chr3", 5001, '-', true, 3, 4, 0},
      // DSS: 1-based, N reads of which X methylated; tabs or blanks.
      {input_format::dss, "chr18\t3014904\t26\t2", "chr18", 3014904, 0, true, 2, 26, 0},
      {input_format::dss, "chr18 3014904  0 0", "chr18", 3014904, 0, true, 0, 0, 0},
      // methylKit: round(coverage x freqC / 100), halves away from zero, in
      // exact decimals (3 x 16.67% = 0.5001 -> 1; 2 x 25% = 0.5 -> 1;
      // 6 x 8.33% = 0.4998 -> 0; 12 x 25% = 3).
      {input_format::methylkit, "chr21.9764539\tchr21\t9764539\tR\t12\t25.00\t75.00", "chr21", 9764539, '-', true, 3,
       12, 0},
      {input_format::methylkit, "chr1.10\tchr1\t10\tF\t3\t16.67\t83.33", "chr1", 10, '+', true, 1, 3, 0},
      {input_format::methylkit, "chr1.10\tchr1\t10\tF\t2\t25.00\t75.00", "chr1", 10, '+', true, 1, 2, 0},
      {input_format::methylkit, "chr1.10\tchr1\t10\tF\t6\t8.33\t91.67", "chr1", 10, '+', true, 0, 6, 0},
      {input_format::methylkit, "chr1.10 chr1 10 F 7 100 0", "chr1", 10, '+', true, 7, 7, 0},
  };
  for (const auto& c : cases) {
    call_record r;
    const char* why = nullptr;
    ASSERT_EQ(parse_call_line(c.format, c.line, r, why), line_kind::site) << c.line << ": " << (why ? why : "");
    EXPECT_EQ(r.chrom, c.chrom) << c.line;
    EXPECT_EQ(r.coord, c.coord) << c.line;
    EXPECT_EQ(r.strand, c.strand) << c.line;
    EXPECT_EQ(r.counted, c.counted) << c.line;
    if (c.counted) {
      EXPECT_EQ(r.meth, c.meth) << c.line;
      EXPECT_EQ(r.total, c.total) << c.line;
    } else {
      EXPECT_EQ(r.value, c.value) << c.line;
      EXPECT_FALSE(std::signbit(r.value)) << c.line;
    }
  }
}

TEST(CallLine, LinesNamingNoSiteArePassedOver) {
  const std::pair<input_format, std::string> cases[] = {
      {input_format::bedgraph, "track type=bedGraph name=\"S1 CpG\""},
      // Another modification than 5mC.
      {input_format::bedmethyl, "chr2\t999\t1000\th\t12\t+\t999\t1000\t255,0,0\t12 8.33 1 8 3 0 1 0 0"},
      // A cytosine outside a CpG in a report of every context.
      {input_format::cpg_report, "chr3\t5003\t+\t0\t4\tCHH\tCTT"},
      // The header lines.
      {input_format::dss, "chr\tpos\tN\tX"},
      {input_format::methylkit, "chrBase\tchr\tbase\tstrand\tcoverage\tfreqC\tfreqT"},
  };
  for (const auto& [format, line] : cases) {
    call_record r;
    const char* why = nullptr;
    EXPECT_EQ(parse_call_line(format, line, r, why), line_kind::skipped) << line;
  }
}

TEST(CallLine, MalformedLinesAreRefused) {
  const std::pair<input_format, std::string> cases[] = {
      {input_format::bismark_cov, "chr7\t100\t100\t50\t1"},            // a column short
      {input_format::bismark_cov, "chr7\t100\t100\t50\t1\t1\t1"},      // a column too many
      {input_format::bismark_cov, "chr7 100 100 50 1 1"},              // not tab-separated
      {input_format::bismark_cov, "chr7\t100\t100\t50\tNA\t1"},        // non-numeric count
      {input_format::bismark_cov, "chr7\t100\t100\t50\t-1\t3"},        // negative count
      {input_format::bismark_cov, "chr7\t100\t100\t50\t1.0\t3"},       // not a whole number
      {input_format::bismark_cov, "chr7\t0\t0\t50\t1\t3"},             // position 0 in a 1-based format
      {input_format::bismark_cov, "chr7\tabc\t100\t50\t1\t3"},         // non-numeric position
      {input_format::bismark_cov, "chr7\t3000000000\t3000000000\t50\t1\t3"},  // beyond 32-bit coordinates
      {input_format::bedgraph, "chr1\t10\t11"},                        // 3 columns
      {input_format::bedgraph, "chr1\t10\t11\t50\t1"},                 // 5 columns
      {input_format::bedgraph, "chr1\t10\t11\tNA"},                    // no percentage
      {input_format::bedgraph, "chr1\t10\t11\t101"},                   // above 100
      {input_format::bedgraph, "chr1\t10\t11\t-0.5"},                  // below 0
      {input_format::bedgraph, "chr1\t10\t11\tnan"},
      {input_format::bedgraph, "chr1\t-1\t0\t50"},                     // negative start
      {input_format::bedgraph, "chr1\t10\t11\t50\t2\tx"},              // bad count
      {input_format::bedmethyl, "chr2\t999\t1000\tm\t12\t+\t999\t1000\t255,0,0\t12 33.33 4 8 0 0 1 0"},  // 17
      {input_format::bedmethyl, "chr2\t999\t1000\tm\t12\t+\t999\t1000\t255,0,0\t12 33 4 8 0 0 1 0 0 9"},  // 19
      {input_format::bedmethyl, "chr2\t999\t1000\tm\t12\t+\t999\t1000\t255,0,0\t12 33.33 13 0 0 0 1 0 0"},  // Nmod > Nvalid
      {input_format::bedmethyl, "chr2\t999\t1000\tm\t12\t+\t999\t1000\t255,0,0\t-12 33.33 4 8 0 0 1 0 0"},
      {input_format::bedmethyl, "chr2\t999\t1000\tm\t12\t*\t999\t1000\t255,0,0\t12 33.33 4 8 0 0 1 0 0"},
      {input_format::cpg_report, "chr3\t5001\t-\t3\t1\tCG"},            // 6 columns
      {input_format::cpg_report, "chr3\t5001\t.\t3\t1\tCG\tCGA"},       // no strand
      {input_format::cpg_report, "chr3\t5001\t+\t3\t-1\tCG\tCGA"},      // negative count
      {input_format::dss, "chr18\t3014904\t26"},                       // 3 columns
      {input_format::dss, "chr18\t3014904\t2\t26"},                    // X > N
      {input_format::dss, "chr18\t0\t26\t2"},                          // position 0
      {input_format::dss, "chr18\t3014904\t26\t2.0"},
      {input_format::methylkit, "chr1.10\tchr1\t10\tF\t12\t25.00"},      // 6 columns
      {input_format::methylkit, "chr1.10\tchr1\t10\t*\t12\t25.00\t75.00"},
      {input_format::methylkit, "chr1.10\tchr1\t10\tF\t12\t100.01\t0"},   // above 100
      {input_format::methylkit, "chr1.10\tchr1\t10\tF\t12\t-1\t101"},
      {input_format::methylkit, "chr1.10\tchr1\t10\tF\t12\t2.5e1\t75"},
      {input_format::methylkit, "chr1.10\tchr1\t10\tF\t12\t.\t75"},
      {input_format::methylkit, "chr1.10\tchr1\t0\tF\t12\t25\t75"},
  };
  for (const auto& [format, line] : cases) {
    call_record r;
    const char* why = nullptr;
    EXPECT_EQ(parse_call_line(format, line, r, why), line_kind::malformed) << format_name(format) << ": " << line;
    EXPECT_NE(why, nullptr) << line;
  }
}

TEST(CallLine, OnePassBismarkReaderAgreesWithTheGeneralParser) {
  // Well-formed lines and lines with one byte changed, dropped or doubled:
  // whatever the one-pass reader takes, the general parser must read the
  // same way, and it must stop just past the line feed.
  std::mt19937_64 rng(9);
  const std::string bytes = std::string("0123456789\t\r\n -.xc") + '\0';
  int taken = 0;
  for (int round = 0; round < 100000; ++round) {
    std::string line = "chr" + std::to_string(rng() % 30) + "\t" + std::to_string(rng() % 3000000000ull) + "\t" +
                       std::to_string(rng() % 1000) + "\t" + std::to_string(rng() % 100) + ".5\t" +
                       std::to_string(rng() % 3000000000ull) + "\t" + std::to_string(rng() % 50);
    if (rng() % 2) {
      std::size_t at = rng() % (line.size() + 1);
      switch (rng() % 3) {
        case 0: line.insert(at, 1, bytes[rng() % bytes.size()]); break;
        case 1: if (at < line.size()) line.erase(at, 1); break;
        default: if (at < line.size()) line[at] = bytes[rng() % bytes.size()]; break;
      }
    }
    if (line.find('\n') != std::string::npos) continue;  // two lines, not one
    const std::string text = line + "\nchr1\t5\t5\t0\t1\t1\n";
    const char* p = text.data();
    call_record fast;
    if (!read_bismark_cov_fast(p, text.data() + text.size(), fast)) continue;
    ++taken;
    ASSERT_EQ(static_cast<std::size_t>(p - text.data()), line.size() + 1) << line;
    call_record r;
    const char* why = nullptr;
    ASSERT_EQ(parse_bismark_cov(line, r, why), line_kind::site) << line;
    EXPECT_EQ(fast.chrom, r.chrom) << line;
    EXPECT_EQ(fast.coord, r.coord) << line;
    EXPECT_EQ(fast.meth, r.meth) << line;
    EXPECT_EQ(fast.total, r.total) << line;
    EXPECT_TRUE(fast.counted && r.counted) << line;
  }
  EXPECT_GT(taken, 30000);
}

TEST(CallLine, FormatIsToldFromTheFirstLine) {
  const std::pair<std::string, const char*> cases[] = {
      {"chr7\t10469\t10469\t66.6667\t2\t1", "bismark-cov"},
      {"chr1\t10468\t10469\t67\t2\t1", "bedgraph"},
      {"chr1\t10468\t10469\t33.5", "bedgraph"},
      {"track type=bedGraph", "bedgraph"},
      {"chr2\t999\t1000\tm\t12\t+\t999\t1000\t255,0,0\t12 33.33 4 8 0 0 1 0 0", "bedmethyl"},
      {"chr3\t5001\t-\t3\t1\tCG\tCGA", "cpg-report"},
      {"chr\tpos\tN\tX", "dss"},
      {"chr pos N X", "dss"},
      {"chrBase\tchr\tbase\tstrand\tcoverage\tfreqC\tfreqT", "methylkit"},
      {"coord,value", nullptr},
      {"chr1\t1\t2\t3\t4", nullptr},
  };
  for (const auto& [line, name] : cases) {
    input_format f;
    bool known = detect_format(line, f);
    EXPECT_EQ(known, name != nullptr) << line;
    if (known && name) {
      EXPECT_STREQ(format_name(f), name) << line;
    }
  }
}

}  // namespace
}  // namespace cpg::prepare
