// A study of caller files: the sample sheet names one file per sample, each
// read once into a spill file of its own, and read back one chromosome at a
// time.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "prepare/output.h"
#include "prepare/study.h"
#include "text/failure.h"
#include "text/quote_name.h"

namespace cpg::prepare {

namespace {

// The samples of the sheet, each file readable before any work starts.
std::vector<named_input> open_sheet_study(study& s) {
  const prepare_options& opt = s.opt;
  s.samples = read_sample_sheet(opt.sample_sheet);
  for (const auto& e : s.samples)
    if (::access(e.path.c_str(), R_OK) != 0)
      throw failure("cannot open " + in_quotes(e.path) + " (sample " + in_quotes(e.id) + ", line " +
                    std::to_string(e.line) + " of " + in_quotes(opt.sample_sheet) + "): " + std::strerror(errno));
  std::vector<named_input> inputs{{"the sample sheet", opt.sample_sheet}};
  for (const auto& e : s.samples) inputs.push_back({"the file of sample " + in_quotes(e.id), e.path});
  return inputs;
}

// The chromosomes of every file in order of first appearance (sample
// order, then file order), and where each sample has each.
void collect_chromosomes(study& s) {
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& sp : s.sheet.spills)
    for (const auto& name : sp.chroms)
      if (index.emplace(name, s.chroms.size()).second) s.chroms.push_back(name);
  s.sheet.local_of.assign(s.sheet.spills.size(), std::vector<std::int64_t>(s.chroms.size(), -1));
  for (std::size_t k = 0; k < s.sheet.spills.size(); ++k)
    for (std::size_t c = 0; c < s.sheet.spills[k].chroms.size(); ++c)
      s.sheet.local_of[k][index[s.sheet.spills[k].chroms[c]]] = static_cast<std::int64_t>(c);
}

// One sample's covered sites on chromosome g.
void sample_sites(const study& s, std::size_t k, std::size_t g, std::vector<spill_record>& records,
                  covered_sites& out) {
  out.coord.clear();
  out.value.clear();
  std::int64_t local = s.sheet.local_of[k][g];
  if (local < 0 || s.left_out[k]) return;
  const sample_spill& sp = s.sheet.spills[k];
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
  for (std::size_t k = 0; k < s.sheet.spills.size(); ++k) {
    std::int64_t local = s.sheet.local_of[k][g];
    if (local >= 0) most = std::max<std::size_t>(most, s.sheet.spills[k].records[static_cast<std::size_t>(local)]);
  }
  return most;
}

// The union of chromosome g over every sample, samples added in sheet
// order. The pool loads the next batch of samples while this thread adds
// the current one; a batch holds about 8 MB of sites.
site_union build_union(study& s, workers& pool, std::size_t g, std::vector<std::uint64_t>& covered) {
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

// Every kept sample's cov/ file of chromosome g, its sites assembled anew
// from its spilled records.
void write_sheet_values(study& s, workers& pool, std::size_t g, const site_union& u,
                        const std::vector<fraction_entry>& texts, const std::string& folder,
                        std::vector<std::uint64_t>& /*covered: known from the union*/) {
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

// Pass 1 of a sample sheet's study: every input read once into its spill file.
void read_sheet_study(study& s, workers& pool, const std::string& spill_dir, progress_meter& bar, console& err) {
  const prepare_options& opt = s.opt;
  const std::size_t n = s.samples.size();
  s.sheet.spills.resize(n);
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
      s.sheet.spills[k] = spill_sample(s.samples[k].path, spill_dir + "/" + std::to_string(k), settings);
    } catch (const failure& f) {
      errors[k] = f.what();
    } catch (const std::bad_alloc&) {
      errors[k] = "not enough memory to read " + in_quotes(s.samples[k].path);
    } catch (const std::exception& e) {
      errors[k] = in_quotes(s.samples[k].path) + ": " + e.what();
    }
    std::size_t done = ++files_read;
    // The last file's line stays; the others are shown at most five times a second.
    show_progress(bar, "read " + std::to_string(done) + " of " + std::to_string(n) + " files", done == n);
  });
  throw_first(errors);
  if (opt.merge_strands)
    for (std::size_t k = 0; k < n; ++k)
      if (!format_has_strand(s.sheet.spills[k].format)) {
        tell(err, std::string("note: --merge-strands has no effect on ") + format_name(s.sheet.spills[k].format) +
                      " input, which has no strand (" + in_quotes(s.samples[k].path) + ")");
        break;
      }
  collect_chromosomes(s);
}

// Whether sample k of a caller's study covers a site of chromosome g. The
// first pass knows for certain unless the chromosome's lines came out of
// order; then its sites are assembled to see.
bool sample_covers(const study& s, std::size_t k, std::size_t g) {
  const std::int64_t local = s.sheet.local_of[k][g];
  if (local < 0) return false;
  const sample_spill& sp = s.sheet.spills[k];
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

std::string why_sheet_sample_has_none(const study& s, std::size_t k) {
  return "no site of " + in_quotes(s.samples[k].path) + " covered";
}

// The space of the chromosome's records goes back to the file system, so
// that the spill files shrink while the outputs grow.
void release_sheet_chromosome(study& s, std::size_t g) {
  for (std::size_t k = 0; k < s.sheet.spills.size(); ++k)
    if (s.sheet.local_of[k][g] >= 0)
      release_spilled(s.sheet.spills[k], static_cast<std::uint32_t>(s.sheet.local_of[k][g]));
}

std::uint64_t sheet_lines_read(const study& s, std::size_t k, std::size_t g) {
  const std::int64_t local = s.sheet.local_of[k][g];
  return local < 0 ? 0 : s.sheet.spills[k].lines_read[static_cast<std::size_t>(local)];
}

}  // namespace

const study_source sheet_source{
    .open = open_sheet_study,
    .read = read_sheet_study,
    .has_value = sample_covers,
    .why_no_value = why_sheet_sample_has_none,
    .union_sites = build_union,
    .write_values = write_sheet_values,
    .done_with = release_sheet_chromosome,
    .lines_read = sheet_lines_read,
};

}  // namespace cpg::prepare
