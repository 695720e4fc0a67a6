#include "output/block_data.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/gzip.h"
#include "platform/paths.h"
#include "text/failure.h"
#include "text/number_format.h"

namespace cpg {

namespace {

// Data lines reach the files in large pieces straight from the formatter;
// the buffer only holds the header until then.
constexpr std::size_t file_buffer_size = 256;

constexpr std::size_t samples_per_item = 4;

}  // namespace

std::string block_data_path(const std::string& output_root, const std::string& chromosome, const std::string& id,
                            bool gzip) {
  return output_root + "chr" + chromosome + "/" + id + (gzip ? ".csv.gz" : ".csv");
}

std::string block_means_end_comment(std::int64_t rows, std::uint32_t crc) {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", crc);
  return block_means_end + std::to_string(rows) + block_means_end_crc + hex;
}

bool read_block_means_end(const std::string& rest, block_means_end_info& end) {
  const std::string_view crc_said = block_means_end_crc;
  const std::size_t at = rest.find(crc_said);
  end = {};
  end.rows = rest.substr(0, at);
  if (at == std::string::npos) return true;
  const std::string_view hex = std::string_view(rest).substr(at + crc_said.size());
  if (hex.size() != 8) return false;
  const auto [past, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), end.crc, 16);
  end.has_crc = ec == std::errc() && past == hex.data() + hex.size();
  return end.has_crc;
}

std::string open_block_data_files(block_data_files& b, const std::string& output_root, const std::string& chromosome,
                                  const std::vector<std::string>& sample_names, std::int32_t sample_count,
                                  const std::string& previous, int exponent_digits, console& out, workers* pool) {
  b.samples = static_cast<std::size_t>(sample_count);
  b.files.resize(static_cast<std::size_t>(sample_count));
  b.paths.resize(static_cast<std::size_t>(sample_count));
  for (auto* w : {&b.pending, &b.writing}) w->values.reserve(b.pending_max + static_cast<std::size_t>(sample_count));
  std::vector<char> created(static_cast<std::size_t>(sample_count), 0);
  auto create_one = [&](std::int32_t k) {
    const std::size_t uk = static_cast<std::size_t>(k);
    b.paths[uk] = block_data_path(output_root, chromosome, sample_names[uk], b.gzip);
    // Lean compressors: every sample's file is open at once.
    if (!(b.gzip ? open_gz_out_file(b.files[uk], b.paths[uk], file_buffer_size, exponent_digits, true)
                 : open_out_file(b.files[uk], b.paths[uk], file_buffer_size, exponent_digits)))
      return false;
    put_text(b.files[uk], "coord,coverage\n");
    created[uk] = 1;
    return true;
  };
  for_each_file(pool, sample_count, create_one);
  std::string last = previous;  // the path of the last file opened
  for (std::int32_t k = 0; k < sample_count; ++k) {
    const std::string& path = b.paths[static_cast<std::size_t>(k)];
    last = path;
    if (!created[static_cast<std::size_t>(k)])
      throw failure(" Block data output file number " + std::to_string(k) + " named " + path + "  is not open \n");
  }
  say(out, " Final block data output file opened "), say(out, last), say(out, "\n");
  say(out, " \n");
  return last;
}

void open_block_means_table(block_data_files& b, const std::string& path, const std::string& chromosome,
                            const std::vector<std::string>& sample_names, const std::vector<std::int32_t>& coord,
                            const block_tables& blocks, int exponent_digits, console& out) {
  b.table = true;
  b.samples = sample_names.size();
  b.table_path = path;
  b.row_label = "chr" + chromosome + ":";
  b.coord = &coord;
  b.blocks = &blocks;
  for (auto* w : {&b.pending, &b.writing}) w->values.reserve(b.pending_max + b.samples);
  // A path that cannot take the table fails here, before the pass, not at
  // the rename after it.
  std::string problem = output_path_problem(path);
  if (problem.empty() && !open_staged_out_file(b.table_file, path, 256, exponent_digits))
    problem = std::strerror(errno);
  if (!problem.empty()) {
    b.table_problem = problem;
    throw failure(" Block means output file " + path + "  is not open \n");
  }
  // The header alone in the first member, so that a study's tables join
  // by copying what follows it.
  std::string header = "block";
  for (const std::string& id : sample_names) header += "\t" + id;
  header += "\n";
  std::vector<std::uint8_t> member;
  gz_compress_member(header.data(), header.size(), member);
  put_text(b.table_file, std::string_view(reinterpret_cast<const char*>(member.data()), member.size()));
  say(out, " Block means output file opened "), say(out, path), say(out, "\n");
  say(out, " \n");
}

void open_memory_block_data_files(block_data_files& b, std::vector<std::string>& sinks, int exponent_digits) {
  b.samples = sinks.size();
  b.files.resize(sinks.size());
  b.paths.resize(sinks.size());
  for (std::size_t k = 0; k < sinks.size(); ++k) {
    open_memory_out_file(b.files[k], &sinks[k], exponent_digits);
    b.paths[k] = "block" + std::to_string(k);
    put_text(b.files[k], "coord,coverage\n");
  }
}

namespace {

// Each sample's lines are formatted into one scratch text that stays in
// cache and goes to the file in one write.
void write_sample_lines(out_file& f, const block_data_files::batch& w, std::size_t k, std::size_t n) {
  thread_local std::vector<char> text;
  const std::size_t blocks = w.numbers.size();
  text.resize(f.used + blocks * (16 + number_text_max + 1));
  char* q = text.data();
  // What the file's buffer holds (the header, before the first lines) goes
  // out in the same write.
  if (f.used > 0) {
    std::memcpy(q, f.buf.data(), f.used);
    q += f.used;
    f.used = 0;
  }
  for (std::size_t j = 0; j < blocks; ++j) {
    const char* prefix = w.prefixes.data() + j * 16;
    std::memcpy(q, prefix, 16);
    q += static_cast<unsigned char>(prefix[15]);
    q += format_sci15(q, w.values[j * n + k], f.exponent_digits);
    *q++ = '\n';
  }
  put_text(f, std::string_view(text.data(), static_cast<std::size_t>(q - text.data())));
}

// The table's rows of blocks [j0, j1) of w, compressed as one member.
void write_table_rows(const block_data_files& b, block_data_files::batch& w, std::size_t j0, std::size_t j1,
                      std::vector<std::uint8_t>& member) {
  thread_local std::vector<char> text;
  const std::size_t n = b.samples;
  text.resize((j1 - j0) * (b.row_label.size() + 24 + n * (number_text_max + 1)));
  char* q = text.data();
  for (std::size_t j = j0; j < j1; ++j) {
    std::memcpy(q, b.row_label.data(), b.row_label.size());
    q += b.row_label.size();
    q = std::to_chars(q, q + 11, w.spans[2 * j]).ptr;
    *q++ = '-';
    q = std::to_chars(q, q + 11, w.spans[2 * j + 1]).ptr;
    const double* v = w.values.data() + j * n;
    for (std::size_t k = 0; k < n; ++k) {
      *q++ = '\t';
      q += format_sci15(q, v[k], b.table_file.exponent_digits);
    }
    *q++ = '\n';
  }
  member.clear();
  gz_compress_member(text.data(), static_cast<std::size_t>(q - text.data()), member);
}

// Rows per member: about 256 K values (some 6 MB of text), at least one row.
std::size_t rows_per_member(const block_data_files& b) {
  return std::max<std::size_t>(1, (std::size_t{1} << 18) / std::max<std::size_t>(b.samples, 1));
}

void finish_writing(block_data_files& b) {
  if (b.writing_busy) finish_each_index(*b.pool);
  b.writing_busy = false;
  if (!b.table) return;
  // The members in row order, from the calling thread, which alone sees
  // the bytes in the order the file has them.
  for (auto& m : b.writing.members) {
    b.table_rows_crc = gz_crc32(b.table_rows_crc, m.data(), m.size());
    put_text(b.table_file, std::string_view(reinterpret_cast<const char*>(m.data()), m.size()));
    m.clear();
  }
}

void start_table_rows(block_data_files& b) {
  block_data_files::batch& w = b.writing;
  const std::size_t per = rows_per_member(b), rows = w.numbers.size();
  int items = static_cast<int>((rows + per - 1) / per);
  w.members.resize(static_cast<std::size_t>(items));
  auto write_item = [&b, per, rows](int item) {
    std::size_t j0 = static_cast<std::size_t>(item) * per;
    write_table_rows(b, b.writing, j0, std::min(rows, j0 + per), b.writing.members[static_cast<std::size_t>(item)]);
  };
  if (b.pool != nullptr) {
    begin_each_index(*b.pool, items, write_item);
    b.writing_busy = true;
  } else {
    for (int item = 0; item < items; ++item) write_item(item);
  }
}

// Swap the pending lines into `writing` and have them written, in the
// background when there is a pool.
void start_writing(block_data_files& b) {
  finish_writing(b);
  std::swap(b.pending, b.writing);
  b.pending.numbers.clear();
  b.pending.values.clear();
  b.pending.spans.clear();
  if (b.table) return start_table_rows(b);
  block_data_files::batch& w = b.writing;
  // "number," once per block, shared by every sample's line; its length in the last byte.
  w.prefixes.resize(w.numbers.size() * 16);
  for (std::size_t j = 0; j < w.numbers.size(); ++j) {
    char* p = w.prefixes.data() + j * 16;
    char* e = std::to_chars(p, p + 14, w.numbers[j]).ptr;
    *e++ = ',';
    p[15] = static_cast<char>(e - p);
  }
  const std::size_t n = b.samples;
  int items = static_cast<int>((n + samples_per_item - 1) / samples_per_item);
  auto write_item = [&b, n](int item) {
    for (std::size_t k = static_cast<std::size_t>(item) * samples_per_item;
         k < n && k < static_cast<std::size_t>(item + 1) * samples_per_item; ++k)
      write_sample_lines(b.files[k], b.writing, k, n);
  };
  if (b.pool != nullptr) {
    begin_each_index(*b.pool, items, write_item);
    b.writing_busy = true;
  } else {
    for (int item = 0; item < items; ++item) write_item(item);
  }
}

}  // namespace

void write_block_data(block_data_files& b, std::int32_t block_number, const double* values) {
  b.pending.numbers.push_back(block_number);
  b.pending.values.insert(b.pending.values.end(), values, values + b.samples);
  if (b.table) {
    ++b.table_rows;
    // The block is in the block tables already: its span is known here,
    // while the tables still grow behind the writers.
    b.pending.spans.push_back((*b.coord)[static_cast<std::size_t>(b.blocks->block_start_i_cpg.back())]);
    b.pending.spans.push_back((*b.coord)[static_cast<std::size_t>(b.blocks->block_end_i_cpg.back())]);
  }
  if (b.pending.values.size() >= b.pending_max) start_writing(b);
}

void flush_block_data(block_data_files& b) {
  if (!b.pending.numbers.empty()) start_writing(b);
  finish_writing(b);
}

void close_block_means_table(block_data_files& b) {
  std::vector<std::uint8_t> end;
  gz_comment_member(block_means_end_comment(b.table_rows, b.table_rows_crc), end);
  put_text(b.table_file, std::string_view(reinterpret_cast<const char*>(end.data()), end.size()));
  if (!commit_out_file(b.table_file, &b.table_problem))
    throw failure(" Block means output file " + b.table_path + "  could not be written \n");
}

block_data_files::~block_data_files() {
  if (table) discard_out_file(table_file);
}

void close_block_data_file(block_data_files& b, std::int32_t k) {
  if (!close_out_file(b.files[static_cast<std::size_t>(k)]))
    throw failure(" Block data output file number " + std::to_string(k) + " named " +
                  b.paths[static_cast<std::size_t>(k)] + "  could not be written \n");
}

}  // namespace cpg
