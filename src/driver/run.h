// The run driver: the command line, the run order, the parameter echo and
// the timing lines. run_cpgblocks is the whole program; main only hands it
// the arguments and standard output.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/options.h"
#include "tables/tuning.h"
#include "text/console.h"

namespace cpg {

struct run_params {
  std::string coverage_root, sample_id_file, use_site_selection, site_selection_prefix, output_root;
  double min_mean_block_cor = 0.0, min_new_block_cor = 0.0;
  std::int32_t min_n_new_block_cor = 0;
  // The chromosome as it appears in the echo and every file name: the
  // decimal number for a numeric argument, else the name; empty when the
  // argument names none (a usage error).
  std::string chromosome;
};

// The ninth argument. One that reads wholly as a decimal integer (blanks
// before it and a sign allowed) is that number, converted as atoi does (so
// "07" is 7); any other names the chromosome, without a leading "chr": X,
// chrX and MT give X, X and MT, chr7 gives 7.
std::string chromosome_from_argument(std::string_view arg);

// The nine arguments after the program name (argv[1] .. argv[9]).
run_params convert_arguments(const char* const* argv);

void print_usage(console& out);

// Exit status: 0 when the run completes, 1 when it fails: a step threw
// failure, whose message is said on out and its line copied to err. err gets what the run adds beyond standard output.
// tuning: buffer sizes and thresholds for tests and fuzzing (same output).
int run_cpgblocks(int argc, const char* const* argv, console& out, console& err,
                  const run_tuning& tuning = run_tuning{});

// A failure's message as standard error has it: its last line, without
// the blanks around it.
void tell_failure(std::string_view message, console& err);

}  // namespace cpg
