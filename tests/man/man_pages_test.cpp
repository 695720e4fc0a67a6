// Every program's manual page and --help agree on the options, both carry
// the one version of the build, and each page renders as a reader sees it:
// through man and groff without a warning, no words glued together.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <string>
#include <vector>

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

// The arguments of a roff request as troff splits them: blanks separate,
// double quotes group ("" inside them is one quote), an escaped blank
// belongs to its argument.
std::vector<std::string> roff_arguments(const std::string& line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i == line.size()) break;
    std::string arg;
    if (line[i] == '"') {
      for (++i; i < line.size(); ++i) {
        if (line[i] != '"') arg += line[i];
        else if (i + 1 < line.size() && line[i + 1] == '"') arg += line[++i];
        else break;
      }
      ++i;
    } else {
      for (; i < line.size() && line[i] != ' '; ++i) {
        arg += line[i];
        if (line[i] == '\\' && i + 1 < line.size()) arg += line[++i];
      }
    }
    args.push_back(arg);
  }
  return args;
}

// What an argument prints: font changes and zero-width escapes gone, a
// named character as one mark that is not a letter.
std::string printed(const std::string& arg) {
  std::string out;
  for (std::size_t i = 0; i < arg.size(); ++i) {
    if (arg[i] != '\\' || i + 1 == arg.size()) {
      out += arg[i];
      continue;
    }
    const char e = arg[++i];
    // i ends on the escape's last character.
    auto name_end = [&](std::size_t at) {  // a name of one character, (xx or [xxx]
      if (at >= arg.size()) return arg.size() - 1;
      if (arg[at] == '(') return std::min(at + 2, arg.size() - 1);
      if (arg[at] == '[') return std::min(arg.find(']', at), arg.size() - 1);
      return at;
    };
    if (e == 'f') {  // \fB, \f(CW, \f[CW]
      i = name_end(i + 1);
    } else if (e == '(' || e == '[') {  // \(dq, \[dq]
      i = name_end(i);
      out += '#';
    } else if (e == 'e') {
      out += '\\';
    } else if (e != '&' && e != '%') {
      out += e;  // \- and an escaped blank print themselves
    }
  }
  return out;
}

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The lines whose font-alternating request glues a word to the next one.
// These requests join their arguments without a blank: between italic and
// bold that is a file name's variable part (output_root blockInfoChr), but
// with roman in the alternation it is prose that lost its blanks, and an
// option is never glued to its value.
std::vector<std::string> glued_words(const std::string& roff) {
  static const std::regex alternating(R"(^\.(BR|RB|IR|RI|BI|IB)\s(.*)$)");
  std::vector<std::string> found;
  for (const std::string& line : split_lines(roff)) {
    std::smatch m;
    if (!std::regex_match(line, m, alternating)) continue;
    const bool roman = m[1].str().find('R') != std::string::npos;
    std::vector<std::string> args = roff_arguments(m[2]);
    for (std::size_t k = 0; k + 1 < args.size(); ++k) {
      std::string a = printed(args[k]), b = printed(args[k + 1]);
      if (a.empty() || b.empty() || !word_char(a.back()) || !word_char(b.front())) continue;
      if (roman || a.front() == '-') {
        found.push_back(line);
        break;
      }
    }
  }
  return found;
}

TEST(ManPages, GluedWordsAreFound) {
  const struct {
    const char* line;
    bool glued;
  } cases[] = {
      {".BR \\-\\-ebayes , collinear columns, a sample of the means missing", true},
      {".BR \\-\\-ebayes ,", false},
      {".RI ( 7 \" and \" chr7 ),", false},
      {".IR \"mean ~ 1\" \"trait\"", true},
      {".BR cpgblocks (1),", false},
      {".BI \\-\\-means F", true},
      {".BI \\-\\-means \" F\"", false},
      {".IB output_root blockInfoChr c .csv", false},
      {".RB ( . \\fIname\\fB.partial\\- ...)", false},
      {".BR \"cpgblocks\\-assoc: \" \"N \" \"permutations (seed \" \"S\" \"): \"", false},
      {".BR x\\& y", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glued_words(std::string(c.line) + "\n").size(), c.glued ? 1u : 0u) << c.line;
}

// man and groff are Debian's (man-db, groff-base): scripts/install-deps.sh
// build puts them there.
TEST(ManPages, RenderWithoutWarningOrGluedWords) {
  for (const Program& p : programs) {
    SCOPED_TRACE(p.page);
    const std::string path = std::string(CPGBLOCKS_MAN_DIR) + "/" + p.page;
    // -ww: every warning troff has, such as a request it does not know or
    // text that cannot be placed.
    run_result groff = run_program("/usr/bin/groff", {"-ww", "-z", "-man", path}, ".", {});
    EXPECT_EQ(groff.status, 0) << groff.err;
    EXPECT_EQ(groff.err, "");
    run_result man = run_program("/usr/bin/man", {"-l", path}, ".", {"MANWIDTH=80", "MANOPT=", "LC_ALL=C.UTF-8"});
    EXPECT_EQ(man.status, 0) << man.err;
    EXPECT_EQ(man.err, "");
    EXPECT_NE(man.out.find("\nNAME\n"), std::string::npos) << man.out;
    for (const std::string& line : glued_words(read_file(path))) ADD_FAILURE() << "words run together: " << line;
  }
}

// A word split at a line's end reads as another: --categori- cal-trait or
// CPG- BLOCKS_THREADS cannot be copied or searched for. groff marks the
// hyphen it adds with U+2010 in UTF-8; the pages' own hyphens are \- and
// print as "-".
TEST(ManPages, NoWordIsSplitAcrossLines) {
  for (const Program& p : programs) {
    for (const char* width : {"60", "80", "100"}) {
      SCOPED_TRACE(std::string(p.page) + " at " + width + " columns");
      run_result man = run_program("/usr/bin/man", {"-l", std::string(CPGBLOCKS_MAN_DIR) + "/" + p.page}, ".",
                                   {std::string("MANWIDTH=") + width, "MANOPT=", "LC_ALL=C.UTF-8"});
      ASSERT_EQ(man.status, 0) << man.err;
      for (const std::string& line : split_lines(man.out))
        EXPECT_FALSE(line.ends_with("\u2010")) << line;
    }
  }
}

}  // namespace
}  // namespace cpg::test
