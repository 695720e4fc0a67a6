// Fields of R's and GEO's tables: quoted or not, with doubled quotes, and
// the quoting faults that must not pass for data.
#include "text/quoted_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cpg {
namespace {

TEST(QuotedFields, UnquotesAsWriteCsvQuotes) {
  struct split_case {
    std::string line;
    char sep;
    bool ok;
    std::vector<std::string> fields;
  };
  const split_case cases[] = {
      {R"("","GSM1","GSM2")", ',', true, {"", "GSM1", "GSM2"}},
      {R"("cg00000029",0.4629,NA)", ',', true, {"cg00000029", "0.4629", "NA"}},
      {"\"ID_REF\"\t\"GSM1\"\t", '\t', true, {"ID_REF", "GSM1", ""}},
      {R"(a,"b,c","say ""hi""",)", ',', true, {"a", "b,c", "say \"hi\"", ""}},
      {R"("""")", ',', true, {"\""}},
      {"", ',', true, {""}},
      {R"("open,1)", ',', false, {}},
      {R"("a"b,1)", ',', false, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> fields;
    EXPECT_EQ(split_quoted(c.line, c.sep, fields), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(fields, c.fields) << c.line;
    }
  }
  EXPECT_TRUE(same_name_nocase("MAPINFO", "mapinfo"));
  EXPECT_FALSE(same_name_nocase("pos", "po"));
}

}  // namespace
}  // namespace cpg
