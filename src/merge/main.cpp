// cpgblocks-merge: the genome-wide tables of a study from every chromosome's
// cpgblocks outputs.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "merge/merge_tables.h"

namespace {

const char usage[] =
    "usage: cpgblocks-merge [--block-means] chromosomes_file sample_id_file output_root results_prefix\n"
    "\n"
    "Reads, for every chromosome c listed in chromosomes_file (one per line), the block\n"
    "info file <output_root>blockInfoChr<c>.csv and the block data files\n"
    "<output_root>chr<c>/<ID>.csv (or <ID>.csv.gz) of the samples in sample_id_file,\n"
    "and writes\n"
    "  <results_prefix>blocks.csv           chrom,blocknr,begin,end,all_size,sel_size,meanCor\n"
    "  <results_prefix>blocks.bed           BED6: chr<c>, begin - 1, end, <c>:<blocknr>, score, .\n"
    "  <results_prefix>block_means.tsv.gz   block, then one column of block means per sample\n"
    "Fails (status 1) when a file is missing or its blocks differ from the block info file.\n"
    "\n"
    "  --block-means  take each chromosome's block means from <output_root>blockMeansChr<c>.tsv.gz,\n"
    "                 written by cpgblocks --block-means, instead of the block data files: their\n"
    "                 rows are copied compressed as they are (each table must be complete, with a\n"
    "                 row per block of its block info file and a header naming the samples of\n"
    "                 sample_id_file)\n"
    "  -h, --help     this text\n"
    "  --version      the version\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("cpgblocks-merge %s\n", CPGBLOCKS_VERSION);
    return 0;
  }
  const bool tables = argc > 1 && std::strcmp(argv[1], "--block-means") == 0;
  if (argc != 5 + tables) {
    std::fputs(usage, stderr);
    return 1;
  }
  char** a = argv + tables;
  cpg::merge_paths p{a[1], a[2], a[3], a[4], tables};
  std::string error;
  bool ok;
  try {
    ok = cpg::merge_tables(p, error);
  } catch (const std::bad_alloc&) {
    ok = false;
    error = "not enough memory";
  }
  if (!ok) {
    std::fprintf(stderr, "cpgblocks-merge: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
