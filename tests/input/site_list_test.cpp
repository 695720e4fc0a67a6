/*
 * Tests the two readers of a per-site CSV file over one shared set of cases. Each reader skips the
 * first line as a header and takes each later line's first field as the site's coordinate.
 * read_select_sites keeps the second field as the selection flag. read_first_covfil instead marks
 * every site as selected. Both readers return the path they read, and their failure messages name
 * the file exactly.
 */
#include <gtest/gtest.h>

#include "input/site_list.h"
#include "text/failure.h"
#include "test_support.h"

namespace cpg::test {
namespace {

struct site_case {
  const char* name;
  std::string text;
  std::vector<std::int32_t> coord, flag;  // flags as the selection file gives them
};

// The first coverage file reads the same lines but selects every site.
const std::vector<site_case>& site_cases() {
  // The first line is always dropped, even "5,1". A line without a comma gives its number as both
  // coordinate and flag, for example 300 and 300. Words and empty lines read as 0.
  static const std::vector<site_case> cases = {
      {"final LF", "coord,sel\n100,1\n200,0\n300,1\n", {100, 200, 300}, {1, 0, 1}},
      {"no final LF", "coord,sel\n100,1\n200,0\n300,1", {100, 200, 300}, {1, 0, 1}},
      {"CRLF", "coord,sel\r\n100,1\r\n200,0\r\n", {100, 200}, {1, 0}},
      {"no comma: the coordinate is the flag too", "h\n300\n", {300}, {300}},
      {"nothing after the comma", "h\n300,\n", {300}, {0}},
      {"third field ignored", "h\n300,1,x\n", {300}, {1}},
      {"blank after the comma", "h\n300, 1\n", {300}, {1}},
      {"word fields", "h\nabc,yes\n", {0}, {0}},
      {"empty line in the middle", "h\n100,1\n\n300,1\n", {100, 0, 300}, {1, 0, 1}},
      {"header that looks like a site", "5,1\n100,1\n", {100}, {1}},
      {"header only with LF", "coord,sel\n", {}, {}},
      {"header only without LF", "coord,sel", {}, {}},
      {"empty file", "", {}, {}},
  };
  return cases;
}

TEST(SiteList, SelectionFileGivesCoordinateAndFlagPerLine) {
  scratch_dir dir;
  for (const site_case& c : site_cases()) {
    std::string path = dir / "sel7.csv";
    write_file(path, c.text);
    site_list sites;
    // Both vectors are preset to {9, 9}, so the empty-file cases prove that the old contents are
    // cleared, not kept.
    sites.coord = {9, 9};
    sites.select_sites = {9, 9};
    EXPECT_EQ(read_select_sites(path, sites), path) << c.name;
    EXPECT_EQ(sites.coord, c.coord) << c.name;
    EXPECT_EQ(sites.select_sites, c.flag) << c.name;
  }
}

TEST(SiteList, FirstCoverageFileSelectsEverySite) {
  scratch_dir dir;
  for (const site_case& c : site_cases()) {
    std::string path = dir / "S1.csv";
    write_file(path, c.text);
    site_list sites;
    EXPECT_EQ(read_first_covfil(path, sites), path) << c.name;
    EXPECT_EQ(sites.coord, c.coord) << c.name;
    // Every flag is 1, whatever the file says: "200,0" still yields 1, one flag per coordinate.
    EXPECT_EQ(sites.select_sites, std::vector<std::int32_t>(c.coord.size(), 1)) << c.name;
  }
}

TEST(SiteList, FailuresNameTheFileExactly) {
  scratch_dir dir;
  const std::string absent = dir / "absent.csv";
  struct failure_case {
    bool selection;
    std::string path, message;
  };
  // The doubled blanks and the final line feed are part of each message and are compared exactly.
  const std::vector<failure_case> cases = {
      {true, absent, " File with site selection information  " + absent + "  is not open \n"},
      {false, absent, " First coverage file used to determine the number of CpGs " + absent + "  is not open \n"},
      {true, dir.path, " File with site selection information  " + dir.path + "  could not be read \n"},
      {false, dir.path,
       " First coverage file used to determine the number of CpGs " + dir.path + "  could not be read \n"},
  };
  for (const failure_case& c : cases) {
    site_list sites;
    std::string message = "no failure";
    try {
      // Picks the reader whose own file description starts the expected message.
      c.selection ? read_select_sites(c.path, sites) : read_first_covfil(c.path, sites);
    } catch (const failure& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message);
  }
}

}  // namespace
}  // namespace cpg::test
