// Buffered output file with a sticky error: a failed write is remembered and
// reported when the file is closed, so that a full disk never passes for a
// complete run.
#pragma once
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gzip.h"

namespace cpg {

struct out_file {
  int fd = -1;
  std::vector<char> buf;
  std::size_t used = 0;
  bool failed = false;
  int exponent_digits = 3;
  std::string* capture = nullptr;  // a file in memory (tests, fuzzing): flushed text lands here
  gz_deflater_ptr gz;              // set for a gzip file: flushed text is compressed on the way
  std::string staged;              // a staged file's temporary name, renamed onto target when whole
  std::string target;
};

// Create or truncate path for writing. False when it cannot be opened.
bool open_out_file(out_file& f, const std::string& path, std::size_t buffer_size, int exponent_digits);
// The same for a gzip-compressed file: the text written is what it
// decompresses to. lean: the compressor's small memory (make_gz_deflater).
bool open_gz_out_file(out_file& f, const std::string& path, std::size_t buffer_size, int exponent_digits,
                      bool lean = false);
// A file in memory that collects its text in *sink.
void open_memory_out_file(out_file& f, std::string* sink, int exponent_digits);
void flush_out_file(out_file& f);
// Flush and close; false when any write failed or the close did.
bool close_out_file(out_file& f);

// An output that appears whole or not at all: its text goes to a temporary
// file of a name unique to this run, in path's folder (a symlink's target's),
// and commit_out_file renames it onto path. Concurrent runs to one path each
// leave a whole file; the last rename wins. False, with errno set, when the
// temporary file cannot be made.
bool open_staged_out_file(out_file& f, const std::string& path, std::size_t buffer_size, int exponent_digits,
                          bool gzip = false, bool lean = false);
// Close and rename into place. False, with the reason in *why, when a write,
// the close or the rename failed; the temporary file is then gone.
bool commit_out_file(out_file& f, std::string* why = nullptr);
// Close and remove the temporary file: the final path is left as it was.
void discard_out_file(out_file& f);

// Writes a text longer than the buffer straight through, after what the buffer holds.
void write_through(out_file& f, std::string_view s);

inline void put_text(out_file& f, std::string_view s) {
  if (f.buf.size() - f.used < s.size()) {
    flush_out_file(f);
    if (f.buf.size() < s.size()) return write_through(f, s);
  }
  if (!s.empty()) std::memcpy(f.buf.data() + f.used, s.data(), s.size());
  f.used += s.size();
}

// Room for n more bytes (n no more than the buffer size) at the end of the
// buffer, flushing first when needed: the caller writes its text there and
// adds its length to f.used. Lines formatted in place cost no copy.
inline char* out_room(out_file& f, std::size_t n) {
  if (f.buf.size() - f.used < n) flush_out_file(f);
  return f.buf.data() + f.used;
}

void put_int(out_file& f, long long v);
void put_general(out_file& f, double v);

}  // namespace cpg
