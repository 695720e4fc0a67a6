// The command line, the sample sheet and chromosome names.
#include "prepare/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prepare/chrom_names.h"
#include "prepare/sample_sheet.h"
#include "prepare_support.h"
#include "test_support.h"

namespace cpg::prepare {
namespace {

// Puts a program name in argv[0] ahead of the arguments, as a real command line has it. The c_str
// pointers stay valid because args, taken by value, lives until parse_options returns.
options_status parse(std::vector<std::string> args, prepare_options& o, std::string& error) {
  std::vector<const char*> argv{"cpgblocks-prepare"};
  for (const auto& a : args) argv.push_back(a.c_str());
  return parse_options(static_cast<int>(argv.size()), argv.data(), o, error);
}

// A case with a null text passes no --min-samples, so it checks the default. A text with a
// fractional part is taken as a share of the samples and rounded up; a whole number is taken as a
// count and is not capped at the number of samples.
TEST(Options, MinSamplesIsACountOrAnExactFraction) {
  struct needed_case {
    const char* text;
    std::uint64_t samples, needed;
  };
  const needed_case cases[] = {
      {nullptr, 5, 4},   // default 0.8: ceil(4.0)
      {nullptr, 200, 160},
      {nullptr, 7, 6},   // ceil(5.6)
      {"0.07", 100, 7},  // 0.07 x 100 is 7.000000000000001 in doubles: ceil would give 8
      {"0.56", 25, 14},  // 14.000000000000002 in doubles
      {"0.3", 10, 3},
      {"0.35", 3, 2},    // ceil(1.05)
      {"1.0", 9, 9},
      {".5", 3, 2},
      {"0.0", 4, 0},
      {"3", 10, 3},      // a count whatever the number of samples
      {"12", 10, 12},
  };
  // Options are fresh for every case, so nothing set by one case carries into the next.
  for (const auto& c : cases) {
    prepare_options o;
    std::string error;
    std::vector<std::string> args{"sheet", "out"};
    if (c.text) args = {"--min-samples", c.text, "sheet", "out"};
    // ASSERT rather than EXPECT, so samples_needed is never asked of options that failed to parse.
    // The text streamed after it names the failing case.
    ASSERT_EQ(parse(args, o, error), options_status::run) << (c.text ? c.text : "default") << error;
    EXPECT_EQ(samples_needed(o, c.samples), c.needed) << (c.text ? c.text : "default") << " of " << c.samples;
  }
}

// Each command line must give the error status and a non-empty message. The cases cover a missing
// or extra positional, a fraction above 1, negative numbers, trailing characters, a reversed
// range, an empty list item, an option without its value, and options given twice or outside their
// study kind.
TEST(Options, ValuesAreCheckedAndUsageErrorsSayWhy) {
  const std::vector<std::string> bad[] = {
      {"sheet"},
      {"sheet", "out", "extra"},
      {"--min-samples", "1.5", "sheet", "out"},
      {"--min-samples", "-1", "sheet", "out"},
      {"--min-samples", "0.8x", "sheet", "out"},
      {"--min-coverage", "2.5", "sheet", "out"},
      {"--min-coverage", "-1", "sheet", "out"},
      {"--format", "bam", "sheet", "out"},
      {"--chromosomes", "5-3", "sheet", "out"},
      {"--chromosomes", "1,,2", "sheet", "out"},
      {"--min-coverage"},
      {"--threads", "2", "sheet", "out"},
      // A matrix study has no sheet, counts or strands; its options need --matrix.
      {"--matrix", "m.csv", "sheet", "out"},
      {"--matrix", "m.csv"},
      {"--matrix", "m.csv", "--min-coverage", "5", "out"},
      {"--matrix", "m.csv", "--format", "dss", "out"},
      {"--matrix", "m.csv", "--merge-strands", "out"},
      {"--manifest", "epic.csv", "sheet", "out"},
      {"--m-values", "sheet", "out"},
      {"--matrix=", "out"},
      // Twice, whatever the spelling: the second would silently win.
      {"--min-samples", "2", "--min-samples=3", "sheet", "out"},
      {"--force", "sheet", "out", "--force"},
      {"--matrix", "a.csv", "--matrix", "b.csv", "out"},
  };
  for (const auto& args : bad) {
    prepare_options o;
    std::string error;
    EXPECT_EQ(parse(args, o, error), options_status::error) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
  }
  // One options object and one error string are reused from here on. Each parse is checked only
  // for its own outcome.
  prepare_options o;
  std::string error;
  // The plain and "=" spellings of one option count as the same option, even with another switch
  // between them.
  EXPECT_EQ(parse({"--chromosomes", "1", "--gzip", "--chromosomes=2", "sheet", "out"}, o, error),
            options_status::error);
  EXPECT_EQ(error, "--chromosomes is given twice");
  EXPECT_EQ(parse({"--min-coverage", "x5", "sheet", "out"}, o, error), options_status::error);
  EXPECT_EQ(error, "--min-coverage must be a whole number of 0 or more, not \"x5\"");
  // Options may come before, between or after the two positionals. The trailing slash of "out/" is
  // dropped. "chr1-3,X,chrY" expands the range and loses "chr", giving 1, 2, 3, X, Y.
  ASSERT_EQ(parse({"--format=cpg-report", "sheet", "--min-coverage", "0", "out/", "--merge-strands", "--gzip",
                   "--chromosomes", "chr1-3,X,chrY", "--force"},
                  o, error),
            options_status::run)
      << error;
  EXPECT_EQ(o.sample_sheet, "sheet");
  EXPECT_EQ(o.out_dir, "out");
  EXPECT_TRUE(o.format_given);
  EXPECT_EQ(o.format, input_format::cpg_report);
  EXPECT_EQ(o.min_coverage, 0u);
  EXPECT_TRUE(o.merge_strands && o.gzip && o.force && o.chromosomes_given);
  EXPECT_EQ(o.chromosomes, (std::vector<std::string>{"1", "2", "3", "X", "Y"}));
  // In a matrix study, OUT_DIR is the only positional, and both "--opt value" and "--opt=value"
  // are taken.
  ASSERT_EQ(parse({"--matrix", "m.csv.gz", "--manifest=epic.csv", "--samples", "ids.txt", "--m-values", "out"}, o, error),
            options_status::run)
      << error;
  EXPECT_EQ(o.matrix, "m.csv.gz");
  EXPECT_EQ(o.manifest, "epic.csv");
  EXPECT_EQ(o.samples, "ids.txt");
  EXPECT_TRUE(o.m_values);
  EXPECT_EQ(o.out_dir, "out");
  EXPECT_EQ(parse({"--help"}, o, error), options_status::help);
  // -h is recognised even when it sits between positionals.
  EXPECT_EQ(parse({"sheet", "-h", "out"}, o, error), options_status::help);
}

// Each case pairs a command line with the exact message that parse must leave in error.
TEST(Options, AProblemOfTheCommandLineIsWordedAsPrepareWordsIt) {
  // The shared reader finds these; the words stay prepare's. A switch with
  // a value is an unknown option, whether given before or not.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--gzip=1", "sheet", "out"}, "unknown option --gzip=1"},
      {{"--gzip", "--gzip=1", "sheet", "out"}, "unknown option --gzip=1"},
      {{"--m-values=", "--matrix", "m.csv", "out"}, "unknown option --m-values="},
      {{"--threads=2", "sheet", "out"}, "unknown option --threads=2"},
      {{"-x", "sheet", "out"}, "unknown option -x"},
      {{"--help=1"}, "unknown option --help=1"},
      {{"--force", "sheet", "out", "--force"}, "--force is given twice"},
      {{"--format=dss", "--format", "dss", "sheet", "out"}, "--format is given twice"},
      {{"sheet", "out", "--min-samples"}, "option --min-samples needs a value"},
      {{"--samples=", "--matrix", "m.csv", "out"}, "option --samples needs a file name"},
      {{"--chromosomes", "1,,2", "sheet", "out"}, "\"\" in --chromosomes is no chromosome name or range"},
  };
  for (const auto& [args, message] : cases) {
    prepare_options o;
    std::string error;
    EXPECT_EQ(parse(args, o, error), options_status::error) << args[0];
    EXPECT_EQ(error, message) << args[0];
  }
  // "-" alone is an argument, and after "--" every argument is one.
  prepare_options o;
  std::string error;
  // "--" ends the options, so "--gzip" after it becomes the sample sheet and gzip stays false.
  ASSERT_EQ(parse({"--force", "--", "--gzip", "-"}, o, error), options_status::run) << error;
  EXPECT_EQ(o.sample_sheet, "--gzip");
  EXPECT_EQ(o.out_dir, "-");
  EXPECT_FALSE(o.gzip);
  // The status is version even though an unknown option follows.
  EXPECT_EQ(parse({"--version", "--bad"}, o, error), options_status::version);
}

TEST(ChromNames, NamesLoseChrAndFollowGenomeOrder) {
  // Only a leading "chr" is removed, and only when something is left after it: "chr" alone stays
  // "chr".
  EXPECT_EQ(chrom_short_name("chr7"), "7");
  EXPECT_EQ(chrom_short_name("chrX"), "X");
  EXPECT_EQ(chrom_short_name("MT"), "MT");
  EXPECT_EQ(chrom_short_name("chr"), "chr");
  // Numbers by value (10 after 2), then the others as they first appeared.
  std::vector<std::string> names{"Y", "10", "X", "2", "Un_KI270302v1", "1", "M"};
  // Y comes before X in the expected order because Y appears first in the input. Names with
  // letters are not sorted alphabetically.
  sort_genome_order(names);
  EXPECT_EQ(names, (std::vector<std::string>{"1", "2", "10", "Y", "X", "Un_KI270302v1", "M"}));
}

// An empty problem string means the name is accepted. Numeric names are judged by the number
// cpgblocks would read from them, so "07" and "+7" clash with "7", and a number too large becomes
// 2147483647.
TEST(ChromNames, ANameTheBlocksStepWouldReadOtherwiseIsRefused) {
  // Names as prepare writes them (without "chr"), and why cpgblocks could
  // not be given them.
  const std::pair<const char*, const char*> cases[] = {
      {"7", ""},
      {"X", ""},
      {"Un_KI270302v1", ""},
      {"HLA-A*01:01:01:01", ""},
      {"-1", ""},
      {"chr", "would name no chromosome for cpgblocks"},
      {"chr7", "would be \"7\" to cpgblocks"},
      {"07", "would be \"7\" to cpgblocks"},
      {"+7", "would be \"7\" to cpgblocks"},
      {"99999999999", "would be \"2147483647\" to cpgblocks"},
      {" 7", "has a blank in its name"},
      {"my contig", "has a blank in its name"},
      {"a/b", "cannot be part of a file name"},
      {"", "cannot be part of a file name"},
      {"..", "cannot be part of a file name"},
  };
  // The name is printed in quotes so that failures on "" or " 7" stay readable.
  for (const auto& [name, problem] : cases) EXPECT_EQ(chrom_name_problem(name), problem) << "\"" << name << "\"";
}

TEST(SampleSheet, ReadsIdsAndPathsAndNamesTheBadLine) {
  test::scratch_dir dir;
  const std::string sheet = dir / "samples.tsv";
  // A spreadsheet's export: a byte-order mark first.
  test::write_file(sheet, "\xEF\xBB\xBF" "# study\n\nS1\tcalls/S1.cov.gz\r\nS2\t/data/S2.cov\n  \nS 3\tS3.cov\n");
  std::vector<sample_entry> samples;
  ASSERT_NO_THROW(samples = read_sample_sheet(sheet));
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[0].id, "S1");
  EXPECT_EQ(samples[0].path, dir / "calls/S1.cov.gz");  // relative to the sheet's folder
  EXPECT_EQ(samples[1].path, "/data/S2.cov");
  EXPECT_EQ(samples[2].id, "S 3");
  EXPECT_EQ(samples[2].line, 6);

  // Each message starts at the closing quote of the sheet's path, so a substring match works
  // without spelling out the scratch path. The BOM case shows that the mark is not part of the
  // first ID, so the second S1 is a duplicate.
  const std::pair<std::string, std::string> bad[] = {
      {"S1\ta\nS1 b\n", "\", line 2: expected ID<TAB>PATH"},
      {"S1\ta\n\tb\n", "\", line 2: the sample ID is empty"},
      {"S1\ta\nS2\tb\nS1\tc\n", "\", line 3: the sample ID \"S1\" is already used on line 1"},
      {"a/b\tc\n", "\", line 1: the sample ID \"a/b\" cannot be a file name"},
      {"..\tc\n", "\", line 1: the sample ID \"..\" cannot be a file name"},
      {"S1\t\n", "\", line 1: the path of sample \"S1\" is empty"},
      {"\xEF\xBB\xBFS1\ta\nS1\tb\n", "\", line 2: the sample ID \"S1\" is already used on line 1"},
      {"# nothing\n", "lists no sample"},
  };
  for (const auto& [text, message] : bad) {
    test::write_file(sheet, text);
    // failure_message runs the call and returns the text of what it throws, which the find below
    // searches.
    const std::string error = test::failure_message([&] { read_sample_sheet(sheet); });
    EXPECT_NE(error.find(message), std::string::npos) << text << error;
  }
  // A missing sheet is reported with its path followed by the system's text for the open error.
  EXPECT_EQ(test::failure_message([&] { read_sample_sheet(dir / "missing.tsv"); }),
            "cannot open the sample sheet \"" + dir / "missing.tsv\": No such file or directory");
}

}  // namespace
}  // namespace cpg::prepare
