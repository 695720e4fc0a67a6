#include "text/option_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cpg {
namespace {

constexpr option_def defs[] = {{"--max-gap", true}, {"--gzip", false}};

// The four programs' shapes of a command line.
option_syntax block_caller() {
  return {.options = defs, .positionals = positional_args::first_ends_options, .option_prefix = "--",
          .value_after_equals = true, .short_help = false};
}
option_syntax mixed() { return {.options = defs, .positionals = positional_args::anywhere, .value_after_equals = true}; }
option_syntax options_only() { return {.options = defs, .positionals = positional_args::none}; }

struct reader_case {
  const char* name;
  option_syntax syntax;
  std::vector<const char*> args;  // after the program's name
  options_status status;
  std::string taken;       // "name=value;" per option taken
  std::string positional;  // joined by ','
  int first_positional = 0;
  option_fault fault = option_fault::unknown;
  const char* problem_arg = "";
};

std::string joined(const std::vector<std::string_view>& v) {
  std::string s;
  for (std::string_view a : v) s += (s.empty() ? "" : ",") + std::string(a);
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

INSTANTIATE_TEST_SUITE_P(
    Shapes, OptionReader,
    testing::Values(
        reader_case{"first_argument_ends_the_options", block_caller(), {"--max-gap=5", "a", "--gzip"},
                    options_status::run, "--max-gap=5;", "a,--gzip", 2},
        reader_case{"double_dash_ends_the_options_and_is_skipped", block_caller(), {"--gzip", "--", "--max-gap"},
                    options_status::run, "--gzip=;", "--max-gap", 3},
        reader_case{"a_single_dash_word_is_an_argument", block_caller(), {"-h", "b"}, options_status::run, "", "-h,b",
                    1},
        reader_case{"a_switch_with_a_value", block_caller(), {"--gzip=1"}, options_status::error, "", "", 0,
                    option_fault::takes_no_value, "--gzip=1"},
        reader_case{"given_twice_comes_before_takes_no_value", block_caller(), {"--gzip", "--gzip=1"},
                    options_status::error, "--gzip=;", "", 0, option_fault::twice, "--gzip=1"},
        reader_case{"options_among_arguments", mixed(), {"a", "--max-gap", "7", "-", "b", "--gzip"},
                    options_status::run, "--max-gap=7;--gzip=;", "a,-,b", 1},
        reader_case{"help_ends_the_reading_where_it_stands", mixed(), {"--max-gap=1", "-h", "--bogus"},
                    options_status::help, "--max-gap=1;"},
        reader_case{"a_fault_before_help_is_reported", mixed(), {"--bogus=2", "--help"}, options_status::error, "", "",
                    0, option_fault::unknown, "--bogus=2"},
        reader_case{"a_value_missing_at_the_end", mixed(), {"a", "--max-gap"}, options_status::error, "", "", 0,
                    option_fault::needs_value, "--max-gap"},
        reader_case{"the_taker_refuses_a_value", mixed(), {"--max-gap", "refused", "--bogus"}, options_status::error,
                    "--max-gap=refused;"},
        reader_case{"every_argument_is_an_option", options_only(), {"--max-gap", "3", "x"}, options_status::error,
                    "--max-gap=3;", "", 0, option_fault::unknown, "x"},
        reader_case{"no_value_after_equals", options_only(), {"--max-gap=3"}, options_status::error, "", "", 0,
                    option_fault::unknown, "--max-gap=3"},
        reader_case{"version", options_only(), {"--gzip", "--version"}, options_status::version, "--gzip=;"}),
    [](const testing::TestParamInfo<reader_case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace cpg
