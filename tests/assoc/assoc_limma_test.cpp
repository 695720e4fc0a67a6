// cpgblocks-assoc's table against limma's lmFit, eBayes and topTable on the
// fixtures that tests/stats/make_limma_fixtures.R and make_gls_fixtures.R
// made: the whole program, from the means file to the columns written,
// ordinary and moderated, with and without samples in groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>

#include "assoc/assoc.h"
#include "stats/limma_fixtures.h"
#include "test_support.h"

namespace cpg::test {
namespace {

using namespace cpg::assoc;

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

struct fixture_options {
  bool ebayes = false;
  int threads = 1;
  bool given_correlation = false;  // limma's consensus as --correlation, else estimated
};

fixture_run run_fixture(const std::string& dir_of_study, const fixture_options& f, const scratch_dir& dir) {
  const std::map<std::string, std::string> keys = read_keys(dir_of_study + "limma.tsv");
  assoc_options o;
  o.means = dir_of_study + "means.tsv";
  o.blocks = dir_of_study + "blocks.csv";
  o.phenotypes = dir_of_study + "phenotypes.tsv";
  o.out = dir / "out.tsv";
  o.trait = keys.at("trait");
  o.covariates = comma_list(keys.at("covariates"));
  o.categorical_trait = keys.at("categorical_trait") == "true";
  o.ebayes = f.ebayes;
  o.threads = f.threads;
  o.chunk_bytes = 2000;  // several chunks
  if (keys.count("block_by")) {
    o.block_by = keys.at("block_by");
    o.correlation_given = f.given_correlation;
    o.correlation = number(keys.at("consensus"));
  }
  fixture_run r;
  console err;
  err.capture = &r.said;
  run_assoc(o, err);
  r.table = read_file(o.out);
  return r;
}

// A block the fixture marks as leaving no residual (the same mean in every
// sample, or an exact fit).
bool without_residual(const std::map<std::string, std::string>& row) {
  const auto at = row.find("no_residual");
  return at != row.end() && at->second == "TRUE";
}

// The table's columns against limma's, within `tol` relative; the prior on
// standard error with --ebayes; the same bytes on 2 and 3 threads. Blocks
// without residual are left out by least squares; with --ebayes they are
// tested, and where limma's estimate, t or F is rounding (a block of one
// mean: 1e-17, where ours is 0) they agree within `tol` of 1 instead.
void check_against_limma(const std::string& dir_of_study, fixture_options f, double tol) {
  scratch_dir dir;
  const fixture_run run = run_fixture(dir_of_study, f, dir);
  for (int threads : {2, 3}) {
    fixture_options more = f;
    more.threads = threads;
    EXPECT_EQ(run_fixture(dir_of_study, more, dir).table, run.table) << threads << " threads";
  }
  const std::map<std::string, std::string> keys = read_keys(dir_of_study + "limma.tsv");
  std::vector<std::map<std::string, std::string>> want = read_table(dir_of_study + "expected.tsv");
  const std::size_t no_residual = static_cast<std::size_t>(std::count_if(want.begin(), want.end(), without_residual));
  if (!f.ebayes) std::erase_if(want, without_residual);
  write_file(dir / "got.tsv", run.table);
  const std::vector<std::map<std::string, std::string>> got = read_table(dir / "got.tsv");
  ASSERT_EQ(got.size(), want.size());
  const bool levels = keys.at("coding") == "levels";
  const std::vector<std::string> labels = comma_list(keys.at("levels"));
  const std::string mod = f.ebayes ? "mod_" : "";
  auto near = [tol](double got_value, double want_value, double scale = 0.0) {
    return got_value == want_value || std::fabs(got_value - want_value) <= tol * std::max(std::fabs(want_value), scale)
               ? ::testing::AssertionSuccess()
               : ::testing::AssertionFailure() << "got " << got_value << ", limma " << want_value;
  };
  for (std::size_t b = 0; b < got.size(); ++b) {
    SCOPED_TRACE(want[b].at("block"));
    const auto& g = got[b];
    const auto& w = want[b];
    const double scale = without_residual(w) ? 1.0 : 0.0;
    EXPECT_EQ(g.at("chrom") + ":" + g.at("begin") + "-" + g.at("end"), w.at("block"));
    if (levels) {
      for (const std::string& l : labels)
        EXPECT_TRUE(near(number(g.at("estimate_" + l)), number(w.at("estimate_" + l)), scale)) << l;
      EXPECT_TRUE(near(number(g.at("F")), number(w.at(mod + "F")), scale)) << "F";
    } else {
      EXPECT_TRUE(near(number(g.at("estimate")), number(w.at("estimate_" + labels.at(0))), scale)) << "estimate";
      EXPECT_TRUE(near(number(g.at("t")), number(w.at(mod + "t")), scale)) << "t";
      const double v = number(w.at("v_" + labels.at(0)));
      const double s2 = number(w.at(f.ebayes ? "s2_post" : "s2"));
      EXPECT_TRUE(near(number(g.at("se")), std::sqrt(v * s2))) << "se";
    }
    EXPECT_TRUE(near(number(g.at("p")), number(w.at(mod + "p")))) << "p";
    EXPECT_TRUE(near(number(g.at("fdr")), number(w.at(mod + "fdr")))) << "fdr";
  }
  std::smatch prior;
  const bool told = std::regex_search(run.said, prior, std::regex("empirical Bayes prior: d0 (\\S+), s0\\^2 (\\S+)\n"));
  EXPECT_EQ(told, f.ebayes) << run.said;
  if (told) {
    EXPECT_TRUE(near(number(prior[1].str()), number(keys.at("d0")))) << "d0";
    EXPECT_TRUE(near(number(prior[2].str()), number(keys.at("s0sq")))) << "s0^2";
  }
  const std::string not_tested = std::to_string(f.ebayes ? 0 : no_residual) + " with nothing to test";
  EXPECT_NE(run.said.find(not_tested), std::string::npos) << not_tested << "\n" << run.said;
  if (f.ebayes && no_residual > 0) {
    const std::string zero = std::to_string(no_residual) + " blocks tested leave no residual";
    EXPECT_NE(run.said.find(zero), std::string::npos) << zero << "\n" << run.said;
  }
  if (levels) {
    EXPECT_NE(run.said.find("the reference \"" + keys.at("reference") + "\""), std::string::npos) << run.said;
  }
}

// Every study, ordinary and moderated, to 1e-9; among them blocks of one mean
// and exact fits, which limma's eBayes tests and whose variances of 0 lower
// its prior's d0 (no_residual: 1.14, where leaving the blocks of one mean out
// gave 1.91).
TEST(AssocLimma, TablesAgreeWithLimma) {
  for (const char* name : {"two_level", "numeric", "three_level", "codes", "no_prior", "large_prior",
                           "no_prior_two_level", "no_residual", "no_residual_levels"})
    for (bool ebayes : {false, true}) {
      SCOPED_TRACE(std::string(name) + (ebayes ? ", --ebayes" : ", least squares"));
      check_against_limma(limma_dir + name + "/", {.ebayes = ebayes}, tolerance);
    }
}

// Samples in groups (paired before and after, a between-subject trait with
// groups of 1 to 3 and samples left out, a trait of three levels): with
// limma's consensus given, lmFit(block =, correlation =) to 1e-8; estimated,
// the consensus within 0.005 of duplicateCorrelation's, and the tables as
// close as that allows.
TEST(AssocLimma, GroupedTablesAgreeWithLimma) {
  const std::string gls_dir = std::string(CPGBLOCKS_FIXTURES) + "/limma_gls/";
  for (const char* name : {"paired", "between", "levels"}) {
    const std::string study = gls_dir + name + "/";
    for (bool ebayes : {false, true}) {
      SCOPED_TRACE(std::string(name) + (ebayes ? ", --ebayes" : ", least squares"));
      check_against_limma(study, {.ebayes = ebayes, .given_correlation = true}, 1e-8);
    }
    SCOPED_TRACE(name);
    scratch_dir dir;
    const fixture_run run = run_fixture(study, {}, dir);
    const std::map<std::string, std::string> keys = read_keys(study + "limma.tsv");
    std::smatch told;
    ASSERT_TRUE(std::regex_search(
        run.said, told,
        std::regex("consensus correlation within " + keys.at("block_by") + ": (\\S+) over (\\d+) blocks\n")))
        << run.said;
    EXPECT_NEAR(number(told[1].str()), number(keys.at("consensus")), 0.005);
    EXPECT_EQ(told[2].str(), keys.at("blocks"));
  }
}

}  // namespace
}  // namespace cpg::test
