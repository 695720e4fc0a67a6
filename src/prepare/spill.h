// The first pass over a sample's input: every line parsed once, and its
// sites written to a spill file of compact records, grouped in chunks of
// one chromosome each. Later passes read one chromosome of one sample at a
// time from it, so the study is never held in memory at once.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "prepare/call_line.h"

namespace cpg::prepare {

// One site line in 16 bytes. Lines with counts keep meth and the count
// total; lines with only a value carry value_only in meth and the value's
// bits in total_or_value.
struct spill_record {
  std::uint32_t coord;
  std::uint32_t meth;
  std::uint64_t total_or_value;
};
inline constexpr std::uint32_t value_only = 0xffffffffu;

// Chunks whose sites all have counts below 65,536 are written in half the
// space: coordinate, methylated and total count in 8 bytes.
struct compact_record {
  std::uint32_t coord;
  std::uint16_t meth;
  std::uint16_t total;
};

struct spill_chunk {
  std::uint64_t offset;
  std::uint64_t count;
  bool compact;
};

struct spill_settings {
  bool format_given = false;
  input_format format = input_format::bismark_cov;
  bool merge_strands = false;
  std::uint64_t min_coverage = 5;  // for sample_spill::covers
};

struct sample_spill {
  std::string input_path, spill_path;
  input_format format = input_format::bismark_cov;
  // Per chromosome of this input, in order of first appearance: its
  // output name, the lines that named it, whether its sites came in
  // ascending order (else they are sorted when loaded), its chunks in the
  // spill file in file order, and their records in all.
  std::vector<std::string> chroms;
  std::vector<std::uint64_t> lines_read;
  std::vector<char> ascending;
  std::vector<std::vector<spill_chunk>> chunks;
  std::vector<std::uint64_t> records;
  // 1 when the chromosome has a covered site for certain: one whose lines
  // next to each other reach min_coverage. 0 means none, except where the
  // sites came out of order (a site's lines may then lie apart, and only
  // loading the chromosome tells).
  std::vector<char> covers;
};

// Reads input_path into spill_path. Throws failure naming the file, and the
// line where there is one, when the input cannot be read whole.
sample_spill spill_sample(const std::string& input_path, const std::string& spill_path, const spill_settings& settings);

// The records of one chromosome of the sample, in file order, into records
// (a vector kept from one call to the next). Throws failure when the spill
// file cannot be read back.
void load_spilled(const sample_spill& s, std::uint32_t chrom, std::vector<spill_record>& records);

// Hands the space of one chromosome's records back to the file system once
// they are read for the last time, so that the spill files shrink while the
// outputs grow. The chromosome must not be loaded again. Where the file
// system cannot punch holes, the space stays until the files go.
void release_spilled(const sample_spill& s, std::uint32_t chrom);

}  // namespace cpg::prepare
