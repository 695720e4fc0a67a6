// The matrix's way through the spill file (blocks of rows, chromosomes
// loaded in batches of samples, threads) against the straightforward way:
// the whole matrix in memory, each locus worked out directly.
#include "prepare/matrix.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "prepare/output.h"
#include "prepare_support.h"
#include "test_support.h"

namespace cpg::test {
namespace {

using namespace cpg::prepare;

constexpr int samples = 7;

struct row {
  std::string chrom;
  std::uint32_t pos;
  std::vector<double> value;  // NaN: missing
};

std::string shortest(double v) {
  char buf[32];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// Rows in random order over three chromosomes, loci close enough together
// that many are measured twice or more, a fifth of the values missing.
std::vector<row> random_rows(std::mt19937_64& rng) {
  std::vector<row> rows;
  const char* chroms[] = {"chr1", "chr2", "chrX"};
  for (int i = 0; i < 400; ++i) {
    row r{chroms[rng() % 3], static_cast<std::uint32_t>(1 + rng() % 250), {}};
    for (int k = 0; k < samples; ++k)
      r.value.push_back(rng() % 5 == 0 ? std::nan("") : static_cast<double>(rng() % 1000001) / 1e6);
    rows.push_back(r);
  }
  return rows;
}

std::string matrix_text(const std::vector<row>& rows) {
  std::string text = "chrom\tpos";
  for (int k = 0; k < samples; ++k) text += "\tS" + std::to_string(k);
  text += "\n";
  for (const auto& r : rows) {
    text += r.chrom + "\t" + std::to_string(r.pos);
    for (double v : r.value) {
      text += '\t';
      text += std::isnan(v) ? std::string("NA") : shortest(v);
    }
    text += "\n";
  }
  return text;
}

// The straightforward way: per chromosome, per locus and sample the mean of
// the rows' values; the loci any sample covers; the mean over the covering
// samples for the others.
std::map<std::string, std::string> expected_files(const std::vector<row>& rows) {
  std::map<std::string, std::map<std::uint32_t, std::vector<const row*>>> loci;
  for (const auto& r : rows) loci[r.chrom.substr(3)][r.pos].push_back(&r);
  std::map<std::string, std::string> files;
  for (const auto& [chrom, at] : loci) {
    std::vector<std::string> text(samples, "coord,value\n");
    std::string sel = "coord,selected\n";
    for (const auto& [pos, measured] : at) {
      double merged[samples];
      double sum = 0.0;
      int covered = 0;
      for (int k = 0; k < samples; ++k) {
        double s = 0.0;
        int n = 0;
        for (const row* r : measured)
          if (!std::isnan(r->value[k])) s += r->value[k], ++n;
        merged[k] = n == 0 ? std::nan("") : s / n;
        if (n > 0) sum += merged[k], ++covered;
      }
      if (covered == 0) continue;
      for (int k = 0; k < samples; ++k)
        text[k] += std::to_string(pos) + "," + shortest(std::isnan(merged[k]) ? sum / covered : merged[k]) + "\n";
      sel += std::to_string(pos) + (covered >= 2 ? ",1\n" : ",0\n");
    }
    for (int k = 0; k < samples; ++k) files["chr" + chrom + "/S" + std::to_string(k) + ".csv"] = text[k];
    files["sel" + chrom] = sel;
  }
  // Per chromosome, which samples have a value at all.
  for (const auto& [chrom, at] : loci) {
    std::string has(samples, '0');
    for (const auto& [pos, measured] : at)
      for (const row* r : measured)
        for (int k = 0; k < samples; ++k)
          if (!std::isnan(r->value[k])) has[k] = '1';
    files["has" + chrom] = has;
  }
  return files;
}

std::map<std::string, std::string> spilled_files(const scratch_dir& dir, std::size_t block_bytes,
                                                 std::size_t batch_bytes, int threads) {
  matrix_settings settings;
  settings.path = dir / "m.tsv";
  settings.block_bytes = block_bytes;
  workers pool;
  start_workers(pool, threads);
  struct pool_stop {  // a step that throws fails the test, not the whole run
    workers& w;
    ~pool_stop() { stop_workers(w); }
  } stop_pool{pool};
  const std::string out = dir / ("out" + std::to_string(block_bytes) + "-" + std::to_string(threads));
  make_dir(out);
  const matrix_spill m = spill_matrix(settings, out + "/spill", pool);
  const auto texts = make_fraction_texts();
  std::map<std::string, std::string> files;
  for (std::uint32_t g = 0; g < m.chroms.size(); ++g) {
    matrix_chrom c;
    index_matrix_chromosome(m, g, batch_bytes, c);
    const site_union u = matrix_union(m, pool, c);
    const std::string folder = out + "/chr" + m.chroms[g];
    make_dir(folder);
    const std::vector<char> none_left_out(m.samples.size(), 0);
    write_matrix_values(m, pool, c, u, texts, folder, false, none_left_out);
    write_selection(out + "/sel" + m.chroms[g], u, 2);
    for (int k = 0; k < samples; ++k) {
      const std::string name = "chr" + m.chroms[g] + "/S" + std::to_string(k) + ".csv";
      files[name] = read_file(out + "/" + name);
    }
    files["sel" + m.chroms[g]] = read_file(out + "/sel" + m.chroms[g]);
    std::string has;
    for (char h : m.has_value[g]) has += h ? '1' : '0';
    files["has" + m.chroms[g]] = has;
  }
  return files;
}

TEST(MatrixSpill, BlocksBatchesAndThreadsGiveTheStraightforwardFiles) {
  std::mt19937_64 rng(18);
  for (int round = 0; round < 3; ++round) {
    scratch_dir dir;
    std::vector<row> rows = random_rows(rng);
    // S6 has no value on X; S5 one on 2, in its last row, and so in the
    // last block whatever the block size.
    bool last_of_2 = true;
    for (auto r = rows.rbegin(); r != rows.rend(); ++r) {
      if (r->chrom == "chrX") r->value[6] = std::nan("");
      if (r->chrom == "chr2") {
        if (!last_of_2) r->value[5] = std::nan("");
        else if (std::isnan(r->value[5])) r->value[5] = 0.5;
        last_of_2 = false;
      }
    }
    write_file(dir / "m.tsv", matrix_text(rows));
    const auto expected = expected_files(rows);
    // One block and one batch for everything; then blocks of 3 rows and
    // batches of 2 samples (a chromosome has about 130 rows), on 1 and 3 threads.
    EXPECT_EQ(spilled_files(dir, std::size_t{64} << 20, std::size_t{128} << 20, 1), expected);
    EXPECT_EQ(spilled_files(dir, 3 * samples * sizeof(double), 2 * 130 * sizeof(double), 1), expected);
    EXPECT_EQ(spilled_files(dir, 3 * samples * sizeof(double), 2 * 130 * sizeof(double), 3), expected);
  }
}

}  // namespace
}  // namespace cpg::test
