#include "driver/options.h"

#include <string_view>

#include "stats/sample_table.h"
#include "text/strict_number.h"

namespace cpg {

namespace {

constexpr std::uint64_t max_gap_limit = 2147483647;

// One option with its value; false with problem set.
bool take_option(std::string_view name, std::string_view value, block_options& o, std::string& problem) {
  if (name == "--max-gap") {
    std::uint64_t bp = 0;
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

options_result parse_options(int argc, const char* const* argv, block_options& o, int& first, std::string& problem) {
  static constexpr std::string_view valued[] = {"--max-gap", "--cor", "--covariates", "--covariate-columns",
                                                 "--block-means"};
  static constexpr std::string_view switches[] = {"--gzip-output"};
  std::vector<std::string_view> given;
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!arg.starts_with("--")) break;
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "--help") return options_result::help;
    if (arg == "--version") return options_result::version;
    std::string_view name = arg.substr(0, arg.find('='));
    bool known = false, is_switch = false;
    for (std::string_view v : valued) known = known || name == v;
    for (std::string_view v : switches) is_switch = is_switch || name == v;
    if (!known && !is_switch) {
      problem = "unknown option " + std::string(name);
      return options_result::bad;
    }
    for (std::string_view g : given)
      if (g == name) {
        problem = std::string(name) + " is given twice";
        return options_result::bad;
      }
    given.push_back(name);
    if (is_switch) {
      if (name.size() < arg.size()) {
        problem = std::string(name) + " takes no value";
        return options_result::bad;
      }
      o.gzip_output = true;
      continue;
    }
    std::string_view value;
    if (name.size() < arg.size()) {
      value = arg.substr(name.size() + 1);
    } else {
      if (i + 1 >= argc) {
        problem = std::string(name) + " needs a value";
        return options_result::bad;
      }
      value = argv[++i];
    }
    if (!take_option(name, value, o, problem)) return options_result::bad;
  }
  if (!o.covariate_columns.empty() && o.covariates.empty()) {
    problem = "--covariate-columns needs --covariates";
    return options_result::bad;
  }
  if (o.gzip_output && !o.block_means.empty()) {
    problem = "--gzip-output and --block-means: with --block-means no block data file is written";
    return options_result::bad;
  }
  first = i;
  return options_result::run;
}

std::string describe_options(const block_options& o) {
  std::string s;
  if (o.max_gap >= 0) s += "max gap " + std::to_string(o.max_gap) + " bp";
  if (o.cor == cor_method::spearman) s += std::string(s.empty() ? "" : "; ") + "spearman correlation";
  return s;
}

}  // namespace cpg
