// A probe manifest: where each probe of an array sits. Three kinds, told
// from their header row: Illumina's CSV (sections such as [Heading] and
// [Assay] before the header with IlmnID, Name, CHR and MAPINFO; the probes
// end at [Controls]), a sesame-style TSV (Probe_ID, CpG_chrm and a 0-based
// CpG_beg) and a plain table (probe, chrom, pos).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cpg::prepare {

inline constexpr std::uint32_t no_place = 0xffffffffu;

// A probe's place: chrom indexes probe_manifest::chroms (no_place: the
// manifest gives the probe no position), pos is 1-based.
struct probe_place {
  std::uint32_t chrom;
  std::uint32_t pos;
};

struct probe_manifest {
  const char* kind = "";
  std::vector<std::string> chroms;  // output names (no "chr"), in manifest order
  std::string names;                // every probe ID, one after another
  std::vector<std::uint32_t> name_end;
  std::vector<probe_place> place;
  std::vector<std::uint32_t> slots;  // open addressing over the IDs: index + 1, 0 for none
};

// Throws failure naming the file (and the line) when it cannot be read, no
// known header row is found or a position is not a number.
probe_manifest read_manifest(const std::string& path);

// The probe's place, or nullptr when the manifest does not list it. For
// Illumina manifests both IlmnID and Name are listed.
const probe_place* find_probe(const probe_manifest& m, std::string_view id);

enum class place_kind { placed, no_position, bad };

// A chromosome and a position as a table writes them: no position when
// either is empty or NA, the position is 0 or the chromosome is 0 / chr0;
// bad when the position is no whole number (why says so). name is the
// output name, which the caller checks (chrom_name_problem) when it first
// sees it.
place_kind read_place(std::string_view chrom, std::string_view pos, bool zero_based, std::string_view& name,
                      std::uint32_t& coord, const char*& why);

// Header names of the chromosome and position columns (any case).
bool is_chrom_column(std::string_view name);
bool is_pos_column(std::string_view name);

}  // namespace cpg::prepare
