// Whole runs of cpgblocks-prepare on value matrices: every manifest kind and
// matrix layout gives the same files, missing values in each spelling,
// M-values, loci measured twice, a subset of samples, and the faults that
// must stop a run with a message naming file, line and what is wrong.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "prepare_support.h"
#include "test_support.h"

namespace cpg::test {
namespace {

// The study every layout below writes: probes A and B on chromosome 1
// (1-based 100 and 200), C on 2 (50), D without a position and Z in no
// manifest; S2 misses B.
const std::map<std::string, std::string> study_files = {
    {"chromosomes.txt", "1\n2\n"},
    {"samples.txt", "S1\nS2\nS3\n"},
    {"sel/chrom1.csv", "coord,selected\n100,1\n200,1\n"},
    {"sel/chrom2.csv", "coord,selected\n50,1\n"},
    {"cov/chr1/S1.csv", "coord,value\n100,0.1\n200,0.5\n"},
    {"cov/chr1/S2.csv", "coord,value\n100,0.2\n200,0.6\n"},  // (0.5 + 0.7) / 2
    {"cov/chr1/S3.csv", "coord,value\n100,0.3\n200,0.7\n"},
    {"cov/chr2/S1.csv", "coord,value\n50,1\n"},
    {"cov/chr2/S2.csv", "coord,value\n50,0\n"},
    {"cov/chr2/S3.csv", "coord,value\n50,0.25\n"},
    {"prepare_summary.tsv",
     "sample\tchrom\tlines_read\tsites_covered\tsites_imputed\n"
     "S1\t1\t2\t2\t0\nS1\t2\t1\t1\t0\nS2\t1\t2\t1\t1\nS2\t2\t1\t1\t0\nS3\t1\t2\t2\t0\nS3\t2\t1\t1\t0\n"},
};

// The rows in probe-ID order as arrays list them: B before A.
std::string csv_matrix(const std::vector<std::string>& ids) {
  // The row named ids[1] carries the values 0.1, 0.2, 0.3 that study_files expects at 100, and
  // ids[0] carries 0.5, NA, 0.7 at 200, where S2 gets (0.5 + 0.7) / 2 = 0.6. The rows of ids[3]
  // (0.4) and ids[4] (0.9) must not reach any output.
  return "\"\",\"S1\",\"S2\",\"S3\"\n\"" + ids[1] + "\",0.1,0.2,0.3\n\"" + ids[0] + "\",0.5,NA,0.7\n\"" + ids[2] +
         "\",1,0,0.25\n\"" + ids[3] + "\",0.4,0.4,0.4\n\"" + ids[4] + "\",0.9,0.9,0.9\n";
}

// ids lets each manifest kind spell the probe IDs its own way while csv_matrix keeps them in the
// same slots. gzip decides whether the manifest is written compressed.
struct manifest_case {
  std::string label, file, text;
  std::vector<std::string> ids;  // of B, A, C, D, Z as the matrix names them
  bool gzip;
};

TEST(MatrixRun, EveryManifestKindPlacesTheSameProbes) {
  // The Illumina case puts cgZ after [Controls], so only rows of the [Assay] section place probes.
  // cgD has empty CHR and MAPINFO, and in EPIC v2 "chr0" at 0 also counts as no position. The
  // sesame begin of 99 must come out as 1-based 100, and the plain table mixes "chr1" and "1" for
  // one chromosome.
  const manifest_case cases[] = {
      {"Illumina 450K/EPIC", "epic.csv",
       "Illumina, Inc.,,,,\n[Heading],,,,\nDescriptor File Name,MethylationEPIC_v-1-0_B4.bpm,,,\n"
       "Loci Count ,5,,,\n[Assay],,,,\n"
       "IlmnID,Name,AddressA_ID,Infinium_Design_Type,Genome_Build,CHR,MAPINFO,Strand\n"
       "cgA,cgA,1,II,37,1,100,F\ncgB,cgB,2,I,37,1,200,R\ncgC,cgC,3,II,37,2,50,F\ncgD,cgD,4,II,37,,,\n"
       "[Controls],,,,\n21630339,STAINING,Red,DNP (High),,\ncgZ,cgZ,5,II,37,3,999,F\n",
       {"cgB", "cgA", "cgC", "cgD", "cgZ"}, false},
      // EPIC v2: IlmnID carries a suffix, Name does not; the matrix may use either.
      {"Illumina EPIC v2", "epic2.csv",
       "[Heading]\nDescriptor File Name,EPIC-8v2-0_A1.bpm\n[Assay]\n"
       "IlmnID,Name,AddressA_ID,CHR,MAPINFO\n"
       "cgA_TC21,cgA,1,chr1,100\ncgB_BC11,cgB,2,chr1,200\ncgC_TC11,cgC,3,chr2,50\ncgD_BC21,cgD,4,chr0,0\n"
       "[Controls]\n",
       {"cgB_BC11", "cgA", "cgC_TC11", "cgD", "cgZ_TC11"}, false},
      // sesame: 0-based CpG_beg, NA where unmapped, gzip-compressed.
      {"sesame", "sesame.tsv.gz",
       "CpG_chrm\tCpG_beg\tCpG_end\taddress_A\tProbe_ID\tmask_uniq\n"
       "chr1\t99\t101\t1\tcgA\tFALSE\nchr1\t199\t201\t2\tcgB\tFALSE\nchr2\t49\t51\t3\tcgC\tFALSE\n"
       "NA\tNA\tNA\t4\tcgD\tTRUE\n",
       {"cgB", "cgA", "cgC", "cgD", "cgZ"}, true},
      {"plain table", "probes.tsv", "probe\tchrom\tpos\ncgA\tchr1\t100\ncgB\t1\t200\ncgC\t2\t50\ncgD\tNA\tNA\n",
       {"cgB", "cgA", "cgC", "cgD", "cgZ"}, false},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    if (c.gzip) write_gzip_members(dir / c.file, {c.text});
    else write_file(dir / c.file, c.text);
    write_file(dir / "betas.csv", csv_matrix(c.ids));
    prepare_result r = run_prepare_in_process(
        {"--matrix", dir / "betas.csv", "--manifest", dir / c.file, "--min-samples", "2", dir / "out"});
    ASSERT_EQ(r.status, 0) << c.label << r.err;
    // Every manifest kind must give the same files byte for byte.
    EXPECT_EQ(files_under(dir / "out"), study_files) << c.label;
    // The notes quote the IDs as the matrix spelled them, so for EPIC v2 the unplaced probe is
    // "cgZ_TC11" and the unpositioned one "cgD".
    EXPECT_NE(r.err.find("cpgblocks-prepare: note: 1 probes of the matrix are not in the manifest; left out (\"" +
                         c.ids[4] + "\")"),
              std::string::npos)
        << c.label << r.err;
    EXPECT_NE(r.err.find("note: 1 probes have no position in the manifest; left out (\"" + c.ids[3] + "\")"),
              std::string::npos)
        << c.label << r.err;
    // stdout must print the cpgblocks command that reads the folder just written.
    EXPECT_NE(r.out.find("cpgblocks " + dir / "out/cov/ "), std::string::npos) << r.out;
  }
}

TEST(MatrixRun, EveryMatrixLayoutReadsTheSame) {
  // Written by a spreadsheet: a byte-order mark first.
  const std::string manifest = "\xEF\xBB\xBF" "probe_id,chrom,pos\ncgA,1,100\ncgB,1,200\ncgC,2,50\ncgD,,\n";
  struct layout_case {
    std::string label, text;
    bool gzip, by_position;
  };
  // The TSV layout has CR LF endings, a blank line and no row for D. The GEO layout skips its "!"
  // lines, marks missing values with empty fields and spells 1.0, 0.0 and 0.250, which must still
  // print as 1, 0 and 0.25. The positional layout quotes "chr2" and has a row with NA for its
  // place.
  const layout_case cases[] = {
      {"write.csv", csv_matrix({"cgB", "cgA", "cgC", "cgD", "cgZ"}), false, false},
      {"unquoted TSV, CR LF",
       "ID_REF\tS1\tS2\tS3\r\ncgA\t0.1\t0.2\t0.3\r\ncgB\t0.5\tNA\t0.7\r\ncgC\t1\t0\t0.25\r\n\r\ncgZ\t1\t1\t1\r\n", false,
       false},
      {"GEO series matrix",
       "!Series_title\t\"Differential DNA methylation in a, b\"\n!Sample_title\t\"patient 1\"\t\"patient 2\"\n"
       "!series_matrix_table_begin\n\"ID_REF\"\t\"S1\"\t\"S2\"\t\"S3\"\n\"cgB\"\t0.5\t\t0.7\n\"cgA\"\t0.1\t0.2\t0.3\n"
       "\"cgC\"\t1.0\t0.0\t0.250\n\"cgZ\"\t0.9\t0.9\t\n!series_matrix_table_end\n",
       true, false},
      {"chrom and pos columns, a byte-order mark",
       "\xEF\xBB\xBF" "Chr,Start,S1,S2,S3\nchr1,200,0.5,,0.7\n\"chr2\",50,1,0,0.25\nchr1,100,0.1,0.2,0.3\nNA,NA,1,1,1\n", false, true},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    write_file(dir / "probes.csv", manifest);
    const std::string matrix = dir / (c.gzip ? "GSE1_series_matrix.txt.gz" : "matrix.txt");
    // The text is split into two gzip members at byte 40, so the reader must go on across member
    // boundaries, even in the middle of a line.
    if (c.gzip) write_gzip_members(matrix, {c.text.substr(0, 40), c.text.substr(40)});
    else write_file(matrix, c.text);
    std::vector<std::string> args{"--matrix", matrix, "--min-samples", "2", dir / "out"};
    // Layouts that carry chrom and pos columns are run without a manifest.
    if (!c.by_position) args.insert(args.begin(), {"--manifest", dir / "probes.csv"});
    prepare_result r = run_prepare_in_process(args);
    ASSERT_EQ(r.status, 0) << c.label << r.err;
    EXPECT_EQ(files_under(dir / "out"), study_files) << c.label;
    if (c.by_position) {
      EXPECT_NE(r.err.find("note: 1 rows have no chromosome or position; left out (line 5)"), std::string::npos)
          << r.err;
    }
  }
}

// A matrix placed by chrom and pos columns, with sample values per row.
std::string positional_matrix(const std::vector<std::string>& samples, const std::vector<std::string>& rows) {
  // The header is "chrom,pos" followed by the sample IDs, and each row is appended as given and
  // ended by a line feed.
  std::string text = "chrom,pos";
  for (const auto& s : samples) text += "," + s;
  text += "\n";
  for (const auto& r : rows) text += r + "\n";
  return text;
}

TEST(MatrixRun, MissingValuesInEverySpellingAreImputed) {
  const std::vector<std::string> spellings = {"NA", "na", "NaN", "nan", "NULL", "null", ".", "", "\"NA\"", "\"\""};
  std::vector<std::string> rows;
  std::string s1 = "coord,value\n", sel = "coord,selected\n";
  // Each spelling sits at its own position 10, 20, …, 100, where S2 has 0.5 and S3 has 0.25. S1 is
  // therefore imputed with the mean (0.5 + 0.25) / 2 = 0.375, and with two covering samples every
  // site is selected.
  for (std::size_t i = 0; i < spellings.size(); ++i) {
    const std::string pos = std::to_string(10 * (i + 1));
    rows.push_back("chr5," + pos + "," + spellings[i] + ",0.5,0.25");
    s1 += pos + ",0.375\n";
    sel += pos + ",1\n";
  }
  // One value of S1's own, so that it is not a sample without any.
  rows.push_back("chr5,200,0.125,0.5,0.25");
  s1 += "200,0.125\n";
  sel += "200,1\n";
  scratch_dir dir;
  write_file(dir / "m.csv", positional_matrix({"S1", "S2", "S3"}, rows));
  prepare_result r = run_prepare_in_process({"--matrix", dir / "m.csv", "--min-samples", "2", dir / "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "out/cov/chr5/S1.csv"), s1);
  EXPECT_EQ(read_file(dir / "out/sel/chrom5.csv"), sel);
  // S1 on chromosome 5 reads 11 lines, covers only 200 and is imputed at the 10 others.
  EXPECT_NE(read_file(dir / "out/prepare_summary.tsv").find("S1\t5\t11\t1\t10\n"), std::string::npos);
}

TEST(MatrixRun, MValuesBecomeBetaValues) {
  scratch_dir dir;
  write_file(dir / "m.tsv", "chr\tposition\tS1\tS2\n1\t1\t-1\t0\n1\t2\t1\t2000\n1\t3\t-2000\tNA\n");
  // M-values are turned into beta values by 2^M / (2^M + 1), so M = 0 gives 0.5. M = 2000
  // overflows 2^M, yet it must give 1 rather than NaN. S2's NA at 3 is imputed from S1's 0 there.
  prepare_result r = run_prepare_in_process({"--m-values", "--matrix", dir / "m.tsv", "--min-samples", "1", dir / "o"});
  ASSERT_EQ(r.status, 0) << r.err;
  // 2^M / (2^M + 1): 1/3, 2/3; far out, 0 and 1 rather than NaN.
  EXPECT_EQ(read_file(dir / "o/cov/chr1/S1.csv"), "coord,value\n1,0.3333333333333333\n2,0.6666666666666666\n3,0\n");
  EXPECT_EQ(read_file(dir / "o/cov/chr1/S2.csv"), "coord,value\n1,0.5\n2,1\n3,0\n");
  // The same numbers read as beta values are refused.
  prepare_result beta = run_prepare_in_process({"--matrix", dir / "m.tsv", dir / "b"});
  EXPECT_EQ(beta.status, 1);
  EXPECT_NE(beta.err.find("\"" + dir / "m.tsv\", line 2: the value \"-1\" of sample \"S1\" is not a beta value from 0 "
                                "to 1 (for M-values give --m-values)"),
            std::string::npos)
      << beta.err;
}

// Rows for the same place are averaged within each sample. S1's (0.2 + 0.4) / 2 prints as
// 0.30000000000000004, the exact double sum. S3 is then imputed with the mean of the per-sample
// results, (0.30000000000000004 + 0.5) / 2, which prints as 0.4.
TEST(MatrixRun, RowsOfOneLocusAreAveragedPerSample) {
  scratch_dir dir;
  // 100 is measured by rows 1 and 3: S1 has both, S2 one, S3 neither (and
  // takes the mean of S1's and S2's values there).
  write_file(dir / "m.csv", positional_matrix({"S1", "S2", "S3"}, {"chr1,100,0.2,NA,NA", "chr1,50,0.1,0.1,0.1",
                                                                    "chr1,100,0.4,0.5,NA"}));
  prepare_result r = run_prepare_in_process({"--matrix", dir / "m.csv", "--min-samples", "1", dir / "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "out/cov/chr1/S1.csv"), "coord,value\n50,0.1\n100,0.30000000000000004\n");
  EXPECT_EQ(read_file(dir / "out/cov/chr1/S2.csv"), "coord,value\n50,0.1\n100,0.5\n");
  EXPECT_EQ(read_file(dir / "out/cov/chr1/S3.csv"), "coord,value\n50,0.1\n100,0.4\n");
  EXPECT_NE(r.err.find("note: 1 loci are measured by more than one row"), std::string::npos) << r.err;
  // S3 on chromosome 1 reads 3 lines, covers 50 and is imputed at 100.
  EXPECT_NE(read_file(dir / "out/prepare_summary.tsv").find("S3\t1\t3\t1\t1\n"), std::string::npos);
}

TEST(MatrixRun, SamplesKeepsAndOrdersASubset) {
  scratch_dir dir;
  write_file(dir / "m.csv", positional_matrix({"S1", "S2", "S3"}, {"chr1,100,0.1,0.2,0.3", "chr1,200,0.4,0.5,0.6"}));
  // The list file has a byte-order mark, CR LF endings and a blank line, and none of them may
  // become part of a sample ID. The order S3, S1 is kept in samples.txt, and S2 gets no files.
  write_file(dir / "keep.txt", "\xEF\xBB\xBF" "S3\r\n\nS1\n");  // a byte-order mark first
  prepare_result r = run_prepare_in_process({"--matrix", dir / "m.csv", "--samples", dir / "keep.txt", dir / "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "out/samples.txt"), "S3\nS1\n");
  EXPECT_EQ(names_in(dir / "out/cov/chr1"), (std::vector<std::string>{"S1.csv", "S3.csv"}));
  EXPECT_EQ(read_file(dir / "out/cov/chr1/S3.csv"), "coord,value\n100,0.3\n200,0.6\n");

  write_file(dir / "more.txt", "S3\nS9\n");
  // A listed sample that is not a matrix column ends the run with status 1.
  prepare_result bad = run_prepare_in_process({"--matrix", dir / "m.csv", "--samples", dir / "more.txt", dir / "o2"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("the sample \"S9\" of \"" + dir / "more.txt\" is not a column of \"" + dir / "m.csv\""),
            std::string::npos)
      << bad.err;
}

// S2 is dropped before the selection counts. With --min-samples 0.6, the three kept samples need 2
// covering samples per site, so 100 (S1, S4) is selected and 200 (S1 alone) is not. S3's imputed
// values are the means of the covering samples: 0.3 at 100 and 0.2 at 200. The summary still lists
// S2, with no covered or imputed sites.
TEST(MatrixRun, ASampleWithoutAnyValueIsLeftOutNotImputed) {
  scratch_dir dir;
  // S2 has no value; S3 one on chromosome 2 only.
  write_file(dir / "m.csv", positional_matrix({"S1", "S2", "S3", "S4"}, {"chr1,100,0.1,NA,NA,0.5",
                                                                          "chr1,200,0.2,NA,NA,NA",
                                                                          "chr2,50,1,NA,0.25,0"}));
  // 0.6 of the 3 samples kept is 2, of all 4 it would be 3.
  prepare_result r = run_prepare_in_process({"--matrix", dir / "m.csv", "--min-samples", "0.6", dir / "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "cpgblocks-prepare: warning: sample \"S2\" has no value at any site (every value missing); left out\n");
  EXPECT_EQ(files_under(dir / "out"), (std::map<std::string, std::string>{
                                          {"samples.txt", "S1\nS3\nS4\n"},
                                          {"chromosomes.txt", "1\n2\n"},
                                          {"sel/chrom1.csv", "coord,selected\n100,1\n200,0\n"},
                                          {"sel/chrom2.csv", "coord,selected\n50,1\n"},
                                          {"cov/chr1/S1.csv", "coord,value\n100,0.1\n200,0.2\n"},
                                          {"cov/chr1/S3.csv", "coord,value\n100,0.3\n200,0.2\n"},
                                          {"cov/chr1/S4.csv", "coord,value\n100,0.5\n200,0.2\n"},
                                          {"cov/chr2/S1.csv", "coord,value\n50,1\n"},
                                          {"cov/chr2/S3.csv", "coord,value\n50,0.25\n"},
                                          {"cov/chr2/S4.csv", "coord,value\n50,0\n"},
                                          {"prepare_summary.tsv",
                                           "sample\tchrom\tlines_read\tsites_covered\tsites_imputed\n"
                                           "S1\t1\t2\t2\t0\nS1\t2\t1\t1\t0\nS2\t1\t2\t0\t0\nS2\t2\t1\t0\t0\n"
                                           "S3\t1\t2\t0\t2\nS3\t2\t1\t1\t0\nS4\t1\t2\t1\t1\nS4\t2\t1\t1\t0\n"},
                                      }));

  // With chromosome 1 alone, S3 has no value either.
  prepare_result one = run_prepare_in_process(
      {"--matrix", dir / "m.csv", "--min-samples", "0.6", "--chromosomes", "1", dir / "one"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.err.find("warning: sample \"S3\" has no value at any site of --chromosomes (every value missing); "
                         "left out\n"),
            std::string::npos)
      << one.err;
  EXPECT_EQ(read_file(dir / "one/samples.txt"), "S1\nS4\n");
  EXPECT_EQ(read_file(dir / "one/sel/chrom1.csv"), "coord,selected\n100,1\n200,0\n");

  // With none left, an error.
  write_file(dir / "empty.txt", "S2\n");
  // Keeping only S2 leaves no sample, which is an error, and the output folder must not be created
  // at all.
  prepare_result none =
      run_prepare_in_process({"--matrix", dir / "m.csv", "--samples", dir / "empty.txt", dir / "none"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("cpgblocks-prepare: no sample has a value at any site\n"), std::string::npos) << none.err;
  EXPECT_FALSE(file_exists(dir / "none"));
}

TEST(MatrixRun, BadMatricesEndTheRunNamingFileLineAndField) {
  struct bad_case {
    std::string matrix, manifest;  // manifest: "" for none
    std::string message;           // after "cpgblocks-prepare: "; @ stands for the folder
  };
  const std::string probes = "probe,chrom,pos\ncg1,1,10\ncg2,1,20\n";
  // The cases check, in order: values out of range, text and "inf" rejected as not numbers, too
  // few or too many fields, a bad position and an open quote. They go on to a repeated or
  // slash-bearing sample ID, a header without samples, an empty file, probe rows without a
  // manifest, and no probe placed. Then come a manifest without an IlmnID header or with a bad
  // position, and chromosome names that would be empty after "chr", contain a blank, lose a
  // leading zero or contain a slash.
  const bad_case cases[] = {
      {"chrom,pos,S1,S2\n1,10,0.5,1.5\n", "",
       "\"@/m.csv\", line 2: the value \"1.5\" of sample \"S2\" is not a beta value from 0 to 1"},
      {"chrom,pos,S1,S2\n1,10,0.5,0.5\n1,20,abc,0\n", "",
       "\"@/m.csv\", line 3: the field \"abc\" (sample \"S1\") is not a number"},
      {"chrom,pos,S1,S2\n1,10,0.5,inf\n", "", "\"@/m.csv\", line 2: the field \"inf\" (sample \"S2\") is not a number"},
      {"chrom,pos,S1,S2\n1,10,0.5\n", "", "\"@/m.csv\", line 2: the line has 3 fields, the header 4"},
      {"chrom,pos,S1,S2\n1,10,0.5,0.5,0.5,0.5\n", "", "\"@/m.csv\", line 2: the line has 6 fields, the header 4"},
      {"chrom,pos,S1,S2\n1,1x,0.5,0.5\n", "", "\"@/m.csv\", line 2: the position is not a whole number"},
      {"chrom,pos,S1,S2\n\"1,10,0.5,0.5\n", "", "\"@/m.csv\", line 2: a quote is left open or followed by text"},
      {"chrom,pos,S1,S1\n1,10,0.5,0.5\n", "", "\"@/m.csv\", line 1: the sample ID \"S1\" names more than one column"},
      {"chrom,pos,S1,a/b\n1,10,0.5,0.5\n", "", "\"@/m.csv\", line 1: the sample ID \"a/b\" cannot be a file name"},
      {"!Series_title\t\"x\"\nchrom\tpos\n", "", "\"@/m.csv\", line 2: the header names no sample"},
      {"", "", "\"@/m.csv\" holds no header line"},
      {"ID_REF,S1\ncg1,0.5\n", "",
       "\"@/m.csv\": the first columns are not chrom and pos, so the rows are probes: give --manifest"},
      {"ID_REF,S1\ncg7,0.5\ncg8,0.5\n", probes,
       "\"@/m.csv\": not one row is placed on a chromosome (are the probe IDs those of \"@/probes.csv\"?)"},
      {"ID_REF,S1\ncg1,0.5\n", "name,seq\ncg1,ACGT\n", "the manifest \"@/probes.csv\" has no header row with IlmnID"},
      {"ID_REF,S1\ncg1,0.5\n", "probe,chrom,pos\ncg1,1,ten\n",
       "\"@/probes.csv\", line 2: the position is not a whole number"},
      // Chromosome names the blocks step would not take, named with the line that makes them.
      {"chrom,pos,S1,S2\n1,10,0.5,0.5\nchr,20,0.5,0.5\n", "",
       "\"@/m.csv\", line 3: the chromosome \"chr\" would name no chromosome for cpgblocks: \"chr,20,0.5,0.5\""},
      {"chrom,pos,S1,S2\n7 b,10,0.5,0.5\n", "",
       "\"@/m.csv\", line 2: the chromosome \"7 b\" has a blank in its name: \"7 b,10,0.5,0.5\""},
      {"chrom,pos,S1,S2\nchr07,10,0.5,0.5\n", "",
       "\"@/m.csv\", line 2: the chromosome \"07\" would be \"7\" to cpgblocks: \"chr07,10,0.5,0.5\""},
      {"chrom,pos,S1,S2\n\"a/b\",10,0.5,0.5\n", "",
       "\"@/m.csv\", line 2: the chromosome \"a/b\" cannot be part of a file name"},
      {"ID_REF,S1\ncg1,0.5\n", "probe,chrom,pos\ncg1,1,10\ncg2,chr,20\n",
       "\"@/probes.csv\", line 3: the chromosome \"chr\" would name no chromosome for cpgblocks: \"cg2,chr,20\""},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    write_file(dir / "m.csv", c.matrix);
    std::vector<std::string> args{"--matrix", dir / "m.csv", dir / "out"};
    if (!c.manifest.empty()) {
      write_file(dir / "probes.csv", c.manifest);
      args.insert(args.begin(), {"--manifest", dir / "probes.csv"});
    }
    std::string message = c.message;
    // Each "@" is replaced by the scratch folder, since the messages quote full paths.
    for (std::size_t at; (at = message.find('@')) != std::string::npos;) message.replace(at, 1, dir.path);
    prepare_result r = run_prepare_in_process(args);
    // Every fault must exit with status 1, print nothing on stdout and leave no output folder, so
    // a failed run writes nothing at all.
    EXPECT_EQ(r.status, 1) << message;
    EXPECT_NE(r.err.find("cpgblocks-prepare: " + message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_exists(dir / "out")) << message;
    EXPECT_EQ(names_in(dir.path).size(), c.manifest.empty() ? 1u : 2u) << message;  // no temporary folder left
  }
}

}  // namespace
}  // namespace cpg::test
