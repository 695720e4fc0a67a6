// Every program's manual page and --help agree on the options, and both
// carry the one version of the build.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "test_support.h"

namespace cpg::test {
namespace {

struct Program {
  const char* binary;
  const char* page;
};

const Program programs[] = {
    {CPGBLOCKS_BINARY, "cpgblocks.1"},
    {CPGBLOCKS_PREPARE_BINARY, "cpgblocks-prepare.1"},
    {CPGBLOCKS_MERGE_BINARY, "cpgblocks-merge.1"},
    {CPGBLOCKS_ASSOC_BINARY, "cpgblocks-assoc.1"},
};

// The options named in text: --long-name and -x.
std::set<std::string> options_in(const std::string& text) {
  static const std::regex option(R"((^|[\s,\[(|])(--?[a-z][a-z0-9-]*))");
  std::set<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
    found.insert((*it)[2]);
  return found;
}

// The page as a reader sees it: roff's escaped hyphens and font changes undone.
std::string plain_page(std::string roff) {
  roff = std::regex_replace(roff, std::regex(R"(\\-)"), "-");
  roff = std::regex_replace(roff, std::regex(R"(\\f[BIRP])"), "");
  roff = std::regex_replace(roff, std::regex(R"((^|\n)\.(B|I|BI|IB|BR|RB|IR|RI) )"), "$1");
  return roff;
}

std::string section(const std::string& page, const std::string& name) {
  std::size_t start = page.find("\n.SH " + name + "\n");
  if (start == std::string::npos) return "";
  std::size_t end = page.find("\n.SH ", start + 1);
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(ManPages, OptionsAgreeWithHelp) {
  for (const Program& p : programs) {
    run_result help = run_program(p.binary, {"--help"}, ".", {});
    ASSERT_EQ(help.status, 0) << p.binary;
    std::string page = plain_page(read_file(std::string(CPGBLOCKS_MAN_DIR) + "/" + p.page));
    for (const char* heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES", "SEE ALSO"})
      EXPECT_NE(page.find(std::string("\n.SH ") + heading + "\n"), std::string::npos) << p.page << ": " << heading;
    std::set<std::string> in_help = options_in(help.out), in_page = options_in(page),
                          in_options = options_in(section(page, "OPTIONS"));
    EXPECT_TRUE(in_help.count("--help") && in_help.count("--version")) << p.binary;
    for (const std::string& o : in_help) EXPECT_TRUE(in_page.count(o)) << p.page << " does not describe " << o;
    for (const std::string& o : in_options) EXPECT_TRUE(in_help.count(o)) << p.binary << " --help does not list " << o;
  }
}

TEST(ManPages, OneVersionEverywhere) {
  for (const Program& p : programs) {
    run_result version = run_program(p.binary, {"--version"}, ".", {});
    ASSERT_EQ(version.status, 0) << p.binary;
    EXPECT_NE(version.out.find(CPGBLOCKS_VERSION), std::string::npos) << version.out;
    std::string page = read_file(std::string(CPGBLOCKS_MAN_DIR) + "/" + p.page);
    EXPECT_NE(page.find(std::string("\"cpgblocks ") + CPGBLOCKS_VERSION + "\""), std::string::npos) << p.page;
  }
}

}  // namespace
}  // namespace cpg::test
