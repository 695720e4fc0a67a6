// A value matrix (probes or sites by samples, beta values or M-values, NA
// where missing) as prepare's input. The first pass reads the matrix once
// and spills its values by blocks of rows: within a block, the rows of one
// chromosome together, sample after sample. A later pass then loads one
// chromosome for a batch of samples at a time, so memory follows the sample
// count and the largest chromosome, never the whole matrix.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/workers.h"
#include "prepare/assemble.h"
#include "prepare/fraction_text.h"

namespace cpg::prepare {

struct matrix_settings {
  std::string path, manifest_path, samples_path;
  bool m_values = false;
  // Rows are spilled in blocks of about this many bytes of values (tests
  // make it small to have many blocks).
  std::size_t block_bytes = std::size_t{64} << 20;
};

// The rows of one chromosome in one block of the spill file: `rows` values
// per sample, the samples one after another from `offset`.
struct matrix_segment {
  std::uint64_t offset;
  std::uint32_t rows;
};

// A name the notes give as an example, and how many there are in all.
struct named_count {
  std::uint64_t count = 0;
  std::vector<std::string> first;  // the first ten
};

struct matrix_spill {
  std::string spill_path;
  std::vector<std::string> samples;  // the IDs kept, in output order
  std::vector<std::string> chroms;   // output names, in order of first appearance in the matrix
  // Per chromosome: the coordinate of each row placed on it, in matrix
  // order, and its segments in block order.
  std::vector<std::vector<std::uint32_t>> coords;
  std::vector<std::vector<matrix_segment>> segments;
  // Per chromosome, per sample: 1 when some row of the chromosome has a
  // value for the sample (a sample without any is left out of the study).
  std::vector<std::vector<char>> has_value;
  bool by_manifest = false;  // probe IDs placed by a manifest (else chrom and pos columns)
  const char* manifest_kind = "";
  named_count not_in_manifest, no_position;
  std::uint64_t shared_loci = 0;  // loci that more than one row measures
};

// Pass 1: reads the matrix (and the manifest, and the sample list) into
// spill_path. Throws failure with a message naming the file and line.
matrix_spill spill_matrix(const matrix_settings& settings, const std::string& spill_path, workers& pool);

// One chromosome of the spilled matrix as pass 2 works on it: its distinct
// loci ascending, the rows of each (in matrix order), and the values of the
// batch of samples loaded last.
struct matrix_chrom {
  std::uint32_t chrom = 0;
  std::vector<std::uint32_t> site_coord;
  std::vector<std::uint32_t> site_first;  // rows of site i: row_order[site_first[i] .. site_first[i + 1])
  std::vector<std::uint32_t> row_order;
  std::size_t batch = 1;  // samples per load
  std::size_t loaded_first = 0, loaded_count = 0;
  std::vector<double> values;  // sample-major: values[s * rows + row], NaN where missing
  std::vector<std::uint32_t> union_site;  // per site of the union: its index in site_coord
};

// Sorts the chromosome's rows into loci and sizes its batches so that a
// batch holds at most about budget bytes of values.
void index_matrix_chromosome(const matrix_spill& m, std::uint32_t chrom, std::size_t budget, matrix_chrom& c);

// The union of the chromosome's loci covered in at least one sample, with
// per locus the samples covering it and the sum of their values, added in
// sample order. A locus that several rows measure takes, per sample, the
// mean of their non-missing values (summed in matrix order).
site_union matrix_union(const matrix_spill& m, workers& pool, matrix_chrom& c);

// Writes the cov/ file of the chromosome into folder of every sample not
// left out (left_out[k] != 0), as the sample sheet's studies are written;
// returns per sample the number of union sites it covers.
std::vector<std::uint64_t> write_matrix_values(const matrix_spill& m, workers& pool, matrix_chrom& c,
                                               const site_union& u, const std::vector<fraction_entry>& texts,
                                               const std::string& folder, bool gzip,
                                               const std::vector<char>& left_out);

}  // namespace cpg::prepare
