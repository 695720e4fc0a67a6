// OUT_DIR of cpgblocks-prepare: every way a run could lose an input or a
// folder it was not meant to replace is refused before any work, with the
// tree left byte for byte as it was; what --force may replace is replaced
// whole; and concurrent runs each leave a whole folder.
#include "prepare/out_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "prepare_support.h"
#include "test_support.h"

namespace cpg::test {
namespace {

using namespace cpg::prepare;

namespace fs = std::filesystem;

// Two studies side by side: a matrix with its manifest and sample list in
// d/, and caller files whose sheets sit in study/ and in the root.
void write_studies(const scratch_dir& dir) {
  make_dir(dir / "d");
  write_file(dir / "d/m.csv", "ID_REF,S1,S2\ncg1,0.1,0.2\ncg2,0.3,0.4\n");
  write_file(dir / "d/probes.csv", "probe,chrom,pos\ncg1,1,10\ncg2,1,20\n");
  write_file(dir / "d/keep.txt", "S2\nS1\n");
  write_file(dir / "m2.csv", read_file(dir / "d/m.csv"));
  make_dir(dir / "study");
  make_dir(dir / "calls");
  write_file(dir / "study/a.cov", "chr1\t10\t10\t0\t5\t5\n");
  write_file(dir / "calls/b.cov", "chr1\t10\t10\t0\t2\t8\n");
  write_file(dir / "calls/keep.txt", "S1\n");
  write_file(dir / "study/samples.tsv", "A\ta.cov\nB\t../calls/b.cov\n");
  write_file(dir / "sheet.tsv", "A\tstudy/a.cov\n");
  make_dir(dir / "other");
  write_file(dir / "other/notes.txt", "mine");
  write_file(dir / "afile", "not a folder");
  // The matrix under another name, through a symlink.
  fs::create_symlink(dir / "d/m.csv", dir / "m-link.csv");
  fs::create_symlink(dir / "d", dir / "d-link");
  fs::create_symlink(dir / "d/m.csv", dir / "other/m-link.csv");
}

TEST(PrepareOutDir, EachFaultIsRefusedBeforeAnyWorkAndChangesNothing) {
  struct fault {
    std::vector<std::string> args;  // @ stands for the scratch folder
    std::string message;            // the whole line after "cpgblocks-prepare: "
  };
  const std::string matrix = "--matrix=@/d/m.csv", manifest = "--manifest=@/d/probes.csv";
  const std::string apart = ": give an OUT_DIR apart from the inputs";
  const std::string neither = "--force replaces only an empty folder or an earlier output of cpgblocks-prepare (with "
                              "samples.txt and chromosomes.txt), and OUT_DIR ";
  std::vector<fault> faults = {
      // OUT_DIR holding an input, or being one, however either is spelled.
      {{"--force", matrix, manifest, "@/d"}, "OUT_DIR \"@/d\" holds the matrix (\"@/d/m.csv\")" + apart},
      {{"--force", matrix, manifest, "@/d/m.csv"}, "OUT_DIR \"@/d/m.csv\" is the matrix" + apart},
      {{"--force", matrix, manifest, "@/study/../d/"},
       "OUT_DIR \"@/study/../d\" holds the matrix (\"@/d/m.csv\")" + apart},
      {{"--force", matrix, manifest, "@/d-link"}, "OUT_DIR \"@/d-link\" holds the matrix (\"@/d/m.csv\")" + apart},
      {{"--force", "--matrix", "@/m-link.csv", manifest, "@/d"},
       "OUT_DIR \"@/d\" holds the matrix (\"@/m-link.csv\")" + apart},
      {{"--force", "--matrix", "@/other/m-link.csv", manifest, "@/other"},
       "OUT_DIR \"@/other\" holds the matrix (\"@/other/m-link.csv\")" + apart},
      {{"--force", "--matrix", "@/m-link.csv", "--manifest", "@/d-link/probes.csv", "@/d"},
       "OUT_DIR \"@/d\" holds the matrix (\"@/m-link.csv\")" + apart},
      {{"--force", "--matrix", "@/m-link.csv", "--manifest", "@/d-link/probes.csv", "--samples", "@/d-link/keep.txt",
        "@/d-link/"},
       "OUT_DIR \"@/d-link\" holds the matrix (\"@/m-link.csv\")" + apart},
      {{"--force", "--matrix", "@/m2.csv", "--manifest", "@/calls/../d/probes.csv", "@/d"},
       "OUT_DIR \"@/d\" holds the manifest (\"@/calls/../d/probes.csv\")" + apart},
      {{"--force", "--matrix", "@/m-link.csv", "--manifest", "@/d/probes.csv", "@/d/probes.csv"},
       "OUT_DIR \"@/d/probes.csv\" is the manifest" + apart},
      {{"--force", matrix, manifest, "--samples", "@/study/../calls/keep.txt", "@/calls"},
       "OUT_DIR \"@/calls\" holds the sample list (\"@/study/../calls/keep.txt\")" + apart},
      {{"--force", "@/study/samples.tsv", "@/study"},
       "OUT_DIR \"@/study\" holds the sample sheet (\"@/study/samples.tsv\")" + apart},
      {{"--force", "@/study/samples.tsv", "@/calls"},
       "OUT_DIR \"@/calls\" holds the file of sample \"B\" (\"@/study/../calls/b.cov\")" + apart},
      {{"--force", "@/sheet.tsv", "@/study"},
       "OUT_DIR \"@/study\" holds the file of sample \"A\" (\"@/study/a.cov\")" + apart},
      {{"--force", "@/sheet.tsv", "@/study/a.cov"}, "OUT_DIR \"@/study/a.cov\" is the file of sample \"A\"" + apart},
      // What stands at OUT_DIR and is no input.
      {{"--force", "@/sheet.tsv", "@/afile"}, "OUT_DIR \"@/afile\" exists and is not a folder"},
      {{"@/sheet.tsv", "@/other"}, "OUT_DIR \"@/other\" already exists (give --force to replace it)"},
      {{"--force", "@/sheet.tsv", "@/other"}, neither + "\"@/other\" is neither"},
      {{"--force", "@/sheet.tsv", "@/."}, "OUT_DIR \"@/.\" does not end in a folder's name"},
      {{"--force", "@/sheet.tsv", "@/other/.."}, "OUT_DIR \"@/other/..\" does not end in a folder's name"},
      // Its folder.
      {{"@/sheet.tsv", "@/none/out"}, "cannot create OUT_DIR \"@/none/out\" in the folder \"@/none\": No such file or "
                                      "directory"},
      {{"@/sheet.tsv", "@/afile/out"}, "cannot use OUT_DIR \"@/afile/out\": Not a directory"},
      // Before OUT_DIR is looked at: the command line.
      {{"--force", "--force", "@/sheet.tsv", "@/out"}, "--force is given twice"},
      {{"--min-samples", "1", "--min-samples", "2", "@/sheet.tsv", "@/out"}, "--min-samples is given twice"},
  };
  // Root may write anywhere: a read-only folder stops everyone else.
  if (::geteuid() != 0)
    faults.push_back({{"@/sheet.tsv", "@/ro/out"}, "cannot create OUT_DIR \"@/ro/out\" in the folder \"@/ro\": "
                                                   "Permission denied"});
  // An earlier output with one of its two lists gone is not one.
  faults.push_back({{"--force", "@/sheet.tsv", "@/half"}, neither + "\"@/half\" is neither"});
  for (const auto& f : faults) {
    scratch_dir dir;
    write_studies(dir);
    make_dir(dir / "ro");
    ::chmod((dir / "ro").c_str(), 0555);
    make_dir(dir / "half");
    write_file(dir / "half/samples.txt", "A\n");
    const auto at = [&](std::string text) {
      for (std::size_t i; (i = text.find('@')) != std::string::npos;) text.replace(i, 1, dir.path);
      return text;
    };
    std::vector<std::string> args;
    for (const auto& a : f.args) args.push_back(at(a));
    const auto before = tree_of(dir.path);
    prepare_result r = run_prepare_in_process(args);
    const std::string message = at(f.message);
    EXPECT_EQ(r.status, 1) << message;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "cpgblocks-prepare: " + message + "\n") << r.err;
    EXPECT_EQ(r.out, "") << message;
    EXPECT_EQ(tree_of(dir.path), before) << message;
  }
}

// An earlier output in out/ and a study that writes something else.
struct replace_setup {
  scratch_dir dir;
  std::string sheet;
  replace_setup() {
    write_file(dir / "a.cov", "chr1\t10\t10\t0\t5\t5\n");
    write_file(dir / "b.cov", "chr2\t10\t10\t0\t1\t4\n");
    write_file(dir / "old.tsv", "A\ta.cov\n");
    write_file(dir / "new.tsv", "B\tb.cov\n");
    sheet = dir / "new.tsv";
  }
};

const std::map<std::string, std::string> new_output = {
    {"samples.txt", "B\n"},
    {"chromosomes.txt", "2\n"},
    {"sel/chrom2.csv", "coord,selected\n10,1\n"},
    {"cov/chr2/B.csv", "coord,value\n10,0.2\n"},
    {"prepare_summary.tsv", "sample\tchrom\tlines_read\tsites_covered\tsites_imputed\nB\t2\t1\t1\t0\n"},
};

TEST(PrepareOutDir, ForceReplacesAnEarlierOutputOrAFolderWithoutFiles) {
  struct kind {
    std::string label;
    std::function<void(const replace_setup&)> make;  // what stands at out/ before
  };
  const kind kinds[] = {
      {"an earlier output",
       [](const replace_setup& s) { ASSERT_EQ(run_prepare_in_process({s.dir / "old.tsv", s.dir / "out"}).status, 0); }},
      {"an empty folder", [](const replace_setup& s) { make_dir(s.dir / "out"); }},
      // As a workflow manager leaves it: folders made for the outputs.
      {"folders only",
       [](const replace_setup& s) {
         make_dir(s.dir / "out");
         make_dir(s.dir / "out/sel");
         make_dir(s.dir / "out/sel/deeper");
       }},
      {"nothing", [](const replace_setup&) {}},
  };
  for (const auto& k : kinds) {
    replace_setup s;
    k.make(s);
    prepare_result r = run_prepare_in_process({"--force", s.sheet, s.dir / "out"});
    ASSERT_EQ(r.status, 0) << k.label << r.err;
    EXPECT_EQ(files_under(s.dir / "out"), new_output) << k.label;
    EXPECT_EQ(names_in(s.dir.path), (std::vector<std::string>{"a.cov", "b.cov", "new.tsv", "old.tsv", "out"}))
        << k.label;
    // The folder gets the permissions mkdir gives, not a temporary folder's.
    make_dir(s.dir / "plain");
    EXPECT_EQ(fs::status(s.dir / "out").permissions(), fs::status(s.dir / "plain").permissions()) << k.label;
  }

  // A symlink is written through: the folder it leads to is replaced, the link stays.
  replace_setup s;
  make_dir(s.dir / "real");
  ASSERT_EQ(run_prepare_in_process({s.dir / "old.tsv", s.dir / "real/out"}).status, 0);
  fs::create_symlink(s.dir / "real/out", s.dir / "out");
  prepare_result r = run_prepare_in_process({"--force", s.sheet, s.dir / "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(s.dir / "out"));
  EXPECT_EQ(files_under(s.dir / "real/out"), new_output);
  EXPECT_EQ(names_in(s.dir / "real"), (std::vector<std::string>{"out"}));
  EXPECT_NE(r.out.find("cpgblocks " + s.dir / "out/cov/ "), std::string::npos) << r.out;
}

TEST(PrepareOutDir, EitherWayOfSwappingLeavesTheNewFolderAndNothingElse) {
  for (swap_mode mode : {swap_mode::exchange, swap_mode::move_aside}) {
    const char* label = mode == swap_mode::exchange ? "exchange" : "move aside";
    for (bool existing : {false, true}) {
      scratch_dir dir;
      out_dir_place place;
      if (existing) {
        make_dir(dir / "out");
        write_file(dir / "out/samples.txt", "old\n");
        write_file(dir / "out/chromosomes.txt", "old\n");
      }
      ASSERT_NO_THROW(place = place_out_dir(dir / "out", true, {})) << label;
      std::string staging;
      ASSERT_NO_THROW(staging = make_staging_folder(place)) << label;
      write_file(staging + "/samples.txt", "new\n");
      EXPECT_NO_THROW(put_in_place(staging, place, true, mode)) << label;
      EXPECT_EQ(files_under(dir / "out"), (std::map<std::string, std::string>{{"samples.txt", "new\n"}})) << label;
      EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"out"}) << label;
    }
    // Made by someone else while the run worked, and no --force: left alone.
    scratch_dir dir;
    out_dir_place place;
    ASSERT_NO_THROW(place = place_out_dir(dir / "out", false, {}));
    std::string staging;
    ASSERT_NO_THROW(staging = make_staging_folder(place));
    make_dir(dir / "out");
    write_file(dir / "out/theirs.txt", "theirs");
    EXPECT_EQ(failure_message([&] { put_in_place(staging, place, false, mode); }),
              "OUT_DIR \"" + dir / "out\" was made by another program while this run worked (give --force to "
                                   "replace it)")
        << label;
    EXPECT_EQ(files_under(dir / "out"), (std::map<std::string, std::string>{{"theirs.txt", "theirs"}})) << label;
    // With --force, it is replaced only if it may be.
    EXPECT_NE(failure_message([&] { put_in_place(staging, place, true, mode); }).find("is neither"), std::string::npos)
        << label;
    EXPECT_EQ(files_under(dir / "out"), (std::map<std::string, std::string>{{"theirs.txt", "theirs"}})) << label;
  }
}

TEST(PrepareOutDir, ConcurrentRunsToOneOutDirEachLeaveAWholeFolder) {
  // Two studies big enough that the runs overlap: 12 samples of 20,000
  // sites, the second study with other values and one chromosome more.
  scratch_dir dir;
  std::string sheet_a, sheet_b;
  for (int k = 0; k < 12; ++k) {
    std::string a, b;
    for (int i = 1; i <= 20000; ++i) {
      const std::string pos = std::to_string(i * 10);
      a += "chr1\t" + pos + "\t" + pos + "\t0\t" + std::to_string((i + k) % 6) + "\t4\n";
      b += "chr2\t" + pos + "\t" + pos + "\t0\t" + std::to_string((i * k) % 7) + "\t3\n";
      if (i % 2 == 0) b += "chr3\t" + pos + "\t" + pos + "\t0\t1\t5\n";
    }
    const std::string id = "S" + std::to_string(k);
    write_file(dir / (id + ".a.cov"), a);
    write_file(dir / (id + ".b.cov"), b);
    sheet_a += id + "\t" + id + ".a.cov\n";
    sheet_b += id + "\t" + id + ".b.cov\n";
  }
  write_file(dir / "a.tsv", sheet_a);
  write_file(dir / "b.tsv", sheet_b);
  const std::vector<std::string> one_thread{"CPGBLOCKS_THREADS=1"};
  ASSERT_EQ(run_prepare_binary({"a.tsv", "alone-a"}, dir.path, one_thread).status, 0);
  ASSERT_EQ(run_prepare_binary({"b.tsv", "alone-b"}, dir.path, one_thread).status, 0);
  const auto whole_a = files_under(dir / "alone-a"), whole_b = files_under(dir / "alone-b");
  ASSERT_NE(whole_a, whole_b);
  const auto inputs = names_in(dir.path);

  for (bool force : {true, false}) {
    for (int round = 0; round < 6; ++round) {
      fs::remove_all(dir / "out");
      // With --force the folder is there from the second round on; without,
      // each round starts without it.
      if (force && round > 0) {
        ASSERT_EQ(run_prepare_binary({"a.tsv", "out"}, dir.path, one_thread).status, 0);
      }
      prepare_result ra, rb;
      std::vector<std::string> args_a{"a.tsv", "out"}, args_b{"b.tsv", "out"};
      if (force) args_a.insert(args_a.begin(), "--force"), args_b.insert(args_b.begin(), "--force");
      std::thread ta([&] { ra = run_prepare_binary(args_a, dir.path, one_thread); });
      std::thread tb([&] { rb = run_prepare_binary(args_b, dir.path, one_thread); });
      ta.join();
      tb.join();
      const std::string label = std::string(force ? "--force" : "no --force") + ", round " + std::to_string(round);
      const auto now = files_under(dir / "out");
      EXPECT_TRUE(now == whole_a || now == whole_b) << label;
      // Nothing left beside it: no run's temporary folder, no old folder.
      std::vector<std::string> expected = inputs;
      expected.push_back("out");
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(names_in(dir.path), expected) << label;
      if (force) {
        // Both succeed; the folder is the one renamed in last.
        EXPECT_EQ(ra.status, 0) << label << ra.err;
        EXPECT_EQ(rb.status, 0) << label << rb.err;
      } else {
        // One succeeds and its folder stays; the other is refused, at the
        // start or when it finds the folder made.
        EXPECT_EQ(ra.status + rb.status, 1) << label << ra.err << rb.err;
        EXPECT_EQ(now, ra.status == 0 ? whole_a : whole_b) << label;
        const std::string& refused = ra.status == 0 ? rb.err : ra.err;
        EXPECT_TRUE(refused.find("already exists (give --force to replace it)") != std::string::npos ||
                    refused.find("was made by another program while this run worked") != std::string::npos)
            << label << refused;
      }
    }
  }
}

}  // namespace
}  // namespace cpg::test
