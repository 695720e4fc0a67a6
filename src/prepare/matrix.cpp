#include "prepare/matrix.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <numeric>
#include <unistd.h>
#include <unordered_map>

#include "prepare/at_line.h"
#include "prepare/chrom_names.h"
#include "prepare/manifest.h"
#include "prepare/output.h"
#include "prepare/sample_sheet.h"
#include "text/failure.h"
#include "text/line_reader.h"
#include "text/missing_value.h"
#include "text/quoted_fields.h"
#include "text/strict_number.h"

namespace cpg::prepare {

namespace {

// A block of rows (matrix_settings::block_bytes, 64 MB) is transposed in
// memory before it is spilled; with the transposed copy, the text being
// parsed and a manifest, pass 1 stays far below half a gigabyte whatever
// the matrix.
constexpr std::size_t chunk_text_bytes = std::size_t{4} << 20;
constexpr std::size_t names_noted = 10;
constexpr double missing = std::numeric_limits<double>::quiet_NaN();

struct matrix_header {
  char sep = ',';
  std::size_t site_columns = 1;  // 1: a probe ID; 2: chrom and pos
  std::size_t columns = 0;
  std::vector<std::string> names;
  std::vector<std::int32_t> sample_of;  // per column: the output sample, or -1
};

// Lines of the matrix, read ahead of the rows being parsed.
struct matrix_lines {
  line_reader r;
  std::string_view pending;  // lines read but not yet taken
  std::uint64_t number = 0;
  bool done = false, failed = false;
};

// Rows of text copied out of the reader, for the workers to parse while the
// reader goes on.
struct text_chunk {
  std::string text;
  std::vector<std::size_t> start;
  std::vector<std::uint64_t> line;
  std::size_t rows() const { return start.size(); }
  std::string_view row(std::size_t j) const {
    const std::size_t end = j + 1 < start.size() ? start[j + 1] : text.size();
    return std::string_view(text).substr(start[j], end - start[j]);
  }
};

enum row_status : std::uint8_t { row_placed, row_not_in_manifest, row_no_position };

// A row's site as a worker reads it.
struct row_site {
  row_status status = row_placed;
  std::uint32_t key = 0;  // the manifest's chromosome index
  std::uint32_t coord = 0;
  std::string_view name;  // the probe ID, or the chromosome's output name
};

struct parse_context {
  const matrix_settings* settings;
  const matrix_header* header;
  const probe_manifest* manifest;  // null for chrom and pos columns
  std::size_t samples;
};

inline bool is_missing(std::string_view f) { return is_missing_text(f); }

// True when the view lies in line: a field that needed unquoting into
// scratch does not, and is not kept past its row.
inline bool within(std::string_view field, std::string_view line) {
  return field.empty() || (field.data() >= line.data() && field.data() + field.size() <= line.data() + line.size());
}

// One row: its site into site, its values into out (one per kept sample).
void parse_row(const parse_context& x, std::string_view line, std::uint64_t number, double* out, row_site& site,
               std::string& scratch) {
  const matrix_header& h = *x.header;
  // The row named by its line, for every fault found in it.
  auto bad_row = [&](const std::string& why) { return failure(at_line(x.settings->path, number) + ": " + why); };
  field_cursor c = fields_of(line);
  std::string_view f[2];
  std::size_t column = 0;
  for (; column < h.site_columns; ++column) {
    field_status st = next_field(c, h.sep, f[column], scratch);
    if (st == field_status::bad_quote) throw bad_row("a quote is left open or followed by text: " + shown_line(line));
    if (st == field_status::end) break;
    if (!within(f[column], line)) throw bad_row("a quote inside the site's name: " + shown_line(line));
  }
  site = row_site{};
  if (column == h.site_columns) {
    if (x.manifest != nullptr) {
      site.name = f[0];
      const probe_place* p = find_probe(*x.manifest, f[0]);
      if (p == nullptr) site.status = row_not_in_manifest;
      else if (p->chrom == no_place) site.status = row_no_position;
      else site.key = p->chrom, site.coord = p->pos;
    } else {
      const char* why = nullptr;
      switch (read_place(f[0], f[1], false, site.name, site.coord, why)) {
        case place_kind::bad: throw bad_row(std::string(why) + ": " + shown_line(line));
        case place_kind::no_position: site.status = row_no_position; break;
        case place_kind::placed: break;
      }
    }
  }
  std::string_view v;
  for (; column < h.columns; ++column) {
    field_status st = next_field(c, h.sep, v, scratch);
    if (st == field_status::end) break;
    if (st == field_status::bad_quote) throw bad_row("a quote is left open or followed by text: " + shown_line(line));
    const std::int32_t k = h.sample_of[column];
    if (k < 0) continue;
    double value;
    if (is_missing(v)) {
      value = missing;
    } else if (!quick_double(v, value)) {
      throw bad_row("the field " + shown_line(v) + " (sample " + in_quotes(h.names[column]) + ") is not a number");
    } else if (x.settings->m_values) {
      // 2^M / (2^M + 1), in the form that neither overflows nor loses a
      // value far from 0 to inf / inf.
      value = 1.0 / (1.0 + std::exp2(-value));
    } else if (value < 0.0 || value > 1.0) {
      throw bad_row("the value " + shown_line(v) + " of sample " + in_quotes(h.names[column]) +
                  " is not a beta value from 0 to 1 (for M-values give --m-values)");
    }
    if (value == 0.0) value = 0.0;  // "-0" is 0, not a value written as -0
    out[k] = value;
  }
  std::string_view extra;
  const bool more = column == h.columns && next_field(c, h.sep, extra, scratch) != field_status::end;
  if (column < h.columns || more) {
    std::size_t n = column + (more ? 1 : 0);
    while (more && next_field(c, h.sep, extra, scratch) == field_status::ok) ++n;
    throw bad_row("the line has " + std::to_string(n) + " fields, the header " + std::to_string(h.columns));
  }
}

// Lines into chunk until it holds max_rows rows or about chunk_text_bytes
// of text, or the matrix ends. Lines starting with ! (GEO's metadata) and
// blank lines are passed over.
void gather_rows(matrix_lines& in, text_chunk& chunk, std::size_t max_rows) {
  chunk.text.clear();
  chunk.start.clear();
  chunk.line.clear();
  while (chunk.rows() < max_rows && chunk.text.size() < chunk_text_bytes) {
    if (in.pending.empty()) {
      if (in.done) return;
      read_status st = read_lines(in.r, in.pending);
      if (st != read_status::line) {
        in.done = true;
        in.failed = st == read_status::error;
        in.pending = {};
        return;
      }
    }
    const char* p = in.pending.data();
    const void* nl = std::memchr(p, '\n', in.pending.size());
    const std::size_t len = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - p) : in.pending.size();
    std::string_view line(p, len);
    in.pending.remove_prefix(nl ? len + 1 : len);
    ++in.number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '!') continue;
    chunk.start.push_back(chunk.text.size());
    chunk.line.push_back(in.number);
    chunk.text.append(line);
  }
}

bool write_all(int fd, const void* data, std::size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = ::write(fd, p, len);
    if (n > 0) {
      p += n;
      len -= static_cast<std::size_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      return false;
    }
  }
  return true;
}

bool read_all(int fd, void* data, std::size_t len, std::uint64_t offset) {
  char* p = static_cast<char*>(data);
  while (len > 0) {
    ssize_t n = ::pread(fd, p, len, static_cast<off_t>(offset));
    if (n > 0) {
      p += n;
      len -= static_cast<std::size_t>(n);
      offset += static_cast<std::uint64_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      return false;
    }
  }
  return true;
}

// The rows parsed but not yet spilled.
struct row_block {
  std::size_t capacity = 1, used = 0;
  std::vector<double> values;  // row-major: values[row * samples + k]
  std::vector<row_site> sites;
  std::vector<std::uint32_t> chrom;  // global chromosome, or no_place
  std::vector<double> transposed;
  std::vector<std::uint32_t> rows_of;
};

struct spill_out {
  int fd = -1;
  std::uint64_t offset = 0;
  bool failed = false;
};

// The block's rows of each chromosome, sample after sample, each
// chromosome transposed by a worker of its own; eight rows at a time so
// that every sample's run of them is written in one cache line.
void spill_block(row_block& b, std::size_t n, matrix_spill& m, spill_out& out, workers& pool) {
  const std::size_t chroms = m.chroms.size();
  std::vector<std::size_t> first(chroms + 1, 0);
  for (std::size_t r = 0; r < b.used; ++r)
    if (b.chrom[r] != no_place) ++first[b.chrom[r] + 1];
  for (std::size_t g = 0; g < chroms; ++g) first[g + 1] += first[g];
  std::vector<std::uint32_t>& rows = b.rows_of;
  rows.resize(first[chroms]);
  std::vector<std::size_t> next(first.begin(), first.end() - 1);
  for (std::size_t r = 0; r < b.used; ++r)
    if (b.chrom[r] != no_place) rows[next[b.chrom[r]]++] = static_cast<std::uint32_t>(r);
  b.transposed.resize(rows.size() * n);
  m.has_value.resize(chroms);
  for (auto& h : m.has_value) h.resize(n, 0);
  for_each_index(pool, static_cast<int>(chroms), [&](int gi) {
    const std::size_t g = static_cast<std::size_t>(gi), count = first[g + 1] - first[g];
    const std::uint32_t* in = rows.data() + first[g];
    double* to = b.transposed.data() + first[g] * n;
    for (std::size_t i0 = 0; i0 < count; i0 += 8) {
      const std::size_t i1 = std::min(count, i0 + 8);
      for (std::size_t k = 0; k < n; ++k)
        for (std::size_t i = i0; i < i1; ++i) to[k * count + i] = b.values[in[i] * n + k];
    }
    // Most samples have a value in the first row they are asked about: the
    // scan is short except for a sample that has none.
    std::vector<char>& has = m.has_value[g];
    for (std::size_t k = 0; k < n; ++k)
      for (std::size_t i = 0; i < count && !has[k]; ++i) has[k] = !std::isnan(to[k * count + i]);
  });
  for (std::size_t g = 0; g < chroms; ++g) {
    const std::size_t count = first[g + 1] - first[g];
    if (count == 0) continue;
    m.segments[g].push_back({out.offset + first[g] * n * sizeof(double), static_cast<std::uint32_t>(count)});
    for (std::size_t i = first[g]; i < first[g + 1]; ++i) m.coords[g].push_back(b.sites[rows[i]].coord);
  }
  const std::size_t bytes = rows.size() * n * sizeof(double);
  if (!out.failed && !write_all(out.fd, b.transposed.data(), bytes)) out.failed = true;
  out.offset += bytes;
  b.used = 0;
}

void note_name(named_count& c, const std::string& name) {
  if (++c.count <= names_noted) c.first.push_back(name);
}

// The header: the separator (a tab if the line has one, else a comma), the
// site columns and the samples, all or those of --samples in its order.
void read_header(const matrix_settings& s, std::string_view line, std::uint64_t number, matrix_header& h,
                 std::vector<std::string>& samples) {
  auto bad_header = [&](const std::string& why) { return failure(at_line(s.path, number) + ": " + why); };
  h.sep = line.find('\t') != std::string_view::npos ? '\t' : ',';
  if (!split_quoted(line, h.sep, h.names)) throw bad_header("a quote is left open or followed by text in the header");
  h.columns = h.names.size();
  h.site_columns = h.columns >= 2 && is_chrom_column(h.names[0]) && is_pos_column(h.names[1]) ? 2 : 1;
  if (h.columns <= h.site_columns)
    throw bad_header("the header names no sample (expected the probe column, or chrom and pos, then one column per "
                "sample): " + shown_line(line));
  h.sample_of.assign(h.columns, -1);
  std::unordered_map<std::string, std::size_t> column_of;
  std::vector<std::string> twice;
  for (std::size_t col = h.site_columns; col < h.columns; ++col)
    if (!column_of.emplace(h.names[col], col).second) twice.push_back(h.names[col]);
  std::vector<std::string> wanted;
  if (s.samples_path.empty()) {
    wanted.assign(h.names.begin() + static_cast<std::ptrdiff_t>(h.site_columns), h.names.end());
  } else {
    line_reader r;
    if (open_line_reader(r, s.samples_path, 1 << 16) != open_status::ok)
      throw failure("cannot open the sample list " + in_quotes(s.samples_path) + ": " + std::strerror(errno));
    std::string_view id;
    read_status st;
    std::uint64_t lines = 0;
    while ((st = read_line(r, id)) == read_status::line) {
      if (++lines == 1) drop_byte_order_mark(id);
      if (!id.empty()) wanted.emplace_back(id);
    }
    const std::string unread =
        st == read_status::error ? read_failure(r, s.samples_path, lines + 1, "the sample list ") : std::string();
    close_line_reader(r);
    if (!unread.empty()) throw failure(unread);
    if (wanted.empty()) throw failure("the sample list " + in_quotes(s.samples_path) + " names no sample");
  }
  for (const auto& id : wanted) {
    auto at = column_of.find(id);
    if (at == column_of.end())
      throw failure("the sample " + in_quotes(id) + " of " + in_quotes(s.samples_path) + " is not a column of " +
                    in_quotes(s.path));
    if (std::find(twice.begin(), twice.end(), id) != twice.end())
      throw bad_header("the sample ID " + in_quotes(id) + " names more than one column");
    if (h.sample_of[at->second] >= 0)
      throw failure("the sample list " + in_quotes(s.samples_path) + " names the sample " + in_quotes(id) + " twice");
    if (!usable_as_file_name(id))
      throw bad_header("the sample ID " + in_quotes(id) +
                       " cannot be a file name (no /, no control character, not empty, . or ..)");
    h.sample_of[at->second] = static_cast<std::int32_t>(samples.size());
    samples.push_back(id);
  }
}

// Loci that more than one row measures, over every chromosome.
std::uint64_t count_shared_loci(const matrix_spill& m) {
  std::uint64_t shared = 0;
  std::vector<std::uint32_t> sorted;
  for (const auto& coords : m.coords) {
    sorted = coords;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < sorted.size();) {
      std::size_t j = i + 1;
      while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
      shared += j - i > 1;
      i = j;
    }
  }
  return shared;
}

}  // namespace

matrix_spill spill_matrix(const matrix_settings& settings, const std::string& spill_path, workers& pool) {
  matrix_spill m;
  m.spill_path = spill_path;
  matrix_lines in;
  if (open_line_reader(in.r, settings.path, 1 << 20) != open_status::ok)
    throw failure("cannot open " + in_quotes(settings.path) + ": " + std::strerror(errno));
  reader_closer close_at_end{in.r};

  std::string_view line;
  read_status st;
  while ((st = read_line(in.r, line)) == read_status::line) {
    ++in.number;
    if (!line.empty() && line[0] != '!') break;
  }
  if (st != read_status::line)
    throw failure(st == read_status::error ? read_failure(in.r, settings.path, in.number + 1)
                                           : in_quotes(settings.path) + " holds no header line");
  // A spreadsheet's CSV export may begin with a byte-order mark.
  drop_byte_order_mark(line);
  matrix_header h;
  read_header(settings, line, in.number, h, m.samples);

  probe_manifest manifest;
  m.by_manifest = h.site_columns == 1;
  if (m.by_manifest) {
    if (settings.manifest_path.empty())
      throw failure(in_quotes(settings.path) +
                    ": the first columns are not chrom and pos, so the rows are probes: give --manifest to place them");
    manifest = read_manifest(settings.manifest_path);
    m.manifest_kind = manifest.kind;
  }

  spill_out out;
  do out.fd = ::open(spill_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  while (out.fd < 0 && errno == EINTR);
  if (out.fd < 0)
    throw failure("cannot create the temporary file " + in_quotes(spill_path) + ": " + std::strerror(errno));
  struct fd_closer {
    int fd;
    ~fd_closer() { ::close(fd); }
  } close_spill{out.fd};

  const std::size_t n = m.samples.size();
  const parse_context x{&settings, &h, m.by_manifest ? &manifest : nullptr, n};
  row_block block;
  block.capacity = std::max<std::size_t>(1, settings.block_bytes / (n * sizeof(double)));
  std::vector<std::uint32_t> global_of_key(manifest.chroms.size(), no_place);
  std::unordered_map<std::string, std::uint32_t> global_of_name;
  std::string last_name;
  std::uint32_t last_global = no_place;

  // The chunk's rows, parsed: the site of each turned into a global
  // chromosome (in order of first appearance), and the rows left out
  // counted. Throws on a chromosome name the blocks step would not take.
  auto take_rows = [&](const text_chunk& chunk, std::size_t count) {
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t r = block.used + j;
      const row_site& site = block.sites[r];
      block.chrom[r] = no_place;
      if (site.status == row_not_in_manifest) {
        note_name(m.not_in_manifest, in_quotes(site.name));
        continue;
      }
      if (site.status == row_no_position) {
        // A probe by its ID; a row of chrom and pos columns by its line.
        note_name(m.no_position, m.by_manifest ? in_quotes(site.name) : "line " + std::to_string(chunk.line[j]));
        continue;
      }
      std::uint32_t g;
      if (m.by_manifest) {
        g = global_of_key[site.key];
        if (g == no_place) {
          g = global_of_key[site.key] = static_cast<std::uint32_t>(m.chroms.size());
          m.chroms.push_back(manifest.chroms[site.key]);
        }
      } else if (last_global != no_place && site.name == last_name) {
        g = last_global;
      } else {
        auto [at, fresh] = global_of_name.emplace(std::string(site.name), static_cast<std::uint32_t>(m.chroms.size()));
        if (fresh) {
          if (const std::string problem = chrom_name_problem(site.name); !problem.empty())
            throw failure(at_line(settings.path, chunk.line[j]) + ": the chromosome " + in_quotes(site.name) + " " +
                          problem + ": " + shown_line(chunk.row(j)));
          m.chroms.emplace_back(site.name);
        }
        g = last_global = at->second;
        last_name.assign(site.name);
      }
      if (g == m.coords.size()) {
        m.coords.emplace_back();
        m.segments.emplace_back();
      }
      block.chrom[r] = g;
    }
    block.used += count;
  };

  // While the workers parse one chunk, this thread reads the next.
  text_chunk chunks[2];
  for (auto& c : chunks) c.text.reserve(chunk_text_bytes + (1 << 20));
  const int pieces_per_chunk = std::max(1, worker_count(pool) * 8);
  std::vector<std::string> errors(static_cast<std::size_t>(pieces_per_chunk)), scratch(errors.size());
  std::vector<std::size_t> failed_row(errors.size());  // the row of each piece's error
  gather_rows(in, chunks[0], block.capacity);
  for (int now = 0; chunks[now].rows() > 0; now ^= 1) {
    const text_chunk& chunk = chunks[now];
    const std::size_t rows = chunk.rows(), first = block.used;
    if (block.values.size() < (first + rows) * n) {
      block.values.resize((first + rows) * n);
      block.sites.resize(first + rows);
      block.chrom.resize(first + rows);
    }
    const int pieces = static_cast<int>(std::min<std::size_t>(rows, static_cast<std::size_t>(pieces_per_chunk)));
    for (auto& e : errors) e.clear();
    begin_each_index(pool, pieces, [&, rows, first, pieces](int piece) {
      const std::size_t a = rows * static_cast<std::size_t>(piece) / static_cast<std::size_t>(pieces);
      const std::size_t b = rows * static_cast<std::size_t>(piece + 1) / static_cast<std::size_t>(pieces);
      std::string& e = errors[static_cast<std::size_t>(piece)];
      std::size_t& j = failed_row[static_cast<std::size_t>(piece)];
      try {
        for (j = a; j < b; ++j)
          parse_row(x, chunk.row(j), chunk.line[j], &block.values[(first + j) * n], block.sites[first + j],
                    scratch[static_cast<std::size_t>(piece)]);
      } catch (const failure& f) {  // nothing may leave a worker thread: the first row's message is thrown below
        e = f.what();
      } catch (const std::exception& ex) {
        e = in_quotes(settings.path) + ": " + ex.what();
      }
    });
    const std::size_t room = block.capacity - first - rows;
    if (room > 0) gather_rows(in, chunks[now ^ 1], room);
    else chunks[now ^ 1].start.clear();
    finish_each_index(pool);
    // The first failure in row order, whichever way the rows fall into
    // chunks: a bad chromosome name before the first row that fails to
    // parse comes first.
    std::size_t good = rows, bad = 0;
    for (std::size_t p = 0; p < static_cast<std::size_t>(pieces) && good == rows; ++p)
      if (!errors[p].empty()) good = failed_row[p], bad = p;
    take_rows(chunk, good);
    if (good < rows) throw failure(errors[bad]);
    if (block.used == block.capacity) spill_block(block, n, m, out, pool);
    if (room == 0) gather_rows(in, chunks[now ^ 1], block.capacity);
  }
  if (in.failed) throw failure(read_failure(in.r, settings.path, in.number + 1));
  spill_block(block, n, m, out, pool);
  if (out.failed) throw failure("cannot write the temporary file " + in_quotes(spill_path) + " (is the disk full?)");
  if (m.chroms.empty())
    throw failure(in_quotes(settings.path) + ": not one row is placed on a chromosome" +
                  (m.by_manifest ? " (are the probe IDs those of " + in_quotes(settings.manifest_path) + "?)"
                                 : std::string()));
  m.shared_loci = count_shared_loci(m);
  return m;
}

void index_matrix_chromosome(const matrix_spill& m, std::uint32_t chrom, std::size_t budget, matrix_chrom& c) {
  const std::vector<std::uint32_t>& coords = m.coords[chrom];
  c = matrix_chrom{};
  c.chrom = chrom;
  c.row_order.resize(coords.size());
  std::iota(c.row_order.begin(), c.row_order.end(), 0u);
  std::stable_sort(c.row_order.begin(), c.row_order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return coords[a] < coords[b]; });
  for (std::size_t i = 0; i < c.row_order.size(); ++i)
    if (i == 0 || coords[c.row_order[i]] != c.site_coord.back()) {
      c.site_coord.push_back(coords[c.row_order[i]]);
      c.site_first.push_back(static_cast<std::uint32_t>(i));
    }
  c.site_first.push_back(static_cast<std::uint32_t>(c.row_order.size()));
  const std::size_t per_sample = std::max<std::size_t>(1, coords.size() * sizeof(double));
  c.batch = std::clamp<std::size_t>(budget / per_sample, 1, std::max<std::size_t>(1, m.samples.size()));
}

namespace {

// The values of samples [first, first + batch) of the chromosome, unless
// they are loaded already; each sample's runs read straight into place.
void load_batch(const matrix_spill& m, workers& pool, matrix_chrom& c, std::size_t first) {
  const std::size_t count = std::min(c.batch, m.samples.size() - first);
  if (c.loaded_count == count && c.loaded_first == first) return;
  const std::size_t rows = m.coords[c.chrom].size();
  c.values.resize(count * rows);
  c.loaded_count = 0;
  int fd;
  do fd = ::open(m.spill_path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  std::atomic<bool> ok{fd >= 0};
  if (ok)
    for_each_index(pool, static_cast<int>(count), [&](int i) {
      const std::size_t k = static_cast<std::size_t>(i);
      double* to = &c.values[k * rows];
      for (const auto& seg : m.segments[c.chrom]) {
        if (!read_all(fd, to, seg.rows * sizeof(double), seg.offset + (first + k) * seg.rows * sizeof(double))) {
          ok = false;
          return;
        }
        to += seg.rows;
      }
    });
  if (fd >= 0) ::close(fd);
  if (!ok) throw failure("cannot read back the temporary file " + in_quotes(m.spill_path));
  c.loaded_first = first;
  c.loaded_count = count;
}

// A sample's value at locus i: the row's own, or for a locus of several
// rows the mean of their non-missing values; NaN when missing.
inline double locus_value(const matrix_chrom& c, const double* column, std::size_t i) {
  std::uint32_t a = c.site_first[i];
  const std::uint32_t b = c.site_first[i + 1];
  if (b - a == 1) return column[c.row_order[a]];
  double sum = 0.0;
  unsigned count = 0;
  for (; a < b; ++a) {
    const double v = column[c.row_order[a]];
    if (!std::isnan(v)) sum += v, ++count;
  }
  return count == 0 ? missing : sum / count;
}

}  // namespace

site_union matrix_union(const matrix_spill& m, workers& pool, matrix_chrom& c) {
  const std::size_t sites = c.site_coord.size(), rows = m.coords[c.chrom].size(), n = m.samples.size();
  std::vector<std::uint32_t> covered_in(sites, 0);
  std::vector<double> sum(sites, 0.0);
  const int pieces = static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(sites, 1),
                                                            static_cast<std::size_t>(worker_count(pool)) * 8));
  for (std::size_t first = 0; first < n; first += c.batch) {
    load_batch(m, pool, c, first);
    // Each piece of loci takes the samples in order: every sum is added
    // in sample order, whatever the threads.
    for_each_index(pool, pieces, [&](int piece) {
      const std::size_t a = sites * static_cast<std::size_t>(piece) / static_cast<std::size_t>(pieces);
      const std::size_t b = sites * static_cast<std::size_t>(piece + 1) / static_cast<std::size_t>(pieces);
      for (std::size_t k = 0; k < c.loaded_count; ++k) {
        const double* column = &c.values[k * rows];
        for (std::size_t i = a; i < b; ++i) {
          const double v = locus_value(c, column, i);
          if (!std::isnan(v)) ++covered_in[i], sum[i] += v;
        }
      }
    });
  }
  site_union u;
  c.union_site.clear();
  for (std::size_t i = 0; i < sites; ++i)
    if (covered_in[i] > 0) {
      u.coord.push_back(c.site_coord[i]);
      u.covered_in.push_back(covered_in[i]);
      u.sum.push_back(sum[i]);
      c.union_site.push_back(static_cast<std::uint32_t>(i));
    }
  return u;
}

std::vector<std::uint64_t> write_matrix_values(const matrix_spill& m, workers& pool, matrix_chrom& c,
                                               const site_union& u, const std::vector<fraction_entry>& texts,
                                               const std::string& folder, bool gzip,
                                               const std::vector<char>& left_out) {
  const shared_columns shared = make_shared_columns(u);
  const std::size_t n = m.samples.size(), rows = m.coords[c.chrom].size();
  std::vector<std::uint64_t> covered(n, 0);
  std::vector<std::string> errors(n);
  for (std::size_t first = 0; first < n; first += c.batch) {
    load_batch(m, pool, c, first);
    for_each_index(pool, static_cast<int>(c.loaded_count), [&](int i) {
      const std::size_t k = first + static_cast<std::size_t>(i);
      if (left_out[k]) return;
      try {
        thread_local covered_sites sites;
        sites.coord.clear();
        sites.value.clear();
        sites.text.clear();
        const double* column = &c.values[static_cast<std::size_t>(i) * rows];
        for (std::size_t j = 0; j < u.coord.size(); ++j) {
          const double v = locus_value(c, column, c.union_site[j]);
          if (std::isnan(v)) continue;
          sites.coord.push_back(u.coord[j]);
          sites.value.push_back(v);
          sites.text.push_back(no_fraction_text);
        }
        covered[k] = sites.coord.size();
        write_cov_file(folder + "/" + m.samples[k] + ".csv", gzip, u, shared, sites, texts);
      } catch (const failure& f) {  // nothing may leave a worker thread: the first sample's message is thrown below
        errors[k] = f.what();
      } catch (const std::exception& e) {
        errors[k] = "chromosome " + in_quotes(m.chroms[c.chrom]) + ": " + e.what();
      }
    });
    for (const auto& e : errors)
      if (!e.empty()) throw failure(e);
  }
  return covered;
}

}  // namespace cpg::prepare
