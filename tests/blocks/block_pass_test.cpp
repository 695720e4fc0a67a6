// The block pass on small exact inputs with known blocks, and the fast
// correlator held to the reference one byte for byte: block data
// texts, block tables and the mean_cor lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "blocks/block_pass.h"
#include "output/block_info.h"
#include "text/failure.h"
#include "test_support.h"

namespace cpg {
namespace {

struct pass_case {
  const char* name;
  std::int32_t n;                          // samples
  std::vector<std::vector<double>> sites;  // site-major: sites[i][k] is sample k's value at site i
  std::vector<std::int32_t> select = {};   // empty: every site selected
  pass_settings settings;
  std::vector<std::string> info;  // expected block info lines, header left out
  const char* console = nullptr;  // expected mean_cor lines, when given
  std::vector<std::int32_t> coords = {};  // empty: 100, 200, 300, ...
  cor_transform transform = {};           // ranks or residuals for the correlations
};

// gtest shows a case by its name, not its bytes.
void PrintTo(const pass_case& c, std::ostream* os) { *os << c.name; }

struct pass_run {
  bool ok = false;
  std::int32_t block_count = -1;
  block_tables blocks;
  std::vector<std::string> data;  // block data text per sample
  std::string info, console;
};

std::int32_t coord_of(std::size_t site) { return static_cast<std::int32_t>(100 * (site + 1)); }

std::vector<std::int32_t> coords_of(const pass_case& c) {
  if (!c.coords.empty()) return c.coords;
  std::vector<std::int32_t> coords;
  for (std::size_t i = 0; i < c.sites.size(); ++i) coords.push_back(coord_of(i));
  return coords;
}

std::vector<std::int32_t> selection(const pass_case& c) {
  return c.select.empty() ? std::vector<std::int32_t>(c.sites.size(), 1) : c.select;
}

std::string number_text(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

std::vector<std::string> sample_texts(const pass_case& c) {
  std::vector<std::string> texts(static_cast<std::size_t>(c.n), "coord,value\n");
  const std::vector<std::int32_t> coords = coords_of(c);
  for (std::size_t i = 0; i < c.sites.size(); ++i)
    for (std::size_t k = 0; k < texts.size(); ++k)
      texts[k] += std::to_string(coords[i]) + "," + number_text(c.sites[i][k]) + "\n";
  return texts;
}

// Background work and limits beyond the correlation pool.
struct pass_extras {
  run_tuning tuning;
  workers* read_pool = nullptr;
  workers* write_pool = nullptr;
};

// The limits turned all the way down: a batch per selected site, block data
// written after every block, every growth step shared.
const run_tuning smallest_tuning{16, 1, 1, 0, 0};
// Buffers and batches sized as by default, block data and the pool's share
// at 1 << 18, and the next candidates taken along from the first step.
const run_tuning lookahead_always{0, 0, 1 << 18, 1 << 18, 0};
// The same with every step's pass shared by the pool.
const run_tuning lookahead_shared{0, 0, 1 << 18, 0, 0};

site_list sites_of(const pass_case& c) {
  site_list sites;
  sites.coord = coords_of(c);
  sites.select_sites = selection(c);
  return sites;
}

pass_run run_pass(const pass_case& c, cor_kind kind, cor_kernel kernel = cor_kernel::scalar, workers* pool = nullptr,
                  const pass_extras* x = nullptr) {
  pass_run r;
  const site_list sites = sites_of(c);
  cpg_streams streams;
  open_memory_streams(streams, sample_texts(c));
  r.data.assign(static_cast<std::size_t>(c.n), std::string());
  block_data_files files;
  open_memory_block_data_files(files, r.data, 3);
  console out;
  out.capture = &r.console;
  pass_setup setup;
  setup.sample_count = c.n;
  setup.kind = kind;
  setup.kernel = kernel;
  setup.cor_pool = pool;
  setup.transform = &c.transform;
  if (x != nullptr) {
    setup.tuning = x->tuning;
    setup.read_pool = x->read_pool;
    files.pool = x->write_pool;
  }
  block_pass pass = make_block_pass(c.settings, setup, sites, streams, files, r.blocks);
  try {
    grow_blocks(pass, out);
    r.ok = true;
  } catch (const failure& e) {
    say(out, e.what());
  }
  r.block_count = pass.sink.count;
  flush_block_data(files);
  for (std::int32_t k = 0; k < c.n; ++k) close_block_data_file(files, k);
  flush_console(out);
  block_info_text(r.block_count, r.blocks, sites, 3, r.info);
  return r;
}

using test::supported_kernels;

// Pools for reading ahead and writing, beside the correlation pool.
struct background {
  workers read, write;
  background() {
    start_workers(read, 2);
    start_workers(write, 2);
  }
  ~background() {
    stop_workers(read);
    stop_workers(write);
  }
};

// Every fast layout (kernel, with or without pools, the default limits or
// the smallest) against the reference run.
void expect_fast_paths_match(const pass_case& c, const pass_run& want, workers& pool, const std::string& what) {
  static background bg;
  const pass_extras smallest{smallest_tuning, &bg.read, &bg.write};
  const pass_extras ahead{lookahead_always, nullptr, nullptr};
  const pass_extras ahead_shared{lookahead_shared, nullptr, nullptr};
  for (cor_kernel k : supported_kernels())
    for (int layout = 0; layout < 5; ++layout) {
      workers* p = layout == 0 || layout == 3 ? nullptr : &pool;
      const pass_extras* x = layout == 2 ? &smallest : layout == 3 ? &ahead : layout == 4 ? &ahead_shared : nullptr;
      pass_run got = run_pass(c, cor_kind::fast, k, p, x);
      std::string where = what + " / " + cor_kernel_name(k) + (p ? " pooled" : "") +
                          (layout == 2 ? " smallest limits" : layout >= 3 ? " candidates taken along" : "");
      EXPECT_EQ(got.ok, want.ok) << where;
      EXPECT_EQ(got.block_count, want.block_count) << where;
      EXPECT_EQ(got.info, want.info) << where;
      EXPECT_EQ(got.data, want.data) << where;
      EXPECT_EQ(got.console, want.console) << where;
    }
}

// Each block's data line must be the mean over its selected sites, added in
// site order; a one-site block's is the site's own value.
void expect_data_matches_tables(const pass_case& c, const pass_run& r) {
  const std::vector<std::int32_t> select = selection(c);
  for (std::int32_t k = 0; k < c.n; ++k) {
    std::istringstream lines(r.data[static_cast<std::size_t>(k)]);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "coord,coverage") << c.name;
    for (std::int32_t b = 0; b < r.block_count; ++b) {
      ASSERT_TRUE(std::getline(lines, line)) << c.name << " sample " << k << " block " << b + 1;
      std::size_t i0 = static_cast<std::size_t>(r.blocks.block_start_i_cpg[static_cast<std::size_t>(b)]);
      std::size_t i1 = static_cast<std::size_t>(r.blocks.block_end_i_cpg[static_cast<std::size_t>(b)]);
      double sum = 0.0;
      int sites = 0;
      for (std::size_t i = i0; i <= i1; ++i)
        if (select[i] != 0) sum = sum + c.sites[i][static_cast<std::size_t>(k)], ++sites;
      double value = std::strtod(line.c_str() + line.find(',') + 1, nullptr);
      EXPECT_EQ(line.substr(0, line.find(',')), std::to_string(b + 1)) << c.name;
      // The file keeps 16 significant digits.
      char mean[40];
      std::snprintf(mean, sizeof mean, "%.15e", sum / sites);
      EXPECT_EQ(value, std::strtod(mean, nullptr)) << c.name << " sample " << k << " block " << b + 1 << ": " << line;
    }
    EXPECT_FALSE(std::getline(lines, line)) << c.name << " extra line " << line;
  }
}

// Four samples; correlations among these are exact: cor(P, P) = 1,
// cor(P, Q) = -1, and P, R, S are pairwise 0, as is K with anything.
const std::vector<double> P{0, 0, 1, 1}, Q{1, 1, 0, 0}, R{0, 1, 0, 1}, S{0, 1, 1, 0}, K{0, 0, 0, 0};
constexpr double third = 1.0 / 3.0;

std::vector<pass_case> exact_cases() {
  const double below_third = std::nextafter(third, 0.0);
  const double tiny = std::numeric_limits<double>::denorm_min();
  return {
      {.name = "every first pair below the threshold: one-site blocks", .n = 4, .sites = {P, R, S},
       .settings = {0.5, 0.5, 0}, .info = {"1,100,100,1,1,-1", "2,200,200,1,1,-1", "3,300,300,1,1,-1"}, .console = ""},
      {.name = "first pair exactly at min_mean: that first site is in no block", .n = 4, .sites = {K, P, P, P, R},
       .settings = {0.0, 0.5, 0}, .info = {"1,200,400,3,3,1"}, .console = "mean_cor:2 1\nmean_cor:3 0\n"},
      {.name = "look-ahead bringing running_cor exactly to the threshold is refused", .n = 4, .sites = {P, P, R},
       .settings = {third, -1, 0}, .info = {"1,100,200,2,2,1", "2,300,300,1,1,-1"}, .console = "mean_cor:2 0\n"},
      {.name = "one ulp lower the same look-ahead is taken in", .n = 4, .sites = {P, P, R},
       .settings = {below_third, -1, 0}, .info = {"1,100,300,3,3,0.333333"},
       .console = "mean_cor:2 0\nmean_cor:3 0\n"},
      {.name = "new_site_cor exactly at min_new is not low", .n = 4, .sites = {P, P, R, P}, .settings = {0.1, 0.0, 0},
       .info = {"1,100,400,4,4,0.5"}, .console = "mean_cor:2 0\nmean_cor:3 0.666667\nmean_cor:4 0\n"},
      {.name = "new_site_cor below min_new with min_n 0 closes at once", .n = 4, .sites = {P, P, R, P},
       .settings = {0.1, tiny, 0}, .info = {"1,100,200,2,2,1", "2,300,300,1,1,-1", "3,400,400,1,1,-1"},
       .console = "mean_cor:2 0\n"},
      {.name = "min_n 2: two low sites taken in, the third closes", .n = 4, .sites = {P, P, P, P, K, K, K, P},
       .settings = {0.1, 0.5, 2}, .info = {"1,100,600,6,6,0.4", "2,700,700,1,1,-1", "3,800,800,1,1,-1"},
       .console = nullptr},
      {.name = "min_n 2: a site at min_new or above resets the run", .n = 4, .sites = {P, P, P, P, K, K, P, K, K, P},
       .settings = {0.1, 0.5, 2}, .info = {"1,100,1000,10,10,0.333333"}, .console = nullptr},
      {.name = "negative min_n: no block grows", .n = 4, .sites = {P, P, R, R}, .settings = {0.5, 0.5, -1},
       .info = {"1,200,200,1,1,-1", "2,400,400,1,1,-1"}, .console = ""},
      {.name = "unselected sites before, inside and after a block", .n = 4, .sites = {Q, P, P, Q, P, Q, Q, R, Q},
       .select = {0, 1, 1, 0, 1, 0, 0, 1, 0}, .settings = {0.5, 0.5, 0}, .info = {"1,200,500,4,3,1", "2,800,800,1,1,-1"},
       .console = "mean_cor:2 1\nmean_cor:3 0\n"},
      {.name = "a selection flag other than 1 selects", .n = 4, .sites = {P, P, P}, .select = {7, -1, 1},
       .settings = {0.5, 0.5, 0}, .info = {"1,100,300,3,3,1"}, .console = nullptr},
      {.name = "block still growing when the sites run out", .n = 4, .sites = {P, P, P}, .settings = {0.5, 0.5, 0},
       .info = {"1,100,300,3,3,1"}, .console = "mean_cor:2 1\nmean_cor:3 0\n"},
      {.name = "one sample: every site is a one-site block", .n = 1, .sites = {{1}, {2}, {3}, {4}},
       .settings = {0.5, 0.5, 0}, .info = {"1,100,100,1,1,-1", "2,200,200,1,1,-1", "3,300,300,1,1,-1", "4,400,400,1,1,-1"},
       .console = ""},
      {.name = "no site selected: no block", .n = 4, .sites = {P, P, P}, .select = {0, 0, 0}, .settings = {0.5, 0.5, 0},
       .info = {}, .console = ""},
      {.name = "no site at all", .n = 4, .sites = {}, .settings = {0.5, 0.5, 0}, .info = {}, .console = ""},
      {.name = "negative min_mean: a one-site block is recorded once", .n = 4, .sites = {P, Q, P, Q},
       .settings = {-0.5, 0.5, 0}, .info = {"1,100,100,1,1,-1", "2,200,200,1,1,-1", "3,300,300,1,1,-1", "4,400,400,1,1,-1"},
       .console = ""},
      {.name = "negative min_mean: a block without a growth step is its first site alone", .n = 4, .sites = {P, P, R},
       .settings = {-0.5, 0.5, -1}, .info = {"1,100,100,1,1,-1", "2,200,200,1,1,-1", "3,300,300,1,1,-1"}, .console = ""},
      {.name = "negative min_mean: a grown block keeps its sites", .n = 4, .sites = {P, P, P, Q},
       .settings = {-0.5, -2, 0}, .info = {"1,100,400,4,4,0"}, .console = "mean_cor:2 1\nmean_cor:3 -1\nmean_cor:4 0\n"},
  };
}

void expect_case(const pass_case& c, workers& pool) {
  pass_run r = run_pass(c, cor_kind::reference);
  ASSERT_TRUE(r.ok) << c.name;
  std::string info = "blocknr,begin,end,all_size,sel_size,meanCor\n";
  for (const auto& line : c.info) info += line + "\n";
  EXPECT_EQ(r.info, info) << c.name;
  EXPECT_EQ(r.block_count, static_cast<std::int32_t>(c.info.size())) << c.name;
  if (c.console) {
    EXPECT_EQ(r.console, c.console) << c.name;
  }
  expect_data_matches_tables(c, r);
  expect_fast_paths_match(c, r, pool, c.name);
}

// Each exact case alone, so that one can be run by its name.
class ExactCase : public ::testing::TestWithParam<pass_case> {};

TEST_P(ExactCase, KnownBlocksOnEveryPath) {
  workers pool;
  start_workers(pool, 3);
  expect_case(GetParam(), pool);
  stop_workers(pool);
}

INSTANTIATE_TEST_SUITE_P(GrowBlocks, ExactCase, ::testing::ValuesIn(exact_cases()), test::case_name{});

// With no sample every correlation is 0: each selected site is a one-site
// block with no data line. The read-ahead must not look for the smallest
// failing site among zero samples (std::min_element of an empty vector).
TEST(GrowBlocks, ZeroSamplesWithASelection) {
  workers pool;
  start_workers(pool, 2);
  expect_case({"zero samples with a selection", 0, {{}, {}, {}}, {1, 0, 1}, {0.5, 0.5, 0},
               {"1,100,100,1,1,-1", "2,300,300,1,1,-1"}, ""},
              pool);
  stop_workers(pool);
}

// Sites in runs that share a latent profile plus noise, so that blocks of
// every length form, with constant sites and unselected sites mixed in.
pass_case random_case(std::mt19937_64& rng) {
  static const std::int32_t ns[] = {1, 2, 3, 4, 6, 9, 17};
  static const double means[] = {-0.3, 0.0, 0.2, 0.5, 0.8};
  static const double news[] = {-1.0, 0.0, 0.3, 0.6};
  pass_case c{"random", ns[rng() % 7], {}, {}, {means[rng() % 5], news[rng() % 4], static_cast<std::int32_t>(rng() % 5) - 1},
              {}, nullptr};
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const std::size_t site_count = rng() % 80;
  const double noise = u(rng) * 0.6, unselected = u(rng) * 0.4;
  std::vector<double> latent(static_cast<std::size_t>(c.n));
  std::size_t run_left = 0;
  for (std::size_t i = 0; i < site_count; ++i) {
    if (run_left == 0) {
      for (auto& v : latent) v = u(rng);
      run_left = 1 + rng() % 12;
    }
    --run_left;
    std::vector<double> site(static_cast<std::size_t>(c.n));
    const bool constant = u(rng) < 0.05;
    for (std::size_t k = 0; k < site.size(); ++k)
      site[k] = constant ? 0.5 : std::round((latent[k] + noise * u(rng)) * 1e4) / 1e4;
    c.sites.push_back(site);
    c.select.push_back(u(rng) < unselected ? 0 : 1);
  }
  return c;
}

// A candidate more than max_gap bases after the block's last site counts as
// correlating at -infinity: no correlation, no mean_cor line. A gap equal to
// max_gap joins; the read past the last site is never beyond it.
TEST(GrowBlocks, GapRule) {
  auto gap_case = [](const char* name, std::vector<std::vector<double>> sites, std::vector<std::int32_t> select,
                     std::vector<std::int32_t> coords, std::int64_t max_gap, std::vector<std::string> info,
                     const char* console) {
    pass_case c{name, 4, std::move(sites), std::move(select), {0.5, 0.5, 0, max_gap}, std::move(info), console};
    c.coords = std::move(coords);
    return c;
  };
  const std::vector<pass_case> cases = {
      gap_case("first pair one base beyond: one-site block; a gap equal to the limit joins", {P, P, P}, {},
               {100, 201, 301}, 100, {"1,100,100,1,1,-1", "2,201,301,2,2,1"}, "mean_cor:2 0\n"),
      gap_case("growth step one base beyond: the block closes without a mean_cor line", {P, P, P, P}, {},
               {100, 200, 300, 401}, 100, {"1,100,300,3,3,1", "2,401,401,1,1,-1"}, "mean_cor:2 1\n"),
      gap_case("the gap runs from the last selected site, over unselected ones", {P, P, P, P}, {1, 1, 0, 1},
               {100, 200, 250, 301}, 100, {"1,100,200,2,2,1", "2,301,301,1,1,-1"}, ""),
      gap_case("max gap 0: sites at one coordinate still join", {P, P, P}, {}, {100, 100, 101}, 0,
               {"1,100,100,2,2,1", "2,101,101,1,1,-1"}, ""),
      gap_case("no limit: the same sites form one block", {P, P, P, P}, {}, {100, 200, 300, 401}, -1,
               {"1,100,401,4,4,1"}, "mean_cor:2 1\nmean_cor:3 1\nmean_cor:4 0\n"),
  };
  workers pool;
  start_workers(pool, 2);
  for (const pass_case& c : cases) expect_case(c, pool);
  stop_workers(pool);
}

// A fit of an intercept and q random columns over n samples (null when
// they are collinear or too many).
std::shared_ptr<const qr_factor> random_fit(std::int32_t n, int q, std::mt19937_64& rng) {
  design d;
  d.n = n;
  d.p = 1 + q;
  d.x.assign(static_cast<std::size_t>(n), 1.0);
  for (int j = 0; j < q; ++j)
    for (std::int32_t i = 0; i < n; ++i) d.x.push_back(j % 2 == 0 ? static_cast<double>(rng() % 1000) / 10 : static_cast<double>(rng() % 2));
  auto f = std::make_shared<qr_factor>();
  int which = 0;
  return factor_qr(d, *f, which) ? f : nullptr;
}

// Ranks, residuals or both, and a distance limit over uneven coordinates.
void add_random_options(pass_case& c, std::mt19937_64& rng) {
  static const std::int64_t gaps[] = {-1, 0, 50, 150, 400};
  c.settings.max_gap = gaps[rng() % 5];
  std::int32_t at = 0;
  for (std::size_t i = 0; i < c.sites.size(); ++i) c.coords.push_back(at += static_cast<std::int32_t>(rng() % 300));
  const cor_method method = rng() % 2 ? cor_method::spearman : cor_method::pearson;
  std::shared_ptr<const qr_factor> fit;
  if (rng() % 3 != 0) fit = random_fit(c.n, static_cast<int>(rng() % 3) + 1, rng);
  c.transform = make_cor_transform(method, fit.get());
}

// Random cases, with the block options drawn too or not: the reference
// pass's data agree with its tables, and every fast path gives its bytes.
void expect_random_cases_match(std::uint64_t seed, int cases, bool options) {
  workers pool;
  start_workers(pool, 2);
  std::mt19937_64 rng(seed);
  for (int t = 0; t < cases; ++t) {
    pass_case c = random_case(rng);
    if (options) add_random_options(c, rng);
    pass_run want = run_pass(c, cor_kind::reference);
    EXPECT_TRUE(want.ok);
    if (!want.ok) break;
    expect_data_matches_tables(c, want);
    expect_fast_paths_match(c, want, pool, "case " + std::to_string(t));
    if (::testing::Test::HasFailure()) break;
  }
  stop_workers(pool);
}

TEST(GrowBlocks, FastPathMatchesStraightforwardOnRandomInputs) { expect_random_cases_match(4242, 150, false); }

TEST(GrowBlocks, OptionsFastPathMatchesStraightforwardOnRandomInputs) { expect_random_cases_match(1717, 120, true); }

TEST(GrowBlocks, FilesGiveWhatMemoryGives) {
  std::mt19937_64 rng(99);
  background bg;
  workers cor;
  start_workers(cor, 2);
  for (int t = 0; t < 12; ++t) {
    // The default limits, then the smallest with every pool at work.
    const bool smallest = t % 2 == 1;
    pass_case c = random_case(rng);
    if (c.sites.empty()) continue;
    test::scratch_dir dir;
    test::make_dir(dir / "cov/chr3");
    test::make_dir(dir / "out/chr3");
    std::vector<std::string> texts = sample_texts(c), names;
    for (std::size_t k = 0; k < texts.size(); ++k) {
      names.push_back(std::string("s").append(std::to_string(k)));
      test::write_file(dir / ("cov/chr3/" + names.back() + ".csv"), texts[k]);
    }
    std::string current, opening;
    console open_out;
    open_out.capture = &opening;
    cpg_streams streams;
    if (smallest) streams.buffer_size = 16;
    ASSERT_NO_THROW(current = open_cpg_data_streams(streams, dir / "cov/", "3", names, c.n, current, open_out));
    block_data_files files;
    ASSERT_NO_THROW(open_block_data_files(files, dir / "out/", "3", names, c.n, current, 3, open_out));
    const site_list sites = sites_of(c);
    pass_setup setup;
    setup.sample_count = c.n;
    setup.kind = cor_kind::fast;
    setup.kernel = best_cor_kernel();
    if (smallest) {
      setup.tuning = smallest_tuning;
      setup.cor_pool = &cor;
      setup.read_pool = &bg.read;
      files.pool = &bg.write;
    }
    pass_run got;
    console out;
    out.capture = &got.console;
    block_pass pass = make_block_pass(c.settings, setup, sites, streams, files, got.blocks);
    ASSERT_NO_THROW(grow_blocks(pass, out));
    got.block_count = pass.sink.count;
    flush_block_data(files);
    for (std::int32_t k = 0; k < c.n; ++k) {
      close_cpg_stream(streams, k);
      ASSERT_NO_THROW(close_block_data_file(files, k));
    }
    flush_console(out);
    pass_run want = run_pass(c, cor_kind::reference);
    EXPECT_EQ(got.console, want.console) << t;
    EXPECT_EQ(got.block_count, want.block_count) << t;
    for (std::size_t k = 0; k < names.size(); ++k)
      EXPECT_EQ(test::read_file(dir / ("out/chr3/" + names[k] + ".csv")), want.data[k]) << t << " sample " << k;
  }
  stop_workers(cor);
}

// count sites of n samples, each a shared latent value per sample plus a
// little noise, rounded to 1 / grain: one long, strongly correlated block.
std::vector<std::vector<double>> one_latent_block(std::mt19937_64& rng, std::int32_t n, int count, double grain) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> latent(static_cast<std::size_t>(n));
  for (auto& v : latent) v = u(rng);
  std::vector<std::vector<double>> sites;
  for (int i = 0; i < count; ++i) {
    std::vector<double> site(static_cast<std::size_t>(n));
    for (std::size_t k = 0; k < site.size(); ++k) site[k] = std::round((latent[k] + 0.05 * u(rng)) * grain) / grain;
    sites.push_back(site);
  }
  return sites;
}

// 1,500 samples: from 169 rows on a growth step is large enough for the fast
// path to share the rows among the workers.
TEST(GrowBlocks, LongBlockOnManySamplesMatchesWithWorkers) {
  std::mt19937_64 rng(5);
  const std::int32_t n = 1500;
  pass_case c{"long block", n, {}, {}, {0.5, 0.3, 2}, {}, nullptr};
  c.sites = one_latent_block(rng, n, 190, 1e4);
  pass_run want = run_pass(c, cor_kind::reference);
  ASSERT_TRUE(want.ok);
  ASSERT_EQ(want.block_count, 1);
  EXPECT_EQ(want.blocks.block_size_select[0], 190);
  workers pool;
  start_workers(pool, 3);
  pass_run got = run_pass(c, cor_kind::fast, best_cor_kernel(), &pool);
  stop_workers(pool);
  EXPECT_EQ(got.info, want.info);
  EXPECT_EQ(got.data, want.data);
  EXPECT_EQ(got.console, want.console);
}

// The same long block correlated by the residuals of its ranks: the rows
// shared among the workers and the candidates taken along carry the
// transformed vectors, the block means the values.
TEST(GrowBlocks, LongBlockWithRanksAndCovariatesMatchesWithWorkers) {
  std::mt19937_64 rng(6);
  const std::int32_t n = 1500;
  pass_case c{"long block, options", n, {}, {}, {0.2, 0.1, 2, 1000}, {}, nullptr};
  std::shared_ptr<const qr_factor> fit = random_fit(n, 4, rng);
  ASSERT_NE(fit, nullptr);
  c.transform = make_cor_transform(cor_method::spearman, fit.get());
  c.sites = one_latent_block(rng, n, 190, 1e2);
  for (int i = 0; i < 190; ++i) c.coords.push_back(100 * (i + 1) + (i == 150 ? 1000 : 0));
  pass_run want = run_pass(c, cor_kind::reference);
  ASSERT_TRUE(want.ok);
  ASSERT_GE(want.block_count, 2);
  EXPECT_EQ(want.blocks.block_size_select[0], 150);  // the gap closes it
  expect_data_matches_tables(c, want);
  workers pool;
  start_workers(pool, 3);
  expect_fast_paths_match(c, want, pool, c.name);
  stop_workers(pool);
}

// Longer than the matrix's named row count: the rows grow with the block.
TEST(GrowBlocks, BlockOverTenThousandSites) {
  pass_case c{"long", 2, std::vector<std::vector<double>>(10050, {0.0, 2.0}), {}, {0.5, 0.5, 0}, {}, nullptr};
  for (cor_kind path : {cor_kind::reference, cor_kind::fast}) {
    pass_run r = run_pass(c, path, best_cor_kernel());
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.block_count, 1);
    EXPECT_EQ(r.blocks.block_start_i_cpg[0], 0);
    EXPECT_EQ(r.blocks.block_end_i_cpg[0], 10049);
    EXPECT_EQ(r.blocks.block_size_select[0], 10050);
    EXPECT_EQ(r.data[0], "coord,coverage\n1,0.000000000000000e+000\n");
    EXPECT_EQ(r.data[1], "coord,coverage\n1,2.000000000000000e+000\n");
  }
}

}  // namespace
}  // namespace cpg
