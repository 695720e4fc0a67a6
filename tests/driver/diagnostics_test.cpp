// What the run tells on standard error about input that looks wrong, and
// what it refuses: each doubtful input is told once with its first place and
// leaves standard output, the files and the status as they were; under
// CPGBLOCKS_STRICT=1 it is a failure instead.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "test_support.h"

namespace cpg::test {
namespace {

namespace fs = std::filesystem;

// The nine positional arguments in order: coverage_root, sample_id_file, use_site_selection,
// site_selection_prefix, output_root, min_mean_block_cor, min_new_block_cor, min_n_new_block_cor,
// chromosome. With chromosome "12" the run reads cov/chr12/ and sel/chrom12.csv, and it writes
// under out/.
const std::vector<std::string> args{"cov/", "samples.txt", "yes", "sel/chrom", "out/", "0.5", "0.70", "3", "12"};

// Sample k's CpG data file for chromosome 12. For example, k = 2 gives <dir>/cov/chr12/S2.csv.
std::string cov(const scratch_dir& d, int k) { return d / ("cov/chr12/S" + std::to_string(k) + ".csv"); }

// Reads the whole file, passes its text through change, and writes the result back in place.
void rewrite(const std::string& path, const std::function<std::string(const std::string&)>& change) {
  write_file(path, change(read_file(path)));
}

// Every line after the header through change.
std::function<std::string(const std::string&)> each_site_line(std::function<std::string(const std::string&)> change) {
  // change is captured by value so the returned function can outlive the argument. Each line is
  // cut at '\n' and written back with a '\n' appended.
  return [change](const std::string& text) {
    std::string result;
    std::size_t at = 0;
    // n counts lines, so the header (n == 0) is copied unchanged and only the site lines reach
    // change.
    for (int n = 0; at < text.size(); ++n) {
      std::size_t nl = text.find('\n', at);
      std::string line = text.substr(at, nl - at);
      result += (n == 0 ? line : change(line)) + "\n";
      at = nl + 1;
    }
    return result;
  };
}

// One way to spoil the clean run files. warning is matched as a whole line among the warnings.
// strict_line carries a leading and a trailing blank, which are stripped to get the expected
// standard error line.
struct doubtful_case {
  const char* name;
  std::function<void(const scratch_dir&)> make;
  std::string warning;      // the line told at the end of the run
  std::string strict_line;  // standard output's last line under strict mode
  bool before_outputs;      // strict mode stops before any output file exists
  bool same_as_clean;       // standard output and the files are those of the clean data
};

// Each case gets a fresh directory and is run three times: as is, with CPGBLOCKS_STRICT=0 and with
// CPGBLOCKS_STRICT=1. Only the strict run may fail, and it must fail.
TEST(Diagnostics, DoubtfulInputIsToldOnceAndChangesNothingElse) {
  const std::vector<doubtful_case> cases = {
      {"NA value",
       [](const scratch_dir& d) { rewrite(cov(d, 2), [](const std::string& t) { return t.substr(0, t.find("200,") + 4) + "NA" + t.substr(t.find("300,") - 1); }); },
       "cpgblocks: warning: 1 time: value is not a number (read as 0); first at cov/chr12/S2.csv line 3; NA or empty "
       "values? every value must be a number",
       " cov/chr12/S2.csv line 3: value is not a number (read as 0) (CPGBLOCKS_STRICT=1) ", false, false},
      {"tab-separated file",
       [](const scratch_dir& d) {
         rewrite(cov(d, 1), each_site_line([](const std::string& l) { return l.substr(0, l.find(',')) + "\t" + l.substr(l.find(',') + 1); }));
       },
       "cpgblocks: warning: 5 times: line has no comma; first at cov/chr12/S1.csv line 2; a tab- or blank-separated "
       "file? fields must be separated by commas",
       " cov/chr12/S1.csv line 2: line has no comma (CPGBLOCKS_STRICT=1) ", false, false},
      {"chromosome column first",
       [](const scratch_dir& d) { rewrite(cov(d, 3), each_site_line([](const std::string& l) { return "chr12," + l; })); },
       "cpgblocks: warning: 5 times: coordinate differs from the site list's coordinate on the same line; first at "
       "cov/chr12/S3.csv line 2; the files do not list the same sites in the same order",
       " cov/chr12/S3.csv line 2: coordinate differs from the site list's coordinate on the same line "
       "(CPGBLOCKS_STRICT=1) ",
       false, false},
      {"shifted coordinates",
       [](const scratch_dir& d) { rewrite(cov(d, 3), each_site_line([](const std::string& l) { return "1" + l; })); },
       "cpgblocks: warning: cov/chr12/S3.csv: 5 coordinates differ from the site list, first on line 2",
       " cov/chr12/S3.csv line 2: coordinate differs from the site list's coordinate on the same line "
       "(CPGBLOCKS_STRICT=1) ",
       false, true},
      {"percentages",
       [](const scratch_dir& d) { rewrite(cov(d, 1), each_site_line([](const std::string& l) { return l + "e2"; })); },
       "cpgblocks: warning: 4 times: value outside [0, 1]; first at cov/chr12/S1.csv line 2; percentages instead of "
       "fractions, or a coordinate read as the value?",
       " cov/chr12/S1.csv line 2: value outside [0, 1] (CPGBLOCKS_STRICT=1) ", false, false},
      {"selection file without a header",
       [](const scratch_dir& d) { rewrite(d / "sel/chrom12.csv", [](const std::string& t) { return t.substr(t.find('\n') + 1); }); },
       "cpgblocks: warning: 1 time: header line reads as a site (it was skipped as the header); first at "
       "sel/chrom12.csv line 1; the file has no header line, so its first site was lost",
       " sel/chrom12.csv line 1: header line reads as a site (it was skipped as the header) (CPGBLOCKS_STRICT=1) ",
       true, false},
      {"duplicate sample ID",
       [](const scratch_dir& d) { write_file(d / "samples.txt", "S1\nS2\nS3\nS2\n"); },
       "cpgblocks: warning: 1 time: sample ID is a duplicate; first at samples.txt line 4; two samples read the same "
       "file",
       " samples.txt line 4: sample ID is a duplicate (CPGBLOCKS_STRICT=1) ", true, false},
      {"blank after a sample ID",
       [](const scratch_dir& d) {
         // "S2 " keeps its trailing blank. The copy gives that ID a data file, so the run can go
         // on to the end and warn.
         write_file(d / "samples.txt", "S1\nS2 \nS3\n");
         fs::copy(cov(d, 2), d / "cov/chr12/S2 .csv");
       },
       "cpgblocks: warning: 1 time: sample ID has blanks before or after it; first at samples.txt line 2; the blanks "
       "become part of the file name",
       " samples.txt line 2: sample ID has blanks before or after it (CPGBLOCKS_STRICT=1) ", true, false},
      {"byte-order mark",
       [](const scratch_dir& d) {
         // The three bytes are the UTF-8 byte-order mark in front of S1. The copied file carries
         // the same mark in its name, so the sample's file is still found.
         write_file(d / "samples.txt", "\xEF\xBB\xBFS1\nS2\nS3\n");
         fs::copy(cov(d, 1), d / "cov/chr12/\xEF\xBB\xBFS1.csv");
       },
       "cpgblocks: warning: 1 time: sample ID file starts with a byte-order mark; first at samples.txt line 1; the "
       "mark becomes part of the first file name",
       " samples.txt line 1: sample ID file starts with a byte-order mark (CPGBLOCKS_STRICT=1) ", true, false},
      {"empty sample ID",
       [](const scratch_dir& d) {
         // The empty line becomes an empty ID whose data file is just ".csv", so a copy is put
         // there.
         write_file(d / "samples.txt", "S1\n\nS2\nS3\n");
         fs::copy(cov(d, 1), d / "cov/chr12/.csv");
       },
       "cpgblocks: warning: 1 time: sample ID is empty; first at samples.txt line 2; an empty line in the sample ID "
       "file",
       " samples.txt line 2: sample ID is empty (CPGBLOCKS_STRICT=1) ", true, false},
  };
  // The unspoiled run is the reference for the cases marked same_as_clean.
  scratch_dir clean_dir;
  write_run_files(clean_dir.path, 12);
  const run_result clean = run_binary(args, clean_dir.path);
  ASSERT_EQ(clean.status, 0);
  // The run's timing is masked to T, so the summary line can be compared exactly.
  EXPECT_EQ(mask_time(clean.err),
            "cpgblocks: done: 3 blocks (2 one-site, 1 multi-site, largest 2 selected sites), 5 sites, 3 samples, T\n");
  for (const doubtful_case& c : cases) {
    scratch_dir dir;
    write_run_files(dir.path, 12);
    c.make(dir);
    run_result r = run_binary(args, dir.path);
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out;
    // Appending '\n' makes the match end where the warning line ends, so a longer warning with the
    // same start does not pass.
    EXPECT_NE(warnings_in(r.err).find(c.warning + "\n"), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find("cpgblocks: done: "), std::string::npos) << c.name;
    if (c.same_as_clean) {
      // Standard output carries clock readings, so both sides are masked before comparing.
      EXPECT_EQ(mask_clock(r.out), mask_clock(clean.out)) << c.name;
      EXPECT_TRUE(files_under(dir / "out") == files_under(clean_dir / "out")) << c.name;
    }
    // Standard output and the files do not depend on what is told.
    const auto told = files_under(dir / "out");
    // The output tree is emptied and its chromosome folder remade, so the next run writes
    // everything anew. Its files can then be compared with the first run's, showing that STRICT=0
    // behaves like an unset variable.
    fs::remove_all(dir / "out");
    make_dir(dir / "out/chr12");
    run_result again = run_binary(args, dir.path, {"CPGBLOCKS_STRICT=0"});
    EXPECT_EQ(mask_clock(again.out), mask_clock(r.out)) << c.name;
    EXPECT_TRUE(files_under(dir / "out") == told) << c.name;

    // The output tree is reset again, so before_outputs can check that strict mode created
    // nothing.
    fs::remove_all(dir / "out");
    make_dir(dir / "out/chr12");
    run_result strict = run_binary(args, dir.path, {"CPGBLOCKS_STRICT=1"});
    EXPECT_EQ(strict.status, 1) << c.name;
    // Guards the substr below against an output shorter than the expected line.
    ASSERT_GE(strict.out.size(), c.strict_line.size() + 1) << c.name;
    EXPECT_EQ(strict.out.substr(strict.out.size() - c.strict_line.size() - 1), c.strict_line + "\n") << c.name << "\n" << strict.out;
    std::string told_line = c.strict_line.substr(1, c.strict_line.size() - 2);
    // The whole of standard error is this one line, so under strict mode no warning summary and no
    // done line are printed.
    EXPECT_EQ(strict.err, "cpgblocks: " + told_line + "\n") << c.name;
    if (c.before_outputs) {
      EXPECT_TRUE(files_under(dir / "out").empty()) << c.name;
    }
  }
}

// Each case makes an output path name an input file, directly or through a link. The run must exit
// with status 1, print the message on both streams and leave every file in the tree as it was.
TEST(Diagnostics, AnOutputThatIsAlsoAnInputIsRefusedBeforeAnythingIsWritten) {
  struct clash_case {
    const char* name;
    std::function<void(const scratch_dir&)> make;
    std::vector<std::string> args;
    std::string message;
  };
  // Index 4 is output_root. Pointing it at the coverage root makes each block data output coincide
  // with its sample's input.
  std::vector<std::string> same_root = args;
  same_root[4] = "cov/";
  const std::vector<clash_case> cases = {
      {"the same root", [](const scratch_dir&) {}, same_root,
       " Block data output file number 0 named cov/chr12/S1.csv  is also an input file \n"},
      {"a hard link to a CpG data file",
       [](const scratch_dir& d) { ASSERT_EQ(link(cov(d, 2).c_str(), (d / "out/chr12/S2.csv").c_str()), 0); }, args,
       " Block data output file number 1 named out/chr12/S2.csv  is also an input file \n"},
      {"a symbolic link to the selection file",
       [](const scratch_dir& d) { fs::create_symlink(d / "sel/chrom12.csv", d / "out/chr12/S3.csv"); }, args,
       " Block data output file number 2 named out/chr12/S3.csv  is also an input file \n"},
      {"block info file linked to the sample ID file",
       [](const scratch_dir& d) { ASSERT_EQ(link((d / "samples.txt").c_str(), (d / "out/blockInfoChr12.csv").c_str()), 0); },
       args, " Block info output file out/blockInfoChr12.csv is also an input file\n"},
  };
  for (const clash_case& c : cases) {
    scratch_dir dir;
    write_run_files(dir.path, 12);
    c.make(dir);
    // Snapshot of the whole tree, compared after the run to show that nothing was written.
    const auto before = files_under(dir.path);
    run_result r = run_binary(c.args, dir.path);
    EXPECT_EQ(r.status, 1) << c.name;
    ASSERT_GE(r.out.size(), c.message.size());
    EXPECT_EQ(r.out.substr(r.out.size() - c.message.size()), c.message) << c.name << "\n" << r.out;
    // substr starts past the leading blank and stops at the last character that is neither blank
    // nor newline. For example, " Block info ... input file\n" becomes "Block info ... input
    // file".
    EXPECT_EQ(r.err, "cpgblocks: " + c.message.substr(1, c.message.find_last_not_of(" \n")) + "\n") << c.name;
    EXPECT_TRUE(files_under(dir.path) == before) << c.name << ": a file was touched";
  }
}

// S2 and S3 are removed. The file numbers count from 0, so S2 is number 1. The first missing file
// is the failure, and the rest are listed after it on standard error.
TEST(Diagnostics, FailuresAndUsageErrorsAreToldOnStandardError) {
  scratch_dir dir;
  write_run_files(dir.path, 12);
  fs::remove(cov(dir, 2));
  fs::remove(cov(dir, 3));
  run_result r = run_binary(args, dir.path);
  EXPECT_EQ(r.status, 1);
  // rfind starts before the final newline, so the substring is the last line of standard output.
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1),
            " CpG data file number 1 named cov/chr12/S2.csv  is not open \n");
  EXPECT_EQ(r.err,
            "cpgblocks: CpG data file number 1 named cov/chr12/S2.csv  is not open\n"
            "cpgblocks: 1 further CpG data file is missing too: cov/chr12/S3.csv\n");

  // Every usage error must print exactly the --help text on standard output, plus one line on
  // standard error naming the problem.
  const std::string usage = run_in_process({"--help"}).out;
  struct usage_case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<usage_case> cases = {
      {{"cov/", "samples.txt", "yes", "sel/chrom", "out/", "0.5", "0.3"},
       "cpgblocks: 7 arguments given, 9 needed: missing min_n_new_block_cor, chromosome\n"},
      {{}, "cpgblocks: 0 arguments given, 9 needed: missing coverage_root, sample_id_file, use_site_selection, "
           "site_selection_prefix, output_root, min_mean_block_cor, min_new_block_cor, min_n_new_block_cor, chromosome\n"},
      {{"-v"}, "cpgblocks: unknown option -v\n"},
      {{"--threads", "2"}, "cpgblocks: unknown option --threads\n"},
  };
  // Each case runs in process and must exit with status 1.
  for (const usage_case& c : cases) {
    run_result u = run_in_process(c.args);
    EXPECT_EQ(u.status, 1);
    EXPECT_EQ(u.out, usage);
    EXPECT_EQ(u.err, c.err);
  }
}

// Files opened and created in parallel fail as they would in order: the
// first failing sample is the one named, whatever the thread count.
TEST(Diagnostics, ManyFilesFailInSampleOrderWhateverTheThreads) {
  // 150 samples S0 to S149, so file number k is Sk. Numbers 37, 80 and 81 get no data file.
  scratch_dir dir;
  make_dir(dir / "cov/chr12");
  make_dir(dir / "sel");
  // Both sites are selected and match the coordinates written to every data file.
  std::string ids, selection = "coord,selected\n100,1\n200,1\n";
  for (int k = 0; k < 150; ++k) {
    const std::string id = std::string("S").append(std::to_string(k));
    ids.append(id).append("\n");
    if (k != 37 && k != 80 && k != 81) write_file(cov(dir, k), "coord,value\n100,0.5\n200,0.25\n");
  }
  write_file(dir / "samples.txt", ids);
  write_file(dir / "sel/chrom12.csv", selection);
  for (const char* threads : {"1", "2", "3"}) {
    // CPGBLOCKS_THREADS sets the thread count. For 1, 2 and 3 threads, the error must name 37 and
    // list 80 and 81 in that order.
    run_result r = run_binary(args, dir.path, {std::string("CPGBLOCKS_THREADS=") + threads});
    EXPECT_EQ(r.status, 1) << threads;
    EXPECT_NE(r.out.find(" CpG data file number 37 named cov/chr12/S37.csv  is not open \n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err,
              "cpgblocks: CpG data file number 37 named cov/chr12/S37.csv  is not open\n"
              "cpgblocks: 2 further CpG data files are missing too: cov/chr12/S80.csv, cov/chr12/S81.csv\n")
        << threads;
  }
  // The missing inputs are restored, so this part fails only when an output file is opened.
  for (int k : {37, 80, 81}) write_file(cov(dir, k), "coord,value\n100,0.5\n200,0.25\n");
  // A folder where sample 50's and 90's block data files belong.
  make_dir(dir / "out/chr12/S50.csv");
  // A folder in place of an output file cannot be opened as a file. Sample 50 must be the one
  // named although sample 90 fails too.
  make_dir(dir / "out/chr12/S90.csv");
  std::string first_out;
  for (const char* threads : {"1", "2", "3"}) {
    run_result r = run_binary(args, dir.path, {std::string("CPGBLOCKS_THREADS=") + threads});
    EXPECT_EQ(r.status, 1) << threads;
    const std::string message = " Block data output file number 50 named out/chr12/S50.csv  is not open \n";
    ASSERT_GE(r.out.size(), message.size());
    EXPECT_EQ(r.out.substr(r.out.size() - message.size()), message) << r.out;
    // The first thread count's masked output is the reference, and the other counts must print
    // exactly the same.
    if (first_out.empty()) first_out = mask_clock(r.out);
    EXPECT_EQ(mask_clock(r.out), first_out) << threads;
  }
}

}  // namespace
}  // namespace cpg::test
