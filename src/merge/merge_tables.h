// Genome-wide tables from the per-chromosome outputs of cpgblocks: the block
// table of every chromosome one after the other, the blocks as BED for genome
// browsers, and the blocks x samples matrix of block means that association
// tools read directly.
#pragma once
#include <string>

namespace cpg::merge {

struct merge_paths {
  std::string chromosomes_file;  // one chromosome name per line, in output order
  std::string sample_id_file;    // the sample IDs given to cpgblocks
  std::string output_root;       // cpgblocks' output root: <root>blockInfoChr<c>.csv, <root>chr<c>/<ID>.csv or .csv.gz
  std::string results_prefix;    // writes <prefix>blocks.csv, <prefix>blocks.bed, <prefix>block_means.tsv.gz
  // The block means from <root>blockMeansChr<c>.tsv.gz (cpgblocks --block-means),
  // copied as they are compressed, instead of from the block data files.
  bool block_means_tables = false;
};

// <root>blockMeansChr<c>.tsv.gz, where cpgblocks --block-means writes for cpgblocks-merge --block-means.
std::string block_means_table_path(const std::string& output_root, const std::string& name);

// The name a chromosome has in file names: "chr7" is chromosome 7, as for cpgblocks.
std::string chromosome_file_name(const std::string& listed);

// Writes the three tables. Throws failure, saying what is missing or
// inconsistent (without the program prefix); no table is then left behind.
void merge_tables(const merge_paths& p);

}  // namespace cpg::merge
