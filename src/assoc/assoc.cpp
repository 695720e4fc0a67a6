#include "assoc/assoc.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <unistd.h>
#include <vector>

#include "assoc/block_fit.h"
#include "assoc/fdr.h"
#include "assoc/model.h"
#include "platform/platform.h"
#include "platform/workers.h"
#include "text/fields.h"
#include "text/line_reader.h"
#include "text/out_file.h"
#include "text/strict_number.h"

namespace cpg {

namespace {

constexpr std::string_view blocks_header = "chrom,blocknr,begin,end,all_size,sel_size,meanCor";
constexpr int lines_per_item = 16;

struct reader_guard {
  line_reader r;
  ~reader_guard() { close_line_reader(r); }
};

void open_or_throw(line_reader& r, const std::string& what, const std::string& path) {
  if (open_line_reader(r, path, 1 << 20) != open_status::ok) throw assoc_error(what + " " + path + " cannot be opened");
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

struct inputs {
  const assoc_options& o;
  line_reader& means;
  line_reader& blocks;
  std::int64_t line_no = 1;  // of the last line read from either (they go in step)
};

// A chunk of means rows: their values text, each fitted by the workers.
struct chunk {
  std::string text;
  std::vector<std::size_t> start;   // per row: where its values begin in text; one more entry at the end
  std::vector<unsigned char> wanted;  // per row: enough selected sites to be tested
  std::int64_t first_line = 0;      // the file line of its first row
  std::vector<block_result> result;
  std::vector<std::string> error;   // per item: the first malformed row's message
  std::vector<std::int64_t> error_line;
  std::size_t rows() const { return wanted.size(); }
};

// Reads the next rows of both tables into c, checking that they name the same blocks.
void fill_chunk(inputs& in, chunk& c) {
  c.text.clear(), c.start.clear(), c.wanted.clear();
  c.first_line = in.line_no + 1;
  std::string_view line, row;
  block_row b;
  while (c.text.size() < in.o.chunk_bytes) {
    read_status ms = read_line(in.means, line);
    if (ms == read_status::error) throw assoc_error("means " + in.o.means + " cannot be read");
    read_status bs = read_line(in.blocks, row);
    if (bs == read_status::error) throw assoc_error("block table " + in.o.blocks + " cannot be read");
    if (ms == read_status::end && bs == read_status::end) break;
    ++in.line_no;
    auto at = [&in] { return " line " + std::to_string(in.line_no); };
    if (ms == read_status::end)
      throw assoc_error("means " + in.o.means + " ends before block table " + in.o.blocks + at());
    if (bs == read_status::end)
      throw assoc_error("block table " + in.o.blocks + " ends before means " + in.o.means + at());
    if (!split_block_row(row, b))
      throw assoc_error("block table " + in.o.blocks + at() + " is not " + std::string(blocks_header));
    std::size_t tab = line.find('\t');
    if (!names_block(line.substr(0, tab), b))
      throw assoc_error("means " + in.o.means + at() + " is block " + std::string(line.substr(0, tab)) +
                        ", the block table has " + means_key(b) +
                        " there: the two must come from the same run of cpgblocks-merge");
    c.start.push_back(c.text.size());
    if (tab != std::string_view::npos) c.text.append(line.substr(tab + 1));
    c.wanted.push_back(b.sel_size >= static_cast<std::uint64_t>(in.o.min_sites));
  }
  c.start.push_back(c.text.size());
}

void fit_item(const assoc_model& m, const assoc_options& o, chunk& c, int item) {
  std::size_t first = static_cast<std::size_t>(item) * lines_per_item;
  std::size_t last = std::min(c.rows(), first + lines_per_item);
  fit_scratch s;
  std::vector<double> y;
  std::string error;
  for (std::size_t i = first; i < last; ++i) {
    std::string_view values(c.text.data() + c.start[i], c.start[i + 1] - c.start[i]);
    block_result& r = c.result[i];
    if (!read_means_row(values, m, o.m_values, y, r.outcome, error)) {
      c.error[item] = std::move(error);
      c.error_line[item] = c.first_line + static_cast<std::int64_t>(i);
      return;
    }
    if (!c.wanted[i]) r.outcome = block_outcome::few_sites;
    if (r.outcome == block_outcome::tested) fit_block(m, y, s, r);
  }
}

int items_of(const chunk& c) { return static_cast<int>((c.rows() + lines_per_item - 1) / lines_per_item); }

void start_fits(workers& pool, const assoc_model& m, const assoc_options& o, chunk& c) {
  c.result.assign(c.rows(), block_result{});
  c.error.assign(static_cast<std::size_t>(items_of(c)), std::string());
  c.error_line.assign(static_cast<std::size_t>(items_of(c)), 0);
  begin_each_index(pool, items_of(c), [&m, &o, &c](int item) { fit_item(m, o, c, item); });
}

struct tallies {
  std::int64_t blocks = 0, few_sites = 0, missing_mean = 0, no_variation = 0;
};

// What the run keeps of every block until the false discovery rates are
// known: a flag per block, and three numbers per block tested (of a genome's
// millions of blocks, most have one site and are not).
struct results {
  std::vector<bool> tested;          // per block
  std::vector<double> estimate, se, p;  // per block tested, in block order
};

// The fitted chunk into the run's results, in block order; the first malformed row in file order fails the run.
void take_results(const assoc_options& o, const chunk& c, results& res, tallies& t) {
  for (std::size_t k = 0; k < c.error.size(); ++k)
    if (!c.error[k].empty())
      throw assoc_error("means " + o.means + " line " + std::to_string(c.error_line[k]) + ": " + c.error[k]);
  for (const block_result& r : c.result) {
    ++t.blocks;
    bool tested = r.outcome == block_outcome::tested;
    t.few_sites += r.outcome == block_outcome::few_sites;
    t.missing_mean += r.outcome == block_outcome::missing_mean;
    t.no_variation += r.outcome == block_outcome::no_variation;
    res.tested.push_back(tested);
    if (!tested) continue;
    res.estimate.push_back(r.estimate);
    res.se.push_back(r.se);
    res.p.push_back(r.p);
  }
}

// One line of the run's account on standard error.
void note(console& err, const std::string& text) {
  say(err, "cpgblocks-assoc: ");
  say(err, text);
  say(err, "\n");
  flush_console(err);
}

void put_shortest(out_file& f, double v) {
  if (std::isnan(v)) return put_text(f, "nan");
  char* at = out_room(f, 32);
  f.used += static_cast<std::size_t>(std::to_chars(at, at + 32, v).ptr - at);
}

std::vector<std::string> means_samples(inputs& in) {
  std::string_view line;
  read_status s = read_line(in.means, line);
  if (s != read_status::line) throw assoc_error("means " + in.o.means + (s == read_status::end ? " is empty" : " cannot be read"));
  std::vector<std::string> ids;
  std::size_t tab = line.find('\t');
  if (line.substr(0, tab) != "block" || tab == std::string_view::npos)
    throw assoc_error("means " + in.o.means + " does not begin with the header block<TAB>sample ...");
  line.remove_prefix(tab + 1);
  for (;;) {
    tab = line.find('\t');
    ids.emplace_back(line.substr(0, tab));
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  std::string_view row;
  s = read_line(in.blocks, row);
  if (s != read_status::line || row != blocks_header)
    throw assoc_error("block table " + in.o.blocks + " does not begin with the header " + std::string(blocks_header));
  return ids;
}

std::string describe_model(const assoc_options& o, const assoc_model& m) {
  std::string s = "fitting mean ~ 1 + " + o.trait;
  for (const std::string& c : o.covariates) s += " + " + c;
  s += " over " + std::to_string(m.d.n) + " samples, " + std::to_string(m.d.p) + " design columns, " +
       std::to_string(m.df) + " degrees of freedom";
  if (m.trait.two_level) s += "; " + o.trait + " " + m.trait.levels[0] + " = 0, " + m.trait.levels[1] + " = 1";
  if (o.m_values) s += "; M-values";
  return s;
}

// The table of the blocks tested, in block order, from a second pass over the block table.
void write_table(const assoc_options& o, const assoc_model& m, const results& res, const std::vector<double>& fdr,
                 const std::string& path) {
  reader_guard blocks;
  open_or_throw(blocks.r, "block table", o.blocks);
  skip_line(blocks.r);
  out_file f;
  bool gz = o.out.size() > 3 && o.out.compare(o.out.size() - 3, 3, ".gz") == 0;
  if (!(gz ? open_gz_out_file(f, path, 1 << 20, 3) : open_out_file(f, path, 1 << 20, 3)))
    throw assoc_error("cannot create " + path);
  put_text(f, "chrom\tbegin\tend\tblocknr\tsel_size\tn\testimate\tse\tt\tp\tfdr\n");
  std::string_view row;
  block_row b;
  std::size_t k = 0;  // the blocks tested so far
  for (std::size_t i = 0; i < res.tested.size(); ++i) {
    if (read_line(blocks.r, row) != read_status::line || !split_block_row(row, b)) {
      close_out_file(f);
      throw assoc_error("block table " + o.blocks + " changed while it was read");
    }
    if (!res.tested[i]) continue;
    const double est = res.estimate[k], se = res.se[k];
    put_text(f, "chr"), put_text(f, b.chrom), put_text(f, "\t"), put_text(f, b.begin), put_text(f, "\t");
    put_text(f, b.end), put_text(f, "\t"), put_text(f, b.blocknr), put_text(f, "\t");
    put_int(f, static_cast<long long>(b.sel_size)), put_text(f, "\t"), put_int(f, m.d.n), put_text(f, "\t");
    put_shortest(f, est), put_text(f, "\t"), put_shortest(f, se), put_text(f, "\t");
    put_shortest(f, est / se), put_text(f, "\t"), put_shortest(f, res.p[k]), put_text(f, "\t");
    put_shortest(f, fdr[k]), put_text(f, "\n");
    ++k;
  }
  if (!close_out_file(f)) throw assoc_error("could not write " + path);
}

}  // namespace

void run_assoc(const assoc_options& o, console& err) {
  // A table left from an earlier run must not pass for this one's result.
  struct remove_on_failure {
    const std::string& path;
    int exceptions = std::uncaught_exceptions();
    ~remove_on_failure() {
      if (std::uncaught_exceptions() > exceptions) ::unlink(path.c_str());
    }
  } guard{o.out};
  sample_table table = read_sample_table(o.phenotypes);
  reader_guard means, blocks;
  open_or_throw(means.r, "means", o.means);
  open_or_throw(blocks.r, "block table", o.blocks);
  inputs in{o, means.r, blocks.r};
  std::vector<std::string> ids = means_samples(in);
  assoc_model m = build_model(table, ids, o.trait, o.covariates);
  if (!m.left_out.empty())
    note(err, std::to_string(m.left_out.size()) + " of " + std::to_string(ids.size()) +
                 " samples left out, without the trait or a covariate (the first: " + m.left_out[0] + ")");
  note(err, describe_model(o, m));

  results res;
  tallies t;
  workers pool;
  start_workers(pool, o.threads > 0 ? o.threads : thread_count_from_env());
  struct stopper {
    workers& w;
    ~stopper() { stop_workers(w); }
  } stop{pool};
  chunk a, b;
  fill_chunk(in, a);
  while (a.rows() > 0) {
    start_fits(pool, m, o, a);
    try {
      fill_chunk(in, b);
    } catch (...) {
      finish_each_index(pool);
      take_results(o, a, res, t);  // a malformed row before the failure is the one to report
      throw;
    }
    finish_each_index(pool);
    take_results(o, a, res, t);
    std::swap(a, b);
  }

  // The inflation first: its statistics are freed before the rates need room.
  const double lambda = genomic_lambda(res.p);
  const std::vector<double> fdr = bh_fdr(res.p);
  const std::string partial = o.out + ".partial";
  try {
    write_table(o, m, res, fdr, partial);
  } catch (...) {
    ::unlink(partial.c_str());
    throw;
  }
  if (std::rename(partial.c_str(), o.out.c_str()) != 0) {
    ::unlink(partial.c_str());
    ::unlink(o.out.c_str());
    throw assoc_error("cannot rename " + partial + " to " + o.out);
  }

  std::int64_t tested = t.blocks - t.few_sites - t.missing_mean - t.no_variation;
  std::int64_t found = std::count_if(fdr.begin(), fdr.end(), [](double q) { return q < 0.05; });
  char lambda_text[32];
  std::snprintf(lambda_text, sizeof lambda_text, "%.4f", lambda);
  note(err, std::to_string(t.blocks) + " blocks, " + std::to_string(tested) + " tested; not tested: " +
               std::to_string(t.few_sites) + " with fewer than " + std::to_string(o.min_sites) + " selected sites, " +
               std::to_string(t.missing_mean) + " with a missing mean, " + std::to_string(t.no_variation) +
               " with nothing to test (the same mean in every sample, or an exact fit)");
  note(err, "genomic inflation lambda " + std::string(lambda_text) + "; " + std::to_string(found) +
               " blocks at FDR < 0.05");
}

}  // namespace cpg
