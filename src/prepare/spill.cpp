/*
 * Reads one sample's caller file in a single pass and writes its sites to a spill file of
 * fixed-size records, grouped in chunks per chromosome, so that a later pass can load or discard
 * one chromosome at a time. spill_sample passes each line through a take step. That step gives
 * chromosomes indexes in order of first appearance, keeps per-chromosome line counts, ordering and
 * coverage flags in the sample_spill, and buffers records in a spill_writer. The writer flushes a
 * batch whenever it fills. Each chunk is stored in compact form when all its counts fit 16 bits.
 * load_spilled reads a chromosome's chunks back in order and widens them, and release_spilled
 * punches their bytes out of the file.
 */
#include "prepare/spill.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>
#include <unordered_map>

#include "prepare/at_line.h"
#include "prepare/chrom_names.h"
#include "text/failure.h"
#include "text/line_reader.h"

namespace cpg::prepare {

namespace {

constexpr std::size_t batch_records = 1 << 16;  // 1 MB of records between writes

// Holds the writing state of one spill file. offset is where the next chunk starts and becomes
// that chunk's recorded position. failed latches the first write error, so later writes are
// skipped and the error is reported once, after close. batch and chrom_of run in parallel, with
// one chromosome index per buffered record.
struct spill_writer {
  int fd = -1;
  std::uint64_t offset = 0;
  bool failed = false;
  std::vector<spill_record> batch, scratch;
  std::vector<compact_record> compact;
  std::vector<std::uint32_t> chrom_of;
  bool mixed = false;  // the batch holds more than one chromosome
};

void write_bytes(spill_writer& w, const void* data, std::size_t len) {
  const char* p = static_cast<const char*>(data);
  // write may take fewer bytes than asked, so the loop runs until all are written. EINTR retries;
  // any other error, or a zero return, sets failed and stops.
  while (len > 0 && !w.failed) {
    ssize_t n = ::write(w.fd, p, len);
    if (n > 0) {
      p += n;
      len -= static_cast<std::size_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      w.failed = true;
    }
  }
}

// Half the bytes to write and to read back twice, where the counts allow.
void add_chunk(spill_writer& w, sample_spill& s, std::uint32_t chrom, const spill_record* recs, std::size_t n) {
  bool small = true;
  // A single value-only record, or a total above 0xffff such as 70000, makes the whole chunk use
  // full records.
  for (std::size_t i = 0; i < n; ++i) small &= recs[i].meth != value_only && recs[i].total_or_value <= 0xffff;
  // The chunk is recorded at the current offset before its bytes are written, so offsets follow
  // the write order exactly.
  s.chunks[chrom].push_back({w.offset, n, small});
  s.records[chrom] += n;
  if (small) {
    w.compact.resize(n);
    for (std::size_t i = 0; i < n; ++i)
      w.compact[i] = {recs[i].coord, static_cast<std::uint16_t>(recs[i].meth),
                      static_cast<std::uint16_t>(recs[i].total_or_value)};
    write_bytes(w, w.compact.data(), n * sizeof(compact_record));
    w.offset += n * sizeof(compact_record);
  } else {
    write_bytes(w, recs, n * sizeof(spill_record));
    w.offset += n * sizeof(spill_record);
  }
}

// One chunk per chromosome present in the batch, in order of chromosome
// index; within a chromosome the records keep their file order.
void flush_batch(spill_writer& w, sample_spill& s) {
  const std::size_t n = w.batch.size();
  if (n == 0) return;
  // When every record shares chrom_of[0], the batch goes out as one chunk, with no copy.
  if (!w.mixed) {
    add_chunk(w, s, w.chrom_of[0], w.batch.data(), n);
  } else {
    // This is a counting sort by chromosome. start[c + 1] first counts the records of chromosome
    // c, and the prefix sums then make start[c] the first slot of c. For example, chrom_of {1,0,1}
    // with two chromosomes gives start {0,1,3}. scratch then holds the record of chromosome 0,
    // followed by the two of chromosome 1 in their file order.
    std::vector<std::size_t> start(s.chroms.size() + 1, 0);
    for (std::size_t i = 0; i < n; ++i) ++start[w.chrom_of[i] + 1];
    for (std::size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    w.scratch.resize(n);
    for (std::size_t i = 0; i < n; ++i) w.scratch[next[w.chrom_of[i]]++] = w.batch[i];
    for (std::size_t c = 0; c + 1 < start.size(); ++c)
      if (start[c + 1] > start[c])
        add_chunk(w, s, static_cast<std::uint32_t>(c), w.scratch.data() + start[c], start[c + 1] - start[c]);
  }
  // The reset lets the next batch's mixed test compare against that batch's own first record.
  w.batch.clear();
  w.chrom_of.clear();
  w.mixed = false;
}

// Names are a few bytes: a plain loop, not a library call per line.
inline bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

failure cannot_read_back(const sample_spill& s) {
  return failure("cannot read back the temporary file " + in_quotes(s.spill_path));
}

}  // namespace

sample_spill spill_sample(const std::string& input_path, const std::string& spill_path,
                          const spill_settings& settings) {
  sample_spill s;
  s.input_path = input_path;
  s.spill_path = spill_path;
  line_reader r;
  if (open_line_reader(r, input_path, 1 << 18) != open_status::ok)
    throw failure("cannot open " + in_quotes(input_path) + ": " + std::strerror(errno));
  spill_writer w;
  // O_TRUNC empties any file already at this path, and mode 0600 limits the file to its owner. The
  // open is retried when a signal interrupts it.
  do w.fd = ::open(spill_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  while (w.fd < 0 && errno == EINTR);
  if (w.fd < 0) {
    // errno is saved before closing the reader, which could change it.
    const int e = errno;
    close_line_reader(r);
    throw failure("cannot create the temporary file " + in_quotes(spill_path) + ": " + std::strerror(e));
  }
  w.batch.reserve(batch_records);
  w.chrom_of.reserve(batch_records);

  // Without a given format, the first non-empty line decides it. Until then the fast Bismark path
  // stays off.
  bool known_format = settings.format_given;
  s.format = settings.format;
  std::unordered_map<std::string, std::uint32_t> chrom_index;
  std::string last_input_chrom;
  std::uint32_t last_chrom = 0;
  bool have_last = false;
  std::vector<std::uint32_t> last_coord;
  // Per chromosome, the count total of the run of lines at its last coordinate.
  std::vector<std::uint64_t> run_total;

  std::string_view block;
  read_status st;
  std::uint64_t number = 0;
  call_record rec;
  const char* why = nullptr;
  // Why the reading stopped early; thrown once the input and the spill file are closed.
  std::string error;
  // One line after another; false ends the reading (error says why).
  auto take = [&](std::string_view line, line_kind kind) {
    if (kind == line_kind::malformed) {
      error = at_line(input_path, number) + ": malformed " + format_name(s.format) + " line (" + why +
                "): " + shown_line(line);
      return false;
    }
    // A skipped line with no chromosome leaves all per-chromosome state alone. A skipped line that
    // has a chromosome is still counted in lines_read.
    if (rec.chrom.empty() && kind == line_kind::skipped) return true;
    // Only the raw name is compared with the previous line's, so chrom_short_name and the map
    // lookup run only when the chromosome changes.
    if (!have_last || !same_text(rec.chrom, last_input_chrom)) {
      std::string_view name = chrom_short_name(rec.chrom);
      // The map is keyed by the short name, so two input names with the same short name share one
      // index.
      auto [at, fresh] = chrom_index.emplace(std::string(name), static_cast<std::uint32_t>(s.chroms.size()));
      if (fresh) {
        // Refused here, where the line can be named, not by the blocks step.
        if (const std::string problem = chrom_name_problem(name); !problem.empty()) {
          // A line from the quick path still has its line end.
          while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
          error = at_line(input_path, number) + ": the chromosome " + in_quotes(rec.chrom) + " " + problem + ": " +
                    shown_line(line);
          return false;
        }
        // Every per-chromosome vector grows here together, so one index addresses all of them.
        s.chroms.emplace_back(name);
        s.lines_read.push_back(0);
        s.ascending.push_back(1);
        s.chunks.emplace_back();
        s.records.push_back(0);
        s.covers.push_back(0);
        last_coord.push_back(0);
        run_total.push_back(0);
      }
      last_input_chrom.assign(rec.chrom);
      last_chrom = at->second;
      have_last = true;
    }
    ++s.lines_read[last_chrom];
    if (kind != line_kind::site) return true;
    std::uint32_t coord = rec.coord;
    // The C of a CpG's minus strand sits one after the plus strand's.
    if (settings.merge_strands && rec.strand == '-' && coord > 1) --coord;
    // One step backwards is enough to mark the chromosome as not ascending, and nothing sets the
    // flag back to 1.
    if (coord < last_coord[last_chrom]) s.ascending[last_chrom] = 0;
    // Once covers is set it stays set. A line without counts sets it at once, while counted lines
    // sum their totals over a run at the same coordinate. With min_coverage 5, totals 3 and then 2
    // at one coordinate reach 5 and set it; 3 and 2 at different coordinates do not.
    if (!s.covers[last_chrom]) {
      if (!rec.counted) {
        s.covers[last_chrom] = 1;
      } else {
        std::uint64_t& total = run_total[last_chrom];
        total = coord == last_coord[last_chrom] ? total + rec.total : rec.total;
        s.covers[last_chrom] = total > 0 && total >= settings.min_coverage;
      }
    }
    last_coord[last_chrom] = coord;
    spill_record out;
    out.coord = coord;
    if (rec.counted) {
      out.meth = rec.meth;
      out.total_or_value = rec.total;
    } else {
      out.meth = value_only;
      // A value-only record carries the double's bytes in total_or_value and is marked by meth set
      // to value_only.
      std::memcpy(&out.total_or_value, &rec.value, sizeof(double));
    }
    w.batch.push_back(out);
    // mixed turns on as soon as a record's chromosome differs from the first in the batch, which
    // tells flush_batch to sort.
    w.mixed = w.mixed || (!w.chrom_of.empty() && w.chrom_of.front() != last_chrom);
    w.chrom_of.push_back(last_chrom);
    if (w.batch.size() == batch_records) flush_batch(w, s);
    return true;
  };
  bool going = true;
  while (going && (st = read_lines(r, block)) == read_status::line) {
    const char* p = block.data();
    const char* const end = p + block.size();
    while (p != end) {
      ++number;
      if (known_format && s.format == input_format::bismark_cov) {
        const char* start = p;
        // When the fast reader does not accept a line, the general path below parses it instead.
        if (read_bismark_cov_fast(p, end, rec)) {
          if (!take(std::string_view(start, static_cast<std::size_t>(p - start)), line_kind::site)) {
            going = false;
            break;
          }
          continue;
        }
      }
      // A block may end without a newline; the rest of the block is then taken as its last line.
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      std::string_view line(p, static_cast<std::size_t>((nl ? nl : end) - p));
      p = nl ? nl + 1 : end;
      // A CRLF line end is trimmed. An empty line is skipped but still counted in number.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty()) continue;
      if (!known_format) {
        if (!detect_format(line, s.format)) {
          error = at_line(input_path, number) +
                  ": cannot tell the input format from this line (give --format): " + shown_line(line);
          going = false;
          break;
        }
        known_format = true;
      }
      if (!take(line, parse_call_line(s.format, line, rec, why))) {
        going = false;
        break;
      }
    }
  }
  // A read error is reported at the line after the last one counted, and only when no earlier
  // error was recorded.
  if (error.empty() && st == read_status::error) error = read_failure(r, input_path, number + 1);
  // The last partial batch is written only when reading succeeded.
  if (error.empty()) flush_batch(w, s);
  close_line_reader(r);
  // A failed close is treated like a failed write.
  if (::close(w.fd) != 0) w.failed = true;
  if (error.empty() && w.failed)
    error = "cannot write the temporary file " + in_quotes(spill_path) + " (is the disk full?)";
  // Both the reader and the spill file are closed before any failure is thrown.
  if (!error.empty()) throw failure(error);
  return s;
}

void release_spilled(const sample_spill& s, std::uint32_t chrom) {
  // A chromosome with no records has no chunks to release.
  if (s.records[chrom] == 0) return;
  int fd;
  do fd = ::open(s.spill_path.c_str(), O_WRONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  // Releasing only frees space, so a failure to open the file or to punch a hole is ignored and
  // the bytes simply stay.
  if (fd < 0) return;
  for (const auto& c : s.chunks[chrom]) {
    const off_t len = static_cast<off_t>(c.count * (c.compact ? sizeof(compact_record) : sizeof(spill_record)));
    // FALLOC_FL_KEEP_SIZE keeps the file length, so the offsets of other chromosomes' chunks stay
    // valid. The punched range reads back as zeros.
    if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(c.offset), len) != 0) break;
  }
  ::close(fd);
}

void load_spilled(const sample_spill& s, std::uint32_t chrom, std::vector<spill_record>& records) {
  // Resized, not cleared first: a reused vector is then not zero-filled
  // again before the read overwrites it.
  const std::size_t total = s.records[chrom];
  records.resize(total);
  if (total == 0) return;
  int fd;
  do fd = ::open(s.spill_path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  // Unlike in release_spilled, a failure to open here throws, because the records are needed.
  if (fd < 0) throw cannot_read_back(s);
  spill_record* dest = records.data();
  bool ok = true;
  for (const auto& c : s.chunks[chrom]) {
    // A compact chunk is read into the back half of its place and widened
    // front to back: record i is written no further than where compact
    // record i + 1 starts, so nothing unread is overwritten.
    char* into = reinterpret_cast<char*>(dest);
    // With full record size F and compact size C, the n compact records are read in starting at
    // byte n·(F−C) of the chunk's place. They then end exactly where its n full records end.
    if (c.compact) into += c.count * (sizeof(spill_record) - sizeof(compact_record));
    std::size_t want = c.count * (c.compact ? sizeof(compact_record) : sizeof(spill_record)), got = 0;
    while (got < want) {
      // Each pread starts at the chunk's offset plus what is already read. Short reads loop and
      // EINTR retries, but end of file or an error stops all chunks.
      ssize_t n = ::pread(fd, into + got, want - got, static_cast<off_t>(c.offset + got));
      if (n > 0) got += static_cast<std::size_t>(n);
      else if (n < 0 && errno == EINTR) continue;
      else {
        ok = false;
        break;
      }
    }
    if (!ok) break;
    if (c.compact)
      for (std::size_t i = 0; i < c.count; ++i) {
        compact_record r;
        // The compact record is copied into r before dest[i] is written, so a widened record that
        // overlaps its own source bytes still comes out right.
        std::memcpy(&r, into + i * sizeof r, sizeof r);
        dest[i] = {r.coord, r.meth, r.total};
      }
    // dest moves past each chunk, so the chunks fill the vector in their write order. Within a
    // chromosome, that is the input file's order.
    dest += c.count;
  }
  ::close(fd);
  if (!ok) throw cannot_read_back(s);
}

}  // namespace cpg::prepare
