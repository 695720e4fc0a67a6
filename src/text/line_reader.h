// Line reading shared by every input file. A line ends at a line feed; a
// carriage return directly before the line feed is not part of the line; the
// empty read at a final line feed is no line (an empty file has none); a last
// line without a line feed is a line. Lines are handed out as views into one
// buffer per file, valid until the next read from the same reader.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gzip.h"

namespace cpg {

enum class read_status { line, end, error };

// A line longer than this is an error rather than a buffer grown without
// end: a file with no line feeds (a binary file, or old Mac line ends)
// would otherwise take all the memory there is before it failed.
inline constexpr std::size_t line_length_limit = std::size_t{1} << 30;
inline constexpr const char* line_length_limit_text = "1 GB";

struct line_reader {
  int fd = -1;                // -1 for a reader over text held in memory
  char* data = nullptr;       // the buffer: `own`, or storage lent by the caller
  std::size_t cap = 0;
  std::vector<char> own;
  std::size_t pos = 0;        // first unread byte in buf
  std::size_t end = 0;        // one past the last byte in buf
  bool at_eof = false;        // the file has nothing left beyond buf
  bool failed = false;        // a read failed (I/O error, a directory, broken gzip, a line too long)
  bool too_long = false;      // failed on a line longer than max_line
  std::size_t max_line = line_length_limit;
  gz_inflater_ptr gz;         // set when the file is gzip: lines come from its decompressed text
};

enum class open_status { ok, not_open };

// Open path for reading with a buffer of buffer_size bytes (grown for longer
// lines). A gzip file (by its first bytes, whatever its name) reads as its
// decompressed text. With `storage`, the buffer is those buffer_size bytes, which must
// outlive the reader; a longer line moves it into storage of its own.
open_status open_line_reader(line_reader& r, const std::string& path, std::size_t buffer_size,
                             char* storage = nullptr);
// The same, but where path does not exist and path + ".gz" does, that one;
// path is then the name of the file opened.
open_status open_line_reader_or_gz(line_reader& r, std::string& path, std::size_t buffer_size,
                                   char* storage = nullptr);
// A reader over text in memory (tests, fuzzing); takes a copy.
void open_memory_reader(line_reader& r, std::string_view text);
void close_line_reader(line_reader& r);
// Closes r when the scope ends, whichever way it ends: steps throw their failures.
struct reader_closer {
  line_reader& r;
  ~reader_closer() { close_line_reader(r); }
};

read_status read_line(line_reader& r, std::string_view& line);
// Every complete line now in the buffer at once, for a parser that finds
// the line ends itself: one or more lines, each ending in its line feed,
// except that the file's last line may have none. Carriage returns stay in
// the text. The view is valid until the next read; line, then end.
read_status read_lines(line_reader& r, std::string_view& lines);
// Pass over one line without handing it out.
read_status skip_line(line_reader& r);

// A UTF-8 byte-order mark at the start of a file's first line, which a
// spreadsheet's "CSV UTF-8" or Notepad puts there, dropped: it would
// otherwise become part of the first name, where no message can show it.
inline void drop_byte_order_mark(std::string_view& first_line) {
  if (first_line.starts_with("\xEF\xBB\xBF")) first_line.remove_prefix(3);
}

}  // namespace cpg
