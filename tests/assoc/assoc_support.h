// Studies as cpgblocks-merge and a phenotype table leave them, written for
// the tests of cpgblocks-assoc.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace cpg::test {

// A small deterministic generator, the same on every platform.
struct lcg {
  std::uint64_t s;
  double uniform() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s >> 11) / 9007199254740992.0;
  }
};

struct study_files {
  std::vector<std::string> ids;
  std::vector<std::string> pheno_lines;  // after the header
  std::string pheno_header;
  std::vector<int> sel_size;
  std::vector<std::vector<std::string>> means;  // per block, per sample: the text written
};

// blocks.csv, means.tsv and pheno.csv in dir: the first half of the blocks
// on chromosome 2, the rest on X; block b (from 0) spans 100b + 1 to 100b + 50.
inline void write_study(const scratch_dir& dir, const study_files& s) {
  std::string blocks = "chrom,blocknr,begin,end,all_size,sel_size,meanCor\n", means = "block";
  for (const auto& id : s.ids) means += "\t" + id;
  means += "\n";
  for (std::size_t b = 0; b < s.means.size(); ++b) {
    std::string chrom = b < s.means.size() / 2 ? "2" : "X";
    std::string begin = std::to_string(100 * b + 1), end = std::to_string(100 * b + 50);
    blocks += chrom + "," + std::to_string(b + 1) + "," + begin + "," + end + ",9," + std::to_string(s.sel_size[b]) +
              ",0.7\n";
    means += "chr" + chrom + ":" + begin + "-" + end;
    for (const auto& v : s.means[b]) means += "\t" + v;
    means += "\n";
  }
  write_file(dir / "blocks.csv", blocks);
  write_file(dir / "means.tsv", means);
  std::string pheno = s.pheno_header + "\n";
  for (const auto& l : s.pheno_lines) pheno += l + "\n";
  write_file(dir / "pheno.csv", pheno);
}

// Twelve samples P0..P11 (trait case/ctrl, age, batch b0..b2) over five
// blocks of two selected sites, means drawn from seed 7.
inline study_files small_study() {
  study_files s;
  s.pheno_header = "id,trait,age,batch";
  for (int i = 0; i < 12; ++i) {
    s.ids.push_back("P" + std::to_string(i));
    s.pheno_lines.push_back(s.ids.back() + "," + (i % 2 ? "case" : "ctrl") + "," + std::to_string(30 + i * 3 % 7) +
                            ",b" + std::to_string(i % 3));
  }
  lcg r{7};
  for (int b = 0; b < 5; ++b) {
    s.sel_size.push_back(2);
    s.means.emplace_back();
    for (int i = 0; i < 12; ++i) s.means.back().push_back(std::to_string(r.uniform()));
  }
  return s;
}

}  // namespace cpg::test
