// One block data file per sample: header "coord,coverage", then per block its
// number and the sample's mean over the block in the 15-digit scientific form.
// Plain, or gzip-compressed as <ID>.csv.gz with the same text inside. Or,
// instead of the files, one table of the block means (--block-means): a
// header "block" and the sample IDs, then per block "chr<c>:<begin>-<end>"
// and the same value texts, tab-separated; gzip, in members that the pool
// compresses side by side.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/big_alloc.h"
#include "platform/workers.h"
#include "tables/tables.h"
#include "text/console.h"
#include "text/out_file.h"

namespace cpg {

// Data lines are formatted in batches: the values of recent blocks wait
// (block-major) and are then formatted and written for all samples at once
// by the pool, in the background, while the pass fills the other batch. The
// files' text is the same as line by line.
struct block_data_files {
  std::vector<out_file> files;  // file k belongs to sample k
  std::vector<std::string> paths;
  struct batch {
    std::vector<std::int32_t> numbers;
    std::vector<double, big_allocator<double>> values;  // block j, sample k at j * files.size() + k
    std::vector<char> prefixes;  // "number," of block j at j * 16
    std::vector<std::int32_t> spans;                // table: begin and end of block j at 2j, 2j + 1
    std::vector<std::vector<std::uint8_t>> members;  // table: the compressed rows, a member per item
  };
  batch pending, writing;
  bool writing_busy = false;  // the pool is writing `writing`
  workers* pool = nullptr;
  std::size_t pending_max = 1 << 17;  // values that wait before they are written (about 1 MB)
  bool gzip = false;  // set before opening: <ID>.csv.gz, compressed by the pool as it writes
  std::size_t samples = 0;
  // The table instead of the files: its file, "chr<c>:", and where a
  // recorded block's first and last site lie.
  bool table = false;
  out_file table_file;
  std::string table_path, row_label;
  const std::vector<std::int32_t>* coord = nullptr;
  const block_tables* blocks = nullptr;
  std::string table_problem;  // the system's reason, after the table failed
  std::int64_t table_rows = 0;
  std::uint32_t table_rows_crc = 0;  // of the row members' bytes written so far
  block_data_files() = default;
  block_data_files(const block_data_files&) = delete;
  block_data_files& operator=(const block_data_files&) = delete;
  // A table not closed whole (the run failed) leaves no temporary file and
  // the path as it was.
  ~block_data_files();
};

// A finished table ends with an empty gzip member whose comment is this,
// its number of rows and the CRC-32 of its rows' members as written (every
// byte between the header's member and the end member), in 8 hex digits:
// "cpgblocks block means, rows: 16122, crc32: 0a1b2c3d". cpgblocks-merge
// tells a complete table of the right blocks from one cut short or left by
// another run without reading it, and proves the rows it copies as they
// pass, without decompressing them. Tables of earlier versions end with the
// number of rows alone.
inline constexpr const char* block_means_end = "cpgblocks block means, rows: ";
inline constexpr const char* block_means_end_crc = ", crc32: ";

// The end member's comment for a table of `rows` rows whose members' bytes
// have the CRC-32 crc.
std::string block_means_end_comment(std::int64_t rows, std::uint32_t crc);

// What an end member's comment says after block_means_end.
struct block_means_end_info {
  std::string rows;      // as written, for the caller to compare
  bool has_crc = false;  // false in a table of an earlier version
  std::uint32_t crc = 0;
};
// False when the CRC-32 is there but not as cpgblocks writes it.
bool read_block_means_end(const std::string& rest, block_means_end_info& end);

// <output_root>chr<chromosome>/<id>.csv, with ".gz" for a compressed file.
std::string block_data_path(const std::string& output_root, const std::string& chromosome, const std::string& id,
                            bool gzip);

// Create every sample's file and put its header; says the closing lines
// and returns the last file's path (without samples: previous, the file the
// run opened before, which the closing line then names), or throws failure
// at the first file (in sample order) that could not be created; with a
// pool in parallel, what is said the same as in order.
std::string open_block_data_files(block_data_files& b, const std::string& output_root, const std::string& chromosome,
                                  const std::vector<std::string>& sample_names, std::int32_t sample_count,
                                  const std::string& previous, int exponent_digits, console& out,
                                  workers* pool = nullptr);

// The table at path instead of the files, its header written; coord and
// blocks are the run's, read as blocks are recorded. Two lines on out, or
// a failure thrown, with the system's reason in b.table_problem. The table is written to a
// temporary file beside path (a symlink's target) and renamed onto it when
// closed whole, so a run that fails, or another run to the same path, never
// leaves a partial table there.
void open_block_means_table(block_data_files& b, const std::string& path, const std::string& chromosome,
                            const std::vector<std::string>& sample_names, const std::vector<std::int32_t>& coord,
                            const block_tables& blocks, int exponent_digits, console& out);

// Files in memory (tests, fuzzing): file k's text lands in sinks[k].
void open_memory_block_data_files(block_data_files& b, std::vector<std::string>& sinks, int exponent_digits);

// One line "number,value" in every file, value k for sample k.
void write_block_data(block_data_files& b, std::int32_t block_number, const double* values);
// Format and hand to the files every pending line, and wait until done.
// The pool works on the files in the background: call this before the
// files go, whether the pass succeeded or not.
void flush_block_data(block_data_files& b);

// Close file k (after flush_block_data); throws failure when it could not be written.
void close_block_data_file(block_data_files& b, std::int32_t k);
// End the table with its row count, close it and rename it into place
// (after flush_block_data); throws failure, the reason in b.table_problem,
// when it could not be written.
void close_block_means_table(block_data_files& b);

}  // namespace cpg
