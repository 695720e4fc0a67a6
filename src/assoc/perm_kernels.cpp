/*
 * Computes the permutation tests' panel product in one of three ways: a plain loop, AVX2 or
 * AVX-512, chosen at run time from what the CPU supports. The vector kernels are compiled only on
 * x86, and elsewhere every request runs the plain loop. Each kernel walks the tiles of b, and for
 * each row of a adds n products into 16 accumulators, one per column of the tile, which it then
 * writes to that row of c at the tile's column offset. The vector kernels take rows in groups of
 * two or four and finish any remainder with fewer rows at a time.
 */
#include "assoc/perm_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Gates both the vector kernels and the CPU queries in perm_kernel_supported.
#define CPG_PERM_X86 1
#endif

namespace cpg::assoc {

namespace {

// One tile for the given rows; c's rows `stride` apart.
void tile_scalar(const double* a, std::size_t rows, std::size_t n, const double* bt, double* c, std::size_t stride) {
  // For each row of a, the 16 sums of the tile are kept in acc and written only once k has run
  // over all n samples. Each sum adds its products in k order, the order the vector lanes follow
  // too.
  for (std::size_t i = 0; i < rows; ++i) {
    const double* ai = a + i * n;
    double acc[perm_tile] = {};
    for (std::size_t k = 0; k < n; ++k) {
      const double x = ai[k];
      const double* bk = bt + k * perm_tile;
      for (std::size_t j = 0; j < perm_tile; ++j) acc[j] += x * bk[j];
    }
    for (std::size_t j = 0; j < perm_tile; ++j) c[i * stride + j] = acc[j];
  }
}

void product_scalar(const double* a, std::size_t rows, std::size_t n, const double* b, std::size_t tiles,
                    double* c) {
  // Tile t starts n * 16 values into b and fills columns t * 16 to t * 16 + 15 of c's rows, which
  // are tiles * 16 apart. With three tiles, the stride is 48, and tile 1 writes columns 16 to 31.
  for (std::size_t t = 0; t < tiles; ++t)
    tile_scalar(a, rows, n, b + t * n * perm_tile, c + t * perm_tile, tiles * perm_tile);
}

#ifdef CPG_PERM_X86
// Two rows at a time: eight accumulators of four.
__attribute__((target("avx2"))) void product_avx2(const double* a, std::size_t rows, std::size_t n, const double* b,
                                                  std::size_t tiles, double* c) {
  // width is the length of one row of c, tiles * 16 values.
  const std::size_t width = tiles * perm_tile;
  for (std::size_t t = 0; t < tiles; ++t) {
    const double* bt = b + t * n * perm_tile;
    std::size_t i = 0;
    // Rows are taken in pairs, so with rows = 5, the pairs 0-1 and 2-3 run here and row 4 is left
    // to tile_scalar below.
    for (; i + 2 <= rows; i += 2) {
      const double* a0 = a + i * n;
      const double* a1 = a0 + n;
      __m256d s00 = _mm256_setzero_pd(), s01 = s00, s02 = s00, s03 = s00;
      __m256d s10 = s00, s11 = s00, s12 = s00, s13 = s00;
      for (std::size_t k = 0; k < n; ++k) {
        const double* bk = bt + k * perm_tile;
        // Four unaligned loads of four doubles cover the 16 columns of row k of the tile, so b
        // needs no alignment.
        const __m256d b0 = _mm256_loadu_pd(bk), b1 = _mm256_loadu_pd(bk + 4), b2 = _mm256_loadu_pd(bk + 8),
                      b3 = _mm256_loadu_pd(bk + 12);
        const __m256d x0 = _mm256_broadcast_sd(a0 + k), x1 = _mm256_broadcast_sd(a1 + k);
        // Multiply and add are kept as separate instructions rather than fused, so each lane
        // rounds the product before adding it.
        s00 = _mm256_add_pd(s00, _mm256_mul_pd(x0, b0));
        s01 = _mm256_add_pd(s01, _mm256_mul_pd(x0, b1));
        s02 = _mm256_add_pd(s02, _mm256_mul_pd(x0, b2));
        s03 = _mm256_add_pd(s03, _mm256_mul_pd(x0, b3));
        s10 = _mm256_add_pd(s10, _mm256_mul_pd(x1, b0));
        s11 = _mm256_add_pd(s11, _mm256_mul_pd(x1, b1));
        s12 = _mm256_add_pd(s12, _mm256_mul_pd(x1, b2));
        s13 = _mm256_add_pd(s13, _mm256_mul_pd(x1, b3));
      }
      double* c0 = c + i * width + t * perm_tile;
      double* c1 = c0 + width;
      _mm256_storeu_pd(c0, s00), _mm256_storeu_pd(c0 + 4, s01), _mm256_storeu_pd(c0 + 8, s02),
          _mm256_storeu_pd(c0 + 12, s03);
      _mm256_storeu_pd(c1, s10), _mm256_storeu_pd(c1 + 4, s11), _mm256_storeu_pd(c1 + 8, s12),
          _mm256_storeu_pd(c1 + 12, s13);
    }
    if (i < rows) tile_scalar(a + i * n, rows - i, n, bt, c + i * width + t * perm_tile, width);
  }
}

// Four rows at a time: eight accumulators of eight.
__attribute__((target("avx512f"))) void product_avx512(const double* a, std::size_t rows, std::size_t n,
                                                       const double* b, std::size_t tiles, double* c) {
  const std::size_t width = tiles * perm_tile;
  for (std::size_t t = 0; t < tiles; ++t) {
    const double* bt = b + t * n * perm_tile;
    std::size_t i = 0;
    // Four rows at a time, each with two 8-lane accumulators covering the tile's 16 columns.
    for (; i + 4 <= rows; i += 4) {
      const double* a0 = a + i * n;
      __m512d s[4][2];
      for (auto& r : s) r[0] = r[1] = _mm512_setzero_pd();
      for (std::size_t k = 0; k < n; ++k) {
        const double* bk = bt + k * perm_tile;
        const __m512d b0 = _mm512_loadu_pd(bk), b1 = _mm512_loadu_pd(bk + 8);
        for (std::size_t r = 0; r < 4; ++r) {
          const __m512d x = _mm512_set1_pd(a0[r * n + k]);
          s[r][0] = _mm512_add_pd(s[r][0], _mm512_mul_pd(x, b0));
          s[r][1] = _mm512_add_pd(s[r][1], _mm512_mul_pd(x, b1));
        }
      }
      for (std::size_t r = 0; r < 4; ++r) {
        double* cr = c + (i + r) * width + t * perm_tile;
        _mm512_storeu_pd(cr, s[r][0]), _mm512_storeu_pd(cr + 8, s[r][1]);
      }
    }
    // Zero to three rows are left over here, each done with the same two 8-lane accumulators.
    for (; i < rows; ++i) {
      // The last rows one at a time, still eight lanes wide.
      const double* ai = a + i * n;
      __m512d s0 = _mm512_setzero_pd(), s1 = s0;
      for (std::size_t k = 0; k < n; ++k) {
        const double* bk = bt + k * perm_tile;
        const __m512d x = _mm512_set1_pd(ai[k]);
        s0 = _mm512_add_pd(s0, _mm512_mul_pd(x, _mm512_loadu_pd(bk)));
        s1 = _mm512_add_pd(s1, _mm512_mul_pd(x, _mm512_loadu_pd(bk + 8)));
      }
      double* cr = c + i * width + t * perm_tile;
      _mm512_storeu_pd(cr, s0), _mm512_storeu_pd(cr + 8, s1);
    }
  }
}
#endif

}  // namespace

// The default case covers scalar.
const char* perm_kernel_name(perm_kernel k) {
  switch (k) {
    case perm_kernel::avx512: return "avx512";
    case perm_kernel::avx2: return "avx2";
    default: return "scalar";
  }
}

bool perm_kernel_supported(perm_kernel k) {
  switch (k) {
#ifdef CPG_PERM_X86
    // __builtin_cpu_supports asks the CPU running the program, not the build target, so one binary
    // picks its kernel on each machine.
    case perm_kernel::avx512: return __builtin_cpu_supports("avx512f");
    case perm_kernel::avx2: return __builtin_cpu_supports("avx2");
#else
    case perm_kernel::avx512:
    case perm_kernel::avx2: return false;
#endif
    default: return true;
  }
}

// Tried from widest to narrowest, with the plain loop always available.
perm_kernel best_perm_kernel() {
  if (perm_kernel_supported(perm_kernel::avx512)) return perm_kernel::avx512;
  if (perm_kernel_supported(perm_kernel::avx2)) return perm_kernel::avx2;
  return perm_kernel::scalar;
}

// The kernel is run as asked, with no CPU check here, so callers choose it through
// best_perm_kernel or perm_kernel_supported. On a build without x86 support, any kernel runs the
// plain loop.
void panel_product(perm_kernel kernel, const double* a, std::size_t rows, std::size_t n, const double* b,
                   std::size_t tiles, double* c) {
#ifdef CPG_PERM_X86
  if (kernel == perm_kernel::avx512) return product_avx512(a, rows, n, b, tiles, c);
  if (kernel == perm_kernel::avx2) return product_avx2(a, rows, n, b, tiles, c);
#endif
  (void)kernel;
  product_scalar(a, rows, n, b, tiles, c);
}

}  // namespace cpg::assoc
