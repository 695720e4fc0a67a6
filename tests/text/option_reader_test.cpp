/*
 * Checks read_options against three command-line shapes built from one option table. Each
 * parametrized case runs a taker that logs every name=value it is handed and refuses the value
 * "refused", then compares the status and the log. It then compares either the positional
 * arguments or the reported fault: positionals only on a run, the fault only on an error the taker
 * did not cause.
 */
#include "text/option_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cpg {
namespace {

// --max-gap takes a value and --gzip does not; a switch reaches the taker with an empty value,
// logged as "--gzip=;".
constexpr option_def defs[] = {{"--max-gap", true}, {"--gzip", false}};

// The four programs' shapes of a command line.
option_syntax block_caller() {
  // Options are read only until the first positional; with short_help off, "-h" is a plain
  // argument here.
  return {.options = defs, .positionals = positional_args::first_ends_options, .option_prefix = "--",
          .value_after_equals = true, .short_help = false};
}
// Options may follow or sit between positionals, and "-h" asks for help.
option_syntax mixed() { return {.options = defs, .positionals = positional_args::anywhere, .value_after_equals = true}; }
// No positionals: any non-option word is an unknown option, and since value_after_equals is left
// out, "--max-gap=3" is unknown too.
option_syntax options_only() { return {.options = defs, .positionals = positional_args::none}; }

struct reader_case {
  const char* name;
  option_syntax syntax;
  std::vector<const char*> args;  // after the program's name
  options_status status;
  std::string taken = "";       // "name=value;" per option taken
  std::string positional = "";  // joined by ','
  // argv index of the first positional, counting the program name as 0: for "prog --max-gap=5 a"
  // it is 2.
  int first_positional = 0;
  // Checked only on an error the taker did not cause, so cases with another status keep the
  // defaults.
  option_fault fault = option_fault::unknown;
  const char* problem_arg = "";
};

std::string joined(const std::vector<std::string_view>& v) {
  std::string s;
  for (std::string_view a : v) {
    if (!s.empty()) s += ',';
    s += a;
  }
  return s;
}

class OptionReader : public testing::TestWithParam<reader_case> {};

TEST_P(OptionReader, ReadsTheCommandLineAsItsProgramDoes) {
  const reader_case& c = GetParam();
  std::vector<const char*> argv{"prog"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  std::string taken;
  option_reading r = read_options(static_cast<int>(argv.size()), argv.data(), c.syntax,
                                  [&](std::string_view n, std::string_view v) {
                                    taken += std::string(n) + "=" + std::string(v) + ";";
                                    // Refusing makes the reading an error with taker_failed set;
                                    // the_taker_refuses_a_value passes only if fault and argument
                                    // are then left unchecked.
                                    return v != "refused";
                                  });
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(taken, c.taken);
  if (c.status == options_status::run) {
    EXPECT_EQ(joined(r.positional), c.positional);
    EXPECT_EQ(r.first_positional, c.first_positional);
  }
  if (c.status == options_status::error && !r.taker_failed) {
    EXPECT_EQ(r.problem.fault, c.fault);
    EXPECT_EQ(r.problem.arg, c.problem_arg);
  }
}

// Each case is named after its name field, so it can be run alone by filter. The order-sensitive
// cases fix which fault wins: a second --gzip is reported as twice before its stray value, help
// stops the reading before a later unknown option, and an unknown option before --help is still an
// error.
INSTANTIATE_TEST_SUITE_P(
    Shapes, OptionReader,
    testing::Values(
        reader_case{.name = "first_argument_ends_the_options", .syntax = block_caller(),
                    .args = {"--max-gap=5", "a", "--gzip"}, .status = options_status::run, .taken = "--max-gap=5;",
                    .positional = "a,--gzip", .first_positional = 2},
        reader_case{.name = "double_dash_ends_the_options_and_is_skipped", .syntax = block_caller(),
                    .args = {"--gzip", "--", "--max-gap"}, .status = options_status::run, .taken = "--gzip=;",
                    .positional = "--max-gap", .first_positional = 3},
        reader_case{.name = "a_single_dash_word_is_an_argument", .syntax = block_caller(), .args = {"-h", "b"},
                    .status = options_status::run, .positional = "-h,b", .first_positional = 1},
        reader_case{.name = "a_switch_with_a_value", .syntax = block_caller(), .args = {"--gzip=1"},
                    .status = options_status::error, .fault = option_fault::takes_no_value,
                    .problem_arg = "--gzip=1"},
        reader_case{.name = "given_twice_comes_before_takes_no_value", .syntax = block_caller(),
                    .args = {"--gzip", "--gzip=1"}, .status = options_status::error, .taken = "--gzip=;",
                    .fault = option_fault::twice, .problem_arg = "--gzip=1"},
        reader_case{.name = "options_among_arguments", .syntax = mixed(),
                    .args = {"a", "--max-gap", "7", "-", "b", "--gzip"}, .status = options_status::run,
                    .taken = "--max-gap=7;--gzip=;", .positional = "a,-,b", .first_positional = 1},
        reader_case{.name = "help_ends_the_reading_where_it_stands", .syntax = mixed(),
                    .args = {"--max-gap=1", "-h", "--bogus"}, .status = options_status::help,
                    .taken = "--max-gap=1;"},
        reader_case{.name = "a_fault_before_help_is_reported", .syntax = mixed(), .args = {"--bogus=2", "--help"},
                    .status = options_status::error, .fault = option_fault::unknown, .problem_arg = "--bogus=2"},
        reader_case{.name = "a_value_missing_at_the_end", .syntax = mixed(), .args = {"a", "--max-gap"},
                    .status = options_status::error, .fault = option_fault::needs_value,
                    .problem_arg = "--max-gap"},
        reader_case{.name = "the_taker_refuses_a_value", .syntax = mixed(), .args = {"--max-gap", "refused", "--bogus"},
                    .status = options_status::error, .taken = "--max-gap=refused;"},
        reader_case{.name = "every_argument_is_an_option", .syntax = options_only(), .args = {"--max-gap", "3", "x"},
                    .status = options_status::error, .taken = "--max-gap=3;", .fault = option_fault::unknown,
                    .problem_arg = "x"},
        reader_case{.name = "no_value_after_equals", .syntax = options_only(), .args = {"--max-gap=3"},
                    .status = options_status::error, .fault = option_fault::unknown, .problem_arg = "--max-gap=3"},
        reader_case{.name = "version", .syntax = options_only(), .args = {"--gzip", "--version"},
                    .status = options_status::version, .taken = "--gzip=;"}),
    [](const testing::TestParamInfo<reader_case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace cpg
