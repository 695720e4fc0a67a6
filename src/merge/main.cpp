// cpgblocks-merge: the genome-wide tables of a study from every chromosome's
// cpgblocks outputs.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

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

// Options come before the four arguments. False, with the problem, for a
// usage error; help or version set when asked for.
struct command_line {
  bool tables = false, help = false, version = false;
  std::vector<std::string> positional;
};

bool parse_command_line(int argc, char** argv, command_line& c, std::string& problem) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "--help" || arg == "-h") c.help = true;
    else if (arg == "--version") c.version = true;
    else if (arg != "--block-means") {
      problem = "unknown option " + std::string(arg);
      return false;
    } else if (c.tables) {
      problem = "--block-means is given twice";
      return false;
    } else {
      c.tables = true;
    }
  }
  c.positional.assign(argv + i, argv + argc);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  command_line c;
  std::string problem;
  const bool parsed = parse_command_line(argc, argv, c, problem);
  if (parsed && c.help) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (parsed && c.version) {
    std::printf("cpgblocks-merge %s\n", CPGBLOCKS_VERSION);
    return 0;
  }
  if (!parsed || c.positional.size() != 4) {
    if (!parsed) std::fprintf(stderr, "cpgblocks-merge: %s\n", problem.c_str());
    std::fputs(usage, stderr);
    return 1;
  }
  cpg::merge_paths p{c.positional[0], c.positional[1], c.positional[2], c.positional[3], c.tables};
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
