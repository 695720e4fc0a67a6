// cpgblocks-assoc's outputs byte for byte as committed in tests/fixtures/assoc:
// p-values rest on Boost.Math and on R's sums, whose last bits once differed
// between x86 and ARM, so the committed bytes hold every machine to x86's
// (the aarch64 preset runs this under qemu).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace cpg::test {
namespace {

namespace fs = std::filesystem;

struct fixture_run {
  std::string name;
  std::vector<std::string> args;
};

std::vector<fixture_run> runs_of(const std::string& fixture) {
  std::vector<fixture_run> runs;
  for (const std::string& line : split_lines(read_file(fixture + "/runs.txt"))) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    fixture_run r;
    words >> r.name;
    for (std::string a; words >> a;) r.args.push_back(a);
    runs.push_back(r);
  }
  return runs;
}

// Ordinary t and F of levels, moderated, with samples in groups, and with
// permutations (p_perm, p_fwer and the summary): tables and standard error.
TEST(AssocProgram, FixtureRunsGiveTheirCommittedBytes) {
  const std::string fixture = std::string(CPGBLOCKS_FIXTURES) + "/assoc";
  const std::vector<fixture_run> runs = runs_of(fixture);
  std::vector<std::string> names;
  for (const fixture_run& run : runs) names.push_back(run.name);
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names, names_in(fixture + "/expected")) << "runs.txt and expected/ name different runs";
  for (const fixture_run& run : runs) {
    SCOPED_TRACE(run.name);
    scratch_dir dir;
    fs::copy(fixture + "/input", dir.path, fs::copy_options::recursive);
    make_dir(dir / "out");
    const run_result r = run_program(CPGBLOCKS_ASSOC_BINARY, run.args, dir.path, {"CPGBLOCKS_THREADS=2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    write_file(dir / "out/stderr.txt", r.err);
    const auto want = files_under(fixture + "/expected/" + run.name), got = files_under(dir / "out");
    for (const auto& [path, text] : want) {
      auto it = got.find(path);
      if (it == got.end()) ADD_FAILURE() << "no " << path;
      else EXPECT_EQ(it->second, text) << path;
    }
    for (const auto& [path, text] : got) EXPECT_TRUE(want.count(path)) << "unexpected " << path;
  }
}

}  // namespace
}  // namespace cpg::test
