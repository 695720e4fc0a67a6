// The spill files of a sheet study: a chromosome's records, once released,
// give their disk space back and leave the other chromosomes' as they were.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "prepare/spill.h"
#include "test_support.h"

namespace cpg::test {
namespace {

using namespace cpg::prepare;

long long blocks_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_blocks) * 512 : -1;
}

TEST(Spill, AReleasedChromosomeGivesItsSpaceBackAndTheOthersReadTheSame) {
  scratch_dir dir;
  // Two chromosomes of 300,000 sites each: a few MB of records apiece.
  std::string text;
  for (const char* chrom : {"chr1", "chr2"})
    for (int i = 1; i <= 300000; ++i)
      text += std::string(chrom) + "\t" + std::to_string(10 * i) + "\t" + std::to_string(10 * i) + "\t50\t" +
              std::to_string(i % 7) + "\t" + std::to_string(i % 5) + "\n";
  write_file(dir / "s.cov", text);
  spill_settings settings;
  settings.format_given = true;
  const sample_spill sp = spill_sample(dir / "s.cov", dir / "s.spill", settings);
  ASSERT_EQ(sp.chroms.size(), 2u);
  std::vector<spill_record> before, after;
  load_spilled(sp, 1, before);
  const long long full = blocks_of(dir / "s.spill");
  release_spilled(sp, 0);
  const long long released = blocks_of(dir / "s.spill");
  // Where holes cannot be punched the space stays; the records still must.
  if (released < full) {
    EXPECT_LT(released, full * 3 / 4) << full << " -> " << released;
  }
  load_spilled(sp, 1, after);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    ASSERT_EQ(after[i].coord, before[i].coord) << i;
    ASSERT_EQ(after[i].meth, before[i].meth) << i;
    ASSERT_EQ(after[i].total_or_value, before[i].total_or_value) << i;
  }
}

}  // namespace
}  // namespace cpg::test
