// cpgblocks-merge: the genome-wide tables of a study from every chromosome's
// cpgblocks outputs.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "merge/merge_tables.h"
#include "text/console.h"
#include "text/failure.h"
#include "text/option_reader.h"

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

// The only option defined here; help and version come back through the reading's status instead.
constexpr cpg::option_def options[] = {{"--block-means", false}};

// The words of a usage error the reader found.
std::string problem_text(const cpg::option_problem& p) {
  // Only a repeated option is reported by name; any other fault is reported as an unknown option,
  // with the argument as given.
  if (p.fault == cpg::option_fault::twice) return std::string(p.name) + " is given twice";
  return "unknown option " + std::string(p.arg);
}

}  // namespace

int main(int argc, char** argv) {
  cpg::console err;
  err.fd = 2;
  err.program = "cpgblocks-merge";
  // Set by the option callback, which is called only for --block-means, the only defined option;
  // becomes merge_paths::block_means_tables.
  bool tables = false;
  const cpg::option_reading r = cpg::read_options(argc, argv, {.options = options},
                                                  [&](std::string_view, std::string_view) { return tables = true; });
  // Help and version are answered before the positional count is checked, so `--help` alone exits
  // 0.
  if (r.status == cpg::options_status::help) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (r.status == cpg::options_status::version) {
    std::printf("cpgblocks-merge %s\n", CPGBLOCKS_VERSION);
    return 0;
  }
  // Exactly four positionals are needed: chromosomes file, sample ID file, output root, results
  // prefix. An option error prints its problem and then the usage; a wrong count prints the usage
  // alone; both exit with status 1.
  if (r.status == cpg::options_status::error || r.positional.size() != 4) {
    if (r.status == cpg::options_status::error) cpg::tell(err, problem_text(r.problem));
    cpg::say(err, usage);
    cpg::flush_console(err);
    return 1;
  }
  // Order follows the merge_paths fields.
  const cpg::merge::merge_paths p{std::string(r.positional[0]), std::string(r.positional[1]),
                                  std::string(r.positional[2]), std::string(r.positional[3]), tables};
  // merge_tables leaves no table behind when it throws, so status 1 here means no output was
  // written; exceptions other than failure and bad_alloc are not caught.
  try {
    cpg::merge::merge_tables(p);
  } catch (const cpg::failure& e) {
    cpg::tell(err, e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    cpg::tell(err, "not enough memory");
    return 1;
  }
  return 0;
}
