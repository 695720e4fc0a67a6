// The one reader of the four programs' command lines. It knows the shape of
// an option (its prefix, a value after it or after '='), finds options given
// twice and hands each option to the program, which converts its value and
// words every problem itself: the programs' messages differ and stay theirs.
#pragma once
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace cpg {

// What reading a command line found: run it, print the help or the version,
// or a usage error.
enum class options_status { run, help, version, error };

struct option_def {
  std::string_view name;  // with its dashes: "--max-gap"
  bool takes_value = false;
};

enum class positional_args {
  none,                // every argument is an option
  first_ends_options,  // the first argument that is not an option ends them
  anywhere,            // options and arguments mixed
};

struct option_syntax {
  std::span<const option_def> options;
  positional_args positionals = positional_args::anywhere;
  std::string_view option_prefix = "-";  // what an option begins with; the prefix alone is an argument
  bool value_after_equals = false;       // --name=value as well as --name value
  bool short_help = true;                // -h as well as --help
};

enum class option_fault {
  unknown,         // not an option of the program
  twice,           // given a second time: its second value would silently win
  needs_value,     // the last argument, without its value
  takes_no_value,  // a switch written --name=value
};

struct option_problem {
  option_fault fault = option_fault::unknown;
  std::string_view name;  // without "=value"
  std::string_view arg;   // as written
};

struct option_reading {
  options_status status = options_status::run;
  std::vector<std::string_view> positional;
  int first_positional = 0;  // argv index of the first argument
  bool taker_failed = false;  // the error is the taker's own, recorded by it
  option_problem problem;     // otherwise the reader's
};

// Takes one option: its value is empty for a switch. False ends the reading
// with an error the taker has recorded.
using option_taker = std::function<bool(std::string_view name, std::string_view value)>;

// Reads argv[1..argc) in order, calling take for each option, and stops at
// the first problem. --help (and -h) and --version end the reading where
// they stand, so that a fault after them is not reported. "--" ends the
// options; every argument after it is positional.
option_reading read_options(int argc, const char* const* argv, const option_syntax& s, const option_taker& take);

}  // namespace cpg
