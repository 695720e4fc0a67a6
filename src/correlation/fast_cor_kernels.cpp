// The CPU-specific kernels and their one dispatch point. Each lane adds its
// row's products in sample order, one multiply and one add per sample, never
// fused: the bits are those of the scalar loop on every CPU. Elsewhere than
// on x86 only the scalar kernel is built.
#include "correlation/fast_cor.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CPG_COR_X86 1
#endif

namespace cpg {

namespace {

// For each group there are eight accumulators, one per lane and so one per row, each adding d
// times dy[i] in sample order i = 0..n-1. This is the order every SIMD kernel reproduces lane by
// lane.
void dot_groups_scalar(const double* dev, const double* dy, std::int32_t n, std::int32_t groups, double* out) {
  for (std::int32_t g = 0; g < groups; ++g) {
    const double* d = dev + static_cast<std::size_t>(g) * static_cast<std::size_t>(n) * row_lanes;
    double acc[row_lanes] = {};
    for (std::int32_t i = 0; i < n; ++i)
      for (int l = 0; l < row_lanes; ++l) acc[l] = acc[l] + d[i * row_lanes + l] * dy[i];
    for (int l = 0; l < row_lanes; ++l) out[g * row_lanes + l] = acc[l];
  }
}

#ifdef CPG_COR_X86
// A group of eight lanes fills two 256-bit vectors: lanes 0-3 at a + i*8 and lanes 4-7 at a + i*8
// + 4. Each lane still gets exactly one multiply and one add per sample, as in the scalar loop.
__attribute__((target("avx2"))) void dot_groups_avx2(const double* dev, const double* dy, std::int32_t n,
                                                     std::int32_t groups, double* out) {
  const std::size_t gs = static_cast<std::size_t>(n) * row_lanes;
  std::int32_t g = 0;
  // Two groups (four vectors) at once: four independent add chains.
  for (; g + 2 <= groups; g += 2) {
    const double* a = dev + static_cast<std::size_t>(g) * gs;
    // Group g+1 starts one group size after group g, so b reads the next group's rows.
    const double* b = a + gs;
    __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd(), b0 = _mm256_setzero_pd(), b1 = _mm256_setzero_pd();
    for (std::int32_t i = 0; i < n; ++i) {
      __m256d y = _mm256_broadcast_sd(dy + i);
      a0 = _mm256_add_pd(a0, _mm256_mul_pd(_mm256_loadu_pd(a + i * 8), y));
      a1 = _mm256_add_pd(a1, _mm256_mul_pd(_mm256_loadu_pd(a + i * 8 + 4), y));
      b0 = _mm256_add_pd(b0, _mm256_mul_pd(_mm256_loadu_pd(b + i * 8), y));
      b1 = _mm256_add_pd(b1, _mm256_mul_pd(_mm256_loadu_pd(b + i * 8 + 4), y));
    }
    // Group g goes to out[g*8 .. g*8+7] and group g+1 directly after it, matching the scalar
    // kernel's layout.
    _mm256_storeu_pd(out + g * 8, a0);
    _mm256_storeu_pd(out + g * 8 + 4, a1);
    _mm256_storeu_pd(out + g * 8 + 8, b0);
    _mm256_storeu_pd(out + g * 8 + 12, b1);
  }
  // This handles a leftover odd group. For example groups 5 are done as pairs (0,1) and (2,3),
  // then group 4 here.
  for (; g < groups; ++g) {
    const double* a = dev + static_cast<std::size_t>(g) * gs;
    __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd();
    for (std::int32_t i = 0; i < n; ++i) {
      __m256d y = _mm256_broadcast_sd(dy + i);
      a0 = _mm256_add_pd(a0, _mm256_mul_pd(_mm256_loadu_pd(a + i * 8), y));
      a1 = _mm256_add_pd(a1, _mm256_mul_pd(_mm256_loadu_pd(a + i * 8 + 4), y));
    }
    _mm256_storeu_pd(out + g * 8, a0);
    _mm256_storeu_pd(out + g * 8 + 4, a1);
  }
}

// One 512-bit vector holds all eight lanes of a group, and four groups run together. For example
// groups 10 are done as 0-3 and 4-7, then groups 8 and 9 one at a time.
__attribute__((target("avx512f"))) void dot_groups_avx512(const double* dev, const double* dy, std::int32_t n,
                                                          std::int32_t groups, double* out) {
  const std::size_t gs = static_cast<std::size_t>(n) * row_lanes;
  std::int32_t g = 0;
  for (; g + 4 <= groups; g += 4) {
    const double* a = dev + static_cast<std::size_t>(g) * gs;
    __m512d s0 = _mm512_setzero_pd(), s1 = _mm512_setzero_pd(), s2 = _mm512_setzero_pd(), s3 = _mm512_setzero_pd();
    for (std::int32_t i = 0; i < n; ++i) {
      __m512d y = _mm512_set1_pd(dy[i]);
      s0 = _mm512_add_pd(s0, _mm512_mul_pd(_mm512_loadu_pd(a + i * 8), y));
      s1 = _mm512_add_pd(s1, _mm512_mul_pd(_mm512_loadu_pd(a + gs + i * 8), y));
      s2 = _mm512_add_pd(s2, _mm512_mul_pd(_mm512_loadu_pd(a + 2 * gs + i * 8), y));
      s3 = _mm512_add_pd(s3, _mm512_mul_pd(_mm512_loadu_pd(a + 3 * gs + i * 8), y));
    }
    _mm512_storeu_pd(out + g * 8, s0);
    _mm512_storeu_pd(out + g * 8 + 8, s1);
    _mm512_storeu_pd(out + g * 8 + 16, s2);
    _mm512_storeu_pd(out + g * 8 + 24, s3);
  }
  for (; g < groups; ++g) {
    const double* a = dev + static_cast<std::size_t>(g) * gs;
    __m512d s0 = _mm512_setzero_pd();
    for (std::int32_t i = 0; i < n; ++i) s0 = _mm512_add_pd(s0, _mm512_mul_pd(_mm512_loadu_pd(a + i * 8), _mm512_set1_pd(dy[i])));
    _mm512_storeu_pd(out + g * 8, s0);
  }
}
#endif

// Several candidates per pass: every row value loaded once serves them all,
// which is what a long block's steps are bound by (its rows do not fit in
// the caches). Each (row, candidate) sum keeps its own add chain in sample
// order.
void dot_groups_multi_scalar(const double* dev, const double* const* dy, int m, std::int32_t n, std::int32_t groups,
                             double* const* out) {
  // Each candidate rereads all the rows. The sums are the same as in the SIMD paths, only without
  // the shared loads.
  for (int c = 0; c < m; ++c) dot_groups_scalar(dev, dy[c], n, groups, out[c]);
}

#ifdef CPG_COR_X86
// M is a template argument so that the lo and hi arrays can stay in registers. Each sample's two
// row vectors are loaded once and multiplied by every candidate's broadcast value, with 2*M
// accumulators.
template <int M>
__attribute__((target("avx2"))) void multi_avx2(const double* dev, const double* const* dy, std::int32_t n,
                                                std::int32_t groups, double* const* out) {
  const std::size_t gs = static_cast<std::size_t>(n) * row_lanes;
  for (std::int32_t g = 0; g < groups; ++g) {
    const double* a = dev + static_cast<std::size_t>(g) * gs;
    __m256d lo[M], hi[M];
    for (int c = 0; c < M; ++c) lo[c] = hi[c] = _mm256_setzero_pd();
    for (std::int32_t i = 0; i < n; ++i) {
      const __m256d x0 = _mm256_loadu_pd(a + i * 8), x1 = _mm256_loadu_pd(a + i * 8 + 4);
      for (int c = 0; c < M; ++c) {
        const __m256d y = _mm256_broadcast_sd(dy[c] + i);
        lo[c] = _mm256_add_pd(lo[c], _mm256_mul_pd(x0, y));
        hi[c] = _mm256_add_pd(hi[c], _mm256_mul_pd(x1, y));
      }
    }
    for (int c = 0; c < M; ++c) {
      _mm256_storeu_pd(out[c] + g * 8, lo[c]);
      _mm256_storeu_pd(out[c] + g * 8 + 4, hi[c]);
    }
  }
}

// Sixteen registers hold the sums of four candidates at most: more go in
// passes of four.
__attribute__((target("avx2"))) void dot_groups_multi_avx2(const double* dev, const double* const* dy, int m,
                                                           std::int32_t n, std::int32_t groups, double* const* out) {
  // Extra candidates are peeled off four at a time. For example m = 7 runs one pass of four and
  // then multi_avx2<3>, and m = 8 runs two passes of four. A single candidate uses the
  // one-candidate kernel.
  for (; m > 4; m -= 4, dy += 4, out += 4) multi_avx2<4>(dev, dy, n, groups, out);
  switch (m) {
    case 4: return multi_avx2<4>(dev, dy, n, groups, out);
    case 3: return multi_avx2<3>(dev, dy, n, groups, out);
    case 2: return multi_avx2<2>(dev, dy, n, groups, out);
    default: return dot_groups_avx2(dev, dy[0], n, groups, out[0]);
  }
}

// Two groups per iteration give 2*M accumulators plus two row vectors. For M = 8 that is 18
// vectors, which fits in the 32 registers AVX-512 provides.
template <int M>
__attribute__((target("avx512f"))) void multi_avx512(const double* dev, const double* const* dy, std::int32_t n,
                                                     std::int32_t groups, double* const* out) {
  const std::size_t gs = static_cast<std::size_t>(n) * row_lanes;
  std::int32_t g = 0;
  // Two groups at once: 2 x M independent add chains.
  for (; g + 2 <= groups; g += 2) {
    const double* a = dev + static_cast<std::size_t>(g) * gs;
    __m512d s0[M], s1[M];
    for (int c = 0; c < M; ++c) s0[c] = s1[c] = _mm512_setzero_pd();
    for (std::int32_t i = 0; i < n; ++i) {
      const __m512d x0 = _mm512_loadu_pd(a + i * 8), x1 = _mm512_loadu_pd(a + gs + i * 8);
      for (int c = 0; c < M; ++c) {
        const __m512d y = _mm512_set1_pd(dy[c][i]);
        s0[c] = _mm512_add_pd(s0[c], _mm512_mul_pd(x0, y));
        s1[c] = _mm512_add_pd(s1[c], _mm512_mul_pd(x1, y));
      }
    }
    for (int c = 0; c < M; ++c) {
      _mm512_storeu_pd(out[c] + g * 8, s0[c]);
      _mm512_storeu_pd(out[c] + g * 8 + 8, s1[c]);
    }
  }
  for (; g < groups; ++g) {
    const double* a = dev + static_cast<std::size_t>(g) * gs;
    __m512d s0[M];
    for (int c = 0; c < M; ++c) s0[c] = _mm512_setzero_pd();
    for (std::int32_t i = 0; i < n; ++i) {
      const __m512d x0 = _mm512_loadu_pd(a + i * 8);
      for (int c = 0; c < M; ++c) s0[c] = _mm512_add_pd(s0[c], _mm512_mul_pd(x0, _mm512_set1_pd(dy[c][i])));
    }
    for (int c = 0; c < M; ++c) _mm512_storeu_pd(out[c] + g * 8, s0[c]);
  }
}

__attribute__((target("avx512f"))) void dot_groups_multi_avx512(const double* dev, const double* const* dy, int m,
                                                               std::int32_t n, std::int32_t groups, double* const* out) {
  // Because all eight candidates fit in one pass here, there is no peeling loop as in the AVX2
  // path; m of 1 falls to the single-candidate kernel.
  switch (m) {
    case 8: return multi_avx512<8>(dev, dy, n, groups, out);
    case 7: return multi_avx512<7>(dev, dy, n, groups, out);
    case 6: return multi_avx512<6>(dev, dy, n, groups, out);
    case 5: return multi_avx512<5>(dev, dy, n, groups, out);
    case 4: return multi_avx512<4>(dev, dy, n, groups, out);
    case 3: return multi_avx512<3>(dev, dy, n, groups, out);
    case 2: return multi_avx512<2>(dev, dy, n, groups, out);
    default: return dot_groups_avx512(dev, dy[0], n, groups, out[0]);
  }
}
#endif

}  // namespace

// The choice is made by kind only and does not query the CPU. Outside x86 the AVX cases are not
// compiled, so every kind gets the scalar kernel.
dot_groups_multi_fn dot_groups_multi_for(cor_kernel k) {
  switch (k) {
#ifdef CPG_COR_X86
    case cor_kernel::avx512: return dot_groups_multi_avx512;
    case cor_kernel::avx2: return dot_groups_multi_avx2;
#endif
    default: return dot_groups_multi_scalar;
  }
}


}  // namespace cpg
