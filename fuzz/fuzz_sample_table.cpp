// Arbitrary bytes as a phenotype or covariate table, held to a plain reader:
// the header is the first line with more than blanks (a byte-order mark
// before it dropped), tabs if it has one, else commas; a field is quoted
// when it begins with ", "" inside standing for one "; blanks around a field
// go. Then the column checks a model makes: a column either reads as
// numbers, is text, or is refused as numbers with one text in it.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "reference.h"
#include "stats/design.h"
#include "stats/sample_table.h"
#include "text/strict_number.h"

namespace {

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// The fields of a line, or false for a quote left open or followed by text.
bool split(std::string_view line, char sep, std::vector<std::string>& out) {
  out.clear();
  std::size_t i = 0;
  for (;;) {
    std::string f;
    if (i < line.size() && line[i] == '"') {
      ++i;
      for (;;) {
        if (i == line.size()) return false;
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            f += '"', i += 2;
            continue;
          }
          ++i;
          break;
        }
        f += line[i++];
      }
      if (i < line.size() && line[i] != sep) return false;
    } else {
      while (i < line.size() && line[i] != sep) f += line[i++];
    }
    out.push_back(trimmed(f));
    if (i == line.size()) return true;
    ++i;  // the separator: a field follows, empty at the line's end
  }
}

struct table {
  std::vector<std::string> columns, ids;
  std::vector<std::vector<std::string>> cells;
};

// The plain reader: false where the table is refused.
bool read_plainly(std::string_view text, table& t) {
  char sep = 0;
  std::set<std::string> names, ids;
  std::vector<std::string> f;
  for (std::string line : ref::split_lines(text)) {
    if (sep == 0 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    if (trimmed(line).empty()) continue;
    const bool header = sep == 0;
    if (header) sep = line.find('\t') != std::string::npos ? '\t' : ',';
    if (!split(line, sep, f)) return false;
    if (header) {
      for (std::size_t c = 1; c < f.size(); ++c) {
        if (f[c].empty() || !names.insert(f[c]).second) return false;
        t.columns.push_back(f[c]);
      }
      continue;
    }
    if (f.size() != t.columns.size() + 1 || !ids.insert(f[0]).second) return false;
    t.ids.push_back(f[0]);
    t.cells.emplace_back(f.begin() + 1, f.end());
  }
  return sep != 0;
}

bool missing_plainly(const std::string& cell) {
  std::string lower;
  for (char c : cell) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower.empty() || lower == "." || lower == "na" || lower == "nan" || lower == "null";
}

// Each column over the rows where it has a value: numbers, text, or refused
// for one text (of any count) beside two numbers or more.
void check_columns(const cpg::sample_table& t) {
  for (std::size_t c = 0; c < t.columns.size(); ++c) {
    std::vector<int> rows;
    std::set<std::string> texts, levels;
    std::set<double> numbers;
    for (std::size_t r = 0; r < t.ids.size(); ++r) {
      const std::string& cell = t.cells[r][c];
      if (cpg::is_missing_value(cell) != missing_plainly(cell)) ref::mismatch("is_missing_value", cell);
      if (cpg::is_missing_value(cell)) continue;
      rows.push_back(static_cast<int>(r));
      levels.insert(cell);
      double v;
      if (cpg::strict_double(cell, v)) numbers.insert(v);
      else texts.insert(cell);
    }
    const bool refused_plainly = texts.size() == 1 && numbers.size() >= 2;
    bool numeric = false, refused = false;
    try {
      numeric = cpg::numeric_column(t, rows, static_cast<int>(c));
    } catch (const cpg::failure&) {
      refused = true;
    }
    if (refused != refused_plainly || (!refused && numeric != texts.empty()))
      ref::mismatch("numeric_column", t.columns[c]);
    if (rows.empty() || refused) continue;
    try {
      const cpg::design d = cpg::build_design(t, rows, {t.columns[c]});
      const std::size_t n = numeric ? 0 : levels.size();
      const bool warned = !cpg::design_warnings(t, d).empty();
      if (warned != (n > 2 && 2 * n > rows.size())) ref::mismatch("design_warnings", t.columns[c]);
    } catch (const cpg::failure&) {
      // one value over the rows: a constant column
      if ((numeric ? numbers.size() : levels.size()) > 1) ref::mismatch("build_design refused", t.columns[c]);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  table want;
  const bool readable = read_plainly(text, want);
  for (bool quote_names : {false, true}) {
    cpg::sample_table got;
    try {
      got = cpg::parse_sample_table(text, "t", quote_names);
    } catch (const cpg::failure&) {
      if (readable) ref::mismatch("parse_sample_table refused a table");
      continue;
    }
    if (!readable) ref::mismatch("parse_sample_table took a table the plain reader refuses");
    if (got.columns != want.columns || got.ids != want.ids || got.cells != want.cells)
      ref::mismatch("parse_sample_table read another table");
    for (std::size_t r = 0; r < got.ids.size(); ++r)
      if (cpg::find_row(got, got.ids[r]) != static_cast<int>(r)) ref::mismatch("find_row", got.ids[r]);
    if (!quote_names) check_columns(got);
  }
  return 0;
}
