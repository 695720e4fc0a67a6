/*
 * Parses the block tool's command-line options into block_options. read_options walks argv using
 * the option table and hands each name and value to a callback. The callback sets --gzip-output
 * itself and passes every other option to take_option, which checks the value and reports a
 * one-line problem. Problems detected by the reader are worded afterwards, and rules that involve
 * two options are checked only once all options have been read.
 */
#include "driver/options.h"

#include <string_view>

#include "stats/sample_table.h"
#include "text/option_reader.h"
#include "text/strict_number.h"

namespace cpg {

namespace {

// This is the largest std::int32_t value, so an accepted gap always fits the narrower integers
// used downstream.
constexpr std::uint64_t max_gap_limit = 2147483647;

// One option with its value; false with problem set.
bool take_option(std::string_view name, std::string_view value, block_options& o, std::string& problem) {
  if (name == "--max-gap") {
    std::uint64_t bp = 0;
    // strict_uint takes a whole number up to the limit; anything it rejects gets the message
    // below.
    if (!strict_uint(value, max_gap_limit, bp)) {
      problem = "--max-gap " + std::string(value) + ": not a whole number of bases from 0 to 2147483647";
      return false;
    }
    o.max_gap = static_cast<std::int64_t>(bp);
  } else if (name == "--cor") {
    if (value == "pearson") o.cor = cor_method::pearson;
    else if (value == "spearman") o.cor = cor_method::spearman;
    else {
      problem = "--cor " + std::string(value) + ": the correlation is pearson or spearman";
      return false;
    }
  } else if (name == "--covariates") {
    if (value.empty()) {
      problem = "--covariates needs a file name";
      return false;
    }
    o.covariates = value;
  } else if (name == "--block-means") {
    if (value.empty()) {
      problem = "--block-means needs a file name";
      return false;
    }
    o.block_means = value;
  } else {  // --covariate-columns
    if (!split_column_list(value, o.covariate_columns)) {
      problem = "--covariate-columns " + std::string(value) + ": an empty column name";
      return false;
    }
  }
  return true;
}

}  // namespace

options_status parse_options(int argc, const char* const* argv, block_options& o, int& first, std::string& problem) {
  static constexpr option_def options[] = {{"--max-gap", true},           {"--cor", true},
                                           {"--covariates", true},        {"--covariate-columns", true},
                                           {"--block-means", true},       {"--gzip-output", false}};
  const option_syntax syntax{.options = options,
                             .positionals = positional_args::first_ends_options,
                             .option_prefix = "--",
                             .value_after_equals = true,
                             .short_help = false};  // "-h" is an argument: help only on a short command line
  const option_reading r = read_options(argc, argv, syntax, [&](std::string_view name, std::string_view value) {
    if (name != "--gzip-output") return take_option(name, value, o, problem);
    o.gzip_output = true;
    return true;
  });
  // When the callback failed, take_option has already written the problem, so only faults found by
  // the reader itself are worded here.
  if (r.status == options_status::error && !r.taker_failed) {
    const std::string name(r.problem.name);
    switch (r.problem.fault) {
      case option_fault::unknown:
        problem = "unknown option " + name;
        break;
      case option_fault::twice:
        problem = name + " is given twice";
        break;
      case option_fault::needs_value:
        problem = name + " needs a value";
        break;
      case option_fault::takes_no_value:
        problem = name + " takes no value";
        break;
    }
  }
  // Help and errors return here, before the cross-option checks, and first is set only for a run.
  if (r.status != options_status::run) return r.status;
  // These checks come after all options are read because the options may appear in any order.
  if (!o.covariate_columns.empty() && o.covariates.empty()) {
    problem = "--covariate-columns needs --covariates";
    return options_status::error;
  }
  if (o.gzip_output && !o.block_means.empty()) {
    problem = "--gzip-output and --block-means: with --block-means no block data file is written";
    return options_status::error;
  }
  first = r.first_positional;
  return options_status::run;
}

std::string describe_options(const block_options& o) {
  std::string s;
  // A negative max_gap is left out of the description, and Pearson adds nothing, so default
  // settings give an empty string.
  if (o.max_gap >= 0) s += "max gap " + std::to_string(o.max_gap) + " bp";
  if (o.cor == cor_method::spearman) s += std::string(s.empty() ? "" : "; ") + "spearman correlation";
  return s;
}

}  // namespace cpg
