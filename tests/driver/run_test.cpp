/*
 * Tests the cpgblocks command-line driver end to end: usage, help and version handling, lenient
 * conversion of the nine positional arguments, a full run's console echo and output files, and how
 * each failure ends a run. Each case runs the program either in process through run_in_process or
 * as a child process through run_binary, then compares exit status, standard output and standard
 * error. Run cases first build an input tree in a scratch_dir with write_run_files. Clock times
 * are hidden with mask_clock before comparing, and the block pass's "mean_cor:" lines are stripped
 * and only counted.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <unistd.h>

#include "test_support.h"

namespace cpg::test {
namespace {

// Builds the nine arguments in usage order: coverage root, sample file, the selection flag, the
// selection prefix, output root, then min_mean_block_cor 0.5, min_new_block_cor 0.70,
// min_n_new_block_cor 3 and the chromosome. All paths are absolute under root, so in-process runs
// do not depend on the working directory.
std::vector<std::string> run_args(const std::string& root, const std::string& selection, const std::string& chromosome) {
  return {root + "/cov/", root + "/samples.txt", selection, root + "/sel/chrom", root + "/out/",
          "0.5", "0.70", "3", chromosome};
}

// Standard output without the lines of the block pass's growth steps.
std::string without_mean_cor(const std::string& out, int& mean_cor_lines) {
  // Splits the output into lines and drops every line that starts with "mean_cor:"; rfind with
  // position 0 is a starts-with test. Each kept line gets its line feed back, so a last line
  // without one gains one. For example, "a\nmean_cor: 1\nb" returns "a\nb\n" and sets the count to
  // 1.
  std::istringstream in(out);
  std::string line, kept;
  mean_cor_lines = 0;
  while (std::getline(in, line)) {
    if (line.rfind("mean_cor:", 0) == 0) ++mean_cor_lines;
    else kept += line + "\n";
  }
  return kept;
}

// The usage text an in-process --help run prints; every usage-error case compares against it
// exactly.
std::string help_text() { return run_in_process({"--help"}).out; }

TEST(Usage, FewerThanNineArgumentsPrintUsageAndFail) {
  // Each search starts where the previous label was found, so the nine labels and the example line
  // must appear in this order, not just somewhere in the text.
  const std::string usage = help_text();
  // One line per argument, in order, and an example command.
  std::size_t at = 0;
  for (const char* arg : {"1 coverage_root", "2 sample_id_file", "3 use_site_selection", "4 site_selection_prefix",
                          "5 output_root", "6 min_mean_block_cor", "7 min_new_block_cor", "8 min_n_new_block_cor",
                          "9 chromosome", "example: cpgblocks "}) {
    std::size_t next = usage.find(arg, at);
    ASSERT_NE(next, std::string::npos) << arg;
    at = next;
  }
  // Every count from zero to eight arguments, all "x", is a usage error: status 1 and exactly the
  // help text.
  for (int n = 0; n < 9; ++n) {
    std::vector<std::string> args(static_cast<std::size_t>(n), "x");
    run_result r = run_in_process(args);
    EXPECT_EQ(r.status, 1) << n;
    EXPECT_EQ(r.out, usage) << n;
  }
}

TEST(Usage, AChromosomeArgumentThatNamesNoneIsAUsageError) {
  scratch_dir dir;
  write_run_files(dir.path, 12);
  // An empty chromosome or a bare "chr" leaves no chromosome name, so the run stops with the usage
  // even though valid files are in place.
  for (const char* chromosome : {"", "chr"}) {
    run_result r = run_in_process(run_args(dir.path, "yes", chromosome));
    EXPECT_EQ(r.status, 1) << chromosome;
    EXPECT_EQ(r.out, help_text()) << chromosome;
  }
}

// --help and --version are options: they answer before the arguments,
// however many follow; after the first argument they are arguments.
TEST(Usage, HelpAndVersionAnswerBeforeTheArguments) {
  struct usage_case {
    std::vector<std::string> args;
    int status;
    std::string out;  // empty: a normal run
  };
  // The version line is built by joining the string literals around the CPGBLOCKS_VERSION macro.
  const std::string version = "cpgblocks " CPGBLOCKS_VERSION "\n";
  // "--help" or "--version" in first place wins whatever follows, even eight more arguments. "x
  // --help" has too few arguments, so it gets status 1 and the usage. With nine arguments before
  // it, a trailing "--help" is an ordinary extra argument, and the run then fails on the missing
  // none.txt.
  const std::vector<usage_case> cases = {
      {{"--help"}, 0, help_text()},
      {{"-h"}, 0, help_text()},
      {{"--help", "a", "b"}, 0, help_text()},
      {{"x", "--help"}, 1, help_text()},
      {{"--version"}, 0, version},
      {{"--help", "none.txt", "no", "p", "o/", "0.5", "0.5", "1", "1"}, 0, help_text()},
      {{"--version", "cov/", "none.txt", "no", "p", "o/", "0.5", "0.5", "1", "1"}, 0, version},
      {{"cov/", "none.txt", "no", "p", "o/", "0.5", "0.5", "1", "1", "--help"}, 1, ""},
  };
  for (const usage_case& c : cases) {
    run_result r = run_in_process(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args.size();
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args.size();
    } else {
      // rfind at position 0 checks that the run's output begins with the chromosome echo.
      EXPECT_EQ(r.out.rfind("\n The chromosome being processed is 1\n", 0), 0u) << r.out;
      EXPECT_NE(r.out.find(" Root directory for coverage files is cov/\n"), std::string::npos);
      EXPECT_NE(r.out.find(" Sample file none.txt  is not open \n"), std::string::npos) << r.out;
    }
  }
  // As a process: the usage goes to standard output, nothing to standard error.
  run_result r = run_binary({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, help_text());
  EXPECT_EQ(warnings_in(r.err), "");
  r = run_binary({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, version);
}

TEST(Run, CompleteRunEchoesEveryStepAndWritesTheBlocks) {
  scratch_dir dir;
  write_run_files(dir.path, 12);
  // Relative paths, resolved against dir.path, which is passed as the child's working directory.
  // The echo below shows "0.70" printed as its parsed value 0.7, and the selection file name
  // formed as prefix plus chromosome plus ".csv".
  run_result r = run_binary({"cov/", "samples.txt", "yes", "sel/chrom", "out/", "0.5", "0.70", "3", "12"}, dir.path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(warnings_in(r.err), "");
  int mean_cor_lines = 0;
  EXPECT_EQ(without_mean_cor(mask_clock(r.out), mean_cor_lines),
            "\n"
            " The chromosome being processed is 12\n"
            " Threshold for average inter block correlation (min_mean_block_cor) is 0.5\n"
            " Threshold for correlation of new site vs sites already in block (min_new_block_cor) is 0.7\n"
            " Stop expanding block if # new sites have low correlation with sites already in block "
            "(min_n_new_block_cor) is 3\n"
            "\n"
            " Will a file to select sites be used (if not all sites will be used): yes\n"
            " Root directory for coverage files is cov/\n"
            " File with sample IDs is samples.txt\n"
            "\n"
            " Start at H:M:S\n"
            " \n"
            " The chromosome being processed is 12\n"
            " \n"
            " The number of samples in samples.txt is 3\n"
            " \n"
            " The name of the site selection file is sel/chrom12.csv\n"
            "    ...number of sites in this file is 5\n"
            " \n"
            " Final methylation data file read is cov/chr12/S3.csv\n"
            " \n"
            " Final block data output file opened out/chr12/S3.csv\n"
            " \n"
            " Block info output file is out/blockInfoChr12.csv\n"
            " \n"
            " Finish at H:M:S\n");
  // The number of growth-step lines is not fixed by the test; at least one must appear.
  EXPECT_GT(mean_cor_lines, 0);
  // Three blocks: the sites at 100 and 200 are blocks of one site with meanCor -1, and the block
  // from 300 to 400 spans three sites, two of them selected.
  EXPECT_EQ(read_file(dir / "out/blockInfoChr12.csv"),
            "blocknr,begin,end,all_size,sel_size,meanCor\n"
            "1,100,100,1,1,-1\n"
            "2,200,200,1,1,-1\n"
            "3,300,400,3,2,1\n");
  // One file per sample, one line per block, with the coverage in 16-digit scientific notation and
  // three exponent digits by default.
  EXPECT_EQ(read_file(dir / "out/chr12/S1.csv"),
            "coord,coverage\n1,5.000000000000000e-001\n2,7.500000000000000e-001\n3,2.500000000000000e-001\n");
  EXPECT_EQ(read_file(dir / "out/chr12/S2.csv"),
            "coord,coverage\n1,2.500000000000000e-001\n2,5.000000000000000e-001\n3,7.500000000000000e-001\n");
  EXPECT_EQ(read_file(dir / "out/chr12/S3.csv"),
            "coord,coverage\n1,7.500000000000000e-001\n2,2.500000000000000e-001\n3,5.000000000000000e-001\n");

  // Two exponent digits when the environment asks for them.
  r = run_binary({"cov/", "samples.txt", "yes", "sel/chrom", "out/", "0.5", "0.70", "3", "12"}, dir.path,
                 {"PRINTF_EXPONENT_DIGITS=2"});
  EXPECT_EQ(r.status, 0);
  // With PRINTF_EXPONENT_DIGITS=2 in the environment, the same values print with two exponent
  // digits, for example e-01 instead of e-001.
  EXPECT_EQ(read_file(dir / "out/chr12/S1.csv"),
            "coord,coverage\n1,5.000000000000000e-01\n2,7.500000000000000e-01\n3,2.500000000000000e-01\n");
}

TEST(Run, ArgumentsAreConvertedLeniently) {
  struct argument_case {
    const char* name;
    std::string selection, threshold, chromosome;
    // The file tree is written under this converted name, so each case only succeeds if the run
    // looks where the conversion says.
    std::string chr;         // the converted chromosome, in the echo and every file name
    bool selection_mode;
    std::string threshold_echo;
  };
  // A threshold that does not parse echoes as 0. A numeric chromosome is read as an integer: sign
  // and leading blanks are accepted, and values beyond 32 bits saturate to 2147483647. Anything
  // else, such as "X", "MT" or "7b", stays a name. A leading "chr" is dropped. Only the exact
  // string "yes" turns on site selection.
  const std::vector<argument_case> cases = {
      {"threshold abc", "yes", "abc", "12", "12", true, "0"},
      {"chromosome +07", "yes", "0.5", "+07", "7", true, "0.5"},
      {"chromosome with blanks before", "yes", "0.5", " \t12", "12", true, "0.5"},
      {"chromosome -3", "yes", "0.5", "-3", "-3", true, "0.5"},
      {"chromosome beyond 32 bits saturates", "yes", "0.5", "99999999999", "2147483647", true, "0.5"},
      {"chromosome X", "yes", "0.5", "X", "X", true, "0.5"},
      {"chromosome chrX", "no", "0.5", "chrX", "X", false, "0.5"},
      {"chromosome chr7", "yes", "0.5", "chr7", "7", true, "0.5"},
      {"chromosome 7b is a name", "yes", "0.5", "7b", "7b", true, "0.5"},
      {"chromosome MT", "yes", "0.5", "MT", "MT", true, "0.5"},
      {"Yes is not yes", "Yes", "0.5", "12", "12", false, "0.5"},
      {"yes with a blank", "yes ", "0.5", "12", "12", false, "0.5"},
  };
  for (const argument_case& c : cases) {
    scratch_dir dir;
    write_run_files(dir.path, c.chr);
    std::vector<std::string> args = run_args(dir.path, c.selection, c.chromosome);
    // Index 5 is min_mean_block_cor, the only threshold these cases vary.
    args[5] = c.threshold;
    run_result r = run_in_process(args);
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out;
    const std::string& chr = c.chr;
    const std::string chr_line = " The chromosome being processed is " + chr + "\n";
    // The chromosome line must appear both as the first echo and again after the start time.
    EXPECT_EQ(r.out.rfind("\n" + chr_line, 0), 0u) << c.name;
    EXPECT_NE(mask_clock(r.out).find(" Start at H:M:S\n \n" + chr_line + " \n"), std::string::npos) << c.name;
    EXPECT_NE(r.out.find(" Threshold for average inter block correlation (min_mean_block_cor) is " + c.threshold_echo +
                         "\n"),
              std::string::npos)
        << c.name;
    EXPECT_NE(r.out.find(" Will a file to select sites be used (if not all sites will be used): " + c.selection + "\n"),
              std::string::npos)
        << c.name;
    if (c.selection_mode) {
      EXPECT_NE(r.out.find(" The name of the site selection file is " + dir.path + "/sel/chrom" + chr + ".csv\n"),
                std::string::npos)
          << c.name;
    } else {
      // Without a selection file, the site count comes from the coverage files: the 5 sites
      // written by write_run_files.
      EXPECT_NE(r.out.find(" No selection of sites\n    ...number of sites according to coverage files is 5\n \n"),
                std::string::npos)
          << c.name;
    }
    EXPECT_NE(r.out.find(" Final methylation data file read is " + dir.path + "/cov/chr" + chr + "/S3.csv\n"),
              std::string::npos)
        << c.name;
    EXPECT_NE(r.out.find(" Block info output file is " + dir.path + "/out/blockInfoChr" + chr + ".csv\n"),
              std::string::npos)
        << c.name;
    EXPECT_TRUE(file_exists(dir.path + "/out/chr" + chr + "/S1.csv")) << c.name;
  }
}

TEST(Run, ArgumentsAfterTheNinthChangeNothing) {
  scratch_dir dir;
  write_run_files(dir.path, 12);
  std::vector<std::string> args = run_args(dir.path, "yes", "12");
  // Baseline run with exactly nine arguments. Arguments from the tenth on, even "--help", must
  // leave the masked output identical.
  run_result nine = run_in_process(args);
  args.push_back("--help");
  args.push_back("extra");
  run_result more = run_in_process(args);
  EXPECT_EQ(nine.status, 0);
  EXPECT_EQ(more.status, 0);
  EXPECT_EQ(mask_clock(more.out), mask_clock(nine.out));
}

// An empty sample file with a non-empty site list: a run over no samples that
// must still walk the sites and finish.
TEST(Run, NoSamplesWithSitesFinish) {
  scratch_dir dir;
  write_run_files(dir.path, 12);
  // The sample file exists but lists no one, so the run reads zero samples yet must still reach
  // the finish line with status 0.
  write_file(dir.path + "/samples.txt", "");
  run_result r = run_binary(run_args(dir.path, "yes", "12"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(warnings_in(r.err), "");
  EXPECT_NE(r.out.find(" The number of samples in " + dir.path + "/samples.txt is 0\n"), std::string::npos) << r.out;
  EXPECT_NE(mask_clock(r.out).find(" \n Finish at H:M:S\n"), std::string::npos) << r.out;
}

// Every failure ends the run at once: its message is the last output, status 1, no finish lines.
TEST(Run, FailuresEndTheRunWithTheirMessage) {
  // setup breaks one part of a fresh tree, and message builds the exact text that must end
  // standard output.
  struct failure {
    const char* name;
    std::string selection;
    std::function<void(const std::string&)> setup;
    std::function<std::string(const std::string&)> message;
  };
  auto remove = [](const std::string& path) { std::filesystem::remove_all(path); };
  // Replaces the path with a symlink to /dev/full. The file still opens, but writes fail with
  // ENOSPC, which exercises the "could not be written" paths rather than "is not open".
  auto to_full = [](const std::string& path) {
    std::filesystem::remove_all(path);
    ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
  };
  // The two write-failure cases are added only where /dev/full exists.
  const bool have_full = file_exists("/dev/full");
  std::vector<failure> cases = {
      {"sample file missing", "yes", [&](const std::string& d) { remove(d + "/samples.txt"); },
       [](const std::string& d) { return " Sample file " + d + "/samples.txt  is not open \n"; }},
      {"selection file missing", "yes", [&](const std::string& d) { remove(d + "/sel/chrom12.csv"); },
       [](const std::string& d) {
         return " File with site selection information  " + d + "/sel/chrom12.csv  is not open \n";
       }},
      {"first coverage file missing", "no", [&](const std::string& d) { remove(d + "/cov/chr12/S1.csv"); },
       [](const std::string& d) {
         // This case runs with selection "no", because only then is the first coverage file opened
         // to count the sites.
         return " First coverage file used to determine the number of CpGs " + d + "/cov/chr12/S1.csv  is not open \n";
       }},
      {"third CpG data file missing", "yes", [&](const std::string& d) { remove(d + "/cov/chr12/S3.csv"); },
       [](const std::string& d) { return " CpG data file number 2 named " + d + "/cov/chr12/S3.csv  is not open \n"; }},
      {"short CpG data file", "yes",
       [](const std::string& d) { write_file(d + "/cov/chr12/S2.csv", "coord,value\n100,0.1\n200,0.2\n300,0.3\n"); },
       [](const std::string& d) {
         // S2 keeps only 3 of the 5 site lines, and the run reports this when the pass reaches the
         // missing site.
         return " CpG data file number 1 named " + d +
                "/cov/chr12/S2.csv  has 3 site lines, fewer than the 5 sites of the site list \n";
       }},
      {"output directory missing", "yes", [&](const std::string& d) { remove(d + "/out/chr12"); },
       [](const std::string& d) {
         // Removing out/chr12 makes the first block data file, number 0, fail to open.
         return " Block data output file number 0 named " + d + "/out/chr12/S1.csv  is not open \n";
       }},
      {"block info file cannot be opened", "yes", [](const std::string& d) { make_dir(d + "/out/blockInfoChr12.csv"); },
       [](const std::string& d) { return " Block info output file " + d + "/out/blockInfoChr12.csv is not open\n"; }},
  };
  if (have_full) {
    cases.push_back({"block data file cannot be written", "yes",
                     [&](const std::string& d) { to_full(d + "/out/chr12/S2.csv"); },
                     [](const std::string& d) {
                       return " Block data output file number 1 named " + d +
                              "/out/chr12/S2.csv  could not be written \n";
                     }});
    cases.push_back({"block info file cannot be written", "yes",
                     [&](const std::string& d) { to_full(d + "/out/blockInfoChr12.csv"); },
                     [](const std::string& d) {
                       return " Block info output file " + d + "/out/blockInfoChr12.csv could not be written\n";
                     }});
  }
  for (const failure& c : cases) {
    scratch_dir dir;
    write_run_files(dir.path, 12);
    c.setup(dir.path);
    run_result r = run_in_process(run_args(dir.path, c.selection, "12"));
    EXPECT_EQ(r.status, 1) << c.name;
    const std::string message = c.message(dir.path);
    // Guards the substr below, which needs the output to be at least as long as the message.
    ASSERT_GE(r.out.size(), message.size()) << c.name;
    EXPECT_EQ(r.out.substr(r.out.size() - message.size()), message) << c.name << "\n" << r.out;
    EXPECT_EQ(r.out.find(" Finish at "), std::string::npos) << c.name;
    // and the same words on standard error, without the blanks around them
    const std::size_t b = message.find_first_not_of(' '), e = message.find_last_not_of(" \n");
    EXPECT_NE(r.err.find("cpgblocks: " + message.substr(b, e - b + 1) + "\n"), std::string::npos) << c.name << "\n"
                                                                                                 << r.err;
  }
}

}  // namespace
}  // namespace cpg::test
