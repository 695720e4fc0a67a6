/*
 * Reads a per-sample table into a sample_table. read_sample_table streams a file and
 * parse_sample_table reads text in memory; both hand each line to take_line through one
 * table_builder and end with finish. The first non-blank line is the header: it fixes the
 * separator (tab if the header holds one, else comma) and the column names. Every later line must
 * have the header's field count and an ID not seen before, and its fields go to ids, cells and
 * row_of. Each problem throws failure with names passed through shown(), so path and quote_names
 * are set before the first line.
 */
#include "stats/sample_table.h"

#include <algorithm>

#include "text/line_reader.h"
#include "text/missing_value.h"
#include "text/quote_name.h"
#include "text/quoted_fields.h"

namespace cpg {

namespace {

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The fields of a row, unquoted as R and GEO quote them, without blanks
// around them; `blank` gets the fields that were not empty in the line but
// are so now (blanks, or ""). False for a quote left open or followed by text.
bool split_row(std::string_view line, char sep, std::vector<std::string>& out, std::vector<int>& blank) {
  out.clear();
  blank.clear();
  field_cursor c = fields_of(line);
  std::string_view f;
  std::string scratch;
  for (;;) {
    const char* start = c.p;
    const field_status st = next_field(c, sep, f, scratch);
    if (st == field_status::end) return true;
    if (st == field_status::bad_quote) return false;
    const std::string_view kept = trim_blanks(f);
    // Measures the raw text of the field, so an empty field between two separators gives 0 and is
    // not marked blank, while a field of blanks or a quoted "" gives more than 0 and is.
    const std::ptrdiff_t written = c.p - start - (c.done ? 0 : 1);  // the separator after it is not part of it
    // Indices are positions in out, the ID at 0 included; take_line drops index 0 and shifts the
    // rest down by one.
    if (kept.empty() && written > 0) blank.push_back(static_cast<int>(out.size()));
    out.emplace_back(kept);
  }
}

struct table_builder {
  sample_table t;
  char sep = 0;
  std::int64_t line_no = 0;
  std::vector<std::int64_t> line_of_row;  // for messages
  std::vector<std::string> fields;
  std::vector<int> blank_fields;
};

// The header's names after the ID column; a name twice would make the
// column a model uses depend on which of the two a lookup finds first.
void take_header(table_builder& b) {
  const sample_table& t = b.t;
  // The first header field names the ID column even when empty; only the names after it must be
  // non-empty.
  if (!b.fields.empty()) b.t.id_column = b.fields[0];
  for (std::size_t c = 1; c < b.fields.size(); ++c) {
    if (b.fields[c].empty())
      throw failure(shown(t, t.path) + ": column " + std::to_string(c + 1) + " of the header has no name");
    // columns[k] came from header field k + 1, so k + 2 is its 1-based column. A header "id,a,b,a"
    // fails naming columns 2 and 4.
    for (std::size_t k = 0; k < b.t.columns.size(); ++k)
      if (b.t.columns[k] == b.fields[c])
        throw failure(shown(t, t.path) + ": column " + shown(t, b.fields[c]) +
                          " is named twice in the header (columns " + std::to_string(k + 2) + " and " + std::to_string(c + 1) + ")");
    b.t.columns.push_back(b.fields[c]);
  }
}

void take_line(table_builder& b, std::string_view line) {
  // Counts blank lines too, so messages name the file's own line numbers.
  ++b.line_no;
  // sep stays 0 until the first non-blank line, so the byte-order mark is dropped only from lines
  // before the header.
  const bool header = b.sep == 0;
  if (header) drop_byte_order_mark(line);
  if (trim_blanks(line).empty()) return;
  // The separator comes from the header alone. A header without a tab splits every later row on
  // commas, even a row holding tabs.
  if (header) b.sep = line.find('\t') != std::string_view::npos ? '\t' : ',';
  const sample_table& t = b.t;
  if (!split_row(line, b.sep, b.fields, b.blank_fields))
    throw failure(shown(t, t.path) + ", line " + std::to_string(b.line_no) +
                      ": a quote is left open or followed by text");
  if (header) return take_header(b);
  // A header with three names after the ID needs exactly four fields in every row.
  if (b.fields.size() != b.t.columns.size() + 1)
    throw failure(shown(t, t.path) + ", line " + std::to_string(b.line_no) + ": " +
                      std::to_string(b.fields.size()) + " fields, the header has " +
                      std::to_string(b.t.columns.size() + 1));
  // The new row's index is ids.size() before the push below. For a repeated ID, nothing is
  // inserted and it->second is the earlier row, whose line line_of_row gives.
  auto [it, fresh] = b.t.row_of.emplace(b.fields[0], static_cast<int>(b.t.ids.size()));
  if (!fresh)
    throw failure(shown(t, t.path) + ": sample " + shown(t, b.fields[0]) + " is listed twice (lines " +
                      std::to_string(b.line_of_row[static_cast<std::size_t>(it->second)]) + " and " +
                      std::to_string(b.line_no) + ")");
  b.line_of_row.push_back(b.line_no);
  // f > 0 skips the ID field; f - 1 turns a field index into a column index.
  for (int f : b.blank_fields)
    if (f > 0) b.t.blank_cells.emplace_back(static_cast<int>(b.t.ids.size()), f - 1);
  b.t.ids.push_back(b.fields[0]);
  b.t.cells.emplace_back(b.fields.begin() + 1, b.fields.end());
}

sample_table finish(table_builder& b) {
  // An empty file, or one holding only blank lines, never set a separator.
  if (b.sep == 0) throw failure(shown(b.t, b.t.path) + ": no header line");
  return std::move(b.t);
}

}  // namespace

sample_table read_sample_table(const std::string& path, bool quote_names) {
  table_builder b;
  b.t.path = path;
  b.t.quote_names = quote_names;
  line_reader r;
  if (open_line_reader(r, path, 1 << 16) != open_status::ok)
    throw failure(shown(b.t, path) + ": cannot be opened");
  std::string_view line;
  read_status s;
  // A failure thrown by take_line closes the reader before it propagates.
  try {
    while ((s = read_line(r, line)) == read_status::line) take_line(b, line);
  } catch (...) {
    close_line_reader(r);
    throw;
  }
  close_line_reader(r);
  // s holds the status that ended the loop; r.too_long tells an over-long line from any other read
  // error.
  if (s == read_status::error)
    throw failure(shown(b.t, path) + (r.too_long ? std::string(": has a line longer than ") + line_length_limit_text
                                                     : std::string(": cannot be read")));
  return finish(b);
}

sample_table parse_sample_table(std::string_view text, const std::string& name, bool quote_names) {
  table_builder b;
  b.t.path = name;
  b.t.quote_names = quote_names;
  line_reader r;
  open_memory_reader(r, text);
  std::string_view line;
  while (read_line(r, line) == read_status::line) take_line(b, line);
  close_line_reader(r);
  return finish(b);
}

// Returns the first match; take_header rejects repeated names, so there is at most one.
int find_column(const sample_table& t, std::string_view name) {
  for (std::size_t c = 0; c < t.columns.size(); ++c)
    if (t.columns[c] == name) return static_cast<int>(c);
  return -1;
}

int find_row(const sample_table& t, const std::string& id) {
  auto it = t.row_of.find(id);
  return it == t.row_of.end() ? -1 : it->second;
}

// "a,,b" returns false with names holding only "a"; a trailing comma leaves an empty last name,
// and an empty text fails on its first name.
bool split_column_list(std::string_view text, std::vector<std::string>& names) {
  names.clear();
  for (;;) {
    std::size_t comma = text.find(',');
    std::string_view name = text.substr(0, comma);
    if (name.empty()) return false;
    names.emplace_back(name);
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

bool is_missing_value(std::string_view cell) { return is_missing_text(cell); }

std::string shown(const sample_table& t, std::string_view name) {
  return t.quote_names ? in_quotes(name) : std::string(name);
}

}  // namespace cpg
