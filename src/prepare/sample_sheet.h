// The sample sheet: one sample per line, ID<TAB>PATH. Blank lines and lines
// beginning with # are passed over. A relative PATH is taken from the
// sheet's own folder, so a study's sheet can travel with its files.
#pragma once
#include <string>
#include <vector>

namespace cpg::prepare {

struct sample_entry {
  std::string id;
  std::string path;  // as resolved
  int line = 0;      // line number in the sheet
};

// The samples in sheet order. Throws failure (naming the sheet and the
// line) when the sheet cannot be read, a line is not ID<TAB>PATH, an ID is
// empty, repeated or no usable file name, or no sample is listed.
std::vector<sample_entry> read_sample_sheet(const std::string& sheet_path);

// An ID that can be a file name on its own: not empty, not . or .., no /,
// no control character.
bool usable_as_file_name(const std::string& id);

}  // namespace cpg::prepare
