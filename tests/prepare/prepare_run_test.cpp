// Whole runs of cpgblocks-prepare on small caller files: what lands in
// OUT_DIR, what is said on the two streams, and what is left behind when a
// run fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <random>
#include <string>
#include <vector>

#include "prepare_support.h"
#include "test_support.h"
#include "text/line_reader.h"

namespace cpg::test {
namespace {

// A sheet listing the given (ID, file name) pairs, relative to dir.
std::string write_sheet(const scratch_dir& dir, const std::vector<std::pair<std::string, std::string>>& samples) {
  std::string text = "# ID\tPATH\n";
  for (const auto& [id, file] : samples) text += id + "\t" + file + "\n";
  write_file(dir / "samples.tsv", text);
  return dir / "samples.tsv";
}

// Each input runs twice, once with the format detected from its text and once named by --format.
// The expected values trace as methylated over all reads: 3 of 3+2 gives 0.6 and 0 of 0+7 gives 0.
// The 0-based bedGraph and bedMethyl starts 100 and 200 come out as the 1-based sites 101 and 201.
TEST(PrepareRun, EveryFormatGivesTheSameOneBasedSites) {
  // The same two CpGs (1-based 101 and 201, 3 of 5 and 0 of 7 reads
  // methylated) as each caller writes them, with lines that name no site.
  const std::pair<const char*, std::string> inputs[] = {
      {"bismark-cov", "chr1\t101\t101\t60\t3\t2\nchr1\t201\t201\t0\t0\t7\n"},
      {"bismark-cov", "chr1\t101\t101\t60\t3\t2\r\n\r\nchr1\t201\t201\t0\t0\t7"},  // CR LF, a blank line, no last LF
      {"bedgraph", "track type=bedGraph\nchr1\t100\t101\t60\t3\t2\nchr1\t200\t201\t0\t0\t7\n"},
      {"bedgraph", "track type=bedGraph\nchr1\t100\t101\t60\nchr1\t200\t201\t0\n"},  // percent only
      {"bedmethyl",
       "chr1\t100\t101\tm\t5\t+\t100\t101\t255,0,0\t5 60.00 3 2 0 0 0 0 0\n"
       "chr1\t100\t101\th\t5\t+\t100\t101\t255,0,0\t5 20.00 1 4 0 0 0 0 0\n"
       "chr1\t200\t201\tm\t7\t+\t200\t201\t255,0,0\t7\t0.00\t0\t7\t0\t0\t0\t0\t0\n"},
      {"cpg-report", "chr1\t101\t+\t3\t2\tCG\tCGT\nchr1\t150\t+\t3\t9\tCHH\tCTT\nchr1\t201\t+\t0\t7\tCG\tCGA\n"},
      {"dss", "chr\tpos\tN\tX\nchr1\t101\t5\t3\nchr1\t201\t7\t0\n"},
      {"dss", "chr pos N X\r\nchr1 101 5 3\r\nchr1 201 7 0\r\n"},
      {"methylkit",
       "chrBase\tchr\tbase\tstrand\tcoverage\tfreqC\tfreqT\nchr1.101\tchr1\t101\tF\t5\t60.00\t40.00\n"
       "chr1.201\tchr1\t201\tF\t7\t0.00\t100.00\n"},
  };
  // Every format must give byte-for-byte the same two output files, so any later change to one
  // reader is checked against all the others.
  for (const auto& [format, text] : inputs) {
    for (bool forced : {false, true}) {
      // A new scratch folder for each run keeps a second run from finding the first run's OUT_DIR,
      // which the program refuses to reuse without --force.
      scratch_dir dir;
      // The formats without a fast path of their own are read compressed too.
      if (forced && std::string_view(format) != "bismark-cov") write_gzip_members(dir / "a.txt", {text});
      else write_file(dir / "a.txt", text);
      // --min-samples 1 lets the single sample carry a site on its own; the positional
      // SAMPLE_SHEET and OUT_DIR come last.
      std::vector<std::string> args{"--min-samples", "1", write_sheet(dir, {{"A", "a.txt"}}), dir / "out"};
      // --format and its value go in front of the other arguments, so the option is read ahead of
      // the positional pair.
      if (forced) args.insert(args.begin(), {"--format", format});
      prepare_result r = run_prepare_in_process(args);
      ASSERT_EQ(r.status, 0) << format << r.err;
      // Only two rows are expected, so the cpg-report CHH line at 150 and the bedMethyl 'h' row at
      // 101 must both have been passed over rather than read as sites.
      EXPECT_EQ(read_file(dir / "out/cov/chr1/A.csv"), "coord,value\n101,0.6\n201,0\n") << format;
      // The selection file is named "chrom" plus the chromosome without its "chr" prefix, here
      // chrom1.csv.
      EXPECT_EQ(read_file(dir / "out/sel/chrom1.csv"), "coord,selected\n101,1\n201,1\n") << format;
    }
  }
}

// Each strand alone has 3 reads at 101/102, below the default coverage of 5, so only 201 survives
// unmerged. Merged, 2+2 of 3+3 reads gives 4/6 under the plus-strand coordinate 101. The zero-read
// minus line at 202 leaves 201 at 5 of 5.
TEST(PrepareRun, MergedStrandsAddTheirCountsBeforeTheCoverageTest) {
  // CpG 101/102: 2 of 3 reads on each strand, 4 of 6 together; CpG 201/202:
  // 5 reads on the plus strand only.
  const std::pair<const char*, std::string> inputs[] = {
      {"cpg-report",
       "chr1\t101\t+\t2\t1\tCG\tCGT\nchr1\t102\t-\t2\t1\tCG\tCGA\n"
       "chr1\t201\t+\t5\t0\tCG\tCGT\nchr1\t202\t-\t0\t0\tCG\tCGA\n"},
      {"bedmethyl",
       "chr1\t100\t101\tm\t3\t+\t100\t101\t255,0,0\t3 66.67 2 1 0 0 0 0 0\n"
       "chr1\t101\t102\tm\t3\t-\t101\t102\t255,0,0\t3 66.67 2 1 0 0 0 0 0\n"
       "chr1\t200\t201\tm\t5\t+\t200\t201\t255,0,0\t5 100.00 5 0 0 0 0 0 0\n"},
  };
  for (const auto& [format, text] : inputs) {
    scratch_dir dir;
    write_file(dir / "a.txt", text);
    const std::string sheet = write_sheet(dir, {{"A", "a.txt"}});
    prepare_result apart = run_prepare_in_process({"--min-samples", "1", sheet, dir / "apart"});
    prepare_result merged = run_prepare_in_process({"--merge-strands", "--min-samples", "1", sheet, dir / "merged"});
    ASSERT_EQ(apart.status, 0) << format << apart.err;
    ASSERT_EQ(merged.status, 0) << format << merged.err;
    EXPECT_EQ(read_file(dir / "apart/cov/chr1/A.csv"), "coord,value\n201,1\n") << format;
    // 4/6 is printed as the shortest double that reads back the same, 0.6666666666666666.
    EXPECT_EQ(read_file(dir / "merged/cov/chr1/A.csv"), "coord,value\n101,0.6666666666666666\n201,1\n") << format;
  }
}

// Five samples over chromosome 1: site 10 covered everywhere, 20 in four
// samples (S5 has 4 reads), 30 in three (S4 has no line, S5 no read), 40
// nowhere (3 reads at most).
void write_threshold_study(const scratch_dir& dir) {
  // Columns are chromosome, site, site, percent, methylated and unmethylated. At site 20, S1 to S4
  // have 1 to 4 of 5 reads methylated, giving 0.2, 0.4, 0.6 and 0.8. S5 has 0 of 4 there and 0 of
  // 0 at 30.
  const char* lines[5] = {
      "chr1\t10\t10\t0\t1\t9\nchr1\t20\t20\t0\t1\t4\nchr1\t30\t30\t0\t2\t8\nchr1\t40\t40\t0\t1\t2\n",
      "chr1\t10\t10\t0\t2\t8\nchr1\t20\t20\t0\t2\t3\nchr1\t30\t30\t0\t4\t6\nchr1\t40\t40\t0\t1\t2\n",
      "chr1\t10\t10\t0\t3\t7\nchr1\t20\t20\t0\t3\t2\nchr1\t30\t30\t0\t6\t4\n",
      "chr1\t10\t10\t0\t4\t6\nchr1\t20\t20\t0\t4\t1\n",
      "chr1\t10\t10\t0\t5\t5\nchr1\t20\t20\t0\t0\t4\nchr1\t30\t30\t0\t0\t0\nchr1\t40\t40\t0\t3\t0\n",
  };
  std::vector<std::pair<std::string, std::string>> sheet;
  for (int k = 0; k < 5; ++k) {
    // IDs run S1 to S5, and each file is named after its ID.
    const std::string id = std::string("S").append(std::to_string(k + 1));
    write_file(dir / (id + ".cov"), lines[k]);
    sheet.push_back({id, id + ".cov"});
  }
  // The sheet path is not kept because every caller passes dir / "samples.tsv" directly.
  write_sheet(dir, sheet);
}

TEST(PrepareRun, CoverageAndSampleThresholdsDecideSitesAndSelection) {
  struct threshold_case {
    std::vector<std::string> options;
    std::string selection, s5, s5_summary;
  };
  // Default trace: site 20 is covered in S1 to S4, and 4 of 5 samples meets 0.8 × 5 = 4, so it is
  // selected. Site 30 is covered in three, so it is not. S5's summary row reads 4 lines, covers 1
  // site (10) and imputes 2 (20 and 30). A whole "3" counts samples, so 30 is selected; "1.0" asks
  // for all 5, leaving only 10.
  const threshold_case cases[] = {
      // Default: coverage 5, 0.8 of 5 samples = 4. S5 gets the mean of the
      // others at 20 and 30: (0.2 + 0.4) + 0.6 is 1.2000000000000002, over 3.
      {{}, "coord,selected\n10,1\n20,1\n30,0\n", "coord,value\n10,0.5\n20,0.5\n30,0.4000000000000001\n",
       "S5\t1\t4\t1\t2\n"},
      {{"--min-samples", "3"}, "coord,selected\n10,1\n20,1\n30,1\n",
       "coord,value\n10,0.5\n20,0.5\n30,0.4000000000000001\n", "S5\t1\t4\t1\t2\n"},
      {{"--min-samples", "1.0"}, "coord,selected\n10,1\n20,0\n30,0\n",
       "coord,value\n10,0.5\n20,0.5\n30,0.4000000000000001\n", "S5\t1\t4\t1\t2\n"},
      // Coverage 3: S5's 4 reads at 20 count, and site 40 appears (3 reads in S5 alone).
      {{"--min-coverage", "3"}, "coord,selected\n10,1\n20,1\n30,0\n40,0\n",
       "coord,value\n10,0.5\n20,0\n30,0.4000000000000001\n40,1\n", "S5\t1\t4\t3\t1\n"},
  };
  // Each case starts from a fresh folder, so the runs cannot see each other's OUT_DIR.
  for (const auto& c : cases) {
    scratch_dir dir;
    write_threshold_study(dir);
    std::vector<std::string> args = c.options;
    args.push_back(dir / "samples.tsv");
    args.push_back(dir / "out");
    prepare_result r = run_prepare_in_process(args);
    // Every non-default case has exactly two options, so the first two make a label for failure
    // messages.
    const std::string label = c.options.empty() ? "defaults" : c.options[0] + " " + c.options[1];
    ASSERT_EQ(r.status, 0) << label << r.err;
    EXPECT_EQ(read_file(dir / "out/sel/chrom1.csv"), c.selection) << label;
    EXPECT_EQ(read_file(dir / "out/cov/chr1/S5.csv"), c.s5) << label;
    const std::string summary = read_file(dir / "out/prepare_summary.tsv");
    // The header row is checked on its own. Sample rows are searched anywhere, because their order
    // is not asserted here.
    EXPECT_EQ(summary.substr(0, summary.find('\n') + 1), "sample\tchrom\tlines_read\tsites_covered\tsites_imputed\n");
    EXPECT_NE(summary.find(c.s5_summary), std::string::npos) << label << "\n" << summary;
  }
  // Every sample's file lists the same sites.
  scratch_dir dir;
  write_threshold_study(dir);
  // The defaults again, to check the files of samples other than S5.
  ASSERT_EQ(run_prepare_in_process({dir / "samples.tsv", dir / "out"}).status, 0);
  EXPECT_EQ(read_file(dir / "out/cov/chr1/S1.csv"), "coord,value\n10,0.1\n20,0.2\n30,0.2\n");
  // S4 has no line at 30 and gets the mean of S1 to S3, 0.2, 0.4 and 0.6. That is the same
  // 0.4000000000000001 S5 gets.
  EXPECT_EQ(read_file(dir / "out/cov/chr1/S4.csv"), "coord,value\n10,0.4\n20,0.8\n30,0.4000000000000001\n");
  EXPECT_EQ(read_file(dir / "out/samples.txt"), "S1\nS2\nS3\nS4\nS5\n");
}

// "chrX" and "X" in B must land on one chromosome X, since B's "X" line at 3 shows up as 3/10 =
// 0.3 in chrX/B.csv. With two samples, 0.8 × 2 needs both to cover a site.
TEST(PrepareRun, ChromosomesAreNamedAndOrderedWhateverTheInputOrder) {
  scratch_dir dir;
  // Unsorted within and across chromosomes, in different orders per sample;
  // M only in A and Un only in B, so neither is selected in 2 of 2 samples.
  write_file(dir / "a.cov",
             "chrX\t5\t5\t0\t5\t5\nchr10\t7\t7\t0\t10\t0\nchr2\t9\t9\t0\t0\t10\nchrX\t3\t3\t0\t1\t9\nchrM\t1\t1\t0\t9\t1\n");
  write_file(dir / "b.cov",
             "chr2\t9\t9\t0\t5\t5\nchrUn\t4\t4\t0\t5\t5\nchr10\t7\t7\t0\t0\t10\nchrX\t5\t5\t0\t5\t5\nX\t3\t3\t0\t3\t7\n");
  const std::string sheet = write_sheet(dir, {{"A", "a.cov"}, {"B", "b.cov"}});
  prepare_result r = run_prepare_in_process({sheet, dir / "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  // chromosomes.txt lists names without the prefix: numbers in numeric order (2 before 10), then
  // X. The cov folders keep the prefix and sort as plain text, giving chr10 before chr2.
  EXPECT_EQ(read_file(dir / "out/chromosomes.txt"), "2\n10\nX\n");
  EXPECT_EQ(read_file(dir / "out/cov/chrX/A.csv"), "coord,value\n3,0.1\n5,0.5\n");
  EXPECT_EQ(read_file(dir / "out/cov/chrX/B.csv"), "coord,value\n3,0.3\n5,0.5\n");
  EXPECT_EQ(names_in(dir / "out/cov"), (std::vector<std::string>{"chr10", "chr2", "chrX"}));
  EXPECT_NE(r.err.find("cpgblocks-prepare: note: chromosome \"M\": none of its 1 sites is covered in at least 2 samples"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("chromosome \"Un\":"), std::string::npos) << r.err;
  // Standard output holds only the shell commands for the blocks step: one mkdir for all kept
  // chromosomes, then one cpgblocks line per chromosome in chromosomes.txt order. The absolute
  // OUT_DIR paths come from the scratch folder.
  EXPECT_EQ(r.out, "# Blocks per chromosome (cpgblocks writes under out/; its folders out/chr<name>/ must exist first):\n"
                   "mkdir -p out/chr2 out/chr10 out/chrX\n"
                   "cpgblocks " + dir.path + "/out/cov/ " + dir.path + "/out/samples.txt yes " + dir.path +
                   "/out/sel/chrom out/ 0.5 0.3 2 2\n"
                   "cpgblocks " + dir.path + "/out/cov/ " + dir.path + "/out/samples.txt yes " + dir.path +
                   "/out/sel/chrom out/ 0.5 0.3 2 10\n"
                   "cpgblocks " + dir.path + "/out/cov/ " + dir.path + "/out/samples.txt yes " + dir.path +
                   "/out/sel/chrom out/ 0.5 0.3 2 X\n");
  const std::string summary = read_file(dir / "out/prepare_summary.tsv");
  // The row reads sample, chromosome, lines read (2), sites covered (2) and sites imputed (0). A's
  // two chrX lines at 5 and 3 are both covered with 10 reads.
  EXPECT_NE(summary.find("A\tX\t2\t2\t0\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("B\tX\t2\t2\t0\n"), std::string::npos) << summary;

  // A list restricts; a listed chromosome without a selected site is still written.
  prepare_result some = run_prepare_in_process({"--chromosomes", "chrM,X,Y", sheet, dir / "some"});
  ASSERT_EQ(some.status, 0) << some.err;
  // The list's own order is not kept: X is written before M.
  EXPECT_EQ(read_file(dir / "some/chromosomes.txt"), "X\nM\n");
  EXPECT_EQ(read_file(dir / "some/sel/chromM.csv"), "coord,selected\n1,0\n");
  // B has no chrM line, so its value at site 1 is imputed from A's 9 of 10. Site 1 is not selected
  // because only one of two samples covers it.
  EXPECT_EQ(read_file(dir / "some/cov/chrM/B.csv"), "coord,value\n1,0.9\n");
  EXPECT_NE(some.err.find("chromosome \"Y\" (--chromosomes) is in no input"), std::string::npos) << some.err;
}

TEST(PrepareRun, BadInputEndsTheRunAndLeavesNothing) {
  // A 200-digit site makes a line long enough to check that the quoted line is cut to its first 80
  // characters.
  const std::string long_line = "chr1\t" + std::string(200, '7') + "\t1\t50\t1";
  struct bad_case {
    std::string text;        // the second sample's file
    std::string message;     // after "cpgblocks-prepare: \"<path>\""
  };
  const bad_case cases[] = {
      {"chr1\t10\t10\t0\t1\t1\nchr1\t20\t20\t0\t1\n", ", line 2: malformed bismark-cov line (expected 6 tab-separated "
                                                      "columns): \"chr1\t20\t20\t0\t1\"\n"},
      {"chr1\t10\t10\t0\t1\t1\n\nchr1\t20\t20\t0\tx\t1\n",
       ", line 3: malformed bismark-cov line (a count is not a whole number of 0 or more): \"chr1\t20\t20\t0\tx\t1\"\n"},
      {"chr1\t10\t10\t0\t-2\t1\n", ", line 1: malformed bismark-cov line (a count is not a whole number of 0 or more): "
                                   "\"chr1\t10\t10\t0\t-2\t1\"\n"},
      {"chr1\t10\t10\t0\t1\t1\n" + long_line + "\n",
       ", line 2: malformed bismark-cov line (expected 6 tab-separated columns): \"" + long_line.substr(0, 80) + "\"\n"},
      {"sample,site,value\n",
       ", line 1: cannot tell the input format from this line (give --format): \"sample,site,value\"\n"},
      {"chr1\t10\t11\t50\nchr1\t10\t11\t60\n", ": the site 11 of chromosome \"1\" is listed twice"},
      // Chromosome names the blocks step would not take, refused where they are made.
      {"chr1\t10\t10\t0\t1\t1\nchr\t10\t10\t0\t1\t1\n",
       ", line 2: the chromosome \"chr\" would name no chromosome for cpgblocks: \"chr\t10\t10\t0\t1\t1\"\n"},
      {"chr07\t10\t10\t0\t1\t1\n", ", line 1: the chromosome \"chr07\" would be \"7\" to cpgblocks: "},
      {"chrchr7\t10\t10\t0\t1\t1\n", ", line 1: the chromosome \"chrchr7\" would be \"7\" to cpgblocks: "},
      {"chr 7\t10\t10\t0\t1\t1\n", ", line 1: the chromosome \"chr 7\" has a blank in its name: "},
      {"chr1/2\t10\t10\t0\t1\t1\n", ", line 1: the chromosome \"chr1/2\" cannot be part of a file name: "},
  };
  // Sample A is always valid, so each failure comes from B's file and occurs after another sample
  // has been read.
  for (const auto& c : cases) {
    scratch_dir dir;
    make_dir(dir / "study");
    write_file(dir / "study/a.cov", "chr1\t10\t10\t0\t5\t5\n");
    write_file(dir / "study/b.cov", c.text);
    const std::string sheet = write_sheet(dir, {{"A", "study/a.cov"}, {"B", "study/b.cov"}});
    prepare_result r = run_prepare_in_process({sheet, dir / "out"});
    EXPECT_EQ(r.status, 1) << c.message;
    // The message must open with the program name and a quote directly before the file path.
    EXPECT_EQ(r.err.substr(0, r.err.find(dir.path)), "cpgblocks-prepare: \"") << r.err;
    EXPECT_NE(r.err.find(dir / "study/b.cov\"" + c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // Nothing beside the inputs: no OUT_DIR, no temporary folder.
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"samples.tsv", "study"})) << c.message;
  }

  // A missing input, a cut gzip stream.
  scratch_dir dir;
  // The 3000 '#' characters make the member long enough that dropping its last 12 bytes removes
  // the gzip trailer (CRC and size, 8 bytes) and some compressed data. The stream then opens but
  // cannot be read to its end.
  write_gzip_members(dir / "a.cov.gz", {"chr1\t10\t10\t0\t5\t5\n" + std::string(3000, '#')});
  std::string gz = read_file(dir / "a.cov.gz");
  write_file(dir / "cut.cov.gz", gz.substr(0, gz.size() - 12));
  for (const auto& [file, message] :
       {std::pair<std::string, std::string>{"none.cov", "cannot open \"" + dir / "none.cov\""},
        {"cut.cov.gz", "cannot read \"" + dir / "cut.cov.gz\""}}) {
    const std::string sheet = write_sheet(dir, {{"A", file}});
    prepare_result r = run_prepare_in_process({sheet, dir / "out"});
    EXPECT_EQ(r.status, 1) << file;
    EXPECT_NE(r.err.find("cpgblocks-prepare: " + message), std::string::npos) << r.err;
    // Neither an unopenable nor an unreadable input leaves OUT_DIR behind.
    EXPECT_FALSE(file_exists(dir / "out")) << file;
  }
}

// OUT_DIR is given with a trailing slash, but the messages name it without one.
TEST(PrepareRun, AnExistingOutDirIsReplacedOnlyWhenForcedAndAnEarlierOutput) {
  scratch_dir dir;
  write_file(dir / "a.cov", "chr1\t10\t10\t0\t5\t5\n");
  const std::string sheet = write_sheet(dir, {{"A", "a.cov"}});
  make_dir(dir / "out");
  write_file(dir / "out/keep.txt", "mine");
  prepare_result refused = run_prepare_in_process({sheet, dir / "out/"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("OUT_DIR \"" + dir / "out\" already exists (give --force to replace it)"),
            std::string::npos)
      << refused.err;
  // A folder of other files is not replaced, forced or not.
  prepare_result not_ours = run_prepare_in_process({"--force", sheet, dir / "out/"});
  EXPECT_EQ(not_ours.status, 1);
  EXPECT_NE(not_ours.err.find("and OUT_DIR \"" + dir / "out\" is neither"), std::string::npos) << not_ours.err;
  EXPECT_EQ(files_under(dir / "out"), (std::map<std::string, std::string>{{"keep.txt", "mine"}}));

  // A successful first run makes "earlier" a folder the program recognises as its own output. A
  // stray file is then planted to show that replacement starts from nothing.
  ASSERT_EQ(run_prepare_in_process({sheet, dir / "earlier"}).status, 0);
  write_file(dir / "earlier/cov/chr1/gone.csv", "from before");
  prepare_result forced = run_prepare_in_process({"--force", sheet, dir / "earlier/"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_FALSE(file_exists(dir / "earlier/cov/chr1/gone.csv"));
  EXPECT_EQ(read_file(dir / "earlier/cov/chr1/A.csv"), "coord,value\n10,0.5\n");
  // No working or backup folder may remain next to the replaced output.
  EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"a.cov", "earlier", "out", "samples.tsv"}));
}

// Every line of a file as the project's line reader hands it out.
std::string text_through_reader(const std::string& path) {
  // The reader is opened with a 4096-byte buffer. Each line it yields gets a "\n" appended, which
  // makes gzip output comparable with a plain file's text.
  line_reader r;
  EXPECT_EQ(open_line_reader(r, path, 1 << 12), open_status::ok);
  std::string text;
  std::string_view line;
  while (read_line(r, line) == read_status::line) text.append(line).append("\n");
  close_line_reader(r);
  return text;
}

// Positions are 1000 + 7i, with i % 11 methylated and i % 5 + 3 unmethylated reads, so every line
// has at least 3 reads. --min-coverage 1 keeps all 3000 sites.
TEST(PrepareRun, GzipInputOfManyMembersAndGzipOutput) {
  scratch_dir dir;
  std::string plain;
  std::vector<std::string> members(3);
  for (int i = 0; i < 3000; ++i) {
    std::string line = "chr7\t" + std::to_string(1000 + 7 * i) + "\t" + std::to_string(1000 + 7 * i) + "\t0\t" +
                       std::to_string(i % 11) + "\t" + std::to_string(i % 5 + 3) + "\n";
    plain += line;
    members[static_cast<std::size_t>(i) * 3 / 3000] += line;
  }
  write_file(dir / "a.cov", plain);
  write_gzip_members(dir / "b.cov.gz", members);
  const std::string sheet = write_sheet(dir, {{"A", "a.cov"}, {"B", "b.cov.gz"}});
  prepare_result r = run_prepare_in_process({"--min-coverage", "1", sheet, dir / "plain"});
  prepare_result z = run_prepare_in_process({"--min-coverage", "1", "--gzip", sheet, dir / "zipped"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(z.status, 0) << z.err;
  const std::string a = read_file(dir / "plain/cov/chr7/A.csv");
  EXPECT_EQ(a, read_file(dir / "plain/cov/chr7/B.csv"));
  // 3000 sites plus the header line give 3001 newlines.
  EXPECT_EQ(std::count(a.begin(), a.end(), '\n'), 3001);
  for (const char* id : {"A", "B"}) {
    const std::string zipped = dir / "zipped/cov/chr7/" + id + ".csv";
    // Files written under --gzip start with the gzip magic bytes 1f 8b.
    EXPECT_EQ(read_file(zipped).substr(0, 2), "\x1f\x8b") << id;
    EXPECT_EQ(text_through_reader(zipped), a) << id;
  }
  // The selection file under --gzip is compared with the plain run's file as raw bytes.
  EXPECT_EQ(read_file(dir / "zipped/sel/chrom7.csv"), read_file(dir / "plain/sel/chrom7.csv"));
}

TEST(PrepareRun, OutputIsTheSameForAnyThreadCount) {
  // 13 samples, 3 chromosomes, sites missing at random, some samples'
  // lines shuffled, mixed coverage: every path of the assembly at once.
  scratch_dir dir;
  // A fixed seed makes the random study the same on every run of the test.
  std::mt19937_64 rng(2024);
  std::vector<std::pair<std::string, std::string>> sheet;
  for (int k = 0; k < 13; ++k) {
    std::vector<std::string> lines;
    for (const char* chrom : {"chr3", "chr1", "chrX"})
      for (int i = 0; i < 900; ++i) {
        // About one line in seven is dropped, so samples miss different sites and imputation is
        // exercised.
        if (rng() % 7 == 0) continue;
        const std::string pos = std::to_string(100 + 13 * i);
        lines.push_back(std::string(chrom) + "\t" + pos + "\t" + pos + "\t0\t" + std::to_string(rng() % 12) + "\t" +
                        std::to_string(rng() % 9) + "\n");
      }
    // Samples 1, 4, 7 and 10 list their lines out of order, across chromosomes as well.
    if (k % 3 == 1) std::shuffle(lines.begin(), lines.end(), rng);
    std::string text;
    for (const auto& l : lines) text += l;
    const std::string id = std::string("S").append(std::to_string(k));
    write_file(dir / (id + ".cov"), text);
    sheet.push_back({id, id + ".cov"});
  }
  write_sheet(dir, sheet);
  std::map<std::string, std::string> first;
  for (const char* threads : {"1", "2", "5"}) {
    const std::string out = std::string("out") + threads;
    // The built program is run in the study folder with relative paths, and the thread count is
    // set through CPGBLOCKS_THREADS in its environment.
    prepare_result r = run_prepare_binary({"samples.tsv", out}, dir.path, {std::string("CPGBLOCKS_THREADS=") + threads});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> files = files_under(dir / out);
    // 13 samples × 3 chromosomes gives 39 cov files, plus 3 selection files and samples.txt,
    // chromosomes.txt and the summary: 45 in all.
    EXPECT_EQ(files.size(), 13u * 3 + 3 + 3);  // cov/, sel/, and samples, chromosomes, summary
    if (first.empty()) first = files;
    else EXPECT_TRUE(files == first) << threads << " threads";
  }
  // Numbered chromosomes come first in numeric order, then X.
  EXPECT_EQ(first["chromosomes.txt"], "1\n3\nX\n");
}

TEST(PrepareRun, LargeShuffledInputsOverManyContigs) {
  // 70,000 sites of chromosome 1 (more than one batch of spilled records)
  // and 2 sites on each of 600 contigs, every line in random order, in two
  // samples that list them in different orders.
  scratch_dir dir;
  std::vector<std::string> lines;
  std::string want_chr1 = "coord,value\n";
  for (int i = 1; i <= 70000; ++i) {
    // The total is 6 + i % 5, at least 6 reads, so all 70,000 chromosome-1 sites pass the default
    // coverage of 5.
    const int meth = i % 7, total = 6 + i % 5;
    lines.push_back("chr1\t" + std::to_string(i * 3) + "\t" + std::to_string(i * 3) + "\t0\t" + std::to_string(meth) +
                    "\t" + std::to_string(total - meth) + "\n");
    char value[32];
    // std::to_chars without a precision writes the shortest round-trip form, the form the expected
    // output uses, for example 1/7 for i = 1.
    auto r = std::to_chars(value, value + sizeof value, static_cast<double>(meth) / total);
    want_chr1 += std::to_string(i * 3) + "," + std::string(value, r.ptr) + "\n";
  }
  // Contig k: k % 4 of 5 reads methylated at 20, 1 of 5 at 50.
  for (int k = 0; k < 600; ++k)
    for (int pos : {50, 20}) {
      // For contig 599, 599 % 4 = 3 gives 0.6 at 20; for contig 302, 302 % 4 = 2 gives 0.4. Every
      // contig has 0.2 at 50.
      const int meth = pos == 20 ? k % 4 : 1;
      lines.push_back("scaffold" + std::to_string(k) + "\t" + std::to_string(pos) + "\t" + std::to_string(pos) +
                      "\t0\t" + std::to_string(meth) + "\t" + std::to_string(5 - meth) + "\n");
    }
  // One site of 100,000 reads, in A only: its batch of records cannot be
  // spilled in the compact form, the others can.
  want_chr1 += "999999,0.7\n";
  // One generator serves both shuffles, so A and B come out in different orders.
  std::mt19937_64 rng(8);
  for (const char* id : {"A", "B"}) {
    std::vector<std::string> mine = lines;
    if (id[0] == 'A') mine.push_back("chr1\t999999\t999999\t70\t70000\t30000\n");
    std::shuffle(mine.begin(), mine.end(), rng);
    std::string text;
    for (const auto& l : mine) text += l;
    write_file(dir / (std::string(id) + ".cov"), text);
  }
  const std::string sheet = write_sheet(dir, {{"A", "A.cov"}, {"B", "B.cov"}});
  prepare_result r = run_prepare_in_process({sheet, dir / "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* id : {"A", "B"}) {
    EXPECT_TRUE(read_file(dir / "out/cov/chr1/" + id + ".csv") == want_chr1) << id;
    EXPECT_EQ(read_file(dir / "out/cov/chrscaffold599/" + id + ".csv"), "coord,value\n20,0.6\n50,0.2\n") << id;
    EXPECT_EQ(read_file(dir / "out/cov/chrscaffold302/" + id + ".csv"), "coord,value\n20,0.4\n50,0.2\n") << id;
  }
  const std::string chroms = read_file(dir / "out/chromosomes.txt");
  // Chromosome 1 and all 600 contigs are kept: 601 lines, with 1 first.
  EXPECT_EQ(std::count(chroms.begin(), chroms.end(), '\n'), 601);
  EXPECT_EQ(chroms.substr(0, 2), "1\n");

  // With a third sample that has only chromosome 1, no contig is covered
  // in 0.8 x 3 samples: ten are named on standard error, the rest counted.
  write_file(dir / "C.cov", "chr1\t3\t3\t0\t5\t5\n");
  // This overwrites the same samples.tsv, so the earlier sheet path now names the three-sample
  // sheet.
  write_sheet(dir, {{"A", "A.cov"}, {"B", "B.cov"}, {"C", "C.cov"}});
  prepare_result three = run_prepare_in_process({sheet, dir / "three"});
  ASSERT_EQ(three.status, 0) << three.err;
  EXPECT_EQ(read_file(dir / "three/chromosomes.txt"), "1\n");
  // Ten contigs are named one per line, and one more line counts the other 590.
  EXPECT_EQ(std::count(three.err.begin(), three.err.end(), '\n'), 11) << three.err;
  EXPECT_NE(three.err.find("note: 590 more chromosomes left out for the same reasons\n"), std::string::npos) << three.err;
}

TEST(PrepareRun, ASampleWithoutACoveredSiteIsLeftOutNotImputed) {
  scratch_dir dir;
  // A is 1 of 5 at 10 (0.2) and 4 of 5 at 20 (0.8).
  write_file(dir / "a.cov", "chr1\t10\t10\t0\t1\t4\nchr1\t20\t20\t0\t4\t1\n");
  // B has reads, but too few anywhere; D has no line at all.
  write_file(dir / "b.cov", "chr1\t10\t10\t0\t1\t1\nchr1\t20\t20\t0\t0\t1\n");
  write_file(dir / "d.cov", "");
  // C covers 20 only through two lines apart (3 and 2 reads): the first
  // pass cannot tell, the assembled chromosome can.
  write_file(dir / "c.cov", "chr1\t20\t20\t0\t1\t2\nchr1\t10\t10\t0\t0\t1\nchr1\t20\t20\t0\t1\t1\n");
  const std::string sheet = write_sheet(dir, {{"A", "a.cov"}, {"B", "b.cov"}, {"C", "c.cov"}, {"D", "d.cov"}});
  // Only A and C are kept, so a site needs both (0.8 × 2). Site 20 qualifies; site 10, covered by
  // A alone, does not.
  prepare_result r = run_prepare_in_process({sheet, dir / "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "cpgblocks-prepare: warning: sample \"B\" has no value at any site (no site of \"" + dir / "b.cov" +
                       "\" covered); left out\n"
                       "cpgblocks-prepare: warning: sample \"D\" has no value at any site (no site of \"" + dir / "d.cov" +
                       "\" covered); left out\n");
  // 0.8 of the 2 samples kept, not of 4: site 20 is selected. Never a
  // file of B's or D's, and their rows of the summary have nothing covered
  // and nothing imputed.
  EXPECT_EQ(files_under(dir / "out"), (std::map<std::string, std::string>{
                                          {"samples.txt", "A\nC\n"},
                                          {"chromosomes.txt", "1\n"},
                                          {"sel/chrom1.csv", "coord,selected\n10,0\n20,1\n"},
                                          {"cov/chr1/A.csv", "coord,value\n10,0.2\n20,0.8\n"},
                                          {"cov/chr1/C.csv", "coord,value\n10,0.2\n20,0.4\n"},
                                          {"prepare_summary.tsv",
                                           "sample\tchrom\tlines_read\tsites_covered\tsites_imputed\n"
                                           "A\t1\t2\t2\t0\nB\t1\t2\t0\t0\nC\t1\t3\t1\t1\nD\t1\t0\t0\t0\n"},
                                      }));

  // No sample left: an error, and nothing written.
  const std::string empty_sheet = write_sheet(dir, {{"B", "b.cov"}, {"D", "d.cov"}});
  // A sheet of only left-out samples fails and writes no OUT_DIR.
  prepare_result none = run_prepare_in_process({empty_sheet, dir / "none"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("cpgblocks-prepare: no sample has a value at any site\n"), std::string::npos) << none.err;
  EXPECT_FALSE(file_exists(dir / "none"));
}

TEST(PrepareRun, HelpUsageAndVersion) {
  prepare_result help = run_prepare_in_process({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: cpgblocks-prepare [options] SAMPLE_SHEET OUT_DIR"), std::string::npos);
  EXPECT_NE(help.out.find("relative PATH is taken from the sheet's own folder"), std::string::npos);
  // A single positional argument is a usage error. The message is followed by the full help text
  // on standard error, and nothing goes to standard output.
  prepare_result usage = run_prepare_in_process({"only-one"});
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.out, "");
  EXPECT_EQ(usage.err, "cpgblocks-prepare: expected SAMPLE_SHEET and OUT_DIR\n" + help.out);
}

}  // namespace
}  // namespace cpg::test
