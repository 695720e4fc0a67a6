// Fields of a comma- or tab-separated table as R's write.csv and GEO write
// them: a field may be quoted with ", and inside the quotes "" stands for one
// " and the separator is plain text.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace cpg {

struct field_cursor {
  const char* p;
  const char* end;
  bool done = false;  // the line's last field has been handed out
};

inline field_cursor fields_of(std::string_view line) { return {line.data(), line.data() + line.size(), false}; }

enum class field_status { ok, end, bad_quote };

// The next field, unquoted: a view into the line, or into scratch when the
// field held a doubled quote. end once the line is used up; bad_quote for
// a quote left open or text between a closing quote and the separator.
field_status next_field(field_cursor& c, char sep, std::string_view& field, std::string& scratch);

// Every field of a line, unquoted, as strings (header lines).
bool split_quoted(std::string_view line, char sep, std::vector<std::string>& fields);

// ASCII letters compared without case.
bool same_name_nocase(std::string_view a, std::string_view b);

}  // namespace cpg
