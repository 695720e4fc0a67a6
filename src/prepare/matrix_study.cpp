// A study of an array's value matrix: one file holds every sample, spilled
// once by blocks of rows and read back one chromosome for a batch of
// samples at a time (matrix.h).
#include <string>
#include <vector>

#include "prepare/study.h"
#include "text/quote_name.h"

namespace cpg::prepare {

namespace {

// A batch of a matrix's samples holds at most this many bytes of one
// chromosome's values.
constexpr std::size_t matrix_batch_bytes = std::size_t{128} << 20;

// The samples are the matrix's columns, known only once its header is read
// in pass 1.
std::vector<named_input> open_matrix_study(study& s) {
  const prepare_options& opt = s.opt;
  return {{"the matrix", opt.matrix}, {"the manifest", opt.manifest}, {"the sample list", opt.samples}};
}

void note_left_out(console& err, const named_count& c, const std::string& what) {
  if (c.count == 0) return;
  std::string names;
  for (const auto& name : c.first) names += (names.empty() ? "" : ", ") + name;
  tell(err, "note: " + std::to_string(c.count) + " " + what + "; left out (" +
                (c.count > c.first.size() ? "the first " + std::to_string(c.first.size()) + ": " : "") + names + ")");
}

// Pass 1: the matrix spilled, the samples its columns.
void read_matrix_study(study& s, workers& pool, const std::string& spill_dir, progress_meter&, console& err) {
  const prepare_options& opt = s.opt;
  matrix_settings settings;
  settings.path = opt.matrix;
  settings.manifest_path = opt.manifest;
  settings.samples_path = opt.samples;
  settings.m_values = opt.m_values;
  s.matrix.spill = spill_matrix(settings, spill_dir + "/matrix", pool);
  const matrix_spill& m = s.matrix.spill;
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

bool matrix_sample_has_value(const study& s, std::size_t k, std::size_t g) {
  return s.matrix.spill.has_value[g][k] != 0;
}

std::string why_matrix_sample_has_none(const study&, std::size_t) { return "every value missing"; }

// The chromosome's rows are indexed here and kept for write_matrix_chromosome.
site_union matrix_union_sites(study& s, workers& pool, std::size_t g, std::vector<std::uint64_t>&) {
  index_matrix_chromosome(s.matrix.spill, static_cast<std::uint32_t>(g), matrix_batch_bytes, s.matrix.rows);
  return matrix_union(s.matrix.spill, pool, s.matrix.rows);
}

void write_matrix_chromosome(study& s, workers& pool, std::size_t, const site_union& u,
                             const std::vector<fraction_entry>& texts, const std::string& folder,
                             std::vector<std::uint64_t>& covered) {
  covered = write_matrix_values(s.matrix.spill, pool, s.matrix.rows, u, texts, folder, s.opt.gzip, s.left_out);
}

// The batch of values loaded last goes; the spill file stays whole to the end.
void drop_matrix_chromosome(study& s, std::size_t) { s.matrix.rows = matrix_chrom{}; }

// Every sample of a matrix has a value, or NA, in every row of the chromosome.
std::uint64_t matrix_lines_read(const study& s, std::size_t, std::size_t g) { return s.matrix.spill.coords[g].size(); }

}  // namespace

const study_source matrix_source{
    .open = open_matrix_study,
    .read = read_matrix_study,
    .has_value = matrix_sample_has_value,
    .why_no_value = why_matrix_sample_has_none,
    .union_sites = matrix_union_sites,
    .write_values = write_matrix_chromosome,
    .done_with = drop_matrix_chromosome,
    .lines_read = matrix_lines_read,
};

}  // namespace cpg::prepare
