// How prepare's messages point into an input: the file's name in quotes and
// the line number, and the line itself (its start) in quotes, so that blanks
// at either end show.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "text/line_reader.h"
#include "text/quote_name.h"

namespace cpg::prepare {

inline std::string at_line(const std::string& path, std::uint64_t line) {
  return in_quotes(path) + ", line " + std::to_string(line);
}

// The first 80 bytes of a line, quoted.
inline std::string shown_line(std::string_view line) { return in_quotes(line.substr(0, 80)); }

// Why reading stopped at `line`: a line longer than any reader takes, or
// the file itself (an I/O error, a corrupt gzip stream). what names the
// kind of file ("the manifest "), or is empty.
inline std::string read_failure(const line_reader& r, const std::string& path, std::uint64_t line,
                                const std::string& what = {}) {
  if (r.too_long)
    return at_line(path, line) + ": the line is longer than " + line_length_limit_text + " (is it a text file?)";
  return "cannot read " + what + in_quotes(path) + " (an I/O error or a corrupt gzip stream)";
}

}  // namespace cpg::prepare
