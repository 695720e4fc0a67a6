/*
 * Produces the permutations of the permutation tests, each a vector of indices into the model's
 * samples. They are either drawn by Fisher-Yates shuffles from one seeded std::mt19937_64, or read
 * from a file where each line names every sample of the model once. The reader maps each ID to its
 * index, checks every line for unknown, left-out, repeated and missing IDs, and throws failure
 * naming the file and the line.
 */
#include "assoc/permutations.h"

#include <algorithm>
#include <random>
#include <string_view>
#include <unordered_map>

#include "assoc/assoc.h"
#include "text/line_reader.h"
#include "text/quote_name.h"

namespace cpg::assoc {

namespace {

// Uniform in 0 .. bound - 1 by rejection, so that every value is equally likely.
std::uint64_t uniform_below(std::mt19937_64& g, std::uint64_t bound) {
  // Draws at or above limit are rejected so that every residue is equally likely. For bound = 2,
  // limit is UINT64_MAX - 1, and the accepted values, 0 to UINT64_MAX - 2, split evenly between 0
  // and 1. bound must be at least 1; the shuffle passes at least 2.
  const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;  // a multiple of bound
  std::uint64_t x = g();
  while (x >= limit) x = g();
  return x % bound;
}

}  // namespace

std::vector<permutation> draw_permutations(std::size_t samples, std::size_t count, std::uint64_t seed) {
  // A single generator feeds every permutation in turn, so the k-th permutation is the same for
  // any count above k.
  std::mt19937_64 g(seed);
  std::vector<permutation> out(count, permutation(samples));
  for (permutation& p : out) {
    // Each shuffle starts again from the identity order.
    for (std::size_t i = 0; i < samples; ++i) p[i] = static_cast<std::uint32_t>(i);
    // Positions run from samples - 1 down to 1, each swapped with a position from 0 to i. With 0
    // or 1 samples, nothing is swapped.
    for (std::size_t i = samples; i-- > 1;) std::swap(p[i], p[uniform_below(g, i + 1)]);
  }
  return out;
}

std::vector<permutation> read_permutations(const std::string& path, const std::vector<std::string>& samples,
                                           const std::vector<std::string>& left_out) {
  // The keys are views into samples, which outlives the map. If a name occurs twice in samples,
  // emplace keeps its first index.
  std::unordered_map<std::string_view, std::uint32_t> index;
  for (std::size_t i = 0; i < samples.size(); ++i) index.emplace(samples[i], static_cast<std::uint32_t>(i));
  line_reader r;
  // The guard closes the reader on every exit, the failures thrown below included.
  struct guard {
    line_reader& r;
    ~guard() { close_line_reader(r); }
  } closing{r};
  if (open_line_reader(r, path, 1 << 20) != open_status::ok)
    throw failure("permutation file " + in_quotes(path) + " cannot be opened");
  std::vector<permutation> out;
  // seen_on counts how often each sample is named on the current line, and is reset for each line.
  std::vector<std::int64_t> seen_on(samples.size());
  std::string_view line;
  for (std::int64_t line_no = 1;; ++line_no) {
    const read_status st = read_line(r, line);
    if (st == read_status::end) break;
    if (st == read_status::error)
      throw failure("permutation file " + in_quotes(path) +
                        (r.too_long ? std::string(" has a line longer than ") + line_length_limit_text
                                    : std::string(" cannot be read")));
    // A byte order mark can only begin the file, so it is dropped from the first line alone.
    if (line_no == 1) drop_byte_order_mark(line);
    const std::string at = "permutation file " + in_quotes(path) + " line " + std::to_string(line_no) + ": ";
    permutation p;
    p.reserve(samples.size());
    std::fill(seen_on.begin(), seen_on.end(), 0);
    std::size_t pos = 0;
    // IDs are separated by runs of spaces, tabs or carriage returns, so a line ending in \r\n
    // yields no extra ID.
    while (pos < line.size()) {
      while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r')) ++pos;
      std::size_t end = pos;
      while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
      if (end == pos) break;
      const std::string_view id = line.substr(pos, end - pos);
      pos = end;
      const auto it = index.find(id);
      // The left-out list is searched only for IDs missing from the model, to give the reason why
      // they are refused.
      if (it == index.end() && std::find(left_out.begin(), left_out.end(), id) != left_out.end())
        throw failure(at + "sample " + in_quotes(id) +
                      " was left out of the model for a missing value (its trait, a covariate or its group); "
                      "a permutation names only the samples of the model");
      if (it == index.end())
        throw failure(at + "sample " + in_quotes(id) + " is not a sample of the model");
      // The count is raised after it is tested, so the second naming of a sample throws.
      if (seen_on[it->second]++ > 0) throw failure(at + "sample " + in_quotes(id) + " is named twice");
      p.push_back(it->second);
    }
    // A line holding only separators is refused as empty.
    if (p.empty()) throw failure(at + "the line is empty; each line names every sample of the model once");
    // Repeats have already thrown, so a short line means that some sample is unnamed, and the scan
    // stops at the first one.
    if (p.size() < samples.size()) {
      std::size_t missing = 0;
      while (seen_on[missing] > 0) ++missing;
      throw failure(at + "it names " + std::to_string(p.size()) + " of the model's " +
                        std::to_string(samples.size()) + " samples; " + in_quotes(samples[missing]) +
                        " is missing");
    }
    out.push_back(std::move(p));
  }
  if (out.empty()) throw failure("permutation file " + in_quotes(path) + " holds no permutation");
  return out;
}

}  // namespace cpg::assoc
