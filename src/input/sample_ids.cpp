/*
 * Loads the sample ID file into a list, one whole line per ID, and notes doubtful IDs as warnings;
 * check_sample_ids reads the list read_sample fills and gives each warning the ID's line number.
 */
#include "input/sample_ids.h"

#include <unordered_set>

#include "text/failure.h"
#include "text/line_reader.h"

namespace cpg {

void read_sample(const std::string& path, std::vector<std::string>& sample_names) {
  line_reader r;
  if (open_line_reader(r, path, 1 << 16) != open_status::ok) throw failure(" Sample file " + path + "  is not open \n");
  // Cleared only after a successful open, so a file that cannot be opened leaves the earlier names
  // in place.
  sample_names.clear();
  std::string_view line;
  read_status st;
  while ((st = read_line(r, line)) == read_status::line) sample_names.emplace_back(line);
  close_line_reader(r);
  if (st == read_status::error) throw failure(" Sample file " + path + "  could not be read \n");
}

void check_sample_ids(const std::string& path, const std::vector<std::string>& sample_names, run_warnings& w) {
  std::unordered_set<std::string_view> seen;
  for (std::size_t k = 0; k < sample_names.size(); ++k) {
    std::string_view id = sample_names[k];
    const auto line = static_cast<std::int64_t>(k + 1);
    if (k == 0 && id.starts_with("\xEF\xBB\xBF")) note_warning(w, warn_bom, path, line);
    if (id.empty()) note_warning(w, warn_empty_id, path, line);
    else if (id.front() == ' ' || id.front() == '\t' || id.back() == ' ' || id.back() == '\t')
      note_warning(w, warn_blank_id, path, line);
    // The set holds views into sample_names, so the vector must stay unchanged during the loop;
    // each repeat after an ID's first line is noted.
    if (!seen.insert(id).second) note_warning(w, warn_duplicate_id, path, line);
  }
}

}  // namespace cpg
