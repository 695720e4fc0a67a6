// A whole in-memory block pass on small arbitrary inputs: a few samples and
// sites, any selection flags and thresholds, value texts of every kind
// (words, blanks, "1e400", "NA", empty fields, CR), files short or long.
// The reference correlator is the yardstick; the fast one on
// every kernel, with and without pools, at today's limits and at fuzzed
// small ones (read-ahead batches, block data writes, the correlation pool's
// threshold), must give the same console text, block data texts, block info
// text and result, byte for byte. The block options are drawn too: a
// distance limit over uneven coordinates, ranks, and a covariate fit.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "blocks/block_pass.h"
#include "output/block_info.h"
#include "reference.h"
#include "text/failure.h"

namespace {

struct pass_case {
  std::int32_t n = 0;
  std::int32_t site_count = 0;
  std::vector<std::int32_t> select;
  std::vector<std::string> texts;  // sample k's CpG data file
  cpg::pass_settings settings;
  cpg::run_tuning tuning;  // for the fast runs: small batches reach the later read-ahead batches
  std::vector<std::int32_t> coords;  // the sites' coordinates, for the gap rule
  cpg::cor_transform transform;
};

struct pass_run {
  bool ok = false;
  std::int32_t block_count = -1;
  std::vector<std::string> data;
  std::string info, console;
};

struct pools {
  cpg::workers cor, read, write;
  pools() {
    for (cpg::workers* w : {&cor, &read, &write}) cpg::start_workers(*w, 3);
  }
  // Never stopped: the fuzzer leaves by exit, and the threads only wait.
};

pools& shared_pools() {
  static pools* p = new pools;
  return *p;
}

pass_run run_pass(const pass_case& c, cpg::cor_kind kind, cpg::cor_kernel kernel, bool pooled,
                  const cpg::run_tuning& tuning = cpg::run_tuning{}) {
  pools& ps = shared_pools();
  pass_run r;
  cpg::cpg_streams streams;
  cpg::open_memory_streams(streams, c.texts);
  r.data.assign(static_cast<std::size_t>(c.n), std::string());
  cpg::block_data_files files;
  cpg::open_memory_block_data_files(files, r.data, 3);
  if (pooled) files.pool = &ps.write;
  cpg::block_tables blocks;
  cpg::console out;
  out.capture = &r.console;
  cpg::site_list sites;
  sites.coord = c.coords;
  sites.select_sites = c.select;
  cpg::pass_setup setup;
  setup.sample_count = c.n;
  setup.kind = kind;
  setup.kernel = kernel;
  setup.cor_pool = pooled ? &ps.cor : nullptr;
  setup.read_pool = pooled ? &ps.read : nullptr;
  setup.tuning = tuning;
  setup.transform = &c.transform;
  cpg::block_pass pass = cpg::make_block_pass(c.settings, setup, sites, streams, files, blocks);
  try {
    cpg::grow_blocks(pass, out);
    r.ok = true;
  } catch (const cpg::failure& e) {
    cpg::say(out, e.what());
  }
  r.block_count = pass.sink.count;
  cpg::finish_reads(streams);
  cpg::flush_block_data(files);
  for (std::int32_t k = 0; k < c.n; ++k) {
    cpg::close_block_data_file(files, k);
    cpg::close_cpg_stream(streams, k);
  }
  cpg::flush_console(out);
  if (r.ok) cpg::block_info_text(r.block_count, blocks, sites, 3, r.info);
  return r;
}

double threshold(FuzzedDataProvider& in) {
  static const double exact[] = {0.0, 0.5, -0.5, 1.0, -1.0, 1.0 / 3.0, 0.1, -0.0, 2.0, -2.0};
  if (in.ConsumeBool()) return in.PickValueInArray(exact);
  return in.ConsumeFloatingPointInRange<double>(-1.0, 1.0);
}

// A value text: mostly from a small alphabet so that correlated runs form,
// sometimes odd forms, sometimes raw bytes (which may hold LF or commas).
std::string value_text(FuzzedDataProvider& in) {
  static const char* const common[] = {"0", "1", "0.5", "0.25", "0.75", "0.125", "1.0", "0.3333", "0.9"};
  static const char* const odd[] = {"1e400", "-1e400", "1e-400", "NA", "", " ", "abc", " 0.7", "0.3\r", "-0",
                                    "nan", "inf", "0x10", "1e5", ".5", "5.", "+0.2", "0.1,9", "\t1", "4.9e-324",
                                    "123456789012345678", "0.1e", "1,", "-"};
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
      return in.PickValueInArray(odd);
    case 1:
      return in.ConsumeRandomLengthString(8);
    default:
      return in.PickValueInArray(common);
  }
}

// Drawn last, so that an input that runs out has none: steps of 0 to 250
// bases (some sites share a coordinate), ranks, and a fit on up to three
// columns of a few levels (collinear or too wide ones fit nothing).
void draw_options(FuzzedDataProvider& in, pass_case& c) {
  std::int32_t at = 0;
  const bool uneven = in.ConsumeBool();
  for (std::int32_t i = 0; i < c.site_count; ++i)
    c.coords.push_back(uneven ? at += in.ConsumeIntegralInRange<std::int32_t>(0, 250) : 100 * (i + 1));
  c.settings.max_gap = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int64_t>(0, 300) : -1;
  const cpg::cor_method method = in.ConsumeBool() ? cpg::cor_method::spearman : cpg::cor_method::pearson;
  c.transform = cpg::make_cor_transform(method, nullptr);
  if (!in.ConsumeBool()) return;
  cpg::design d;
  d.n = c.n;
  d.p = 1 + in.ConsumeIntegralInRange<int>(1, 3);
  d.x.assign(static_cast<std::size_t>(c.n) * static_cast<std::size_t>(d.p), 1.0);
  for (std::size_t i = static_cast<std::size_t>(c.n); i < d.x.size(); ++i) d.x[i] = in.ConsumeIntegralInRange<int>(0, 3);
  cpg::qr_factor fit;
  int which = 0;
  if (cpg::factor_qr(d, fit, which)) c.transform = cpg::make_cor_transform(method, &fit);
}

pass_case decode(FuzzedDataProvider& in) {
  pass_case c;
  c.n = in.ConsumeIntegralInRange<std::int32_t>(0, 6);
  // Mostly few sites, sometimes a few hundred; with the fuzzed batch size of
  // one to eight sites, the read-ahead goes through many batches either way.
  c.site_count = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int32_t>(0, 40)
                                  : in.ConsumeIntegralInRange<std::int32_t>(0, 300);
  c.settings.min_mean_block_cor = threshold(in);
  c.settings.min_new_block_cor = threshold(in);
  c.settings.min_n_new_block_cor = in.ConsumeIntegralInRange<std::int32_t>(-1, 3);
  // Batches of a few sites, block data written every few blocks, the
  // correlation pool at every step or from some size on.
  c.tuning.batch_slots = in.ConsumeIntegralInRange<std::int32_t>(1, 8);
  c.tuning.pending_values = in.ConsumeIntegralInRange<std::size_t>(1, 40);
  c.tuning.parallel_products = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<std::int64_t>(1, 2000);
  c.tuning.lookahead_products = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<std::int64_t>(1, 2000);
  static const std::int32_t flags[] = {1, 1, 1, 0, 0, 2, -1, 7};
  const bool all_selected = in.ConsumeBool();
  for (std::int32_t i = 0; i < c.site_count; ++i)
    c.select.push_back(all_selected ? 1 : in.PickValueInArray(flags));

  // Sites after the input runs out repeat the last values read, so long runs stay correlated.
  std::vector<std::vector<std::string>> values(static_cast<std::size_t>(c.n));
  for (std::int32_t i = 0; i < c.site_count; ++i)
    for (std::int32_t k = 0; k < c.n; ++k) {
      auto& v = values[static_cast<std::size_t>(k)];
      if (in.remaining_bytes() > 0 || v.empty())
        v.push_back(value_text(in));
      else
        v.push_back(v.back());
    }
  for (std::int32_t k = 0; k < c.n; ++k) {
    std::string t = in.ConsumeBool() ? "coord,value\n" : in.ConsumeRandomLengthString(12) + "\n";
    std::int32_t lines = c.site_count;
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
      case 0:  // short
        lines = in.ConsumeIntegralInRange<std::int32_t>(0, c.site_count);
        break;
      case 1:  // extra lines beyond the site list
        lines = c.site_count + in.ConsumeIntegralInRange<std::int32_t>(1, 3);
        break;
      default:
        break;
    }
    const bool final_lf = in.ConsumeIntegralInRange<int>(0, 5) != 0;
    for (std::int32_t i = 0; i < lines; ++i) {
      t += std::to_string(100 * (i + 1)) + ",";
      t += i < c.site_count ? values[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)] : std::string("0.5");
      if (i + 1 < lines || final_lf) t += "\n";
    }
    c.texts.push_back(std::move(t));
  }
  draw_options(in, c);
  return c;
}

void expect_same(const pass_run& want, const pass_run& got, const char* kernel, bool pooled) {
  std::string where = std::string(kernel) + (pooled ? " pooled" : "");
  if (got.ok != want.ok) ref::mismatch("result", where);
  if (got.block_count != want.block_count) ref::mismatch("block count", where);
  if (got.console != want.console) ref::mismatch("console", where + "\n" + got.console + "\nwant\n" + want.console);
  if (got.info != want.info) ref::mismatch("block info", where + "\n" + got.info + "\nwant\n" + want.info);
  for (std::size_t k = 0; k < want.data.size(); ++k)
    if (got.data[k] != want.data[k])
      ref::mismatch("block data", where + " sample " + std::to_string(k) + "\n" + got.data[k] + "\nwant\n" + want.data[k]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const pass_case c = decode(in);
  const pass_run want = run_pass(c, cpg::cor_kind::reference, cpg::cor_kernel::scalar, false);
  // To see what the inputs make of the pass: CPGBLOCKS_FUZZ_SHOW=1 fuzz_block_pass corpus/fuzz_block_pass/*
  if (std::getenv("CPGBLOCKS_FUZZ_SHOW"))
    std::fprintf(stderr, "samples %d sites %d ok %d blocks %d\n%s", c.n, c.site_count, int(want.ok), want.block_count,
                 want.info.c_str());
  for (cpg::cor_kernel k : {cpg::cor_kernel::scalar, cpg::cor_kernel::avx2, cpg::cor_kernel::avx512}) {
    if (!cpg::cor_kernel_supported(k)) continue;
    for (bool pooled : {false, true}) {
      expect_same(want, run_pass(c, cpg::cor_kind::fast, k, pooled), cpg::cor_kernel_name(k), pooled);
      expect_same(want, run_pass(c, cpg::cor_kind::fast, k, pooled, c.tuning), cpg::cor_kernel_name(k), pooled);
    }
  }
  // The reference correlator with the pools reads and writes the same too.
  expect_same(want, run_pass(c, cpg::cor_kind::reference, cpg::cor_kernel::scalar, true), "reference", true);
  return 0;
}
