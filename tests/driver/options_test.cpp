// The block options on the command line: usage errors, bad covariate
// tables (each a failure before any output exists) and what a good run
// tells of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace cpg::test {
namespace {

namespace fs = std::filesystem;

// Builds a full command line with the given options first, then the nine positional arguments in
// order: the covariate directory, the sample ID file, "yes", the selection path, the output
// directory, 0.5, 0.3, 2 and 12. Options must come first, since the last test shows that options
// after the ninth positional are ignored.
std::vector<std::string> with_options(const std::vector<std::string>& options, const std::string& root) {
  std::vector<std::string> args = options;
  for (const std::string& a : {root + "/cov/", root + "/samples.txt", std::string("yes"), root + "/sel/chrom",
                               root + "/out/", std::string("0.5"), std::string("0.3"), std::string("2"),
                               std::string("12")})
    args.push_back(a);
  return args;
}

// True only when out/chr12 is empty and blockInfoChr12.csv was never created. fs::is_empty throws
// if out/chr12 does not exist, so this relies on write_run_files (or make_dir after a clean-up)
// having made it.
bool outputs_untouched(const std::string& root) {
  return fs::is_empty(root + "/out/chr12") && !file_exists(root + "/out/blockInfoChr12.csv");
}

// A bad option is a usage error: status 1, why on standard error, the usage
// on standard output, and no output file begun.
struct bad_option {
  // The test's name, used both by PrintTo and by the name generator, so it must be unique and
  // usable as a gtest name.
  const char* name;
  // Options only; with_options appends the positionals after them.
  std::vector<std::string> options;
  // Expected standard-error text after the "cpgblocks: " prefix, without the newline.
  const char* message;
};

// gtest shows a case by its name, not its bytes.
void PrintTo(const bad_option& c, std::ostream* os) { *os << c.name; }

// Both the "--opt value" and "--opt=value" spellings are covered. 2147483648 is one past the
// largest accepted gap. "--max-gap=" yields an empty value, which shows in the message as
// "--max-gap :".
const bad_option bad_options[] = {
    {"max_gap_negative", {"--max-gap", "-3"}, "--max-gap -3: not a whole number of bases from 0 to 2147483647"},
    {"max_gap_trailing_text", {"--max-gap", "1e3x"}, "--max-gap 1e3x: not a whole number of bases from 0 to 2147483647"},
    {"max_gap_past_the_largest", {"--max-gap=2147483648"},
     "--max-gap 2147483648: not a whole number of bases from 0 to 2147483647"},
    {"max_gap_empty", {"--max-gap="}, "--max-gap : not a whole number of bases from 0 to 2147483647"},
    {"cor_kendall", {"--cor", "kendall"}, "--cor kendall: the correlation is pearson or spearman"},
    {"cor_capitalised", {"--cor=Spearman"}, "--cor Spearman: the correlation is pearson or spearman"},
    {"unknown_option", {"--maxgap", "10"}, "unknown option --maxgap"},
    {"cor_twice", {"--cor=pearson", "--cor", "spearman"}, "--cor is given twice"},
    {"covariate_columns_without_covariates", {"--covariate-columns", "age"}, "--covariate-columns needs --covariates"},
    {"covariate_columns_empty_name", {"--covariates", "c.tsv", "--covariate-columns", "age,,sex"},
     "--covariate-columns age,,sex: an empty column name"},
    {"gzip_output_with_a_value", {"--gzip-output=yes"}, "--gzip-output takes no value"},
    {"gzip_output_twice", {"--gzip-output", "--gzip-output"}, "--gzip-output is given twice"},
    {"block_means_empty", {"--block-means="}, "--block-means needs a file name"},
    {"gzip_output_with_block_means", {"--gzip-output", "--block-means", "m.tsv.gz"},
     "--gzip-output and --block-means: with --block-means no block data file is written"},
};

class BadOption : public ::testing::TestWithParam<bad_option> {};

// The usage text is taken from a live --help run rather than copied. Any change to the help
// therefore changes only what every bad option must echo, not this test.
TEST_P(BadOption, IsAUsageError) {
  const bad_option& c = GetParam();
  scratch_dir dir;
  write_run_files(dir.path, 12);
  const std::string usage = run_in_process({"--help"}).out;
  run_result r = run_in_process(with_options(c.options, dir.path));
  EXPECT_EQ(r.status, 1) << c.message;
  // Standard error must be exactly this one line, with nothing else printed before or after it.
  EXPECT_EQ(r.err, std::string("cpgblocks: ") + c.message + "\n");
  EXPECT_EQ(r.out, usage) << c.message;
  EXPECT_TRUE(outputs_untouched(dir.path)) << c.message;
}

// case_name{} is passed as the fourth argument, the parameter-name generator.
INSTANTIATE_TEST_SUITE_P(BlockOptions, BadOption, ::testing::ValuesIn(bad_options), case_name{});

// No positionals follow, yet the error is about the missing value, so the value check happens
// before the positional arguments are looked at.
TEST(BlockOptions, AValueMissingAtTheEndIsAUsageError) {
  run_result r = run_in_process({"--max-gap"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cpgblocks: --max-gap needs a value\n");
}

TEST(BlockOptions, TheHelpListsEveryOption) {
  const std::string usage = run_in_process({"--help"}).out;
  // Each entry is matched as a substring, so the placeholder after an option (BP, FILE) must
  // appear exactly as written.
  for (const char* option :
       {"--max-gap BP", "--cor pearson|spearman", "--covariates FILE", "--covariate-columns", "--gzip-output",
        "--block-means FILE"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
}

TEST(BlockOptions, BadCovariatesFailBeforeAnyOutput) {
  // The "as many design columns" case counts the intercept, age and one column for sex level M: 3
  // columns for 3 samples, which is refused. In "collinear columns", months is age times 12 (30 →
  // 360), and group level b lines up with sex M on every row.
  struct bad_case {
    const char* name;
    std::string table;
    std::vector<std::string> columns;  // --covariate-columns, when given
    std::string message;               // after the table's path
    std::string samples = "S1\nS2\nS3\n";  // the sample ID file
  };
  const std::vector<bad_case> cases = {
      {"missing sample", "id\tage\nS1\t30\nS3\t50\n", {}, ": sample S2 is not in the table"},
      {"sample twice", "id\tage\nS1\t30\nS2\t40\nS3\t50\nS2\t41\n", {}, ": sample S2 is listed twice (lines 3 and 5)"},
      {"NA value", "id\tage\tsex\nS1\t30\tF\nS2\tNA\tM\nS3\t50\tF\n", {}, ": sample S2 has no value in column age (NA)"},
      {"empty value", "id,age,sex\nS1,30,F\nS2,40,M\nS3,50,\n", {}, ": sample S3 has no value in column sex (empty)"},
      {"unknown column", "id\tage\nS1\t30\nS2\t40\nS3\t50\n", {"age", "bmi"}, ": no column bmi"},
      {"constant column", "id\tage\tsex\nS1\t30\tF\nS2\t40\tF\nS3\t50\tF\n", {"sex"},
       ": column sex has one value over the samples"},
      {"collinear columns", "id\tage\tmonths\textra\nS1\t30\t360\t1\nS2\t40\t480\t2\nS3\t50\t600\t1\nS4\t60\t720\t2\n",
       {"age", "months"}, ": column months is collinear with the intercept and the columns before it",
       "S1\nS2\nS3\nS4\n"},
      {"collinear levels", "id\tsex\tgroup\nS1\tF\ta\nS2\tM\tb\nS3\tF\ta\nS4\tM\tb\n", {},
       ": column group (level b) is collinear with the intercept and the columns before it", "S1\nS2\nS3\nS4\n"},
      {"as many design columns as samples", "id\tage\tsex\nS1\t30\tF\nS2\t40\tM\nS3\t55\tF\n", {},
       ": 3 design columns (the intercept included) for 3 samples: the fit needs fewer columns than samples"},
      {"only the ID", "id\nS1\nS2\nS3\n", {}, ": no covariate column besides the sample ID"},
      // Every spelling of a missing value that prepare knows.
      {"NaN value", "id\tage\tsex\nS1\t30\tF\nS2\tNaN\tM\nS3\t50\tF\n", {"age"},
       ": sample S2 has no value in column age (NaN)"},
      {"dot value", "id,age,sex\nS1,30,F\nS2,40,M\nS3,50,.\n", {}, ": sample S3 has no value in column sex (.)"},
      {"NULL value", "id,age\nS1,30\nS2,NULL\nS3,50\n", {}, ": sample S2 has no value in column age (NULL)"},
      // One text among numbers would make age a factor of a level per value.
      {"one text in a number column", "id,age\nS1,30\nS2,>89\nS3,50\n", {},
       ": column age holds numbers, but sample S2 holds >89: write a number, or leave the cell empty (or NA) where "
       "the value is missing"},
      {"column name twice", "id,age,age\nS1,30,1\nS2,40,2\nS3,50,3\n", {"age"},
       ": column age is named twice in the header (columns 2 and 3)"},
  };
  // Every case gets a fresh scratch directory, so one case's files cannot leak into the next.
  for (const bad_case& c : cases) {
    scratch_dir dir;
    write_run_files(dir.path, 12);
    const std::string path = dir / "covariates.tsv";
    write_file(path, c.table);
    write_file(dir / "samples.txt", c.samples);
    std::vector<std::string> options{"--covariates", path};
    if (!c.columns.empty()) {
      std::string list;
      // Joins the names with commas, with no comma before the first: {"age", "bmi"} gives
      // "--covariate-columns=age,bmi".
      for (const std::string& col : c.columns) list += (list.empty() ? "" : ",") + col;
      options.push_back("--covariate-columns=" + list);
    }
    run_result r = run_in_process(with_options(options, dir.path));
    const std::string message = path + c.message;
    EXPECT_EQ(r.status, 1) << c.name;
    // Guards the substr below. Without it, a short output would make size() - message.size() - 2
    // wrap around.
    ASSERT_GE(r.out.size(), message.size() + 2) << c.name;
    // Standard output must end with a space, then the full message and a newline; the 2 in the
    // offset counts those two characters.
    EXPECT_EQ(r.out.substr(r.out.size() - message.size() - 2), " " + message + "\n") << c.name << "\n" << r.out;
    EXPECT_NE(r.err.find("cpgblocks: " + message + "\n"), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_TRUE(outputs_untouched(dir.path)) << c.name;
  }
  // A table that cannot be read fails the same way.
  scratch_dir dir;
  write_run_files(dir.path, 12);
  // none.tsv is never written, so opening it fails.
  run_result r = run_in_process(with_options({"--covariates", dir / "none.tsv"}, dir.path));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cpgblocks: " + (dir / "none.tsv") + ": cannot be opened\n"), std::string::npos) << r.err;
  EXPECT_TRUE(outputs_untouched(dir.path));
}

// A text covariate with more levels than half the samples fits, with a
// warning on standard error; standard output keeps its form.
TEST(BlockOptions, ACovariateWithALevelPerFewSamplesIsWarnedOf) {
  scratch_dir dir;
  write_run_files(dir.path, 12);
  std::string samples = "S1\nS2\nS3\n";
  // Copies S1, S2 and S3 to S4, S5 and S6, and S7 from S4 (itself a copy of S1). This gives 7
  // samples without writing new coverage data.
  for (int k = 4; k <= 7; ++k) {
    fs::copy_file(dir / ("cov/chr12/S" + std::to_string(k - 3) + ".csv"),
                  dir / ("cov/chr12/S" + std::to_string(k) + ".csv"));
    samples += "S" + std::to_string(k) + "\n";
  }
  write_file(dir / "samples.txt", samples);
  // plate takes 4 levels, q1 to q4, over 7 samples, which is more than half of 7, so the warning
  // fires while the run still succeeds.
  write_file(dir / "cov.tsv", "id\tplate\nS1\tq1\nS2\tq2\nS3\tq3\nS4\tq4\nS5\tq1\nS6\tq2\nS7\tq3\n");
  const run_result r = run_in_process(with_options({"--covariates", dir / "cov.tsv"}, dir.path));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.err.find("cpgblocks: warning: " + (dir / "cov.tsv") +
                       ": column plate has 4 levels over 7 samples; is it an ID, or a number column with text in "
                       "it? Each level but the first is a design column of its own\n"),
            std::string::npos)
      << r.err;
  // The warning must stay on standard error only.
  EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
}

TEST(BlockOptions, AGoodRunTellsItsOptionsOnceAndKeepsStandardOutputsForm) {
  scratch_dir dir;
  write_run_files(dir.path, 12);
  // Comma-separated, with rows out of sample order and an extra S9 not in samples.txt. The run
  // must still succeed, so neither is an error.
  write_file(dir / "cov.csv", "sample,age,batch\nS3,50,b1\nS1,30,b2\nS2,41,b1\nS9,1,b3\n");
  const run_result plain = run_in_process(with_options({}, dir.path));
  ASSERT_EQ(plain.status, 0);
  // A run without options writes no "options:" line.
  EXPECT_EQ(plain.err.find("options:"), std::string::npos);
  // --cor pearson is the default: the same bytes, nothing told.
  fs::remove_all(dir / "out/chr12"), make_dir(dir / "out/chr12");
  const run_result pearson = run_in_process(with_options({"--cor", "pearson"}, dir.path));
  // Both outputs are compared after masking with the test_support helpers, so the two runs must
  // match apart from whatever those helpers mask.
  EXPECT_EQ(mask_clock(pearson.out), mask_clock(plain.out));
  EXPECT_EQ(mask_time(pearson.err), mask_time(plain.err));

  fs::remove_all(dir / "out/chr12"), make_dir(dir / "out/chr12");
  const run_result r = run_in_process(with_options(
      {"--max-gap=1000", "--cor", "spearman", "--covariates", dir / "cov.csv", "--covariate-columns", "age"}, dir.path));
  ASSERT_EQ(r.status, 0) << r.out;
  // rfind with position 0 tests whether standard error begins with this line.
  EXPECT_EQ(r.err.rfind("cpgblocks: options: max gap 1000 bp; spearman correlation; adjusted for age, 1 column\n", 0), 0u)
      << r.err;
  // "cpgblocks: " is 11 characters, so the first "options:" sits at offset 11. Searching from 12
  // finds only a second one, which must not exist.
  EXPECT_EQ(r.err.find("options:", 12), std::string::npos);
  // The same lines as a run without options, but for the mean_cor lines.
  auto without_mean_cor = [](const std::string& out) {
    std::string kept;
    for (std::size_t at = 0, nl; at < out.size(); at = nl + 1) {
      nl = out.find('\n', at);
      if (out.compare(at, 9, "mean_cor:") != 0) kept += out.substr(at, nl + 1 - at);
    }
    return kept;
  };
  // Spearman correlation and the age adjustment may change only the mean_cor lines.
  EXPECT_EQ(without_mean_cor(mask_clock(r.out)), without_mean_cor(mask_clock(plain.out)));
  // Options after the ninth argument are ignored like any other.
  fs::remove_all(dir / "out/chr12"), make_dir(dir / "out/chr12");
  std::vector<std::string> late = with_options({}, dir.path);
  // "--cor=kendall" is a usage error when given first (see cor_kendall); as a tenth argument it
  // leaves the output as in the plain run.
  late.push_back("--cor=kendall");
  EXPECT_EQ(mask_clock(run_in_process(late).out), mask_clock(plain.out));
}

}  // namespace
}  // namespace cpg::test
