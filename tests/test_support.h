// Helpers shared by the tests: a scratch directory per test, files written
// and read whole, what a folder holds, runs of the program in process or as
// a child, and names for the cases of parametrized tests.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "correlation/fast_cor.h"
#include "tables/tuning.h"

namespace cpg::test {

// A fresh empty directory under the system's temporary directory, removed
// with everything in it when the object goes.
struct scratch_dir {
  std::string path;  // ends without a separator
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

void write_file(const std::string& path, const std::string& text);
std::string read_file(const std::string& path);
// A file's text through gzip itself (-dcf: a plain file as it is), not
// through the reader under test.
std::string read_gunzipped(const std::string& path);
bool file_exists(const std::string& path);
// The lines of a text, without their line feeds.
std::vector<std::string> split_lines(const std::string& text);
void make_dir(const std::string& path);

// What a folder holds, to compare before and after a run. Each throws for a
// missing folder, so that a run that removed one fails the test.
// Relative path -> bytes of every regular file under root.
std::map<std::string, std::string> files_under(const std::string& root);
// Relative path -> everything under root: a file's bytes, a symlink's target,
// or what else it is, so that a folder or temporary file made or left, or a
// link replaced, shows too.
std::map<std::string, std::string> tree_of(const std::string& root);
// The names in folder (files and folders), sorted.
std::vector<std::string> names_in(const std::string& folder);

// A small complete data set under root: three samples S1..S3 over five sites
// of the given chromosome (site 350 unselected), a selection file, and empty
// output folders. With 0.5 0.3 2 it gives the blocks 100, 200 and 300..400.
void write_run_files(const std::string& root, const std::string& chromosome);
inline void write_run_files(const std::string& root, int chromosome) {
  write_run_files(root, std::to_string(chromosome));
}

struct run_result {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// The correlation kernels this CPU runs, the portable one first.
std::vector<cor_kernel> supported_kernels();

// The program in process, its standard output captured. args exclude the program name.
run_result run_in_process(const std::vector<std::string>& args, int exponent_digits = 3,
                          const run_tuning& tuning = run_tuning{});
// A program as a child process in directory cwd, with extra environment settings ("NAME=value").
run_result run_program(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd,
                       const std::vector<std::string>& env);
// The built binary the same way.
run_result run_binary(const std::vector<std::string>& args, const std::string& cwd = ".",
                      const std::vector<std::string>& env = {});

// The warning lines of standard error (the summary line and a copied
// failure aside).
std::string warnings_in(const std::string& err);
// Standard error with the run time of the summary line replaced by T.
std::string mask_time(const std::string& err);

// Standard output with the clock values of the Start and Finish lines replaced by H:M:S.
std::string mask_clock(const std::string& out);

// A case's name as gtest takes it in a test name: each run of characters
// other than letters and digits becomes one underscore, none at either end.
std::string test_name_of(std::string_view name);

// Names the instances of a parametrized test after their case's name field,
// so that ctest lists them by name and one can be run alone
// (ctest -R, --gtest_filter). The names must differ.
struct case_name {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return test_name_of(info.param.name);
  }
};

}  // namespace cpg::test
