/*
 * Chromosome names from the inputs become the output's names: a leading "chr" is dropped, the name
 * is checked against file-name rules and against how cpgblocks reads it, and the names are put in
 * genome order. parse_chrom_list shortens each --chromosomes entry the same way, so "chr7" there
 * and "7" in an input name one chromosome.
 */
#include "prepare/chrom_names.h"

#include <algorithm>
#include <cstdint>

#include "driver/run.h"
#include "text/failure.h"
#include "text/quote_name.h"
#include "text/strict_number.h"

namespace cpg::prepare {

std::string_view chrom_short_name(std::string_view name) {
  // "chr" alone is kept whole, since nothing would be left.
  return name.substr(0, 3) == "chr" && name.size() > 3 ? name.substr(3) : name;
}

bool usable_chrom_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

std::string chrom_name_problem(std::string_view name) {
  if (!usable_chrom_name(name)) return "cannot be part of a file name";
  if (name.find(' ') != std::string_view::npos) return "has a blank in its name";
  // Example: "07" reads as "7", so its clause is "would be "7" to cpgblocks".
  const std::string read = chromosome_from_argument(name);
  if (read == name) return {};
  return read.empty() ? "would name no chromosome for cpgblocks" : "would be " + in_quotes(read) + " to cpgblocks";
}

namespace {

// Any decimal that fits in 64 bits counts as a number.
bool numeric(std::string_view name, std::uint64_t& v) { return strict_uint(name, UINT64_MAX, v); }

}  // namespace

void sort_genome_order(std::vector<std::string>& names) {
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    std::uint64_t x, y;
    bool na = numeric(a, x), nb = numeric(b, y);
    // A number sorts before any other name.
    if (na != nb) return na;
    if (!na) return false;  // others keep their order
    return x != y ? x < y : a < b;  // "07" after "7"
  });
}

std::vector<std::string> parse_chrom_list(std::string_view text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    std::string_view entry = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    entry = chrom_short_name(entry);
    // Example: "chr1-chr3" gives "1-chr3", then lo 1 and hi 3 (its "chr" dropped too): names 1, 2,
    // 3. A name with a dash but no number on a side, such as "HLA-A", is taken whole; an empty
    // entry, from a doubled or trailing comma, throws.
    std::size_t dash = entry.find('-');
    std::uint64_t lo, hi;
    if (dash != std::string_view::npos && numeric(entry.substr(0, dash), lo) &&
        numeric(chrom_short_name(entry.substr(dash + 1)), hi)) {
      if (lo > hi || hi - lo > 100000)
        throw failure("the chromosome range " + in_quotes(entry) + " is not an ascending range of numbers");
      for (std::uint64_t k = lo; k <= hi; ++k) names.push_back(std::to_string(k));
    } else if (usable_chrom_name(entry)) {
      names.emplace_back(entry);
    } else {
      throw failure(in_quotes(entry) + " in --chromosomes is no chromosome name or range");
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return names;
}

}  // namespace cpg::prepare
