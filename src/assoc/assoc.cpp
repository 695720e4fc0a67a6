#include "assoc/assoc.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

#include "assoc/block_fit.h"
#include "assoc/fdr.h"
#include "assoc/freedman_lane.h"
#include "assoc/model.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/workers.h"
#include "stats/distributions.h"
#include "stats/ebayes.h"
#include "stats/group_correlation.h"
#include "text/fields.h"
#include "text/line_reader.h"
#include "text/number_format.h"
#include "text/out_file.h"
#include "text/quote_name.h"
#include "text/strict_number.h"

namespace cpg::assoc {

namespace {

constexpr std::string_view blocks_header = "chrom,blocknr,begin,end,all_size,sel_size,meanCor";
constexpr int lines_per_item = 16;

struct reader_guard {
  line_reader r;
  ~reader_guard() { close_line_reader(r); }
};

bool ends_with_gz(const std::string& path) {
  return path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
}

void open_or_throw(line_reader& r, const std::string& what, const std::string& path) {
  if (open_line_reader(r, path, 1 << 20) != open_status::ok)
    throw failure(what + " " + in_quotes(path) + " cannot be opened");
}

// What the run checks before it reads anything: the output can be written
// and is none of the inputs (a failed run must not take the phenotype table
// with it, a good one must not write over the block table), and the block
// table, which is read twice, is a file rather than a pipe.
void check_paths(const assoc_options& o) {
  const std::string problem = output_path_problem(o.out);
  if (!problem.empty()) throw failure("cannot write --out " + in_quotes(o.out) + ": " + problem);
  const std::pair<const char*, const std::string*> inputs[] = {{"the means", &o.means},
                                                                {"the block table", &o.blocks},
                                                                {"the phenotype table", &o.phenotypes},
                                                                {"the permutation file", &o.permutation_file}};
  for (const auto& [role, path] : inputs)
    if (!path->empty() && is_one_of(ids_of_paths({*path}), o.out))
      throw failure("--out " + in_quotes(o.out) + " is " + role + " " + in_quotes(*path) +
                        ": the table would replace an input; name another file");
  if (!o.permutation_summary.empty()) {
    const std::string& summary = o.permutation_summary;
    const std::string why = output_path_problem(summary);
    if (!why.empty()) throw failure("cannot write --permutation-summary " + in_quotes(summary) + ": " + why);
    for (const auto& [role, path] : inputs)
      if (!path->empty() && is_one_of(ids_of_paths({*path}), summary))
        throw failure("--permutation-summary " + in_quotes(summary) + " is " + role + " " + in_quotes(*path) +
                          ": the summary would replace an input; name another file");
    if (same_output(o.out, summary))
      throw failure("--permutation-summary " + in_quotes(summary) + " is --out " + in_quotes(o.out) +
                        " as well: the summary would replace the table; name another file");
  }
  struct stat st;
  if (::stat(o.blocks.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    throw failure("block table " + in_quotes(o.blocks) +
                      " is not a regular file: it is read twice, so a pipe cannot give it; write it to a file first");
  if (!o.block_by.empty() && !o.correlation_given && ::stat(o.means.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    throw failure("means " + in_quotes(o.means) +
                      " is not a regular file: with --block-by it is read twice (the correlation within groups, then "
                      "the tests), so a pipe cannot give it; write it to a file first, or give --correlation");
}

// The block table's identity and state when first opened: the second pass
// must read the same bytes.
struct file_stamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime {};
};

bool stamp_of(int fd, file_stamp& s) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  s = {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  return true;
}

bool same_stamp(const file_stamp& a, const file_stamp& b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
         a.mtime.tv_nsec == b.mtime.tv_nsec;
}

// One row of blocks.csv, as far as the test needs it.
struct block_row {
  std::string_view chrom, blocknr, begin, end;
  std::uint64_t sel_size = 0;
};

bool split_block_row(std::string_view line, block_row& b) {
  std::string_view f[7];
  if (split_fields(line, ',', f, 7) < 7 || f[0].empty()) return false;
  std::uint64_t v;
  if (!strict_uint(f[1], UINT64_MAX, v) || !strict_uint(f[2], UINT64_MAX, v) || !strict_uint(f[3], UINT64_MAX, v) ||
      !strict_uint(f[5], UINT64_MAX, b.sel_size))
    return false;
  b.chrom = f[0], b.blocknr = f[1], b.begin = f[2], b.end = f[3];
  return true;
}

// The name cpgblocks-merge gives the block in the means: chr<c>:<begin>-<end>.
std::string means_key(const block_row& b) {
  std::string k = "chr";
  k.append(b.chrom).append(":").append(b.begin).append("-").append(b.end);
  return k;
}

// The same test without building the name: it runs once per block.
bool names_block(std::string_view name, const block_row& b) {
  auto take = [&name](std::string_view part) {
    if (name.substr(0, part.size()) != part) return false;
    name.remove_prefix(part.size());
    return true;
  };
  return take("chr") && take(b.chrom) && take(":") && take(b.begin) && take("-") && take(b.end) && name.empty();
}

failure read_failure(const char* what, const std::string& path, const line_reader& r) {
  return failure(std::string(what) + " " + in_quotes(path) +
                     (r.too_long ? std::string(" has a line longer than ") + line_length_limit_text
                                 : std::string(" cannot be read")));
}

struct inputs {
  const assoc_options& o;
  line_reader& means;
  line_reader& blocks;
  std::int64_t line_no = 1;  // of the last line read from either (they go in step)
};

// What the rows of one item said besides their results.
struct item_report {
  std::string error;  // the first malformed row's message
  std::size_t error_row = 0;
  std::int64_t outside = 0;  // means outside [0, 1], fitted as they are
  std::size_t first_outside_row = 0, first_outside_sample = 0;
  double first_outside_value = 0.0;
};

// A chunk of means rows: each row's block name then its values, one text,
// each row fitted by the workers.
struct chunk {
  std::string text;
  std::vector<std::size_t> name_start;  // per row: where its name begins in text; one more entry at the end
  std::vector<std::size_t> start;       // per row: where its values begin in text
  std::vector<unsigned char> wanted;    // per row: enough selected sites to be tested
  std::int64_t first_line = 0;          // the file line of its first row
  std::vector<block_result> result;
  std::vector<double> estimates;        // per row: the trait's width() estimates
  std::vector<item_report> report;      // per item
  // With permutations, per row: the reduced model's residuals (n each), their
  // sum of squares, the observed F; then per row tested, the permutations
  // with F* >= F.
  std::vector<double> residuals, rss, f_obs;
  std::vector<std::uint32_t> count_ge;
  std::size_t rows() const { return wanted.size(); }
  std::string_view name(std::size_t i) const {
    return std::string_view(text).substr(name_start[i], start[i] - name_start[i]);
  }
  std::string_view values(std::size_t i) const {
    return std::string_view(text).substr(start[i], name_start[i + 1] - start[i]);
  }
};

// Reads the next rows of both tables into c, checking that they name the same blocks.
void fill_chunk(inputs& in, chunk& c) {
  c.text.clear(), c.name_start.clear(), c.start.clear(), c.wanted.clear();
  c.first_line = in.line_no + 1;
  std::string_view line, row;
  block_row b;
  while (c.text.size() < in.o.chunk_bytes) {
    read_status ms = read_line(in.means, line);
    if (ms == read_status::error) throw read_failure("means", in.o.means, in.means);
    read_status bs = read_line(in.blocks, row);
    if (bs == read_status::error) throw read_failure("block table", in.o.blocks, in.blocks);
    if (ms == read_status::end && bs == read_status::end) break;
    ++in.line_no;
    auto at = [&in] { return " line " + std::to_string(in.line_no); };
    if (ms == read_status::end)
      throw failure("means " + in_quotes(in.o.means) + " ends before block table " + in_quotes(in.o.blocks) + at());
    if (bs == read_status::end)
      throw failure("block table " + in_quotes(in.o.blocks) + " ends before means " + in_quotes(in.o.means) + at());
    if (!split_block_row(row, b))
      throw failure("block table " + in_quotes(in.o.blocks) + at() + " is not " + std::string(blocks_header));
    std::size_t tab = line.find('\t');
    if (!names_block(line.substr(0, tab), b))
      throw failure("means " + in_quotes(in.o.means) + at() + " is block " + in_quotes(line.substr(0, tab)) +
                        ", the block table has " + in_quotes(means_key(b)) +
                        " there: the two must come from the same run of cpgblocks-merge");
    c.name_start.push_back(c.text.size());
    c.text.append(line.substr(0, tab));
    c.start.push_back(c.text.size());
    if (tab != std::string_view::npos) c.text.append(line.substr(tab + 1));
    c.wanted.push_back(b.sel_size >= static_cast<std::uint64_t>(in.o.min_sites));
  }
  c.name_start.push_back(c.text.size());
}

// What a pass over the means does with each block: the test, or (for the
// correlation within groups) the block's REML estimate of it.
enum class pass_kind { test, correlation };

// The block's REML estimate of the correlation within groups from its
// least-squares residuals, as atanh; no_variation for an exact fit.
void estimate_correlation(const assoc_model& m, const std::vector<double>& y, fit_scratch& s, block_result& r) {
  s.y.resize(y.size());
  qr_residuals(m.f, y.data(), s.y.data());
  double rss = 0.0, sum_squares = 0.0;
  for (double e : s.y) rss += e * e;
  for (double v : y) sum_squares += v * v;
  if (no_residual(rss, sum_squares, m.d.n) || !std::isfinite(rss)) {
    r.outcome = block_outcome::no_variation;
    return;
  }
  r.s2 = std::atanh(reml_correlation(m.reml, m.groups, s.y.data(), rss, s.coef));
}

void fit_item(const assoc_model& m, const assoc_options& o, const perm_design* perm, pass_kind pass, chunk& c,
              int item) {
  std::size_t first = static_cast<std::size_t>(item) * lines_per_item;
  std::size_t last = std::min(c.rows(), first + lines_per_item);
  fit_scratch s;
  std::vector<double> y, sums;
  row_reading reading;
  item_report& report = c.report[static_cast<std::size_t>(item)];
  for (std::size_t i = first; i < last; ++i) {
    block_result& r = c.result[i];
    if (!read_means_row(c.values(i), m, o.m_values, y, reading)) {
      report.error = std::move(reading.error);
      report.error_row = i;
      return;
    }
    if (reading.outside > 0 && report.outside == 0)
      report.first_outside_row = i, report.first_outside_sample = reading.first_outside,
      report.first_outside_value = reading.first_outside_value;
    report.outside += static_cast<std::int64_t>(reading.outside);
    r.outcome = reading.outcome;
    if (!c.wanted[i]) r.outcome = block_outcome::few_sites;
    // The same mean in every sample: least squares has nothing to test, limma's eBayes tests it.
    if (r.outcome == block_outcome::no_variation && pass == pass_kind::test && o.ebayes) {
      fit_constant(m, r, &c.estimates[i * static_cast<std::size_t>(m.trait.width())]);
      continue;
    }
    if (r.outcome != block_outcome::tested) continue;
    if (pass == pass_kind::correlation) {
      estimate_correlation(m, y, s, r);
      continue;
    }
    if (m.whitened) whiten(m.white, m.groups, y.data(), sums);
    if (perm != nullptr)
      c.f_obs[i] = observed_f(*perm, y, &c.residuals[i * static_cast<std::size_t>(m.d.n)], c.rss[i]);
    fit_block(m, y, o.ebayes, s, r, &c.estimates[i * static_cast<std::size_t>(m.trait.width())]);
  }
}

int items_of(const chunk& c) { return static_cast<int>((c.rows() + lines_per_item - 1) / lines_per_item); }

void start_fits(workers& pool, const assoc_model& m, const assoc_options& o, const perm_design* perm, pass_kind pass,
                chunk& c) {
  c.result.assign(c.rows(), block_result{});
  c.estimates.assign(c.rows() * static_cast<std::size_t>(m.trait.width()), 0.0);
  c.report.assign(static_cast<std::size_t>(items_of(c)), item_report{});
  if (perm != nullptr) {
    c.residuals.resize(c.rows() * static_cast<std::size_t>(m.d.n));
    c.rss.assign(c.rows(), 0.0);
    c.f_obs.assign(c.rows(), 0.0);
  }
  begin_each_index(pool, items_of(c), [&m, &o, perm, pass, &c](int item) { fit_item(m, o, perm, pass, c, item); });
}

// Every permutation of a fitted chunk's tested blocks, in panels of
// permutations shared out over the threads. The residuals of the blocks
// tested are gathered first, so that one-site blocks cost nothing.
void permute_chunk(workers& pool, const perm_design& d, perm_tally& tally, chunk& c) {
  const std::size_t n = static_cast<std::size_t>(d.n);
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < c.rows(); ++i)
    if (c.result[i].outcome == block_outcome::tested) rows.push_back(i);
  c.count_ge.assign(rows.size(), 0);
  if (rows.empty()) return;
  std::vector<double> a(rows.size() * n), rss(rows.size()), f_obs(rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    std::copy_n(&c.residuals[rows[k] * n], n, &a[k * n]);
    rss[k] = c.rss[rows[k]], f_obs[k] = c.f_obs[rows[k]];
  }
  const std::size_t panels = d.panels;
  std::vector<std::vector<std::uint32_t>> counts(panels, std::vector<std::uint32_t>(rows.size(), 0));
  std::vector<std::vector<std::int64_t>> pooled(panels, std::vector<std::int64_t>(tally.pooled.size(), 0));
  begin_each_index(pool, static_cast<int>(panels), [&](int q) {
    std::vector<double> packed, scratch;
    const std::size_t panel = static_cast<std::size_t>(q);
    run_panel(d, panel, a.data(), rss.data(), f_obs.data(), rows.size(), counts[panel].data(), tally, pooled[panel],
              packed, scratch);
  });
  finish_each_index(pool);
  for (std::size_t q = 0; q < panels; ++q) {
    for (std::size_t k = 0; k < rows.size(); ++k) c.count_ge[k] += counts[q][k];
    for (std::size_t b = 0; b < tally.pooled.size(); ++b) tally.pooled[b] += pooled[q][b];
  }
}

struct tallies {
  std::int64_t blocks = 0, few_sites = 0, missing_mean = 0, no_variation = 0;
  std::int64_t outside = 0;  // means outside [0, 1]; the first one's place:
  std::string first_outside_block, first_outside_sample;
  double first_outside_value = 0.0;
};

// What the run keeps of every block until the false discovery rates are
// known: a flag per block, and three numbers per block tested (of a genome's
// millions of blocks, most have one site and are not), besides a trait of
// levels' estimates and F. The standard error is the residual variance's.
struct results {
  std::vector<bool> tested;     // per block
  std::vector<double> estimate;  // per block tested, in block order: the trait's width() estimates
  std::vector<double> s2, p;     // per block tested: the residual variance (s~^2 once moderated), the p
  std::vector<double> f;         // a trait of levels, per block tested: F's numerator, then F
  std::vector<double> atanh_rho;  // the correlation pass, per block tested: its estimate, as atanh
  std::vector<double> f_obs;      // with permutations, per block tested: the F they are held against
  std::vector<std::uint32_t> count_ge;  // and the permutations with F* >= F
  std::vector<double> p_fwer;     // at the end: the family-wise p
};

// The fitted chunk into the run's results, in block order; the first malformed row in file order fails the run.
void take_results(const assoc_options& o, const assoc_model& m, pass_kind pass, const chunk& c, results& res,
                  tallies& t) {
  for (const item_report& k : c.report) {
    if (!k.error.empty())
      throw failure("means " + in_quotes(o.means) + " line " +
                        std::to_string(c.first_line + static_cast<std::int64_t>(k.error_row)) + " (block " +
                        in_quotes(c.name(k.error_row)) + "): " + k.error);
    if (k.outside > 0 && t.outside == 0) {
      t.first_outside_block = c.name(k.first_outside_row);
      t.first_outside_sample = m.samples[k.first_outside_sample];
      t.first_outside_value = k.first_outside_value;
    }
    t.outside += k.outside;
  }
  std::size_t tested_here = 0;  // the chunk's blocks tested so far: count_ge's index
  for (const block_result& r : c.result) {
    ++t.blocks;
    bool tested = r.outcome == block_outcome::tested;
    t.few_sites += r.outcome == block_outcome::few_sites;
    t.missing_mean += r.outcome == block_outcome::missing_mean;
    t.no_variation += r.outcome == block_outcome::no_variation;
    if (pass == pass_kind::correlation) {
      if (tested) res.atanh_rho.push_back(r.s2);
      continue;
    }
    res.tested.push_back(tested);
    if (!tested) continue;
    const std::size_t width = static_cast<std::size_t>(m.trait.width()), i = static_cast<std::size_t>(&r - c.result.data());
    res.estimate.insert(res.estimate.end(), c.estimates.begin() + static_cast<std::ptrdiff_t>(i * width),
                        c.estimates.begin() + static_cast<std::ptrdiff_t>((i + 1) * width));
    res.s2.push_back(r.s2);
    res.p.push_back(r.p);
    if (!c.f_obs.empty()) {  // permuted
      res.f_obs.push_back(c.f_obs[i]);
      res.count_ge.push_back(c.count_ge[tested_here]);
    }
    ++tested_here;
    if (m.trait.kind == trait_kind::levels) res.f.push_back(r.f_numerator);
  }
}

void put_shortest(out_file& f, double v) {
  if (std::isnan(v)) return put_text(f, "nan");
  char* at = out_room(f, 32);
  f.used += static_cast<std::size_t>(std::to_chars(at, at + 32, v).ptr - at);
}

std::vector<std::string> means_samples(inputs& in) {
  std::string_view line;
  read_status s = read_line(in.means, line);
  if (s == read_status::error) throw read_failure("means", in.o.means, in.means);
  if (s == read_status::end) throw failure("means " + in_quotes(in.o.means) + " is empty");
  std::vector<std::string> ids;
  if (line.size() >= 2 && line[0] == '\x1f' && line[1] == '\x8b')
    throw failure("means " + in_quotes(in.o.means) +
                  " is gzip-compressed but comes through a pipe, which is read as it is: give the file itself, "
                  "or decompress it on the way (zcat)");
  drop_byte_order_mark(line);
  std::size_t tab = line.find('\t');
  if (line.substr(0, tab) != "block" || tab == std::string_view::npos)
    throw failure("means " + in_quotes(in.o.means) + " does not begin with the header block<TAB>sample ...");
  line.remove_prefix(tab + 1);
  // A sample twice would be fitted as two samples, its weight doubled.
  std::unordered_map<std::string_view, std::size_t> column_of;
  for (;;) {
    tab = line.find('\t');
    const std::string_view id = line.substr(0, tab);
    auto [at, fresh] = column_of.emplace(id, ids.size() + 2);
    if (!fresh)
      throw failure("means " + in_quotes(in.o.means) + ": sample " + in_quotes(id) +
                        " is in the header twice (columns " + std::to_string(at->second) + " and " + std::to_string(ids.size() + 2) + ")");
    ids.emplace_back(id);
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  std::string_view row;
  s = read_line(in.blocks, row);
  if (s == read_status::error) throw read_failure("block table", in.o.blocks, in.blocks);
  if (s == read_status::line) drop_byte_order_mark(row);
  if (s != read_status::line || row != blocks_header)
    throw failure("block table " + in_quotes(in.o.blocks) + " does not begin with the header " +
                      std::string(blocks_header));
  return ids;
}

std::string describe_model(const assoc_options& o, const assoc_model& m) {
  std::string s = "fitting mean ~ 1 + " + o.trait;
  for (const std::string& c : o.covariates) s += " + " + c;
  s += " over " + std::to_string(m.d.n) + " samples, " + std::to_string(m.d.p) + " design columns, " +
       std::to_string(m.df) + " degrees of freedom";
  if (m.trait.kind == trait_kind::numeric) s += "; " + o.trait + " numeric, the estimate per unit";
  if (m.trait.kind == trait_kind::two_level)
    s += "; " + o.trait + " " + in_quotes(m.trait.levels[0]) + " = 0, " + in_quotes(m.trait.levels[1]) + " = 1";
  if (m.trait.kind == trait_kind::levels) {
    s += "; " + o.trait + " of " + std::to_string(m.trait.levels.size()) + " levels, the reference " +
         in_quotes(m.trait.levels[0]) + ", F test of ";
    for (std::size_t k = 1; k < m.trait.levels.size(); ++k) s += (k > 1 ? ", " : "") + in_quotes(m.trait.levels[k]);
  }
  if (o.m_values) s += "; M-values";
  if (o.ebayes) s += "; empirical Bayes moderation";
  if (m.grouped) {
    s += "; generalised least squares within " + std::to_string(m.groups.count) + " groups of " + o.block_by +
         " (up to " + std::to_string(m.groups.largest) + " samples each)";
    if (o.correlation_given) s += ", correlation " + shortest_text(o.correlation) + " as given";
  }
  return s;
}

// limma's eBayes over the blocks tested: the prior from every residual
// variance, then each block's variance moderated in place and its p from
// the moderated t or F. The p-values are the costly part: on every thread.
variance_prior moderate(workers& pool, const assoc_model& m, results& res) {
  const std::size_t tested = res.s2.size();
  if (tested < 2)
    throw failure("--ebayes needs at least 2 blocks tested to estimate the prior of their variances; " +
                      std::to_string(tested) + (tested == 1 ? " was" : " were") + " tested");
  const variance_prior prior = fit_variance_prior(res.s2, static_cast<double>(m.df));
  const bool levels = m.trait.kind == trait_kind::levels;
  const double df = levels ? moderated_f_df(m.df, prior) : moderated_t_df(m.df, prior);
  const int width = m.trait.width();
  constexpr std::size_t per_item = 4096;
  const int items = static_cast<int>((tested + per_item - 1) / per_item);
  begin_each_index(pool, items, [&](int item) {
    const std::size_t end = std::min(tested, (static_cast<std::size_t>(item) + 1) * per_item);
    for (std::size_t k = static_cast<std::size_t>(item) * per_item; k < end; ++k) {
      const double s2 = moderated_variance(res.s2[k], m.df, prior);
      res.s2[k] = s2;
      res.p[k] = levels ? f_upper_p(res.f[k] / s2, width, df)
                        : t_two_sided_p(res.estimate[k] / trait_se(m, s2), df);
    }
  });
  finish_each_index(pool);
  return prior;
}

// The table of the blocks tested, in block order, from a second pass over
// the block table, staged beside --out and renamed onto it when whole.
void write_table(const assoc_options& o, const assoc_model& m, const results& res, const std::vector<double>& fdr,
                 std::size_t perm_count, const file_stamp& first_pass) {
  reader_guard blocks;
  open_or_throw(blocks.r, "block table", o.blocks);
  file_stamp now;
  const std::string changed = "block table " + in_quotes(o.blocks) + " changed while it was read";
  if (!stamp_of(blocks.r.fd, now) || !same_stamp(first_pass, now)) throw failure(changed);
  skip_line(blocks.r);
  struct staged_guard {
    out_file f;
    ~staged_guard() { discard_out_file(f); }  // after a commit, nothing is left to discard
  } out;
  out_file& f = out.f;
  if (!open_staged_out_file(f, o.out, 1 << 20, 3, ends_with_gz(o.out)))
    throw failure("cannot write --out " + in_quotes(o.out) + ": a file beside it cannot be made: " +
                      std::strerror(errno));
  const bool levels = m.trait.kind == trait_kind::levels;
  const std::size_t width = static_cast<std::size_t>(m.trait.width());
  put_text(f, "chrom\tbegin\tend\tblocknr\tsel_size\tn");
  if (levels) {
    for (std::size_t j = 1; j < m.trait.levels.size(); ++j) put_text(f, "\testimate_"), put_text(f, m.trait.levels[j]);
    put_text(f, "\tF\tp\tfdr");
  } else {
    put_text(f, "\testimate\tse\tt\tp\tfdr");
  }
  const bool permuted = !res.p_fwer.empty() || !res.count_ge.empty();
  put_text(f, permuted ? "\tp_perm\tp_fwer\n" : "\n");
  const double permutations_plus_one = static_cast<double>(o.permuting() ? perm_count + 1 : 1);
  std::string_view row;
  block_row b;
  std::size_t k = 0;  // the blocks tested so far
  for (std::size_t i = 0; i < res.tested.size(); ++i) {
    if (read_line(blocks.r, row) != read_status::line || !split_block_row(row, b)) throw failure(changed);
    if (!res.tested[i]) continue;
    put_text(f, "chr"), put_text(f, b.chrom), put_text(f, "\t"), put_text(f, b.begin), put_text(f, "\t");
    put_text(f, b.end), put_text(f, "\t"), put_text(f, b.blocknr), put_text(f, "\t");
    put_int(f, static_cast<long long>(b.sel_size)), put_text(f, "\t"), put_int(f, m.d.n), put_text(f, "\t");
    if (levels) {
      for (std::size_t j = 0; j < width; ++j) put_shortest(f, res.estimate[k * width + j]), put_text(f, "\t");
      put_shortest(f, res.f[k] / res.s2[k]), put_text(f, "\t");
    } else {
      const double est = res.estimate[k], se = trait_se(m, res.s2[k]);
      put_shortest(f, est), put_text(f, "\t"), put_shortest(f, se), put_text(f, "\t");
      put_shortest(f, est / se), put_text(f, "\t");
    }
    put_shortest(f, res.p[k]), put_text(f, "\t"), put_shortest(f, fdr[k]);
    if (permuted) {
      put_text(f, "\t"), put_shortest(f, (1.0 + res.count_ge[k]) / permutations_plus_one);
      put_text(f, "\t"), put_shortest(f, res.p_fwer[k]);
    }
    put_text(f, "\n");
    ++k;
  }
  std::string why;
  if (!commit_out_file(f, &why)) throw failure("could not write " + in_quotes(o.out) + ": " + why);
}

double median_of(std::vector<double> v) {
  if (v.empty()) return std::nan("");
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2.0;
}

// What the permutations found: a line on standard error and, when asked
// for, the summary the report draws its calibration from. A value that the
// permutation could only bound is written with its sign: "<=" before an
// upper bound of lambda, ">=" before a lower bound of the blocks found.
void report_permutations(const assoc_options& o, const perm_design& d, const perm_tally& tally, const results& res,
                         console& err) {
  const std::vector<perm_summary_row> rows = summarise(d, tally);
  std::vector<double> lambdas, hits;
  bool lambda_bounds = false, hit_bounds = false;
  for (const perm_summary_row& r : rows) {
    if (!std::isnan(r.lambda)) lambdas.push_back(r.lambda);
    hits.push_back(static_cast<double>(r.fdr_blocks));
    lambda_bounds = lambda_bounds || r.lambda_at_most;
    hit_bounds = hit_bounds || r.fdr_at_least;
  }
  const std::int64_t fwer_found = std::count_if(res.p_fwer.begin(), res.p_fwer.end(), [](double q) { return q < 0.05; });
  std::string said = std::to_string(d.count) + " permutations (" +
                     (o.permutation_file.empty() ? "seed " + std::to_string(o.seed) : "from " + in_quotes(o.permutation_file)) +
                     "): " + std::to_string(fwer_found) + " blocks at p_fwer < 0.05";
  if (!lambdas.empty()) {
    char lambda_text[32];
    std::snprintf(lambda_text, sizeof lambda_text, "%.4f", median_of(lambdas));
    said += "; under permutation, median genomic inflation lambda " + std::string(lambda_bounds ? "at most " : "") +
            lambda_text + ", median blocks at FDR < 0.05: " + (hit_bounds ? "at least " : "") +
            shortest_text(median_of(hits));
    if (lambda_bounds || hit_bounds)
      said += " (bounds: a permutation keeps its " + std::to_string(tally.top_count) +
              " largest statistics, too few to place every median or count exactly)";
  }
  tell(err, said);
  if (o.permutation_summary.empty()) return;
  struct staged_guard {
    out_file f;
    ~staged_guard() { discard_out_file(f); }
  } out;
  out_file& f = out.f;
  if (!open_staged_out_file(f, o.permutation_summary, 1 << 16, 3, ends_with_gz(o.permutation_summary)))
    throw failure("cannot write --permutation-summary " + in_quotes(o.permutation_summary) +
                      ": a file beside it cannot be made: " + std::strerror(errno));
  // With no block tested, a permutation has no statistic: NA, as R reads it.
  auto put_number = [&f](double v) { std::isnan(v) ? put_text(f, "NA") : put_shortest(f, v); };
  put_text(f, "permutation\tlambda\tfdr_blocks\tmin_p\n");
  for (std::size_t k = 0; k < rows.size(); ++k) {
    put_int(f, static_cast<long long>(k + 1)), put_text(f, "\t");
    if (rows[k].lambda_at_most) put_text(f, "<=");
    put_number(rows[k].lambda), put_text(f, "\t");
    if (rows[k].fdr_at_least) put_text(f, ">=");
    put_int(f, rows[k].fdr_blocks), put_text(f, "\t"), put_number(rows[k].min_p), put_text(f, "\n");
  }
  put_text(f, "\nneg_log10_p_from\tneg_log10_p_to\tcount\n");
  for (std::size_t b = 0; b < tally.pooled.size(); ++b) {
    put_shortest(f, static_cast<double>(b) / 20.0), put_text(f, "\t");
    if (b + 1 < tally.pooled.size()) put_shortest(f, static_cast<double>(b + 1) / 20.0);
    else put_text(f, "inf");
    put_text(f, "\t"), put_int(f, tally.pooled[b]), put_text(f, "\n");
  }
  std::string why;
  if (!commit_out_file(f, &why))
    throw failure("could not write " + in_quotes(o.permutation_summary) + ": " + why);
}

// One pass over the means and the block table, in chunks: each chunk fitted
// on every thread while the next one is read.
void run_pass(const assoc_options& o, const assoc_model& m, const perm_design* perm, perm_tally* tally, pass_kind pass,
              workers& pool, inputs& in, results& res, tallies& t) {
  chunk a, b;
  fill_chunk(in, a);
  while (a.rows() > 0) {
    start_fits(pool, m, o, perm, pass, a);
    try {
      fill_chunk(in, b);
    } catch (...) {
      finish_each_index(pool);
      take_results(o, m, pass, a, res, t);  // a malformed row before the failure is the one to report
      throw;
    }
    finish_each_index(pool);
    if (perm != nullptr && a.report.end() == std::find_if(a.report.begin(), a.report.end(),
                                                           [](const item_report& k) { return !k.error.empty(); }))
      permute_chunk(pool, *perm, *tally, a);
    take_results(o, m, pass, a, res, t);
    std::swap(a, b);
  }
}

// The consensus correlation within --block-by's groups from a first pass
// over every block, as limma's duplicateCorrelation takes it.
double consensus_pass(const assoc_options& o, const assoc_model& m, workers& pool, inputs& in, console& err) {
  if (!m.reml_usable)
    throw failure("the correlation within the groups of " + in_quotes(o.block_by) + " cannot be estimated from " +
                      std::to_string(m.d.n) + " samples in " + std::to_string(m.groups.count) + " groups and " +
                      std::to_string(m.d.p) + " design columns: it needs more samples than design columns + 2, and "
                      "more than one group but fewer than samples - 1 (--correlation gives it instead)");
  results res;
  tallies t;
  run_pass(o, m, nullptr, nullptr, pass_kind::correlation, pool, in, res, t);
  const double rho = consensus_correlation(res.atanh_rho);
  if (std::isnan(rho))
    throw failure("no block is tested, so the correlation within the groups of " + in_quotes(o.block_by) +
                      " cannot be estimated (--correlation gives it instead)");
  tell(err, "consensus correlation within " + o.block_by + ": " + shortest_text(rho) + " over " +
                std::to_string(res.atanh_rho.size()) + " blocks");
  return rho;
}

}  // namespace

void run_assoc(const assoc_options& o, console& err) {
  err.program = "cpgblocks-assoc";
  check_paths(o);
  sample_table table = read_sample_table(o.phenotypes, true);
  reader_guard means, blocks;
  open_or_throw(means.r, "means", o.means);
  open_or_throw(blocks.r, "block table", o.blocks);
  file_stamp blocks_stamp, means_stamp;
  stamp_of(blocks.r.fd, blocks_stamp);
  stamp_of(means.r.fd, means_stamp);
  inputs in{o, means.r, blocks.r};
  std::vector<std::string> ids = means_samples(in);
  assoc_model m = build_model(table, ids, o.trait, o.categorical_trait, o.covariates, o.block_by);
  if (!m.left_out.empty())
    tell(err, std::to_string(m.left_out.size()) + " of " + std::to_string(ids.size()) + " samples left out, without the trait" +
                 (o.block_by.empty() ? " or a covariate" : ", a covariate or a group") +
                 " (a cell empty, ., NA, NaN or NULL; the first: " + in_quotes(m.left_out[0]) + ")");
  tell(err, describe_model(o, m));
  for (const std::string& w : m.warnings) tell(err, w);

  results res;
  tallies t;
  workers pool;
  start_workers(pool, o.threads > 0 ? o.threads : thread_count_from_env());
  struct stopper {
    workers& w;
    ~stopper() { stop_workers(w); }
  } stop{pool};
  if (m.grouped) {
    double rho = o.correlation;
    if (!o.correlation_given) {
      rho = consensus_pass(o, m, pool, in, err);
      // The test reads both files again from the start; they must not have changed.
      close_line_reader(means.r), close_line_reader(blocks.r);
      open_or_throw(means.r, "means", o.means);
      open_or_throw(blocks.r, "block table", o.blocks);
      file_stamp now;
      if (!stamp_of(means.r.fd, now) || !same_stamp(means_stamp, now))
        throw failure("means " + in_quotes(o.means) + " changed while it was read");
      if (!stamp_of(blocks.r.fd, now) || !same_stamp(blocks_stamp, now))
        throw failure("block table " + in_quotes(o.blocks) + " changed while it was read");
      in.line_no = 1;
      means_samples(in);
    }
    use_correlation(m, rho, o.block_by);
  }
  std::vector<permutation> perms;
  perm_design perm;
  perm_tally tally;
  if (o.permuting()) {
    std::vector<std::string> model_samples;
    for (std::size_t s = 0; s < ids.size(); ++s)
      if (m.row_of[s] >= 0) model_samples.push_back(ids[s]);
    perms = o.permutation_file.empty() ? draw_permutations(model_samples.size(), o.permutations, o.seed)
                                       : read_permutations(o.permutation_file, model_samples, m.left_out);
    perm = prepare_permutations(m, perms, best_perm_kernel());
    std::vector<permutation>().swap(perms);  // the design keeps them in the form the panels read
    tally = start_tally(perm);
  }
  run_pass(o, m, o.permuting() ? &perm : nullptr, &tally, pass_kind::test, pool, in, res, t);
  close_line_reader(blocks.r);
  if (t.outside > 0)
    tell(err, "warning: " + std::to_string(t.outside) +
                  (t.outside == 1 ? " block mean outside [0, 1] went into the fit as it is"
                                  : " block means outside [0, 1] went into the fit as they are") +
                  " (the first: " + shortest_text(t.first_outside_value) + " in block " + in_quotes(t.first_outside_block) +
                  ", sample " + in_quotes(t.first_outside_sample) +
                  "); are they percentages? Fractions of methylated reads lie in [0, 1], a percent scale has "
                  "values up to 100");

  if (o.ebayes) {
    const variance_prior prior = moderate(pool, m, res);
    tell(err, "empirical Bayes prior: d0 " + shortest_text(prior.d0) + ", s0^2 " + shortest_text(prior.s0_squared));
    const std::string zero = std::to_string(prior.zero_variances);
    if (prior.median_zero)
      tell(err, "warning: " + zero + " of the " + std::to_string(prior.used) +
                    " blocks tested, more than half, leave no residual (the same mean in every sample, or an exact "
                    "fit): their variances of 0 enter the prior as 1e-5, as in limma, and the prior is unreliable");
    else if (prior.zero_variances > 0)
      tell(err, zero + (prior.zero_variances == 1 ? " block tested leaves" : " blocks tested leave") +
                    " no residual (the same mean in every sample, or an exact fit): a variance of 0 enters the "
                    "prior as 1e-5 of the median variance, as in limma");
  }
  if (o.permuting()) res.p_fwer = fwer_p(tally, res.f_obs);
  // The inflation first: its statistics are freed before the rates need room.
  const double lambda = genomic_lambda(res.p);
  const std::vector<double> fdr = bh_fdr(res.p);
  write_table(o, m, res, fdr, perm.count, blocks_stamp);

  std::int64_t tested = t.blocks - t.few_sites - t.missing_mean - t.no_variation;
  std::int64_t found = std::count_if(fdr.begin(), fdr.end(), [](double q) { return q < 0.05; });
  char lambda_text[32];
  std::snprintf(lambda_text, sizeof lambda_text, "%.4f", lambda);
  tell(err, std::to_string(t.blocks) + " blocks, " + std::to_string(tested) + " tested; not tested: " +
               std::to_string(t.few_sites) + " with fewer than " + std::to_string(o.min_sites) + " selected sites, " +
               std::to_string(t.missing_mean) + " with a missing mean, " + std::to_string(t.no_variation) +
               " with nothing to test (the same mean in every sample, or an exact fit)");
  if (tested == 0)
    tell(err, "warning: no block was tested, so there is no p-value, genomic inflation or false discovery rate; "
              "the table has its header only");
  else
    tell(err, "genomic inflation lambda " + std::string(lambda_text) + "; " + std::to_string(found) +
                 " blocks at FDR < 0.05");
  if (o.permuting()) report_permutations(o, perm, tally, res, err);
}

}  // namespace cpg::assoc
