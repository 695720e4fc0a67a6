// cpgblocks-assoc's table against limma's lmFit, eBayes and topTable on the
// fixtures that tests/stats/make_limma_fixtures.R made: the whole program,
// from the means file to the columns written, ordinary and moderated.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "assoc/assoc.h"
#include "stats/limma_fixtures.h"
#include "test_support.h"

namespace cpg::test {
namespace {

using namespace limma_fixtures;

std::vector<std::string> comma_list(const std::string& s) {
  std::vector<std::string> v;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, ',');) v.push_back(item);
  return v;
}

struct fixture_run {
  std::string table, said;
};

fixture_run run_fixture(const std::string& name, bool ebayes, int threads, const scratch_dir& dir) {
  const std::string from = limma_dir + name + "/";
  const std::map<std::string, std::string> keys = read_keys(from + "limma.tsv");
  assoc_options o;
  o.means = from + "means.tsv";
  o.blocks = from + "blocks.csv";
  o.phenotypes = from + "phenotypes.tsv";
  o.out = dir / (name + ".tsv");
  o.trait = keys.at("trait");
  o.covariates = comma_list(keys.at("covariates"));
  o.categorical_trait = keys.at("categorical_trait") == "true";
  o.ebayes = ebayes;
  o.threads = threads;
  o.chunk_bytes = 2000;  // several chunks
  fixture_run r;
  console err;
  err.capture = &r.said;
  run_assoc(o, err);
  r.table = read_file(o.out);
  return r;
}

// Every study, ordinary and moderated: the columns limma's topTable has, to
// 1e-9 relative; the prior on standard error; the same bytes on 1 to 3
// threads.
TEST(AssocLimma, TablesAgreeWithLimma) {
  for (const char* name : {"two_level", "numeric", "three_level", "codes", "no_prior", "large_prior",
                           "no_prior_two_level"})
    for (bool ebayes : {false, true}) {
      SCOPED_TRACE(std::string(name) + (ebayes ? ", --ebayes" : ", least squares"));
      scratch_dir dir;
      const fixture_run run = run_fixture(name, ebayes, 1, dir);
      for (int threads : {2, 3}) EXPECT_EQ(run_fixture(name, ebayes, threads, dir).table, run.table) << threads;
      const std::map<std::string, std::string> keys = read_keys(limma_dir + name + "/limma.tsv");
      const std::vector<std::map<std::string, std::string>> want = read_table(limma_dir + name + "/expected.tsv");
      write_file(dir / "got.tsv", run.table);
      const std::vector<std::map<std::string, std::string>> got = read_table(dir / "got.tsv");
      ASSERT_EQ(got.size(), want.size());
      const bool levels = keys.at("coding") == "levels";
      const std::vector<std::string> labels = comma_list(keys.at("levels"));
      const std::string mod = ebayes ? "mod_" : "";
      for (std::size_t b = 0; b < got.size(); ++b) {
        SCOPED_TRACE(want[b].at("block"));
        const auto& g = got[b];
        const auto& w = want[b];
        EXPECT_EQ(g.at("chrom") + ":" + g.at("begin") + "-" + g.at("end"), w.at("block"));
        if (levels) {
          for (const std::string& l : labels)
            EXPECT_TRUE(close(number(g.at("estimate_" + l)), number(w.at("estimate_" + l)))) << l;
          EXPECT_TRUE(close(number(g.at("F")), number(w.at(mod + "F")))) << "F";
        } else {
          EXPECT_TRUE(close(number(g.at("estimate")), number(w.at("estimate_" + labels.at(0))))) << "estimate";
          EXPECT_TRUE(close(number(g.at("t")), number(w.at(mod + "t")))) << "t";
          const double v = number(w.at("v_" + labels.at(0)));
          const double s2 = number(w.at(ebayes ? "s2_post" : "s2"));
          EXPECT_TRUE(close(number(g.at("se")), std::sqrt(v * s2))) << "se";
        }
        EXPECT_TRUE(close(number(g.at("p")), number(w.at(mod + "p")))) << "p";
        EXPECT_TRUE(close(number(g.at("fdr")), number(w.at(mod + "fdr")))) << "fdr";
      }
      std::smatch prior;
      const bool told = std::regex_search(
          run.said, prior, std::regex("empirical Bayes prior: d0 (\\S+), s0\\^2 (\\S+)\n"));
      EXPECT_EQ(told, ebayes) << run.said;
      if (told) {
        EXPECT_TRUE(close(number(prior[1].str() == "inf" ? "Inf" : prior[1].str()), number(keys.at("d0")))) << "d0";
        EXPECT_TRUE(close(number(prior[2].str()), number(keys.at("s0sq")))) << "s0^2";
      }
      if (levels)
        EXPECT_NE(run.said.find("the reference \"" + keys.at("reference") + "\""), std::string::npos) << run.said;
    }
}

}  // namespace
}  // namespace cpg::test
