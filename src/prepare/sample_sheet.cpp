/*
 * Reads the sample sheet line by line into sample entries, checking each ID and path as it goes.
 * The first bad line stops the read with a failure that names the sheet and the line. IDs must be
 * unique across the sheet; a map from each ID to its first line lets a repeat name the earlier
 * line. Relative paths are joined to the folder part of the sheet's path.
 */
#include "prepare/sample_sheet.h"

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "prepare/at_line.h"
#include "text/failure.h"
#include "text/line_reader.h"

namespace cpg::prepare {

bool usable_as_file_name(const std::string& id) {
  if (id.empty() || id == "." || id == "..") return false;
  // Bytes below 0x20 and 0x7f count as control characters. Bytes of 0x80 and above, as in UTF-8
  // names, are accepted.
  for (char c : id)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

namespace {

std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  // The trailing slash is kept, so a relative path can be appended directly: "study/sheet.tsv"
  // gives "study/". A sheet path with no slash gives an empty folder, which leaves paths relative
  // to the current folder.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::vector<sample_entry> read_sample_sheet(const std::string& sheet_path) {
  std::vector<sample_entry> samples;
  line_reader r;
  if (open_line_reader(r, sheet_path, 1 << 16) != open_status::ok)
    throw failure("cannot open the sample sheet " + in_quotes(sheet_path) + ": " + std::strerror(errno));
  reader_closer close_at_end{r};
  const std::string folder = folder_of(sheet_path);
  std::unordered_map<std::string, int> seen;
  std::string_view line;
  read_status st;
  int number = 0;
  auto bad_line = [&](const std::string& why) { return failure(at_line(sheet_path, number) + ": " + why); };
  while ((st = read_line(r, line)) == read_status::line) {
    ++number;
    // A spreadsheet's export may begin with a byte-order mark.
    if (number == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    // Blank and # lines are skipped but have already been counted, so later line numbers still
    // match the file. A # counts only in the first column, after any byte-order mark.
    if (line.find_first_not_of(" \t") == std::string_view::npos || line[0] == '#') continue;
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) throw bad_line("expected ID<TAB>PATH, found no tab");
    sample_entry e;
    e.id = std::string(line.substr(0, tab));
    // Everything after the first tab is the path. A second tab is refused only after the ID
    // checks, so a bad ID is reported first.
    std::string path(line.substr(tab + 1));
    e.line = number;
    if (e.id.empty()) throw bad_line("the sample ID is empty");
    if (!usable_as_file_name(e.id))
      throw bad_line("the sample ID " + in_quotes(e.id) +
                     " cannot be a file name (no /, no control character, not . or ..)");
    if (path.empty()) throw bad_line("the path of sample " + in_quotes(e.id) + " is empty");
    if (path.find('\t') != std::string::npos) throw bad_line("expected ID<TAB>PATH, found more than one tab");
    // emplace keeps the first line number of an ID, so a repeat can cite where that ID first
    // appeared.
    auto [at, fresh] = seen.emplace(e.id, number);
    if (!fresh)
      throw bad_line("the sample ID " + in_quotes(e.id) + " is already used on line " + std::to_string(at->second));
    e.path = path[0] == '/' ? path : folder + path;
    samples.push_back(std::move(e));
  }
  // A read error is reported at the line after the last one read, as the line that could not be
  // read.
  if (st == read_status::error) throw failure(read_failure(r, sheet_path, number + 1, "the sample sheet "));
  if (samples.empty()) throw failure("the sample sheet " + in_quotes(sheet_path) + " lists no sample");
  return samples;
}

}  // namespace cpg::prepare
