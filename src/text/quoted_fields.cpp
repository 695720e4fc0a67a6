/*
 * Splits one table line into fields. Each call to next_field moves a cursor past one field. An
 * unquoted field is a view up to the next separator. A quoted field is a view between its quotes
 * or, once a doubled quote appears, text built in scratch, which the next such field overwrites.
 * split_quoted copies every field out.
 */
#include "text/quoted_fields.h"

#include <cstring>

namespace cpg {

field_status next_field(field_cursor& c, char sep, std::string_view& field, std::string& scratch) {
  if (c.done) return field_status::end;
  const char* p = c.p;
  // An empty rest of the line counts as unquoted: memchr over zero bytes finds nothing, so "a,"
  // gives "a" and then an empty last field.
  if (p == c.end || *p != '"') {
    const char* stop = static_cast<const char*>(std::memchr(p, sep, static_cast<std::size_t>(c.end - p)));
    if (stop == nullptr) {
      field = std::string_view(p, static_cast<std::size_t>(c.end - p));
      c.p = c.end;
      c.done = true;
    } else {
      field = std::string_view(p, static_cast<std::size_t>(stop - p));
      c.p = stop + 1;
    }
    return field_status::ok;
  }
  ++p;
  const char* start = p;
  bool escaped = false;
  for (;;) {
    const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(c.end - p)));
    if (q == nullptr) return field_status::bad_quote;
    if (q + 1 != c.end && q[1] == '"') {
      // The first doubled quote copies from the field's start through one quote of the pair, then
      // continues after the pair. For "a""b" scratch becomes a" and the closing quote appends b,
      // giving a"b.
      if (!escaped) scratch.assign(start, q + 1);
      else scratch.append(p, q + 1);
      escaped = true;
      p = q + 2;
      continue;
    }
    if (escaped) {
      scratch.append(p, q);
      field = scratch;
    } else {
      field = std::string_view(start, static_cast<std::size_t>(q - start));
    }
    p = q + 1;
    break;
  }
  if (p == c.end) {
    c.p = p;
    c.done = true;
    return field_status::ok;
  }
  // Text after a closing quote, as in "a"x, is refused rather than joined to the field.
  if (*p != sep) return field_status::bad_quote;
  c.p = p + 1;
  return field_status::ok;
}

bool split_quoted(std::string_view line, char sep, std::vector<std::string>& fields) {
  fields.clear();
  field_cursor c = fields_of(line);
  std::string_view f;
  std::string scratch;
  for (;;) {
    field_status st = next_field(c, sep, f, scratch);
    if (st == field_status::end) return true;
    if (st == field_status::bad_quote) return false;
    fields.emplace_back(f);
  }
}

bool same_name_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace cpg
