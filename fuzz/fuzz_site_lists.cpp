// Arbitrary bytes as a site selection file and as a first coverage file,
// held to a plain reader: header line skipped, coordinate from field 1,
// selection flag from field 2 (or 1 for the coverage file).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "input/site_list.h"
#include "reference.h"
#include "text/failure.h"
#include "text/lenient.h"

namespace {

void check(bool select_file, std::string path, const std::vector<std::string>& lines) {
  cpg::site_list sites;
  sites.coord = {1, 2, 3};  // whatever a list held before is replaced
  sites.select_sites = {4, 5, 6};
  const char* what = select_file ? "read_select_sites" : "read_first_covfil";
  try {
    if ((select_file ? cpg::read_select_sites(path, sites) : cpg::read_first_covfil(path, sites)) != path)
      ref::mismatch(what, "read another file than " + path);
  } catch (const cpg::failure& e) {
    ref::mismatch(what, std::string("failed: ") + e.what());
  }
  const std::size_t n = lines.empty() ? 0 : lines.size() - 1;
  if (sites.coord.size() != n || sites.select_sites.size() != n)
    ref::mismatch(what, "site count " + std::to_string(sites.coord.size()) + " want " + std::to_string(n));
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& line = lines[i + 1];
    std::int32_t coord = cpg::lenient_int(ref::field1(line));
    std::int32_t flag = select_file ? cpg::lenient_int(ref::field2(line)) : 1;
    if (sites.coord[i] != coord || sites.select_sites[i] != flag)
      ref::mismatch(what, "site " + std::to_string(i) + ": " + line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // A file that begins with gzip's magic bytes is read as gzip (and fails as
  // one when it is not): that reading is fuzz_cpg_files' concern.
  if (text.starts_with("\x1f\x8b")) return 0;
  const std::string path = ref::temp_path("site_list");
  ref::write_whole_file(path, text);
  const std::vector<std::string> lines = ref::split_lines(text);
  check(true, path, lines);
  check(false, path, lines);
  std::remove(path.c_str());
  return 0;
}
