// The permutations of a permutation test, over the samples of the model in
// the means' column order: perm[i] is the sample whose residual the i-th
// sample takes.
//
// Drawn ones are reproducible on every machine and for any thread count:
// std::mt19937_64 seeded with the seed (its output is fixed by the C++
// standard), and for each permutation a Fisher-Yates shuffle of 0 .. n - 1
// from the last position down, position i swapped with j drawn uniformly
// from 0 .. i by rejection (x = next output; x is rejected while it is at
// or above the largest multiple of i + 1 that fits in 2^64; j = x mod
// (i + 1)). Permutations follow one another from one generator.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace cpg::assoc {

using permutation = std::vector<std::uint32_t>;

std::vector<permutation> draw_permutations(std::size_t samples, std::size_t count, std::uint64_t seed);

// One permutation per line of the file, the model's sample IDs separated by
// tabs or spaces: the i-th sample of the model takes the residual of the
// sample named i-th. Throws failure naming the file and the line for a
// line that does not name every sample exactly once (a missing, unknown or
// repeated ID, an empty or short line), and for a file without any. An ID
// among left_out (samples of the means the model left out for a missing
// value) is refused with that reason.
std::vector<permutation> read_permutations(const std::string& path, const std::vector<std::string>& samples,
                                           const std::vector<std::string>& left_out = {});

}  // namespace cpg::assoc
