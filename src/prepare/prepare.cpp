#include "prepare/prepare.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/platform.h"
#include "platform/workers.h"
#include "prepare/assemble.h"
#include "prepare/chrom_names.h"
#include "prepare/matrix.h"
#include "prepare/options.h"
#include "prepare/out_dir.h"
#include "prepare/output.h"
#include "prepare/sample_sheet.h"
#include "prepare/spill.h"
#include "text/failure.h"
#include "text/out_file.h"
#include "text/quote_name.h"

namespace cpg::prepare {

namespace {

namespace fs = std::filesystem;

constexpr const char* prefix = "cpgblocks-prepare: ";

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

// Progress lines on a terminal, written from any thread.
struct progress_line {
  console* err = nullptr;
  bool on = false;
  std::mutex lock;
  void show(const std::string& text, bool last) {
    if (!on) return;
    std::lock_guard<std::mutex> hold(lock);
    say(*err, "\r");
    say(*err, prefix);
    say(*err, text);
    say(*err, last ? "\n" : "\x1b[K");
    flush_console(*err);
  }
};

// Per chromosome written: each sample's covered-site count.
struct chrom_result {
  std::string name;
  std::vector<std::uint64_t> covered;
  std::uint64_t sites = 0;
};

struct study {
  prepare_options opt;
  std::vector<sample_entry> samples;  // of a matrix: the IDs alone
  bool is_matrix = false;
  matrix_spill matrix;
  std::vector<sample_spill> spills;
  // Global chromosome names in order of first appearance (sample order,
  // then file order), and per sample its local index for each (-1: absent).
  std::vector<std::string> chroms;
  std::vector<std::vector<std::int64_t>> local_of;
  // Per sample: 1 when it has no value at any site to be written, and so
  // is left out rather than imputed whole.
  std::vector<char> left_out;
};

void collect_chromosomes(study& s) {
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& sp : s.spills)
    for (const auto& name : sp.chroms)
      if (index.emplace(name, s.chroms.size()).second) s.chroms.push_back(name);
  s.local_of.assign(s.spills.size(), std::vector<std::int64_t>(s.chroms.size(), -1));
  for (std::size_t k = 0; k < s.spills.size(); ++k)
    for (std::size_t c = 0; c < s.spills[k].chroms.size(); ++c)
      s.local_of[k][index[s.spills[k].chroms[c]]] = static_cast<std::int64_t>(c);
}

// One sample's covered sites on chromosome g.
void sample_sites(const study& s, std::size_t k, std::size_t g, std::vector<spill_record>& records,
                  covered_sites& out) {
  out.coord.clear();
  out.value.clear();
  std::int64_t local = s.local_of[k][g];
  if (local < 0 || s.left_out[k]) return;
  const sample_spill& sp = s.spills[k];
  load_spilled(sp, static_cast<std::uint32_t>(local), records);
  std::uint32_t bad = 0;
  if (!covered_from_records(records, sp.ascending[static_cast<std::size_t>(local)] != 0, s.opt.min_coverage, out,
                            bad))
    throw failure(in_quotes(sp.input_path) + ": the site " + std::to_string(bad) + " of chromosome " +
                  in_quotes(s.chroms[g]) + " is listed twice, and its lines carry no counts to add");
}

// Nothing may leave a worker thread: each keeps the message of its slot, and
// the first in sample order is thrown once the workers are done, whatever
// thread came upon it first.
void throw_first(const std::vector<std::string>& errors) {
  for (const auto& e : errors)
    if (!e.empty()) throw failure(e);
}

// Records of chromosome g in the sample that has the most.
std::size_t most_records(const study& s, std::size_t g) {
  std::size_t most = 0;
  for (std::size_t k = 0; k < s.spills.size(); ++k) {
    std::int64_t local = s.local_of[k][g];
    if (local >= 0) most = std::max<std::size_t>(most, s.spills[k].records[static_cast<std::size_t>(local)]);
  }
  return most;
}

// The union of chromosome g over every sample, samples added in sheet
// order. The pool loads the next batch of samples while this thread adds
// the current one; a batch holds about 8 MB of sites.
site_union build_union(const study& s, workers& pool, std::size_t g, std::vector<std::uint64_t>& covered) {
  const std::size_t n = s.samples.size();
  const std::size_t per_sample = most_records(s, g) * (sizeof(spill_record) + 16) + 1;
  const std::size_t batch = std::clamp<std::size_t>((std::size_t{8} << 20) / per_sample, 1, 32);
  struct slots {
    std::vector<covered_sites> sites;
    std::vector<std::vector<spill_record>> records;
    std::vector<std::string> errors;
  } sets[2];
  for (auto& set : sets) {
    set.sites.resize(batch);
    set.records.resize(batch);
    set.errors.resize(batch);
  }
  auto load = [&](slots& set, std::size_t first) {
    const std::size_t count = std::min(batch, n - first);
    begin_each_index(pool, static_cast<int>(count), [&set, &s, first, g](int i) {
      std::size_t slot = static_cast<std::size_t>(i);
      set.errors[slot].clear();
      try {
        sample_sites(s, first + slot, g, set.records[slot], set.sites[slot]);
      } catch (const failure& f) {
        set.errors[slot] = f.what();
      } catch (const std::bad_alloc&) {
        set.errors[slot] = "not enough memory for chromosome " + in_quotes(s.chroms[g]);
      } catch (const std::exception& e) {
        set.errors[slot] = "chromosome " + in_quotes(s.chroms[g]) + ": " + e.what();
      }
    });
  };
  site_union u;
  covered.assign(n, 0);
  load(sets[0], 0);
  finish_each_index(pool);
  for (std::size_t first = 0, b = 0; first < n; first += batch, b ^= 1) {
    slots& now = sets[b];
    const std::size_t count = std::min(batch, n - first);
    throw_first(now.errors);
    if (first + batch < n) load(sets[b ^ 1], first + batch);
    for (std::size_t slot = 0; slot < count; ++slot) {
      covered[first + slot] = now.sites[slot].coord.size();
      add_to_union(u, now.sites[slot]);
    }
    finish_each_index(pool);
  }
  return u;
}

void write_chromosome_values(const study& s, workers& pool, std::size_t g, const site_union& u,
                             const std::vector<fraction_entry>& texts, const std::string& folder) {
  const shared_columns shared = make_shared_columns(u);
  const std::size_t n = s.samples.size();
  std::vector<std::string> errors(n);
  for_each_index(pool, static_cast<int>(n), [&](int i) {
    std::size_t k = static_cast<std::size_t>(i);
    if (s.left_out[k]) return;
    try {
      // Kept by each thread from one sample to the next: no fresh pages to
      // fault in and fill for every file.
      thread_local std::vector<spill_record> records;
      thread_local covered_sites sites;
      sample_sites(s, k, g, records, sites);
      write_cov_file(folder + "/" + s.samples[k].id + ".csv", s.opt.gzip, u, shared, sites, texts);
    } catch (const failure& f) {
      errors[k] = f.what();
    } catch (const std::bad_alloc&) {
      errors[k] = "not enough memory for chromosome " + in_quotes(s.chroms[g]);
    } catch (const std::exception& e) {
      errors[k] = "chromosome " + in_quotes(s.chroms[g]) + ": " + e.what();
    }
  });
  throw_first(errors);
}

void make_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0)
    throw failure("cannot create the folder " + in_quotes(path) + ": " + std::strerror(errno));
}

// A batch of a matrix's samples holds at most this many bytes of one
// chromosome's values.
constexpr std::size_t matrix_batch_bytes = std::size_t{128} << 20;

void note_left_out(console& err, const named_count& c, const std::string& what) {
  if (c.count == 0) return;
  std::string names;
  for (const auto& name : c.first) names += (names.empty() ? "" : ", ") + name;
  tell(err, "note: " + std::to_string(c.count) + " " + what + "; left out (" +
                (c.count > c.first.size() ? "the first " + std::to_string(c.first.size()) + ": " : "") + names + ")");
}

// Pass 1 of a sample sheet's study: every input read once into its spill file.
void read_sheet_study(study& s, workers& pool, const std::string& spill_dir, progress_line& bar, console& err) {
  const prepare_options& opt = s.opt;
  const std::size_t n = s.samples.size();
  s.spills.resize(n);
  spill_settings settings;
  settings.format_given = opt.format_given;
  settings.format = opt.format;
  settings.merge_strands = opt.merge_strands;
  settings.min_coverage = opt.min_coverage;
  std::atomic<std::size_t> files_read{0};
  std::vector<std::string> errors(n);
  for_each_index(pool, static_cast<int>(n), [&](int i) {
    std::size_t k = static_cast<std::size_t>(i);
    try {
      s.spills[k] = spill_sample(s.samples[k].path, spill_dir + "/" + std::to_string(k), settings);
    } catch (const failure& f) {
      errors[k] = f.what();
    } catch (const std::bad_alloc&) {
      errors[k] = "not enough memory to read " + in_quotes(s.samples[k].path);
    } catch (const std::exception& e) {
      errors[k] = in_quotes(s.samples[k].path) + ": " + e.what();
    }
    std::size_t done = ++files_read;
    bar.show("read " + std::to_string(done) + " of " + std::to_string(n) + " files", done == n);
  });
  throw_first(errors);
  if (opt.merge_strands)
    for (std::size_t k = 0; k < n; ++k)
      if (!format_has_strand(s.spills[k].format)) {
        tell(err, std::string("note: --merge-strands has no effect on ") + format_name(s.spills[k].format) +
                      " input, which has no strand (" + in_quotes(s.samples[k].path) + ")");
        break;
      }
  collect_chromosomes(s);
}

// Pass 1 of a matrix study: the matrix spilled, the samples its columns.
void read_matrix_study(study& s, workers& pool, const std::string& spill_dir, console& err) {
  const prepare_options& opt = s.opt;
  matrix_settings settings;
  settings.path = opt.matrix;
  settings.manifest_path = opt.manifest;
  settings.samples_path = opt.samples;
  settings.m_values = opt.m_values;
  s.matrix = spill_matrix(settings, spill_dir + "/matrix", pool);
  const matrix_spill& m = s.matrix;
  for (const auto& id : m.samples) s.samples.push_back({id, opt.matrix, 0});
  s.chroms = m.chroms;
  if (!m.by_manifest && !opt.manifest.empty())
    tell(err, "note: the matrix gives each row's chromosome and position; --manifest is not used");
  note_left_out(err, m.not_in_manifest, "probes of the matrix are not in the manifest");
  note_left_out(err, m.no_position,
                m.by_manifest ? "probes have no position in the manifest" : "rows have no chromosome or position");
  if (m.shared_loci > 0)
    tell(err, "note: " + std::to_string(m.shared_loci) +
                  " loci are measured by more than one row; a sample's value there is the mean of theirs");
}

// Every file the run reads, for the checks of OUT_DIR.
std::vector<named_input> inputs_of(const study& s) {
  const prepare_options& opt = s.opt;
  if (s.is_matrix)
    return {{"the matrix", opt.matrix}, {"the manifest", opt.manifest}, {"the sample list", opt.samples}};
  std::vector<named_input> inputs{{"the sample sheet", opt.sample_sheet}};
  for (const auto& e : s.samples) inputs.push_back({"the file of sample " + in_quotes(e.id), e.path});
  return inputs;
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

// Whether sample k of a caller's study covers a site of chromosome g. The
// first pass knows for certain unless the chromosome's lines came out of
// order; then its sites are assembled to see.
bool sample_covers(const study& s, std::size_t k, std::size_t g) {
  const std::int64_t local = s.local_of[k][g];
  if (local < 0) return false;
  const sample_spill& sp = s.spills[k];
  const std::size_t c = static_cast<std::size_t>(local);
  if (sp.covers[c] != 0) return true;
  if (sp.ascending[c] || sp.records[c] == 0) return false;
  std::vector<spill_record> records;
  covered_sites sites;
  std::uint32_t bad = 0;
  load_spilled(sp, static_cast<std::uint32_t>(c), records);
  // Lines without counts make a chromosome covered in the first pass: this
  // one has counts only, and so cannot hold a site listed twice without them.
  covered_from_records(records, false, s.opt.min_coverage, sites, bad);
  return !sites.coord.empty();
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
    for (std::size_t i = 0; i < chroms.size() && !has; ++i) {
      has = s.is_matrix ? s.matrix.has_value[chroms[i]][k] != 0 : sample_covers(s, k, chroms[i]);
    }
    if (has) continue;
    s.left_out[k] = 1;
    if (++count > named) continue;
    const std::string why =
        s.is_matrix ? "every value missing" : "no site of " + in_quotes(s.samples[k].path) + " covered";
    tell(err, "warning: sample " + in_quotes(s.samples[k].id) + " has no value at any site" + where + " (" + why +
                  "); left out");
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
      if (s.is_matrix) {
        row.lines_read = s.matrix.coords[g].size();
      } else {
        std::int64_t local = s.local_of[k][g];
        row.lines_read = local < 0 ? 0 : s.spills[k].lines_read[static_cast<std::size_t>(local)];
      }
      row.sites_covered = r.covered[k];
      row.sites_imputed = s.left_out[k] ? 0 : r.sites - r.covered[k];
      rows.push_back(std::move(row));
    }
  return rows;
}

// Everything after the command line; throws failure with the message of
// the first step that fails. The temporary folder and the workers go on
// every way out.
void prepare_study(study& s, console& out, console& err, bool progress) {
  const prepare_options& opt = s.opt;
  s.is_matrix = !opt.matrix.empty();
  if (!s.is_matrix) s.samples = read_sample_sheet(opt.sample_sheet);
  for (const auto& e : s.samples)
    if (::access(e.path.c_str(), R_OK) != 0)
      throw failure("cannot open " + in_quotes(e.path) + " (sample " + in_quotes(e.id) + ", line " +
                    std::to_string(e.line) + " of " + in_quotes(opt.sample_sheet) + "): " + std::strerror(errno));

  // OUT_DIR before any work: never an input, never replaced unless it may be.
  const out_dir_place place = place_out_dir(opt.out_dir, opt.force, inputs_of(s));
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
  progress_line bar;
  bar.err = &err;
  bar.on = progress;

  // Pass 1: every input read once into spill files.
  if (s.is_matrix) read_matrix_study(s, pool, spill_dir, err);
  else read_sheet_study(s, pool, spill_dir, bar, err);
  const std::vector<std::string> order = chromosomes_to_consider(s, err);
  std::unordered_map<std::string, std::size_t> global;
  for (std::size_t g = 0; g < s.chroms.size(); ++g) global[s.chroms[g]] = g;
  std::vector<std::size_t> order_index;
  for (const auto& name : order) order_index.push_back(global[name]);
  leave_out_empty_samples(s, order_index, err);
  const std::size_t n = s.samples.size();
  const std::size_t kept = n - static_cast<std::size_t>(std::count(s.left_out.begin(), s.left_out.end(), 1));

  // Pass 2: one chromosome at a time.
  const std::vector<fraction_entry> texts = make_fraction_texts();
  const std::uint64_t needed = samples_needed(opt, kept);
  std::vector<chrom_result> written;
  // A genome of thousands of contigs could leave most of them out: the
  // first few are named, the rest counted.
  constexpr std::size_t notes_named = 10;
  std::size_t left_out = 0;
  auto leave_out = [&](const std::string& why) {
    if (++left_out <= notes_named) tell(err, "note: " + why + "; left out");
  };
  for (std::size_t c = 0; c < order.size(); ++c) {
    const std::size_t g = order_index[c];
    // However this chromosome ends, written or left out, its spilled sites are not read again.
    struct release_at_end {
      const study& s;
      std::size_t g;
      ~release_at_end() {
        if (s.is_matrix) return;
        for (std::size_t k = 0; k < s.spills.size(); ++k)
          if (s.local_of[k][g] >= 0) release_spilled(s.spills[k], static_cast<std::uint32_t>(s.local_of[k][g]));
      }
    } release{s, g};
    site_union u;
    chrom_result result;
    result.name = order[c];
    matrix_chrom rows;
    if (s.is_matrix) {
      index_matrix_chromosome(s.matrix, static_cast<std::uint32_t>(g), matrix_batch_bytes, rows);
      u = matrix_union(s.matrix, pool, rows);
    } else {
      u = build_union(s, pool, g, result.covered);
    }
    std::uint64_t selected = 0;
    for (auto k : u.covered_in) selected += k >= needed;
    if (u.coord.empty()) {
      leave_out("chromosome " + in_quotes(order[c]) + " has no site covered in any sample");
      continue;
    }
    if (selected == 0) {
      std::string why = "chromosome " + in_quotes(order[c]) + ": none of its " + std::to_string(u.coord.size()) +
                        " sites is covered in at least " + std::to_string(needed) + " samples";
      if (!opt.chromosomes_given) {
        leave_out(why);
        continue;
      }
      tell(err, "note: " + why + "; written as --chromosomes asks, with no site selected");
    }
    const std::string folder = tmp.path + "/cov/chr" + order[c];
    make_folder(folder);
    write_selection(tmp.path + "/sel/chrom" + order[c] + ".csv", u, needed);
    if (s.is_matrix)
      result.covered = write_matrix_values(s.matrix, pool, rows, u, texts, folder, opt.gzip, s.left_out);
    else
      write_chromosome_values(s, pool, g, u, texts, folder);
    result.sites = u.coord.size();
    written.push_back(std::move(result));
    bar.show("wrote chromosome " + order[c] + " (" + std::to_string(u.coord.size()) + " sites, " +
                 std::to_string(selected) + " selected)",
             true);
  }
  if (left_out > notes_named)
    tell(err, "note: " + std::to_string(left_out - notes_named) + " more chromosomes left out for the same reasons");
  if (written.empty())
    throw failure("no chromosome to write: no site is covered in at least " + std::to_string(needed) + " of the " +
                  std::to_string(kept) + " samples");

  std::vector<std::string> ids, names;
  for (std::size_t k = 0; k < n; ++k)
    if (!s.left_out[k]) ids.push_back(s.samples[k].id);
  for (const auto& r : written) names.push_back(r.name);
  write_name_list(tmp.path + "/samples.txt", ids);
  write_name_list(tmp.path + "/chromosomes.txt", names);
  write_summary(tmp.path + "/prepare_summary.tsv", summary_rows(s, written, global));

  // Only now does OUT_DIR change: the spill files go, the folder takes its name.
  {
    std::error_code ec;
    fs::remove_all(spill_dir, ec);
  }
  put_in_place(tmp.path, place, opt.force);
  tmp.kept = true;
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
