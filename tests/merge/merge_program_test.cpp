// cpgblocks-merge as a program: its command line, runs side by side to one
// results prefix, and an input no line reader can hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "test_support.h"

namespace cpg::test {
namespace {

namespace fs = std::filesystem;

run_result run_merge(const std::vector<std::string>& args, const std::string& cwd) {
  return run_program(CPGBLOCKS_MERGE_BINARY, args, cwd, {});
}

// Two chromosomes of many blocks, as cpgblocks leaves them: block info
// files and the block data files of three samples.
void write_study(const std::string& dir, int blocks) {
  for (const char* c : {"1", "2"}) {
    make_dir(dir + "/out/chr" + c);
    std::string info = "blocknr,begin,end,all_size,sel_size,meanCor\n";
    std::vector<std::string> data(3, "coord,coverage\n");
    for (int b = 1; b <= blocks; ++b) {
      const std::string n = std::to_string(b);
      info += n + "," + std::to_string(100 * b) + "," + std::to_string(100 * b + 50) + ",3,3,0.5\n";
      for (int k = 0; k < 3; ++k) data[k] += n + "," + std::to_string((b * (k + 3)) % 997) + "e-003\n";
    }
    write_file(dir + "/out/blockInfoChr" + c + ".csv", info);
    for (int k = 0; k < 3; ++k) write_file(dir + "/out/chr" + c + "/S" + std::to_string(k + 1) + ".csv", data[k]);
  }
  write_file(dir + "/chromosomes.txt", "1\n2\n");
  write_file(dir + "/samples.txt", "S1\nS2\nS3\n");
  write_file(dir + "/reversed.txt", "S3\nS2\nS1\n");
  make_dir(dir + "/res");
}

TEST(MergeProgram, CommandLine) {
  scratch_dir dir;
  write_study(dir.path, 3);
  const std::vector<std::string> four = {"chromosomes.txt", "samples.txt", "out/", "res/"};
  struct command_case {
    std::vector<std::string> args;
    int status;
    std::string first_err_line;  // "" for none; "usage" for the usage text alone
  };
  auto with = [&](std::vector<std::string> before) {
    before.insert(before.end(), four.begin(), four.end());
    return before;
  };
  const std::vector<command_case> cases = {
      {with({"--block-means", "--block-means"}), 1, "cpgblocks-merge: --block-means is given twice"},
      {with({"--blockmeans"}), 1, "cpgblocks-merge: unknown option --blockmeans"},
      {with({"-x"}), 1, "cpgblocks-merge: unknown option -x"},
      {{"chromosomes.txt", "samples.txt", "out/"}, 1, "usage"},
      {with({}), 0, ""},
      {with({"--"}), 0, ""},
      {{"-h"}, 0, ""},
  };
  for (const command_case& c : cases) {
    run_result r = run_merge(c.args, dir.path);
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, c.status) << shown << r.err;
    const std::string first = r.err.substr(0, r.err.find('\n'));
    if (c.first_err_line == "usage") {
      EXPECT_EQ(r.err.rfind("usage: cpgblocks-merge [--block-means] ", 0), 0u) << shown << r.err;
    } else if (c.first_err_line.empty()) {
      EXPECT_EQ(r.err, "") << shown;
    } else {
      EXPECT_EQ(first, c.first_err_line) << shown;
      // The usage text follows, word for word.
      EXPECT_EQ(r.err.substr(first.size() + 1).rfind("usage: cpgblocks-merge [--block-means] ", 0), 0u) << shown;
    }
  }
  // Options may stand anywhere: --block-means among the four arguments is the option (this study has no
  // block means tables to join), not a fifth argument.
  run_result among = run_merge({"chromosomes.txt", "samples.txt", "--block-means", "out/", "res/"}, dir.path);
  EXPECT_EQ(among.status, 1);
  EXPECT_EQ(among.err.rfind("cpgblocks-merge: block means table ", 0), 0u) << among.err;
  EXPECT_EQ(run_merge(with({"--block-means", "--block-means"}), dir.path).err,
            run_merge({"--block-means", "chromosomes.txt", "samples.txt", "out/", "res/", "--block-means"}, dir.path).err);
  run_result help = run_merge({"--help"}, dir.path);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(run_merge({"chromosomes.txt"}, dir.path).err, help.out);
}

// Runs side by side to one results prefix, with the samples in either order:
// every run succeeds, each table is whole, the one of one run or the other,
// and no temporary file is left.
TEST(MergeProgram, ConcurrentRunsToOnePrefixLeaveWholeTables) {
  scratch_dir dir;
  write_study(dir.path, 20000);
  const std::vector<std::string> lists = {"samples.txt", "reversed.txt"};
  std::vector<std::string> want[2];  // each run's tables, made alone
  const char* tables[3] = {"blocks.csv", "blocks.bed", "block_means.tsv.gz"};
  for (int i = 0; i < 2; ++i) {
    make_dir(dir / ("alone" + std::to_string(i)));
    ASSERT_EQ(run_merge({"chromosomes.txt", lists[i], "out/", "alone" + std::to_string(i) + "/"}, dir.path).status, 0);
    for (const char* t : tables) want[i].push_back(read_gunzipped(dir / ("alone" + std::to_string(i) + "/" + t)));
  }
  for (int round = 0; round < 4; ++round) {
    run_result results[2];
    std::thread runs[2];
    for (int i = 0; i < 2; ++i)
      runs[i] = std::thread(
          [&, i] { results[i] = run_merge({"chromosomes.txt", lists[i], "out/", "res/"}, dir.path); });
    for (std::thread& t : runs) t.join();
    for (const run_result& r : results) EXPECT_EQ(r.status, 0) << r.err;
    for (int t = 0; t < 3; ++t) {
      const std::string got = read_gunzipped(dir / (std::string("res/") + tables[t]));
      EXPECT_TRUE(got == want[0][static_cast<std::size_t>(t)] || got == want[1][static_cast<std::size_t>(t)])
          << "round " << round << ": " << tables[t] << " is neither run's";
    }
    EXPECT_EQ(names_in(dir / "res"), (std::vector<std::string>{"block_means.tsv.gz", "blocks.bed", "blocks.csv"}))
        << "round " << round;
  }
}

// A list without a line feed in its first gigabyte (a binary file, say) is
// refused with what is wrong, not with the memory it would take.
TEST(MergeProgram, ALineLongerThan1GBIsRefused) {
  scratch_dir dir;
  write_study(dir.path, 3);
  const int fd = ::open((dir / "huge.txt").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, (off_t{1} << 30) + 1), 0);  // a sparse file: zero bytes, no line feed
  ::close(fd);
  run_result r = run_merge({"huge.txt", "samples.txt", "out/", "res/"}, dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cpgblocks-merge: line 1 of chromosome list \"huge.txt\" is longer than 1 GB\n");
  EXPECT_TRUE(names_in(dir / "res").empty());
}

}  // namespace
}  // namespace cpg::test
