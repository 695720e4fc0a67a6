/*
 * Tests opening, filling and closing one block-data CSV file per sample under a chromosome
 * directory. Each test goes through open_files and close_all. open_files captures the console text
 * and any failure message in an opened record. close_all tries every file and gathers each close
 * failure. Between them the tests check the paths built from the root and sample IDs, the
 * truncation of old files, the zero-based file number in open failures, and that write errors
 * surface only at close.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "output/block_data.h"
#include "text/failure.h"
#include "test_support.h"

namespace cpg::test {
namespace {

// What opening said, the failure's message last, and the path it returned
// ("before", the file opened before, when it returned none).
struct opened {
  bool ok = false;
  // current starts as "before" because it is passed in as the name composed earlier, and the test
  // without samples expects it back unchanged.
  std::string current = "before", out;
};

opened open_files(block_data_files& b, const std::string& root, const std::vector<std::string>& ids) {
  opened o;
  console out;
  out.capture = &o.out;
  try {
    // "7" is the chromosome that names the chr7 directory. The returned path replaces current only
    // when the call does not throw.
    o.current = open_block_data_files(b, root, "7", ids, static_cast<std::int32_t>(ids.size()), o.current, 3, out);
    o.ok = true;
  } catch (const failure& e) {
    say(out, e.what());
  }
  flush_console(out);
  return o;
}

// Closes every file; out_text gets the failures' messages.
bool close_all(block_data_files& b, std::string& out_text) {
  bool ok = true;
  // The loop keeps going after a failure so every later file is still closed, and ok only records
  // whether any close threw.
  for (std::int32_t k = 0; k < static_cast<std::int32_t>(b.files.size()); ++k) {
    try {
      close_block_data_file(b, k);
    } catch (const failure& e) {
      out_text += e.what();
      ok = false;
    }
  }
  return ok;
}

TEST(BlockDataFiles, EveryFileStartsWithItsHeaderAndTheLastNameIsPrinted) {
  struct root_case {
    std::string root_name;  // under the scratch directory
    std::string chr_dir;    // where the files land
  };
  // The root is joined to "chr7/" with no separator added, so "out" yields "outchr7/" beside
  // "out/chr7/".
  const std::vector<root_case> cases = {{"out/", "out/chr7/"}, {"out", "outchr7/"}};
  for (const root_case& c : cases) {
    scratch_dir dir;
    make_dir(dir / "out");
    make_dir(dir / c.chr_dir);
    // A file left by an earlier run loses every old line.
    write_file(dir / (c.chr_dir + "S1.csv"), "coord,coverage\n1,1\n2,2\n3,3\n");
    block_data_files b;
    // The spaced ID is used as it stands, giving the file name " S 2 .csv".
    opened o = open_files(b, dir / c.root_name, {"S1", " S 2 "});
    ASSERT_TRUE(o.ok) << o.out;
    const std::string last = dir / (c.chr_dir + " S 2 .csv");
    EXPECT_EQ(o.current, last);
    // Only the last file opened is reported, followed by a line holding a single space.
    EXPECT_EQ(o.out, " Final block data output file opened " + last + "\n \n");
    std::string closing;
    EXPECT_TRUE(close_all(b, closing));
    EXPECT_EQ(closing, "");
    // Opening truncates, so the three old data rows are gone and only the header written at open
    // remains.
    EXPECT_EQ(read_file(dir / (c.chr_dir + "S1.csv")), "coord,coverage\n");
    EXPECT_EQ(read_file(last), "coord,coverage\n");
  }
}

TEST(BlockDataFiles, WithoutSamplesTheNameComposedBeforeIsPrinted) {
  scratch_dir dir;
  block_data_files b;
  // With no IDs nothing is opened, so the missing directory causes no failure.
  opened o = open_files(b, dir / "missing/", {});
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.current, "before");
  EXPECT_EQ(o.out, " Final block data output file opened before\n \n");
}

TEST(BlockDataFiles, AFileThatCannotBeOpenedIsNamedWithItsNumber) {
  struct failure {
    const char* name;
    bool chr_dir;          // the chromosome directory exists
    std::string third_id;  // sample 2's ID
    bool third_is_dir;
    int number;
  };
  // number is the zero-based index of the failing file. With no chr7 directory the first file, S1,
  // fails already; otherwise S1 and S2 open and the third fails.
  const std::vector<failure> cases = {
      {"chromosome directory missing", false, "S3", false, 0},
      {"third sample in a missing directory", true, "sub/S3", false, 2},
      {"third sample's path is a directory", true, "S3", true, 2},
  };
  for (const failure& c : cases) {
    scratch_dir dir;
    const std::string root = dir.path + "/";
    if (c.chr_dir) make_dir(root + "chr7");
    // A directory where the file should be makes the open fail even though its parent exists.
    if (c.third_is_dir) make_dir(root + "chr7/" + c.third_id + ".csv");
    const std::vector<std::string> ids = {"S1", "S2", c.third_id};
    block_data_files b;
    opened o = open_files(b, root, ids);
    EXPECT_FALSE(o.ok) << c.name;
    const std::string name = root + "chr7/" + ids[static_cast<std::size_t>(c.number)] + ".csv";
    EXPECT_EQ(o.out, " Block data output file number " + std::to_string(c.number) + " named " + name +
                         "  is not open \n")
        << c.name;
  }
}

TEST(BlockDataFiles, AFailedWriteIsReportedWhenTheFileIsClosed) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const std::string suffix : {".csv", ".csv.gz"}) {
    scratch_dir dir;
    const std::string root = dir.path + "/";
    make_dir(root + "chr7");
    // Writes to /dev/full fail, so S2 opens normally and its failure surfaces later, reported when
    // the file is closed.
    ASSERT_EQ(symlink("/dev/full", (root + "chr7/S2" + suffix).c_str()), 0);
    block_data_files b;
    b.gzip = suffix == ".csv.gz";
    opened o = open_files(b, root, {"S1", "S2", "S3"});
    ASSERT_TRUE(o.ok) << o.out;
    std::vector<double> values{0.5, 0.25, 1.0};
    for (std::int32_t block = 1; block <= 1000; ++block) write_block_data(b, block, values.data());
    flush_block_data(b);
    std::string closing;
    EXPECT_FALSE(close_all(b, closing));
    // Only S2, file number 1, is reported, and close_all still closes S3 after it.
    EXPECT_EQ(closing, " Block data output file number 1 named " + root + "chr7/S2" + suffix + "  could not be written \n");
    // S1 is unaffected: a gzip file begins with the gzip magic bytes, a plain one with the header.
    EXPECT_EQ(read_file(root + "chr7/S1" + suffix).substr(0, b.gzip ? 2 : 15), b.gzip ? "\x1f\x8b" : "coord,coverage\n");
  }
}

}  // namespace
}  // namespace cpg::test
