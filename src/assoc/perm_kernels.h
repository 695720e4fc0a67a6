// The matrix product at the heart of the permutation tests: residuals of many
// blocks against the design's basis under many permutations. Each entry is
// a dot product summed in sample order, one multiplication and one addition
// at a time, so every kernel (and the plain loop) gives the same bits; the
// vector kernels only compute 16 entries side by side.
#pragma once
#include <cstddef>

namespace cpg::assoc {

// Columns of the packed basis per tile: a tile is n rows of 16 values.
inline constexpr std::size_t perm_tile = 16;

enum class perm_kernel { scalar, avx2, avx512 };

const char* perm_kernel_name(perm_kernel k);
bool perm_kernel_supported(perm_kernel k);
perm_kernel best_perm_kernel();  // the widest this CPU runs

// c[i * tiles * 16 + t * 16 + j] = sum over k in order of a[i * n + k] * b[(t * n + k) * 16 + j],
// for rows i < rows of a and the tiles of b.
void panel_product(perm_kernel kernel, const double* a, std::size_t rows, std::size_t n, const double* b,
                   std::size_t tiles, double* c);

}  // namespace cpg::assoc
