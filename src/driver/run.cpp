#include "driver/run.h"

#include <cstdio>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "blocks/block_pass.h"
#include "driver/covariates.h"
#include "input/cpg_streams.h"
#include "input/sample_ids.h"
#include "input/site_list.h"
#include "output/block_data.h"
#include "output/block_info.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/workers.h"
#include "tables/tables.h"
#include "text/diagnostics.h"
#include "text/failure.h"
#include "text/lenient.h"
#include "text/number_format.h"
#include "text/progress.h"

namespace cpg {

std::string chromosome_from_argument(std::string_view arg) {
  std::size_t i = 0;
  while (i < arg.size() && (arg[i] == ' ' || (arg[i] >= '\t' && arg[i] <= '\r'))) ++i;
  if (i < arg.size() && (arg[i] == '+' || arg[i] == '-')) ++i;
  std::size_t digits = i;
  while (i < arg.size() && arg[i] >= '0' && arg[i] <= '9') ++i;
  if (i > digits && i == arg.size()) return std::to_string(lenient_int(std::string(arg).c_str()));
  if (arg.starts_with("chr")) arg.remove_prefix(3);
  return std::string(arg);
}

run_params convert_arguments(const char* const* argv) {
  run_params p;
  p.coverage_root = argv[1];
  p.sample_id_file = argv[2];
  p.use_site_selection = argv[3];
  p.site_selection_prefix = argv[4];
  p.output_root = argv[5];
  p.min_mean_block_cor = lenient_double(argv[6]);
  p.min_new_block_cor = lenient_double(argv[7]);
  p.min_n_new_block_cor = lenient_int(argv[8]);
  p.chromosome = chromosome_from_argument(argv[9]);
  return p;
}

void print_usage(console& out) {
  say(out,
      "usage: cpgblocks [options] coverage_root sample_id_file use_site_selection site_selection_prefix output_root\n"
      "                 min_mean_block_cor min_new_block_cor min_n_new_block_cor chromosome\n"
      "\n"
      "Cuts one chromosome's CpG sites into blocks of neighbouring sites whose methylation values\n"
      "correlate across the samples, and writes every sample's mean per block and a table of blocks.\n"
      "\n"
      "  1 coverage_root          prefix of the CpG data files: <coverage_root>chr<chromosome>/<sample>.csv\n"
      "  2 sample_id_file         file with one sample ID per line, no header\n"
      "  3 use_site_selection     yes: take the sites from the site selection file; anything else: all sites\n"
      "                           of the first sample's CpG data file\n"
      "  4 site_selection_prefix  prefix of the site selection file: <prefix><chromosome>.csv\n"
      "  5 output_root            prefix of the outputs: <output_root>chr<chromosome>/<sample>.csv and\n"
      "                           <output_root>blockInfoChr<chromosome>.csv (the directories must exist)\n"
      "  6 min_mean_block_cor     a block grows while its mean pairwise correlation stays above this\n"
      "  7 min_new_block_cor      a new site whose mean correlation with the block is below this is weak\n"
      "  8 min_n_new_block_cor    a block stops growing after more than this many weak new sites in a row\n"
      "  9 chromosome             chromosome number or name (7, X, chrX), used in every file name\n"
      "\n"
      "options (before the arguments; --name value or --name=value):\n"
      "  --max-gap BP             a site more than BP bases after the block's last site starts a new block\n"
      "  --cor pearson|spearman   correlate the values (pearson, the default) or their ranks (spearman)\n"
      "  --covariates FILE        correlate the residuals after a least-squares fit on these per-sample\n"
      "                           covariates (header line, sample ID first, tab- or comma-separated;\n"
      "                           numeric columns as they are, others as categories); block means stay raw\n"
      "  --covariate-columns A,B  the covariate columns to use (default: all but the sample ID)\n"
      "  --gzip-output            write every block data file gzip-compressed as <sample>.csv.gz (the same\n"
      "                           text inside; a plain <sample>.csv of an earlier run is removed); the block\n"
      "                           info file stays plain\n"
      "  --block-means FILE       write no block data files but one gzip table of the block means: a header\n"
      "                           (block, then the sample IDs), then per block chr<chromosome>:<begin>-<end>\n"
      "                           and the samples' values, tab-separated, in the block data files' number\n"
      "                           form (cpgblocks-merge --block-means joins a study's tables)\n"
      "  -h, --help               this text\n"
      "  --version                the version\n"
      "\n"
      "example: cpgblocks cov/ samples.txt yes sel/chrom out/ 0.5 0.3 2 7\n"
      "environment: CPGBLOCKS_THREADS (worker threads, default every core), PRINTF_EXPONENT_DIGITS\n");
}

namespace {

void print_clock(console& out, const char* what) {
  clock_time t = local_clock();
  say(out, what), say_int(out, t.hour), say(out, ":"), say_int(out, t.minute), say(out, ":"), say_int(out, t.second);
  say(out, "\n");
}

void print_echo(const run_params& p, console& out) {
  say(out, "\n");
  say(out, " The chromosome being processed is "), say(out, p.chromosome), say(out, "\n");
  say(out, " Threshold for average inter block correlation (min_mean_block_cor) is ");
  say_general(out, p.min_mean_block_cor), say(out, "\n");
  say(out, " Threshold for correlation of new site vs sites already in block (min_new_block_cor) is ");
  say_general(out, p.min_new_block_cor), say(out, "\n");
  say(out, " Stop expanding block if # new sites have low correlation with sites already in block "
           "(min_n_new_block_cor) is ");
  say_int(out, p.min_n_new_block_cor), say(out, "\n");
  say(out, "\n");
  say(out, " Will a file to select sites be used (if not all sites will be used): ");
  say(out, p.use_site_selection), say(out, "\n");
  say(out, " Root directory for coverage files is "), say(out, p.coverage_root), say(out, "\n");
  say(out, " File with sample IDs is "), say(out, p.sample_id_file), say(out, "\n");
  say(out, "\n");
}

// The site list; returns the path of the file it was read from.
std::string site_list_step(const run_params& p, const std::vector<std::string>& sample_names, site_list& sites,
                           console& out, run_warnings& w) {
  const std::string& chr = p.chromosome;
  std::string path;
  if (p.use_site_selection == "yes") {
    path = read_select_sites(p.site_selection_prefix + chr + ".csv", sites, &w);
    say(out, " The name of the site selection file is "), say(out, path), say(out, "\n");
    say(out, "    ...number of sites in this file is "), say_int(out, static_cast<long long>(sites.coord.size()));
    say(out, "\n");
  } else {
    const std::string first = sample_names.empty() ? std::string() : sample_names[0];
    path = read_first_covfil(p.coverage_root + "chr" + chr + "/" + first + ".csv", sites);
    say(out, " No selection of sites\n");
    say(out, "    ...number of sites according to coverage files is ");
    say_int(out, static_cast<long long>(sites.coord.size())), say(out, "\n");
  }
  say(out, " \n");
  return path;
}

// Under strict mode, the first doubtful input noted so far ends the run.
void strict_stop(const run_warnings& w) {
  if (!w.strict) return;
  for (int k = 0; k < warn_kinds; ++k) {
    const warn_tally& t = w.kinds[k];
    if (t.count != 0) throw failure(strict_failure(static_cast<warn_kind>(k), t.file, t.line));
  }
}

// The files a run reads, by device and inode, to tell them from its outputs.
std::vector<file_id> input_ids(const run_params& p, const std::string& site_file, const cpg_streams& streams) {
  std::vector<file_id> inputs;
  file_id id;
  for (const std::string* path : {&p.sample_id_file, &site_file})
    if (id_of_path(*path, id)) inputs.push_back(id);
  for (const line_reader& r : streams.readers) {
    struct stat st;
    if (r.fd >= 0 && ::fstat(r.fd, &st) == 0) inputs.push_back({st.st_dev, st.st_ino});
  }
  return inputs;
}

bool is_input(const std::vector<file_id>& inputs, const std::string& path) { return is_one_of(inputs, path); }

// Before any output is created or truncated: an output path that already
// exists must not be one of the run's inputs (the same root for both, or a
// link), or the run would destroy its own data.
void outputs_are_not_inputs(const run_params& p, const std::vector<std::string>& sample_names,
                            const std::vector<file_id>& inputs, const block_options& o) {
  for (std::size_t k = 0; o.block_means.empty() && k < sample_names.size(); ++k) {
    std::string path = block_data_path(p.output_root, p.chromosome, sample_names[k], o.gzip_output);
    if (is_input(inputs, path))
      throw failure(" Block data output file number " + std::to_string(k) + " named " + path +
                    "  is also an input file \n");
  }
  std::string info = p.output_root + "blockInfoChr" + p.chromosome + ".csv";
  if (!o.block_means.empty() && is_input(inputs, o.block_means))
    throw failure(" Block means output file " + o.block_means + " is also an input file\n");
  if (is_input(inputs, info)) throw failure(" Block info output file " + info + " is also an input file\n");
}

// A plain <ID>.csv left beside the new <ID>.csv.gz by an earlier run would
// be what cpgblocks-merge reads, old blocks under the new block info: it
// goes, unless this run reads it.
void remove_stale_plain_files(const run_params& p, const std::vector<std::string>& sample_names,
                              const std::vector<file_id>& inputs) {
  for (const std::string& id : sample_names) {
    std::string plain = block_data_path(p.output_root, p.chromosome, id, false);
    if (!is_input(inputs, plain)) ::unlink(plain.c_str());
  }
}

// After the first missing CpG data file stopped the run: how many more are
// missing, and the first few of them, so that one run shows the extent.
std::string further_missing(const run_params& p, const std::vector<std::string>& sample_names, std::size_t from) {
  std::size_t missing = 0;
  std::string names;
  struct stat st;
  for (std::size_t k = from; k < sample_names.size(); ++k) {
    std::string path = p.coverage_root + "chr" + p.chromosome + "/" + sample_names[k] + ".csv";
    if (::stat(path.c_str(), &st) == 0 || ::stat((path + ".gz").c_str(), &st) == 0) continue;
    if (++missing <= 5) names += (missing > 1 ? ", " : "") + path;
  }
  if (missing == 0) return {};
  return std::to_string(missing) + " further CpG data file" + (missing == 1 ? " is" : "s are") + " missing too: " +
         names + (missing > 5 ? ", ..." : "");
}

// After a failure that says no more than that CpG data file k could not be
// read, at the given line: that the line was too long for the reader, if so.
std::string too_long_line(const cpg_streams& s, std::int32_t k, std::int64_t line) {
  if (k < 0 || static_cast<std::size_t>(k) >= s.readers.size() || !s.readers[static_cast<std::size_t>(k)].too_long)
    return {};
  return "line " + std::to_string(line) + " of " + s.paths[static_cast<std::size_t>(k)] + " is longer than " +
         line_length_limit_text;
}

// The same after the pass stopped: the sample it named, the first to fail
// at the site where it stopped.
std::string too_long_in_pass(const cpg_streams& s) {
  for (std::size_t k = 0; s.first_fail != INT32_MAX && k < s.fail_site.size(); ++k)
    if (s.fail_site[k] == s.first_fail)
      return too_long_line(s, static_cast<std::int32_t>(k), std::int64_t{s.first_fail} + 2);
  return {};
}

std::string summary_line(const block_tables& b, std::int32_t block_count, std::int32_t site_count,
                         std::int32_t sample_count, double seconds) {
  std::int64_t one = 0, largest = 0;
  for (std::int32_t i = 0; i < block_count; ++i) {
    std::int32_t n = b.block_size_select[static_cast<std::size_t>(i)];
    if (n <= 1) ++one;
    if (n > largest) largest = n;
  }
  char t[64];
  std::snprintf(t, sizeof t, "%.2f s", seconds);
  return "done: " + std::to_string(block_count) + " blocks (" + std::to_string(one) + " one-site, " +
         std::to_string(block_count - one) + " multi-site, largest " + std::to_string(largest) +
         " selected sites), " + std::to_string(site_count) + " sites, " + std::to_string(sample_count) +
         " samples, " + t;
}

// The pass runs on the calling thread; reading ahead, writing the block
// data and long blocks' correlations each have a pool of their own, so that
// all three can overlap with it.
struct run_pools {
  workers read, write, cor;
  int threads = 1;
};

// Everything from the sample step to the finish line. A failure is thrown
// with its message; closing_line gets what else it has to say, or the
// summary of a completed run.
void run_steps(const run_params& p, const block_options& o, console& out, console& err, run_pools& pools,
               const run_tuning& tuning, run_warnings& warnings, std::string& closing_line) {
  const double started = steady_seconds();
  const int exp_digits = out.exponent_digits;
  run_tables tables;
  reserve_tables(tables);

  read_sample(p.sample_id_file, tables.sample_names);
  const std::int32_t sample_count = static_cast<std::int32_t>(tables.sample_names.size());
  // Every file of the run is open at once: make room for them all before any
  // thread exists, then start the pools, which open them in parallel.
  reserve_file_descriptors(2 * sample_count + 64);
  pools.cor.spin_us = 50;  // a long block's steps come every few microseconds
  for (workers* w : {&pools.read, &pools.write, &pools.cor}) start_workers(*w, pools.threads);
  check_sample_ids(p.sample_id_file, tables.sample_names, warnings);
  strict_stop(warnings);
  say(out, " The number of samples in "), say(out, p.sample_id_file), say(out, " is "), say_int(out, sample_count);
  say(out, "\n \n");

  // Bad covariates end the run here, before any output file exists.
  covariate_fit fit;
  std::string told = describe_options(o);
  if (!o.covariates.empty()) {
    try {
      fit = fit_covariates(o.covariates, o.covariate_columns, tables.sample_names);
    } catch (const failure& e) {
      throw failure(" " + std::string(e.what()) + "\n");  // said as the run's other failures are
    }
    told += (told.empty() ? "adjusted for " : "; adjusted for ") + fit.description;
  }
  if (o.gzip_output) told += std::string(told.empty() ? "" : "; ") + "gzip output";
  if (!o.block_means.empty()) told += std::string(told.empty() ? "" : "; ") + "block means to " + o.block_means;
  if (!told.empty()) tell(err, "options: " + told);
  for (const std::string& w : fit.warnings) tell(err, w);
  const cor_transform transform = make_cor_transform(o.cor, o.covariates.empty() ? nullptr : &fit.f);

  const std::string site_file = site_list_step(p, tables.sample_names, tables.sites, out, warnings);
  strict_stop(warnings);
  const std::int32_t site_count = static_cast<std::int32_t>(tables.sites.coord.size());

  cpg_streams streams;
  streams.buffer_size = tuning.stream_buffer;
  std::string last_opened;  // named by the next step's closing line when there is no sample
  try {
    last_opened = open_cpg_data_streams(streams, p.coverage_root, p.chromosome, tables.sample_names, sample_count,
                                        site_file, out, &warnings, &pools.read);
  } catch (const failure&) {
    if (streams.failed_open >= 0 && streams.readers[static_cast<std::size_t>(streams.failed_open)].fd < 0)
      closing_line = further_missing(p, tables.sample_names, static_cast<std::size_t>(streams.failed_open) + 1);
    else closing_line = too_long_line(streams, streams.failed_open, 1);
    throw;
  }
  strict_stop(warnings);
  const std::vector<file_id> inputs = input_ids(p, site_file, streams);
  outputs_are_not_inputs(p, tables.sample_names, inputs, o);
  block_data_files files;
  files.gzip = o.gzip_output;
  // Whatever way this step ends, the pools' work on the streams and files
  // is over before they go.
  struct finish_background {
    run_pools& p;
    ~finish_background() {
      for (workers* w : {&p.read, &p.write, &p.cor}) finish_each_index(*w);
    }
  } background{pools};
  // A block means table that fails has the system's reason to tell too.
  auto table_problem = [&] {
    if (!files.table_problem.empty())
      closing_line = "block means output file " + o.block_means + ": " + files.table_problem;
  };
  try {
    if (!o.block_means.empty())
      open_block_means_table(files, o.block_means, p.chromosome, tables.sample_names, tables.sites.coord,
                             tables.blocks, exp_digits, out);
    else
      open_block_data_files(files, p.output_root, p.chromosome, tables.sample_names, sample_count, last_opened,
                            exp_digits, out, &pools.write);
  } catch (const failure&) {
    table_problem();
    throw;
  }
  if (o.gzip_output) remove_stale_plain_files(p, tables.sample_names, inputs);

  files.pool = &pools.write;
  pass_settings settings{p.min_mean_block_cor, p.min_new_block_cor, p.min_n_new_block_cor, o.max_gap};
  pass_setup setup;
  setup.sample_count = sample_count;
  setup.kind = cor_kind::fast;
  setup.kernel = best_cor_kernel();
  setup.transform = &transform;
  setup.cor_pool = &pools.cor;
  setup.read_pool = &pools.read;
  setup.check_coords = true;
  setup.strict = warnings.strict;
  setup.tuning = tuning;
  progress_meter progress;
  start_progress(progress, err, progress_wanted(err));
  setup.progress = &progress;
  block_pass pass = make_block_pass(settings, setup, tables.sites, streams, files, tables.blocks);
  try {
    grow_blocks(pass, out);
  } catch (const failure&) {
    end_progress(progress);
    finish_reads(streams);
    closing_line = too_long_in_pass(streams);
    throw;
  }
  const std::int32_t block_count = pass.sink.count;
  end_progress(progress);
  finish_reads(streams);
  // After a failure the lines read ahead of it depend on the batch sizes and
  // the timing: only a completed pass tells what the lines held.
  if (!warnings.strict) collect_stream_warnings(streams, warnings);

  flush_block_data(files);
  for (std::int32_t k = 0; k < sample_count; ++k) {
    close_cpg_stream(streams, k);
    if (!files.table) close_block_data_file(files, k);
  }
  if (files.table) {
    try {
      close_block_means_table(files);
    } catch (const failure&) {
      table_problem();
      throw;
    }
  }
  write_block_info(p.output_root, p.chromosome, block_count, tables.blocks, tables.sites, exp_digits, out);
  say(out, " \n");
  print_clock(out, " Finish at ");
  closing_line = summary_line(tables.blocks, block_count, site_count, sample_count, steady_seconds() - started);
}

}  // namespace

void tell_failure(std::string_view message, console& err) {
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  std::size_t nl = message.rfind('\n');
  std::string_view line = nl == std::string_view::npos ? message : message.substr(nl + 1);
  std::size_t b = line.find_first_not_of(' ');
  std::size_t e = line.find_last_not_of(' ');
  tell(err, b == std::string_view::npos ? line : line.substr(b, e - b + 1));
}

namespace {

constexpr const char* argument_names[9] = {"coverage_root",      "sample_id_file",    "use_site_selection",
                                           "site_selection_prefix", "output_root",   "min_mean_block_cor",
                                           "min_new_block_cor",  "min_n_new_block_cor", "chromosome"};

// What is wrong with a command line too short to run, on err.
void tell_short_command_line(int argc, std::string_view first, console& err) {
  if (first.starts_with("-")) {
    tell(err, "unknown option " + std::string(first));
    return;
  }
  std::string text = std::to_string(argc - 1) + (argc == 2 ? " argument" : " arguments") + " given, 9 needed: missing ";
  for (int i = argc - 1; i < 9; ++i) text += (i > argc - 1 ? ", " : "") + std::string(argument_names[i]);
  tell(err, text);
}

}  // namespace

int run_cpgblocks(int argc, const char* const* argv, console& out, console& err, const run_tuning& tuning) {
  block_options o;
  int first = 1;
  std::string problem;
  switch (parse_options(argc, argv, o, first, problem)) {
    case options_status::version:
      say(out, "cpgblocks " CPGBLOCKS_VERSION "\n");
      return 0;
    case options_status::help:
      print_usage(out);
      return 0;
    case options_status::error:
      tell(err, problem);
      print_usage(out);
      return 1;
    case options_status::run:
      break;
  }
  // The nine arguments after the options, as if they came first.
  const int positional = argc - first;
  if (positional < 9) {
    std::string_view arg = positional > 0 ? argv[first] : "";
    if (arg == "-h") {
      print_usage(out);
      return 0;
    }
    tell_short_command_line(positional + 1, arg, err);
    print_usage(out);
    return 1;
  }
  run_params p = convert_arguments(argv + first - 1);
  if (p.chromosome.empty()) {
    tell(err, "the chromosome argument names no chromosome");
    print_usage(out);
    return 1;
  }
  raise_open_file_limit();
  print_echo(p, out);
  print_clock(out, " Start at ");
  say(out, " \n");
  say(out, " The chromosome being processed is "), say(out, p.chromosome), say(out, "\n");
  say(out, " \n");

  run_pools pools;
  pools.threads = thread_count_from_env();
  run_warnings warnings;
  warnings.strict = strict_from_env();
  // The summary after a completed run, or what else a failure has to say.
  std::string closing_line, failed;
  int status = 0;
  try {
    run_steps(p, o, out, err, pools, tuning, warnings, closing_line);
  } catch (const failure& f) {
    // Said where it stood among the run's lines: after all said before it.
    failed = f.what();
    say(out, failed);
    status = 1;
  }
  for (workers* w : {&pools.read, &pools.write, &pools.cor}) stop_workers(*w);
  flush_console(out);
  if (!warnings.strict) tell_warnings(warnings, err);  // strict: the one warning was the failure
  if (status != 0) tell_failure(failed, err);
  if (!closing_line.empty()) tell(err, closing_line);
  return status;
}

}  // namespace cpg
