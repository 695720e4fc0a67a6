// Whole runs of the program, in process, on a fuzzed small data set on disk
// and fuzzed arguments: short argument lists, `yes` or not, odd thresholds
// and chromosome names, any thread count and buffer and batch limits, and
// faults (a short file, a missing or unreadable CpG data file, an output on
// a full device via /dev/full, a missing output folder, an output linked to
// an input). Every run must give the status, standard output and standard
// error of the same run on one thread with today's limits, and its files
// too once it completes; a completed run must give the block data, block
// info and mean_cor lines of the straightforward in-memory pass; no run may
// change an input. The block options come first on some command lines, good
// or bad, with a covariate table that may lack a sample or a value; a run
// with a block means table must give the straightforward pass's block data
// lines side by side in it.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "blocks/block_pass.h"
#include "driver/covariates.h"
#include "driver/run.h"
#include "input/site_list.h"
#include "output/block_info.h"
#include "platform/gzip.h"
#include "reference.h"
#include "text/failure.h"

namespace {

namespace fs = std::filesystem;

enum class fault {
  none,
  missing_sample,
  folder_sample,
  full_block_data,
  full_block_info,
  no_output_folder,
  missing_from_sample,  // this sample's file and every later one
  output_is_input,      // a block data file hard-linked to a CpG data file
};

struct run_case {
  std::int32_t n = 0, site_count = 0;
  std::string selection_text;
  std::vector<std::string> texts;
  std::vector<std::string> options;  // before args; a covariate table's path relative to the root
  std::string covariates_text;       // covariates.tsv, when an option names it
  std::vector<std::string> args;  // after the program name; paths relative to the root
  std::string chromosome_dir;     // what the chromosome argument names (empty: a usage error)
  fault f = fault::none;
  std::int32_t fault_sample = 0;
  int threads = 1;
  cpg::run_tuning tuning;
};

std::string value_text(FuzzedDataProvider& in) {
  static const char* const common[] = {"0", "1", "0.5", "0.25", "0.75", "0.125", "0.3333", "0.9"};
  static const char* const odd[] = {"1e400", "NA", "", "abc", " 0.7", "0.3\r", "-0", "nan", "55", "0.1,9", "1e-400"};
  if (in.ConsumeIntegralInRange<int>(0, 9) == 0) return in.PickValueInArray(odd);
  return in.PickValueInArray(common);
}

std::string threshold_text(FuzzedDataProvider& in) {
  static const char* const t[] = {"0.5", "0.3", "0", "-1", "1", "-0.2", "abc", "0.70", "1e-1", "2", "-2", ".5"};
  return in.PickValueInArray(t);
}

// A value, sometimes missing, or an option's value, sometimes bad.
void draw_option(FuzzedDataProvider& in, run_case& c, const char* name, const std::string& value) {
  if (in.ConsumeBool()) {
    c.options.push_back(std::string(name) + "=" + value);
  } else {
    c.options.push_back(name);
    c.options.push_back(value);
  }
}

// Drawn last, so that an input that runs out has none.
void draw_options(FuzzedDataProvider& in, run_case& c) {
  static const char* const gaps[] = {"0", "99", "100", "150", "250", "-3", "1e3x"};
  static const char* const cors[] = {"pearson", "spearman", "spearman", "kendall"};
  static const char* const columns[] = {"age", "batch", "age,batch", "bmi", "age,,batch"};
  if (in.ConsumeBool()) draw_option(in, c, "--max-gap", in.PickValueInArray(gaps));
  if (in.ConsumeBool()) draw_option(in, c, "--cor", in.PickValueInArray(cors));
  if (in.ConsumeBool()) draw_option(in, c, "--block-means", "out/means.tsv.gz");
  if (!in.ConsumeBool()) return;
  draw_option(in, c, "--covariates", "covariates.tsv");
  if (in.ConsumeBool()) draw_option(in, c, "--covariate-columns", in.PickValueInArray(columns));
  static const char* const ages[] = {"30", "41", "52.5", "63", "NA", "", "x"};
  static const char* const batches[] = {"a", "b", "c", "NA"};
  c.covariates_text = in.ConsumeBool() ? "id\tage\tbatch\n" : "id,age,batch\n";
  const char sep = c.covariates_text[2];
  for (std::int32_t k = 0; k < c.n; ++k) {
    const int copies = in.ConsumeIntegralInRange<int>(0, 9) == 0 ? in.ConsumeIntegralInRange<int>(0, 2) : 1;
    for (int j = 0; j < copies; ++j)
      c.covariates_text += "S" + std::to_string(k) + sep + in.PickValueInArray(ages) + sep + in.PickValueInArray(batches) + "\n";
  }
}

run_case decode(FuzzedDataProvider& in) {
  run_case c;
  c.n = in.ConsumeIntegralInRange<std::int32_t>(0, 4);
  c.site_count = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int32_t>(0, 40)
                                  : in.ConsumeIntegralInRange<std::int32_t>(0, 300);
  static const char* const chromosomes[][2] = {{"7", "7"}, {"X", "X"}, {"chr7", "7"}, {"07", "7"}, {"chr", ""}, {"MT", "MT"}};
  const auto& chromosome = chromosomes[in.ConsumeIntegralInRange<std::size_t>(0, std::size(chromosomes) - 1)];
  c.chromosome_dir = chromosome[1];
  static const char* const selections[] = {"yes", "yes", "no", "Yes"};
  c.args = {"cov/", "samples.txt", selections[in.ConsumeIntegralInRange<std::size_t>(0, 3)], "sel/chrom", "out/",
            threshold_text(in), threshold_text(in), std::to_string(in.ConsumeIntegralInRange<int>(-1, 3)), chromosome[0]};
  switch (in.ConsumeIntegralInRange<int>(0, 15)) {
    case 15: c.args.resize(in.ConsumeIntegralInRange<std::size_t>(0, 8)); break;
    case 14: c.args.push_back("extra"); break;
    default: break;
  }
  // (An input that has run out reads as zeros: no fault then.)
  c.f = static_cast<fault>(in.ConsumeIntegralInRange<int>(0, 5) == 5 ? in.ConsumeIntegralInRange<int>(1, 7) : 0);
  c.fault_sample = c.n > 0 ? in.ConsumeIntegralInRange<std::int32_t>(0, c.n - 1) : 0;
  c.threads = in.ConsumeIntegralInRange<int>(1, 3);
  c.tuning.stream_buffer = in.ConsumeIntegralInRange<std::size_t>(16, 256);
  c.tuning.batch_slots = in.ConsumeIntegralInRange<std::int32_t>(1, 8);
  c.tuning.pending_values = in.ConsumeIntegralInRange<std::size_t>(1, 64);
  c.tuning.parallel_products = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<std::int64_t>(1, 4096);
  c.tuning.lookahead_products = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<std::int64_t>(1, 4096);

  c.selection_text = "coord,selected\n";
  const bool all_selected = in.ConsumeBool();
  for (std::int32_t i = 0; i < c.site_count; ++i)
    c.selection_text += std::to_string(100 * (i + 1)) + "," + (all_selected || in.ConsumeIntegralInRange<int>(0, 3) ? "1" : "0") + "\n";
  // Values repeat once the input runs out, so long runs stay correlated.
  std::vector<std::string> last(static_cast<std::size_t>(c.n), "0.5");
  for (std::int32_t k = 0; k < c.n; ++k) c.texts.push_back("coord,value\n");
  for (std::int32_t i = 0; i < c.site_count; ++i)
    for (std::int32_t k = 0; k < c.n; ++k) {
      if (in.remaining_bytes() > 0) last[static_cast<std::size_t>(k)] = value_text(in);
      c.texts[static_cast<std::size_t>(k)] += std::to_string(100 * (i + 1)) + "," + last[static_cast<std::size_t>(k)] + "\n";
    }
  if (c.n > 0 && in.ConsumeIntegralInRange<int>(0, 5) == 5) {  // a short file
    std::string& t = c.texts[static_cast<std::size_t>(in.ConsumeIntegralInRange<std::int32_t>(0, c.n - 1))];
    t.resize(t.size() / 2);
  }
  draw_options(in, c);
  return c;
}

void lay_out(const std::string& root, const run_case& c) {
  fs::remove_all(root);
  const std::string chr = c.chromosome_dir.empty() ? "7" : c.chromosome_dir;
  fs::create_directories(root + "cov/chr" + chr);
  fs::create_directories(root + "sel");
  if (c.f != fault::no_output_folder) fs::create_directories(root + "out/chr" + chr);
  else fs::create_directories(root + "out");
  std::string ids;
  for (std::int32_t k = 0; k < c.n; ++k) {
    const std::string id = "S" + std::to_string(k);
    ids += id + "\n";
    const std::string path = root + "cov/chr" + chr + "/" + id + ".csv";
    if (k == c.fault_sample && c.f == fault::missing_sample) continue;
    if (k >= c.fault_sample && c.f == fault::missing_from_sample) continue;
    if (k == c.fault_sample && c.f == fault::folder_sample) fs::create_directories(path);
    else ref::write_whole_file(path, c.texts[static_cast<std::size_t>(k)]);
  }
  ref::write_whole_file(root + "samples.txt", ids);
  if (!c.covariates_text.empty()) ref::write_whole_file(root + "covariates.tsv", c.covariates_text);
  ref::write_whole_file(root + "sel/chrom" + chr + ".csv", c.selection_text);
}

// A fresh output tree for the next run, with the full device where the fault puts it.
void fresh_outputs(const std::string& root, const run_case& c) {
  const std::string chr = c.chromosome_dir.empty() ? "7" : c.chromosome_dir;
  fs::remove_all(root + "out");
  fs::create_directories(c.f == fault::no_output_folder ? root + "out" : root + "out/chr" + chr);
  if (c.f == fault::full_block_data && c.n > 0)
    fs::create_symlink("/dev/full", root + "out/chr" + chr + "/S" + std::to_string(c.fault_sample) + ".csv");
  if (c.f == fault::full_block_info) fs::create_symlink("/dev/full", root + "out/blockInfoChr" + chr + ".csv");
  if (c.f == fault::output_is_input && c.n > 0) {
    const std::string name = "/S" + std::to_string(c.fault_sample) + ".csv";
    std::error_code ignored;  // no link when the sample's file is not there (a short argument list)
    fs::create_hard_link(root + "cov/chr" + chr + name, root + "out/chr" + chr + name, ignored);
  }
}

struct run_output {
  int status = -1;
  std::string out, err;
  std::map<std::string, std::string> files;
};

std::string masked(std::string s, const char* head) {
  for (std::size_t at = 0; (at = s.find(head, at)) != std::string::npos;) {
    at += std::string_view(head).size();
    std::size_t nl = s.find('\n', at);
    s.replace(at, nl - at, "T");
  }
  return s;
}

// A gzip file's text, or "<not gzip>".
std::string gunzipped(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  std::string text;
  cpg::gz_inflater_ptr g = cpg::make_gz_inflater(1 << 16);
  char buf[1 << 16];
  long got;
  while ((got = cpg::gz_read(*g, fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(got));
  ::close(fd);
  return got < 0 ? "<not gzip>" : text;
}

run_output run(const std::string& root, const run_case& c, int threads, const cpg::run_tuning& tuning) {
  fresh_outputs(root, c);
  std::vector<std::string> args = c.args;
  for (std::size_t i : {0, 1, 3, 4})
    if (i < args.size()) args[i] = root + args[i];
  args.insert(args.begin(), c.options.begin(), c.options.end());
  for (std::string& a : args) {
    if (a == "covariates.tsv") a = root + a;
    if (a == "--covariates=covariates.tsv") a = "--covariates=" + root + "covariates.tsv";
    if (a == "out/means.tsv.gz") a = root + a;
    if (a == "--block-means=out/means.tsv.gz") a = "--block-means=" + root + "out/means.tsv.gz";
  }
  std::vector<const char*> argv{"cpgblocks"};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  setenv("CPGBLOCKS_THREADS", std::to_string(threads).c_str(), 1);
  run_output r;
  cpg::console out, err;
  out.capture = &r.out;
  err.capture = &r.err;
  r.status = cpg::run_cpgblocks(static_cast<int>(argv.size()) - 1, argv.data(), out, err, tuning);
  cpg::flush_console(out);
  cpg::flush_console(err);
  r.out = masked(masked(r.out, " Start at "), " Finish at ");
  const std::size_t done = r.err.find("cpgblocks: done: ");
  if (done != std::string::npos) r.err = r.err.substr(0, r.err.rfind(", ") + 2) + "T\n";
  for (const auto& e : fs::recursive_directory_iterator(root + "out"))
    if (e.is_regular_file() && !e.is_symlink() && fs::hard_link_count(e.path()) == 1) {
      std::string text;
      std::FILE* f = std::fopen(e.path().c_str(), "rb");
      char buf[4096];
      std::size_t got;
      while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
      std::fclose(f);
      // The block means table by its text: its members follow the write batches.
      if (e.path().extension() == ".gz") text = gunzipped(e.path().string());
      r.files[fs::relative(e.path(), root).string()] = text;
    }
  return r;
}

// The block data, block info and mean_cor lines of the straightforward pass in memory.
void expect_straightforward(const std::string& root, const run_case& c, const run_output& got) {
  cpg::site_list sites;
  const std::string chr = c.chromosome_dir;
  std::string list_path = c.args[2] == "yes" ? root + "sel/chrom" + chr + ".csv" : root + "cov/chr" + chr + "/S0.csv";
  try {
    c.args[2] == "yes" ? cpg::read_select_sites(list_path, sites) : cpg::read_first_covfil(list_path, sites);
  } catch (const cpg::failure&) {
    ref::mismatch("site list", "a completed run whose site list does not read");
  }
  cpg::cpg_streams streams;
  cpg::open_memory_streams(streams, c.texts);
  std::vector<std::string> data(static_cast<std::size_t>(c.n));
  cpg::block_data_files files;
  cpg::open_memory_block_data_files(files, data, 3);
  cpg::block_tables blocks;
  std::int32_t block_count = 0;
  std::string console_text;
  cpg::console out;
  out.capture = &console_text;
  // The options as the program reads them; the run completed, so they are good.
  std::vector<const char*> argv{"cpgblocks"};
  for (const std::string& o : c.options) argv.push_back(o.c_str());
  cpg::block_options o;
  int first = 0;
  std::string problem;
  if (cpg::parse_options(static_cast<int>(argv.size()), argv.data(), o, first, problem) != cpg::options_status::run)
    ref::mismatch("options", "a completed run whose options do not read: " + problem);
  cpg::covariate_fit fit;
  std::vector<std::string> names;
  for (std::int32_t k = 0; k < c.n; ++k) names.push_back("S" + std::to_string(k));
  if (!o.covariates.empty()) {
    try {
      fit = cpg::fit_covariates(root + "covariates.tsv", o.covariate_columns, names);
    } catch (const cpg::failure& e) {
      ref::mismatch("covariates", std::string("a completed run whose covariates do not fit: ") + e.what());
    }
  }
  const cpg::cor_transform transform = cpg::make_cor_transform(o.cor, o.covariates.empty() ? nullptr : &fit.f);
  cpg::pass_settings p{ref::lenient_double(c.args[5]), ref::lenient_double(c.args[6]), ref::lenient_int(c.args[7]),
                       o.max_gap};
  cpg::pass_setup setup;
  setup.sample_count = c.n;
  setup.kind = cpg::cor_kind::reference;
  setup.transform = &transform;
  cpg::block_pass pass = cpg::make_block_pass(p, setup, sites, streams, files, blocks);
  try {
    cpg::grow_blocks(pass, out);
  } catch (const cpg::failure&) {
    ref::mismatch("in-memory pass", "failed where the run completed");
  }
  block_count = pass.sink.count;
  cpg::flush_block_data(files);
  for (std::int32_t k = 0; k < c.n; ++k) cpg::close_block_data_file(files, k);
  cpg::flush_console(out);
  std::string info;
  cpg::block_info_text(block_count, blocks, sites, 3, info);
  if (!o.block_means.empty()) {
    // The table: the block data lines side by side under the blocks' spans.
    std::string table = "block";
    for (const std::string& name : names) table += "\t" + name;
    table += "\n";
    std::vector<std::size_t> at(static_cast<std::size_t>(c.n));
    for (std::int32_t k = 0; k < c.n; ++k) at[static_cast<std::size_t>(k)] = data[static_cast<std::size_t>(k)].find('\n') + 1;
    for (std::int32_t b = 0; b < block_count; ++b) {
      const std::size_t i = static_cast<std::size_t>(b);
      table += "chr" + chr + ":" + std::to_string(sites.coord[static_cast<std::size_t>(blocks.block_start_i_cpg[i])]) +
               "-" + std::to_string(sites.coord[static_cast<std::size_t>(blocks.block_end_i_cpg[i])]);
      for (std::int32_t k = 0; k < c.n; ++k) {
        const std::string& d = data[static_cast<std::size_t>(k)];
        std::size_t& a = at[static_cast<std::size_t>(k)];
        const std::size_t comma = d.find(',', a), nl = d.find('\n', a);
        table += "\t" + d.substr(comma + 1, nl - comma - 1);
        a = nl + 1;
      }
      table += "\n";
    }
    auto t = got.files.find("out/means.tsv.gz");
    if (t == got.files.end() || t->second != table) ref::mismatch("block means table", table);
  }
  for (std::int32_t k = 0; o.block_means.empty() && k < c.n; ++k) {
    auto it = got.files.find("out/chr" + chr + "/S" + std::to_string(k) + ".csv");
    if (it == got.files.end() || it->second != data[static_cast<std::size_t>(k)])
      ref::mismatch("block data", "sample " + std::to_string(k));
  }
  auto it = got.files.find("out/blockInfoChr" + chr + ".csv");
  if (it == got.files.end() || it->second != info) ref::mismatch("block info", info);
  std::string mean_cor;
  for (std::size_t at = 0; (at = got.out.find("mean_cor:", at)) != std::string::npos;) {
    std::size_t nl = got.out.find('\n', at);
    mean_cor += got.out.substr(at, nl + 1 - at);
    at = nl;
  }
  if (mean_cor != console_text) ref::mismatch("mean_cor lines", mean_cor + "\nwant\n" + console_text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const run_case c = decode(in);
  static const std::string root = ref::temp_path("whole_run") + "/";
  lay_out(root, c);
  const run_output want = run(root, c, 1, cpg::run_tuning{});
  const run_output got = run(root, c, c.threads, c.tuning);
  // To see what the inputs make of the runs: CPGBLOCKS_FUZZ_SHOW=1 fuzz_whole_run corpus/fuzz_whole_run/*
  if (std::getenv("CPGBLOCKS_FUZZ_SHOW"))
    std::fprintf(stderr, "samples %d sites %d args %zu fault %d status %d mean_cor lines %zu\n", c.n, c.site_count,
                 c.args.size(), static_cast<int>(c.f), want.status,
                 static_cast<std::size_t>(std::count(want.out.begin(), want.out.end(), 'm')));
  if (got.status != want.status) ref::mismatch("status", std::to_string(got.status) + " want " + std::to_string(want.status));
  if (got.out != want.out) ref::mismatch("standard output", got.out + "\nwant\n" + want.out);
  if (got.err != want.err) ref::mismatch("standard error", got.err + "\nwant\n" + want.err);
  // A failed run leaves the block data handed to the writer before the
  // failure, which depends on when the pending values were written out.
  if (want.status == 0 && got.files != want.files) ref::mismatch("files");
  if (want.status == 0) expect_straightforward(root, c, want);
  // No run ever writes into its inputs.
  for (std::int32_t k = 0; k < c.n; ++k) {
    const std::string path = root + "cov/chr" + (c.chromosome_dir.empty() ? "7" : c.chromosome_dir) + "/S" + std::to_string(k) + ".csv";
    std::error_code e;
    if (!fs::is_regular_file(path, e)) continue;
    std::string text;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    char buf[4096];
    std::size_t got_bytes;
    while ((got_bytes = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got_bytes);
    std::fclose(f);
    if (text != c.texts[static_cast<std::size_t>(k)]) ref::mismatch("an input was changed", path);
  }
  if (want.status != 0 && !want.out.empty() && want.out.find("usage:") == std::string::npos) {
    // A failure is said last on standard output and copied to standard error.
    std::string last = want.out.substr(want.out.rfind('\n', want.out.size() - 2) + 1);
    if (want.err.find(last.substr(last.find_first_not_of(' '), last.find_last_not_of(" \n") - last.find_first_not_of(' ') + 1)) ==
        std::string::npos)
      ref::mismatch("failure not on standard error", want.err);
  }
  return 0;
}
