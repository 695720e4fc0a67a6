// Chromosome names: how an input's name becomes the name in the output
// files, the genome order they are written in, and the --chromosomes list.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace cpg::prepare {

// The name without a leading "chr": chr7 -> 7, chrX -> X, 7 -> 7.
std::string_view chrom_short_name(std::string_view input_name);

// A name usable in the output's file names (no /, no control character, not
// empty, not . or ..).
bool usable_chrom_name(std::string_view name);

// Why an output name cannot name a chromosome for the blocks step, as a
// clause to follow the name ("cannot be part of a file name", "has a blank
// in its name", "would be \"7\" to cpgblocks"), or "" when it can: cpgblocks
// reads its chromosome argument as a number where it can ("07" is 7) and
// without a leading "chr", and a blank splits the workflow's commands.
std::string chrom_name_problem(std::string_view name);

// Genome order: names that are decimal numbers first, ascending by value,
// then the others in their given order (the order of first appearance).
void sort_genome_order(std::vector<std::string>& names);

// "1-22,X,Y": names and ascending ranges of numbers, comma-separated; a
// leading "chr" is dropped from each. Throws failure on a bad entry.
std::vector<std::string> parse_chrom_list(std::string_view text);

}  // namespace cpg::prepare
