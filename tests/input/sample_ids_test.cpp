/*
 * Tests that read_sample turns each line of a sample file into one sample ID, kept exactly as
 * written, and that it tells a file it cannot open from one it cannot read. Both LF and CRLF line
 * ends are accepted. A final line feed adds no ID, but an empty line does.
 */
#include <gtest/gtest.h>

#include "input/sample_ids.h"
#include "text/failure.h"
#include "test_support.h"

namespace cpg::test {
namespace {

struct sample_case {
  const char* name;
  std::string text;
  std::vector<std::string> ids;
};

TEST(ReadSample, LinesBecomeIdsWholeAndInOrder) {
  const std::vector<sample_case> cases = {
      {"final LF", "S1\nS2\nS3\n", {"S1", "S2", "S3"}},
      {"no final LF", "S1\nS2\nS3", {"S1", "S2", "S3"}},
      {"CRLF", "S1\r\nS2\r\nS3\r\n", {"S1", "S2", "S3"}},
      {"empty file", "", {}},
      {"one LF only", "\n", {""}},
      {"empty line in the middle", "S1\n\nS2\n", {"S1", "", "S2"}},
      {"two final LFs", "S1\nS2\n\n", {"S1", "S2", ""}},
      {"blanks and commas kept", " S1 \nS,2\n", {" S1 ", "S,2"}},
      {"lone CR is part of the ID", "S1\rX\n", {"S1\rX"}},
  };
  scratch_dir dir;
  for (const sample_case& c : cases) {
    std::string path = dir / "samples.txt";
    write_file(path, c.text);
    // The stale entry proves that read_sample replaces the vector's contents rather than appending
    // to them.
    std::vector<std::string> names{"stale"};
    EXPECT_NO_THROW(read_sample(path, names)) << c.name;
    EXPECT_EQ(names, c.ids) << c.name;
  }
}

TEST(ReadSample, MissingFileAndDirectoryAreReportedApart) {
  scratch_dir dir;
  struct failure_case {
    std::string path, message;
  };
  // An absent path gives the "is not open" message; the scratch folder itself gives "could not be
  // read".
  const std::vector<failure_case> cases = {
      {dir / "absent.txt", " Sample file " + (dir / "absent.txt") + "  is not open \n"},
      {dir.path, " Sample file " + dir.path + "  could not be read \n"},
  };
  for (const failure_case& c : cases) {
    std::vector<std::string> names;
    // The placeholder stays if nothing throws, so the comparison fails with a readable message.
    std::string message = "no failure";
    try {
      read_sample(c.path, names);
    } catch (const failure& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message);
  }
}

}  // namespace
}  // namespace cpg::test
