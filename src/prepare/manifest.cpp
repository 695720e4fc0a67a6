/*
 * Reads a probe manifest into a table from probe ID to chromosome and position, and answers
 * lookups by ID. read_manifest looks through the first 1000 lines for a header that header_layout
 * recognises, then reads each row's ID, chromosome and position columns: IDs go one after another
 * into m.names with their end offsets in name_end, places into m.place at the same index, and
 * chromosome names into m.chroms in first-seen order. build_slots then builds the open-addressing
 * table that find_probe searches; it must run after the last row, since its slots index those
 * arrays.
 */
#include "prepare/manifest.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "prepare/at_line.h"
#include "prepare/call_line.h"
#include "prepare/chrom_names.h"
#include "text/failure.h"
#include "text/line_reader.h"
#include "text/quoted_fields.h"
#include "text/strict_number.h"

namespace cpg::prepare {

namespace {

// Empty or NA in any letter case means no value.
bool is_na(std::string_view t) { return t.empty() || same_name_nocase(t, "NA"); }

bool any_of_names(std::string_view name, std::initializer_list<std::string_view> names) {
  for (auto n : names)
    if (same_name_nocase(name, n)) return true;
  return false;
}

// Column indexes of the wanted names in a header, or -1.
int column_of(const std::vector<std::string>& header, std::initializer_list<std::string_view> names) {
  // The first matching column wins, in header order, comparing without case.
  for (std::size_t c = 0; c < header.size(); ++c)
    if (any_of_names(header[c], names)) return static_cast<int>(c);
  return -1;
}

// Where a manifest's columns sit; kind stays null until a header is recognised. second_id is
// Illumina's Name column, a second ID for the same place, and sections makes a line starting with
// "[" end the probes.
struct layout {
  const char* kind = nullptr;
  char sep = ',';
  int id = -1, second_id = -1, chrom = -1, pos = -1;
  bool zero_based = false, sections = false;
};

bool header_layout(std::string_view line, layout& l) {
  std::vector<std::string> h;
  // A tab anywhere in the header line makes the whole file tab-separated; otherwise commas.
  l.sep = line.find('\t') != std::string_view::npos ? '\t' : ',';
  if (!split_quoted(line, l.sep, h)) return false;
  // Illumina is tried first, then sesame, then a generic probe table, so a header fitting several
  // takes the first; only sesame's CpG_beg is 0-based.
  if (int id = column_of(h, {"IlmnID"}), name = column_of(h, {"Name"}), chr = column_of(h, {"CHR"}),
      pos = column_of(h, {"MAPINFO"});
      id >= 0 && name >= 0 && chr >= 0 && pos >= 0) {
    l = {"Illumina manifest", l.sep, id, name, chr, pos, false, true};
    return true;
  }
  if (int id = column_of(h, {"Probe_ID"}), chr = column_of(h, {"CpG_chrm"}), pos = column_of(h, {"CpG_beg"});
      id >= 0 && chr >= 0 && pos >= 0) {
    l = {"sesame manifest", l.sep, id, -1, chr, pos, true, false};
    return true;
  }
  int id = column_of(h, {"probe", "probe_id", "id"}), chr = -1, pos = -1;
  for (std::size_t c = 0; c < h.size(); ++c) {
    if (chr < 0 && is_chrom_column(h[c])) chr = static_cast<int>(c);
    if (pos < 0 && is_pos_column(h[c])) pos = static_cast<int>(c);
  }
  if (id >= 0 && chr >= 0 && pos >= 0) {
    l = {"probe table", l.sep, id, -1, chr, pos, false, false};
    return true;
  }
  return false;
}

std::size_t hash_of(std::string_view id) { return std::hash<std::string_view>{}(id); }

std::string_view name_at(const probe_manifest& m, std::size_t i) {
  const std::uint32_t start = i == 0 ? 0 : m.name_end[i - 1];
  return std::string_view(m.names).substr(start, m.name_end[i] - start);
}

void build_slots(probe_manifest& m) {
  // A power of two at least twice the entry count, 16 at least, so a mask replaces a modulo and at
  // most half the slots fill: 1000 entries give 2048 slots.
  std::size_t size = 16;
  while (size < 2 * m.place.size()) size *= 2;
  m.slots.assign(size, 0);
  for (std::size_t i = 0; i < m.place.size(); ++i) {
    std::size_t at = hash_of(name_at(m, i)) & (size - 1);
    for (;;) {
      const std::uint32_t s = m.slots[at];
      if (s == 0) {
        // A slot holds the entry's index plus one, leaving 0 for empty.
        m.slots[at] = static_cast<std::uint32_t>(i + 1);
        break;
      }
      if (name_at(m, s - 1) == name_at(m, i)) break;  // listed before: the first one holds
      at = (at + 1) & (size - 1);
    }
  }
}

constexpr std::size_t header_search_lines = 1000;

}  // namespace

bool is_chrom_column(std::string_view name) { return any_of_names(name, {"chrom", "chr", "chromosome", "seqnames"}); }
bool is_pos_column(std::string_view name) { return any_of_names(name, {"pos", "position", "start", "coord"}); }

place_kind read_place(std::string_view chrom, std::string_view pos, bool zero_based, std::string_view& name,
                      std::uint32_t& coord, const char*& why) {
  if (is_na(chrom) || is_na(pos)) return place_kind::no_position;
  name = chrom_short_name(chrom);
  // A chromosome "0" (or "chr0") counts as no position.
  if (name == "0") return place_kind::no_position;
  std::uint64_t v;
  if (!strict_uint(pos, max_position, v)) {
    why = "the position is not a whole number from 0 to 2147483647";
    return place_kind::bad;
  }
  // A 1-based position of 0 is no position; a 0-based 0 becomes 1, and a 0-based 2147483647 passes
  // the limit above but is refused below.
  if (v == 0 && !zero_based) return place_kind::no_position;
  if (zero_based && ++v > max_position) {
    why = "the position is beyond 2147483647";
    return place_kind::bad;
  }
  coord = static_cast<std::uint32_t>(v);
  return place_kind::placed;
}

probe_manifest read_manifest(const std::string& path) {
  probe_manifest m;
  line_reader r;
  if (open_line_reader(r, path, 1 << 20) != open_status::ok)
    throw failure("cannot open the manifest " + in_quotes(path) + ": " + std::strerror(errno));
  reader_closer close_at_end{r};
  layout l;
  std::string_view line;
  read_status st;
  std::uint64_t number = 0;
  // The search stops at a recognised header, at the end or a read error, or after 1000 lines.
  while (l.kind == nullptr && (st = read_line(r, line)) == read_status::line) {
    ++number;
    if (number == 1) drop_byte_order_mark(line);
    if (header_layout(line, l)) break;
    if (number == header_search_lines) break;
  }
  // Only a read error gets read_failure's message; the end of the file or the 1000-line limit
  // gives the no-header message.
  if (l.kind == nullptr)
    throw failure(st == read_status::error ? read_failure(r, path, number + 1, "the manifest ")
                                           : "the manifest " + in_quotes(path) +
                                                 " has no header row with IlmnID, Name, CHR and MAPINFO (Illumina), "
                                                 "Probe_ID, CpG_chrm and CpG_beg (sesame) or probe, chrom and pos");
  m.kind = l.kind;
  // Columns past the highest wanted one are never split out.
  const int last = std::max({l.id, l.second_id, l.chrom, l.pos});
  std::unordered_map<std::string, std::uint32_t> chrom_index;
  std::vector<std::string_view> f(static_cast<std::size_t>(last) + 1);
  std::string scratch[4];
  auto add = [&](std::string_view id, probe_place p) {
    m.names.append(id);
    m.name_end.push_back(static_cast<std::uint32_t>(m.names.size()));
    m.place.push_back(p);
  };
  while ((st = read_line(r, line)) == read_status::line) {
    ++number;
    if (line.empty()) continue;
    if (l.sections && line[0] == '[') break;  // [Controls]: the probes are over
    field_cursor c = fields_of(line);
    int n = 0;
    for (; n <= last; ++n) {
      // Only the wanted columns can hold a doubled quote that needs scratch.
      std::string& s = scratch[n == l.id ? 0 : n == l.second_id ? 1 : n == l.chrom ? 2 : 3];
      field_status fs = next_field(c, l.sep, f[static_cast<std::size_t>(n)], s);
      if (fs == field_status::end) break;
      if (fs == field_status::bad_quote)
        throw failure(at_line(path, number) + ": a quote is left open or followed by text");
    }
    // n stops short only when the row ends before the last wanted column.
    if (n <= last) throw failure(at_line(path, number) + ": the line has fewer columns than the header row");
    probe_place p{no_place, 0};
    std::string_view name;
    const char* why = nullptr;
    switch (read_place(f[static_cast<std::size_t>(l.chrom)], f[static_cast<std::size_t>(l.pos)], l.zero_based, name,
                       p.pos, why)) {
      case place_kind::bad: throw failure(at_line(path, number) + ": " + why + ": " + shown_line(line));
      case place_kind::no_position: p.pos = 0; break;
      case place_kind::placed: {
        // The map gives each chromosome its index in m.chroms in first-seen order; only a name
        // seen for the first time is checked.
        auto [at, fresh] = chrom_index.emplace(std::string(name), static_cast<std::uint32_t>(m.chroms.size()));
        if (fresh) {
          if (const std::string problem = chrom_name_problem(name); !problem.empty())
            throw failure(at_line(path, number) + ": the chromosome " + in_quotes(name) + " " + problem + ": " +
                          shown_line(line));
          m.chroms.emplace_back(name);
        }
        p.chrom = at->second;
        break;
      }
    }
    const std::string_view id = f[static_cast<std::size_t>(l.id)];
    if (id.empty()) continue;
    add(id, p);
    if (l.second_id >= 0) {
      const std::string_view other = f[static_cast<std::size_t>(l.second_id)];
      // Illumina's Name is a second key to the same place when it is present and differs from
      // IlmnID.
      if (!other.empty() && other != id) add(other, p);
    }
    // name_end holds 32-bit offsets, so the concatenated IDs must stay below 2^32 bytes.
    if (m.names.size() > 0xfffff000u)
      throw failure("the manifest " + in_quotes(path) + " is too large (over 4 GB of probe IDs)");
  }
  if (st == read_status::error) throw failure(read_failure(r, path, number + 1, "the manifest "));
  build_slots(m);
  return m;
}

const probe_place* find_probe(const probe_manifest& m, std::string_view id) {
  if (m.slots.empty()) return nullptr;
  const std::size_t mask = m.slots.size() - 1;
  // Linear probing from the hash; an empty slot ends it, and one always exists since at most half
  // the slots are used.
  for (std::size_t at = hash_of(id) & mask;; at = (at + 1) & mask) {
    const std::uint32_t s = m.slots[at];
    if (s == 0) return nullptr;
    if (name_at(m, s - 1) == id) return &m.place[s - 1];
  }
}

}  // namespace cpg::prepare
