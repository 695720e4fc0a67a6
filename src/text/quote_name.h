// Names in messages (sample IDs, column names, values, file paths) go in
// double quotes, so that an empty name, blanks around one and a value that
// reads like part of the sentence can be seen for what they are. (Not named
// quoted: std::quoted would be found for a std::string by argument lookup.)
#pragma once
#include <string>
#include <string_view>

namespace cpg {

inline std::string in_quotes(std::string_view name) {
  std::string s;
  s.reserve(name.size() + 2);
  s += '"';
  s += name;
  s += '"';
  return s;
}

}  // namespace cpg
