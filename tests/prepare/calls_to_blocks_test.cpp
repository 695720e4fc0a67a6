// From caller files to blocks: four samples in four formats go through
// cpgblocks-prepare, then cpgblocks runs on what it wrote, and the block
// table must be the one worked out by hand. The same study as a beta matrix
// with a manifest must give the same table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prepare_support.h"
#include "test_support.h"

namespace cpg::test {
namespace {

// Methylated reads of 10 per sample and site (-1: the sample has no line).
// 100, 200 and 300 rise together across the samples (correlation 1); 400
// and 500 do not follow them; 250 is covered in one sample only and so not
// selected with --min-samples 3; S4 has no line for 500 and gets the mean
// of the other three there.
struct site_reads {
  int pos;
  int meth[4];
};
const site_reads study[] = {{100, {2, 4, 6, 8}}, {200, {2, 4, 6, 8}}, {250, {5, -1, -1, -1}},
                            {300, {3, 5, 7, 9}}, {400, {8, 2, 9, 1}}, {500, {8, 2, 9, -1}}};

void write_calls(const scratch_dir& dir, const std::string& chrom) {
  std::string s1, s2, s3, s4 = "track type=bedGraph name=S4\n";
  for (const auto& site : study) {
    const std::string p = std::to_string(site.pos), p0 = std::to_string(site.pos - 1);
    auto cov_line = [&](int m) {
      return chrom + "\t" + p + "\t" + p + "\t" + std::to_string(m * 10) + "\t" + std::to_string(m) + "\t" +
             std::to_string(10 - m) + "\n";
    };
    if (site.meth[0] >= 0) s1 += cov_line(site.meth[0]);
    if (site.meth[1] >= 0) s2 += cov_line(site.meth[1]);
    if (int m = site.meth[2]; m >= 0) {
      // Five reads per strand; the minus-strand C one further on.
      s3 += chrom + "\t" + p + "\t+\t" + std::to_string(m / 2) + "\t" + std::to_string(5 - m / 2) + "\tCG\tCGA\n";
      s3 += chrom + "\t" + std::to_string(site.pos + 1) + "\t-\t" + std::to_string(m - m / 2) + "\t" +
            std::to_string(5 - (m - m / 2)) + "\tCG\tCGT\n";
    }
    if (int m = site.meth[3]; m >= 0)
      s4 += chrom + "\t" + p0 + "\t" + p + "\t" + std::to_string(m * 10) + "\t" + std::to_string(m) + "\t" +
            std::to_string(10 - m) + "\n";
  }
  write_file(dir / "S1.cov", s1);
  write_gzip_members(dir / "S2.cov.gz", {s2});
  write_file(dir / "S3.CpG_report.txt", s3);
  write_file(dir / "S4.bedGraph", s4);
  write_file(dir / "samples.tsv", "S1\tS1.cov\nS2\tS2.cov.gz\nS3\tS3.CpG_report.txt\nS4\tS4.bedGraph\n");
}

TEST(CallsToBlocks, PreparedFilesGiveTheExpectedBlocks) {
  // chr7 comes out as 7, chrX as X (here with gzip-compressed values,
  // which cpgblocks reads as they are); each is run as the printed command says.
  for (const std::string chrom : {"chr7", "chrX"}) {
    const std::string name = chrom.substr(3);
    const bool gzip = name == "X";
    scratch_dir dir;
    write_calls(dir, chrom);
    std::vector<std::string> args{"--merge-strands", "--min-samples", "3", dir / "samples.tsv", dir / "prep"};
    if (gzip) args.insert(args.begin(), "--gzip");
    prepare_result p = run_prepare_in_process(args);
    ASSERT_EQ(p.status, 0) << p.err;
    const std::string prep = dir / "prep/";
    EXPECT_NE(p.out.find("cpgblocks " + prep + "cov/ " + prep + "samples.txt yes " + prep + "sel/chrom out/ 0.5 0.3 2 " +
                         name + "\n"),
              std::string::npos)
        << p.out;
    EXPECT_EQ(read_file(dir / "prep/sel/chrom" + name + ".csv"),
              "coord,selected\n100,1\n200,1\n250,0\n300,1\n400,1\n500,1\n");
    if (!gzip)
      EXPECT_EQ(read_file(dir / "prep/cov/chr" + name + "/S4.csv"),
                "coord,value\n100,0.8\n200,0.8\n250,0.5\n300,0.9\n400,0.1\n500,0.6333333333333333\n");
    else
      EXPECT_EQ(read_file(dir / "prep/cov/chr" + name + "/S4.csv").substr(0, 2), "\x1f\x8b");

    make_dir(dir / "out/chr" + name);
    run_result r = run_in_process({prep + "cov/", prep + "samples.txt", "yes", prep + "sel/chrom", dir / "out/", "0.5",
                                   "0.3", "0", name});
    ASSERT_EQ(r.status, 0) << r.out;
    // 400..500: the correlation of (0.8, 0.2, 0.9, 0.1) with
    // (0.8, 0.2, 0.9, 0.6333...) is 0.757188 to 6 digits.
    EXPECT_EQ(read_file(dir / "out/blockInfoChr" + name + ".csv"),
              "blocknr,begin,end,all_size,sel_size,meanCor\n"
              "1,100,300,4,3,1\n"
              "2,400,500,2,2,0.757188\n")
        << chrom;
  }
}

TEST(CallsToBlocks, AMatrixWithAManifestGivesTheSameBlocks) {
  // The study's values as a write.csv beta matrix, rows in probe-ID order
  // (not by position), placed by an Illumina manifest.
  scratch_dir dir;
  std::string matrix = "\"\",\"S1\",\"S2\",\"S3\",\"S4\"\n";
  std::string manifest = "[Heading]\n[Assay]\nIlmnID,Name,CHR,MAPINFO\n";
  for (int i = 5; i >= 0; --i) {
    const site_reads& site = study[i];
    const std::string id = "cg0000000" + std::to_string(i);
    matrix += "\"" + id + "\"";
    for (int m : site.meth) {
      matrix += m < 0 ? ",NA" : ",0.";  // m of 10 reads: 0.m
      if (m >= 0) matrix += std::to_string(m);
    }
    matrix += "\n";
    manifest += id + "," + id + ",7," + std::to_string(site.pos) + "\n";
  }
  manifest += "[Controls]\n";
  write_gzip_members(dir / "betas.csv.gz", {matrix});
  write_file(dir / "manifest.csv", manifest);
  prepare_result p = run_prepare_in_process(
      {"--matrix", dir / "betas.csv.gz", "--manifest", dir / "manifest.csv", "--min-samples", "3", dir / "prep"});
  ASSERT_EQ(p.status, 0) << p.err;
  const std::string prep = dir / "prep/";
  make_dir(dir / "out/chr7");
  run_result r =
      run_in_process({prep + "cov/", prep + "samples.txt", "yes", prep + "sel/chrom", dir / "out/", "0.5", "0.3", "0", "7"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(dir / "out/blockInfoChr7.csv"),
            "blocknr,begin,end,all_size,sel_size,meanCor\n"
            "1,100,300,4,3,1\n"
            "2,400,500,2,2,0.757188\n");
}

}  // namespace
}  // namespace cpg::test
