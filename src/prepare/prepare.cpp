#include "prepare/prepare.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/platform.h"
#include "platform/workers.h"
#include "prepare/chrom_names.h"
#include "prepare/output.h"
#include "prepare/study.h"
#include "text/failure.h"
#include "text/quote_name.h"

namespace cpg::prepare {

namespace {

namespace fs = std::filesystem;

// The folder the run writes into, beside OUT_DIR; removed on every way out
// but the final rename (after which it is gone, or holds the old OUT_DIR).
struct temp_folder {
  std::string path;
  bool kept = false;
  ~temp_folder() {
    if (path.empty() || kept) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Per chromosome written: each sample's covered-site count.
struct chrom_result {
  std::string name;
  std::vector<std::uint64_t> covered;
  std::uint64_t sites = 0;
};

void make_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0)
    throw failure("cannot create the folder " + in_quotes(path) + ": " + std::strerror(errno));
}

// The chromosomes to write, as far as the inputs tell before pass 2: every
// one, or those of --chromosomes that some input has (the others noted), in
// genome order.
std::vector<std::string> chromosomes_to_consider(const study& s, console& err) {
  const prepare_options& opt = s.opt;
  std::vector<std::string> order = s.chroms;
  if (opt.chromosomes_given) {
    // Kept in the input's order of first appearance, which genome order
    // falls back on; names listed but in no input are noted (the first few).
    const std::unordered_set<std::string> wanted(opt.chromosomes.begin(), opt.chromosomes.end());
    const std::unordered_set<std::string> present(s.chroms.begin(), s.chroms.end());
    order.clear();
    for (const auto& c : s.chroms)
      if (wanted.count(c)) order.push_back(c);
    std::unordered_set<std::string> noted;
    std::size_t absent = 0;
    for (const auto& name : opt.chromosomes)
      if (!present.count(name) && noted.insert(name).second && ++absent <= 10)
        tell(err, "note: chromosome " + in_quotes(name) + " (--chromosomes) is in no input");
    if (absent > 10)
      tell(err, "note: " + std::to_string(absent - 10) + " more chromosomes of --chromosomes are in no input");
  }
  sort_genome_order(order);
  return order;
}

// Marks the samples with no value at any site of the chromosomes (an
// all-missing column of a matrix, a caller's file without a covered site)
// and warns about them: such a sample would be made up wholly of the other
// samples' means. Throws failure when no sample is left.
void leave_out_empty_samples(study& s, const std::vector<std::size_t>& chroms, console& err) {
  const std::size_t n = s.samples.size();
  s.left_out.assign(n, 0);
  constexpr std::size_t named = 10;
  std::size_t count = 0;
  const std::string where = s.opt.chromosomes_given ? " of --chromosomes" : "";
  for (std::size_t k = 0; k < n; ++k) {
    bool has = false;
    for (std::size_t i = 0; i < chroms.size() && !has; ++i) has = s.source->has_value(s, k, chroms[i]);
    if (has) continue;
    s.left_out[k] = 1;
    if (++count > named) continue;
    tell(err, "warning: sample " + in_quotes(s.samples[k].id) + " has no value at any site" + where + " (" +
                  s.source->why_no_value(s, k) + "); left out");
  }
  if (count > named)
    tell(err, "warning: " + std::to_string(count - named) + " more samples have no value at any site" + where +
                  "; left out");
  if (count == n) throw failure("no sample has a value at any site" + where);
}

// prepare_summary.tsv: every sample of the input by every chromosome
// written. A sample left out has 0 sites covered and 0 imputed.
std::vector<summary_row> summary_rows(const study& s, const std::vector<chrom_result>& written,
                                      const std::unordered_map<std::string, std::size_t>& global) {
  std::vector<summary_row> rows;
  for (std::size_t k = 0; k < s.samples.size(); ++k)
    for (const auto& r : written) {
      const std::size_t g = global.at(r.name);
      summary_row row;
      row.sample = s.samples[k].id;
      row.chrom = r.name;
      row.lines_read = s.source->lines_read(s, k, g);
      row.sites_covered = r.covered[k];
      row.sites_imputed = s.left_out[k] ? 0 : r.sites - r.covered[k];
      rows.push_back(std::move(row));
    }
  return rows;
}

// Pass 2 as it goes: what every chromosome shares, and the notes of the
// chromosomes left out.
struct chrom_pass {
  study& s;
  workers& pool;
  console& err;
  progress_meter& bar;
  std::string folder;  // the temporary folder
  std::vector<fraction_entry> texts = make_fraction_texts();
  std::uint64_t needed = 0;  // samples a site must be covered in to be selected
  // A genome of thousands of contigs could leave most of them out: the
  // first few are named, the rest counted.
  std::size_t left_out = 0;
  static constexpr std::size_t notes_named = 10;
};

void leave_out_chromosome(chrom_pass& p, const std::string& why) {
  if (++p.left_out <= chrom_pass::notes_named) tell(p.err, "note: " + why + "; left out");
}

// Chromosome g (named name): its union, and unless it is left out, its
// selection and every kept sample's values. False when it is left out.
bool write_chromosome(chrom_pass& p, std::size_t g, const std::string& name, chrom_result& result) {
  study& s = p.s;
  // However this chromosome ends, written or left out, its spilled values are not read again.
  struct done_at_end {
    study& s;
    std::size_t g;
    ~done_at_end() { s.source->done_with(s, g); }
  } done{s, g};
  result.name = name;
  const site_union u = s.source->union_sites(s, p.pool, g, result.covered);
  std::uint64_t selected = 0;
  for (auto k : u.covered_in) selected += k >= p.needed;
  if (u.coord.empty()) {
    leave_out_chromosome(p, "chromosome " + in_quotes(name) + " has no site covered in any sample");
    return false;
  }
  if (selected == 0) {
    std::string why = "chromosome " + in_quotes(name) + ": none of its " + std::to_string(u.coord.size()) +
                      " sites is covered in at least " + std::to_string(p.needed) + " samples";
    if (!s.opt.chromosomes_given) {
      leave_out_chromosome(p, why);
      return false;
    }
    tell(p.err, "note: " + why + "; written as --chromosomes asks, with no site selected");
  }
  const std::string folder = p.folder + "/cov/chr" + name;
  make_folder(folder);
  write_selection(p.folder + "/sel/chrom" + name + ".csv", u, p.needed);
  s.source->write_values(s, p.pool, g, u, p.texts, folder, result.covered);
  result.sites = u.coord.size();
  show_progress(p.bar,
                "wrote chromosome " + name + " (" + std::to_string(u.coord.size()) + " sites, " +
                    std::to_string(selected) + " selected)",
                true);
  return true;
}

// samples.txt, chromosomes.txt and prepare_summary.tsv beside cov/ and sel/.
void write_lists(const study& s, const std::string& folder, const std::vector<chrom_result>& written,
                 const std::unordered_map<std::string, std::size_t>& global) {
  std::vector<std::string> ids, names;
  for (std::size_t k = 0; k < s.samples.size(); ++k)
    if (!s.left_out[k]) ids.push_back(s.samples[k].id);
  for (const auto& r : written) names.push_back(r.name);
  write_name_list(folder + "/samples.txt", ids);
  write_name_list(folder + "/chromosomes.txt", names);
  write_summary(folder + "/prepare_summary.tsv", summary_rows(s, written, global));
}

// Everything after the command line; throws failure with the message of
// the first step that fails. The temporary folder and the workers go on
// every way out.
void prepare_study(study& s, console& out, console& err, bool progress) {
  const prepare_options& opt = s.opt;
  s.source = opt.matrix.empty() ? &sheet_source : &matrix_source;
  const std::vector<named_input> inputs = s.source->open(s);

  // OUT_DIR before any work: never an input, never replaced unless it may be.
  const out_dir_place place = place_out_dir(opt.out_dir, opt.force, inputs);
  temp_folder tmp;
  tmp.path = make_staging_folder(place);
  const std::string spill_dir = tmp.path + "/spill";
  make_folder(spill_dir);
  make_folder(tmp.path + "/cov");
  make_folder(tmp.path + "/sel");

  workers pool;
  start_workers(pool, thread_count_from_env());
  struct pool_stop {
    workers& w;
    ~pool_stop() { stop_workers(w); }
  } stop_pool{pool};
  progress_meter bar;
  start_progress(bar, err, progress);

  // Pass 1: every input read once into spill files.
  s.source->read(s, pool, spill_dir, bar, err);
  const std::vector<std::string> order = chromosomes_to_consider(s, err);
  std::unordered_map<std::string, std::size_t> global;
  for (std::size_t g = 0; g < s.chroms.size(); ++g) global[s.chroms[g]] = g;
  std::vector<std::size_t> order_index;
  for (const auto& name : order) order_index.push_back(global[name]);
  leave_out_empty_samples(s, order_index, err);
  const std::size_t kept =
      s.samples.size() - static_cast<std::size_t>(std::count(s.left_out.begin(), s.left_out.end(), 1));

  // Pass 2: one chromosome at a time.
  chrom_pass p{s, pool, err, bar, tmp.path};
  p.needed = samples_needed(opt, kept);
  std::vector<chrom_result> written;
  for (std::size_t c = 0; c < order.size(); ++c) {
    chrom_result result;
    if (write_chromosome(p, order_index[c], order[c], result)) written.push_back(std::move(result));
  }
  if (p.left_out > chrom_pass::notes_named)
    tell(err, "note: " + std::to_string(p.left_out - chrom_pass::notes_named) +
                  " more chromosomes left out for the same reasons");
  if (written.empty())
    throw failure("no chromosome to write: no site is covered in at least " + std::to_string(p.needed) +
                  " of the " + std::to_string(kept) + " samples");
  write_lists(s, tmp.path, written, global);

  // Only now does OUT_DIR change: the spill files go, the folder takes its name.
  {
    std::error_code ec;
    fs::remove_all(spill_dir, ec);
  }
  put_in_place(tmp.path, place, opt.force);
  tmp.kept = true;
  std::vector<std::string> names;
  for (const auto& r : written) names.push_back(r.name);
  say(out, block_commands(opt.out_dir, names));
}

}  // namespace

int run_prepare(int argc, const char* const* argv, console& out, console& err, bool progress) {
  err.program = "cpgblocks-prepare";
  study s;
  std::string error;
  switch (parse_options(argc, argv, s.opt, error)) {
    case options_status::help:
      say(out, prepare_usage());
      return 0;
    case options_status::version:
      say(out, "cpgblocks-prepare " CPGBLOCKS_VERSION "\n");
      return 0;
    case options_status::error:
      tell(err, error);
      say(err, prepare_usage());
      return 1;
    case options_status::run: break;
  }
  try {
    prepare_study(s, out, err, progress);
  } catch (const failure& f) {
    tell(err, f.what());
    return 1;
  }
  return 0;
}

}  // namespace cpg::prepare
