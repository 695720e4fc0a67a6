// Splitting a line into the fields of a tab- or blank-separated format.
// Fields are views into the line.
#pragma once
#include <cstddef>
#include <string_view>

namespace cpg {

// The fields between single separators sep (two in a row make an empty
// field). Fills at most max entries of fields and returns their number, or
// max + 1 when the line has more fields than max.
// Fields are short: a plain loop beats a library search call per field.
inline std::size_t split_fields(std::string_view line, char sep, std::string_view* fields, std::size_t max) {
  const char* p = line.data();
  const char* const end = p + line.size();
  std::size_t n = 0;
  for (;;) {
    const char* start = p;
    while (p != end && *p != sep) ++p;
    if (n == max) return max + 1;
    fields[n++] = std::string_view(start, static_cast<std::size_t>(p - start));
    if (p == end) return n;
    ++p;
  }
}

// The fields between runs of blanks (spaces or tabs); leading and trailing
// blanks make no field. Same return as split_fields.
inline std::size_t split_blank_runs(std::string_view line, std::string_view* fields, std::size_t max) {
  std::size_t n = 0, i = 0;
  const std::size_t len = line.size();
  for (;;) {
    while (i < len && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == len) return n;
    if (n == max) return max + 1;
    std::size_t start = i;
    while (i < len && line[i] != ' ' && line[i] != '\t') ++i;
    fields[n++] = line.substr(start, i - start);
  }
}

}  // namespace cpg
