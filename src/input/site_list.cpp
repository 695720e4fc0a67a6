/*
 * Reads a site file with a header line into parallel lists: a coordinate from field 1 of each data
 * line and a selection flag taken from field 2 or set to 1 for every site; reads_as_site flags a
 * header that looks like a data line.
 */
#include "input/site_list.h"

#include <string_view>

#include "text/failure.h"
#include "text/lenient.h"
#include "text/line_reader.h"

namespace cpg {

namespace {

// select_from_file: flag from field 2; otherwise every site gets 1.
std::string read_site_file(std::string path, const char* what, bool select_from_file, site_list& sites,
                           run_warnings* w) {
  line_reader r;
  if (open_line_reader_or_gz(r, path, 1 << 16) != open_status::ok) throw failure(what + path + "  is not open \n");
  // Cleared only after a successful open; coord and select_sites then grow together, one entry per
  // data line.
  sites.coord.clear();
  sites.select_sites.clear();
  std::string_view line;
  read_status st = read_line(r, line);  // the header
  // An empty file leaves both lists empty without failing, while a read error at the header skips
  // the loop and throws below.
  if (st == read_status::line) {
    if (w != nullptr && reads_as_site(line)) note_warning(*w, warn_header_is_data, path, 1);
    std::int64_t line_number = 1;
    while ((st = read_line(r, line)) == read_status::line) {
      ++line_number;
      if (w != nullptr && line.find(',') == std::string_view::npos) note_warning(*w, warn_no_comma, path, line_number);
      sites.coord.push_back(lenient_int(field1(line)));
      sites.select_sites.push_back(select_from_file ? lenient_int(field2(line)) : 1);
    }
  }
  close_line_reader(r);
  if (st == read_status::error) throw failure(what + path + "  could not be read \n");
  return path;
}

}  // namespace

bool reads_as_site(std::string_view line) {
  std::size_t comma = line.find(',');
  return comma != std::string_view::npos && begins_with_number(field1(line)) && begins_with_number(field2(line));
}

std::string read_select_sites(const std::string& path, site_list& sites, run_warnings* w) {
  return read_site_file(path, " File with site selection information  ", true, sites, w);
}

std::string read_first_covfil(const std::string& path, site_list& sites, run_warnings* w) {
  return read_site_file(path, " First coverage file used to determine the number of CpGs ", false, sites, w);
}

}  // namespace cpg
