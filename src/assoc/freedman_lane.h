// Permutation tests of the trait by Freedman and Lane's method, for every
// block at once. Per block, the reduced model (the intercept and the
// covariates) leaves fitted values and residuals r; a permutation pi gives
// y* = fitted + r[pi], and the full model's F* of the trait's columns (t*^2
// for one column) is its statistic. The fitted values are in the full
// model's span, so only r[pi] matters: with Q the orthonormal basis of the
// full design (the intercept, the covariates, then the trait's columns),
// u = Q' r[pi] gives F* = (|u_trait|^2 / k) / ((|r|^2 - |u|^2) / df). The
// u of a chunk of blocks under every permutation is one matrix product,
// residuals times the basis's rows permuted (perm_kernels.h), done in panels
// of permutations shared out over the threads.
//
// Every block shares the design, hence the df, so p* <= p is F* >= F and the
// single-step min-P over blocks is the max-F over blocks.
//
// F* >= F is taken with a relative tolerance (tie_tolerance): a permutation
// that splits the samples as the observed design does gives the same F, but
// its sums run in another order and may land a few units in the last place
// below F. Counted strictly, whole classes of such orderings would be missed
// and the p-values of small studies made too small.
#pragma once
#include <cstdint>
#include <vector>

#include "assoc/model.h"
#include "assoc/perm_kernels.h"
#include "assoc/permutations.h"

namespace cpg::assoc {

// F* counts as at least F when F* >= F (1 - tie_tolerance). The statistics of
// one split of the samples differ by the rounding of sums over n samples
// (about n x 1.1e-16 relatively, more where the fit leaves little residual);
// those of two different splits of continuous data differ by far more.
inline constexpr double tie_tolerance = 1e-10;

struct perm_design {
  int n = 0, p = 0, width = 0, df = 0;
  std::size_t count = 0;        // permutations
  qr_factor reduced;            // the intercept and the covariates
  std::size_t cols = 0;         // basis columns used: all but the intercept's (r sums to 0 under any permutation)
  std::vector<double> basis;    // n x cols, row-major: the covariates' columns, then the trait's
  std::size_t per_panel = 0;    // permutations per panel
  std::size_t panels = 0;
  // Per permutation, n entries: the inverse permutation, from which each
  // panel's tiles of the permuted basis are packed when a chunk needs them
  // (packed once for the run, they would cost n x cols doubles a permutation).
  std::vector<std::uint32_t> inverse;
  perm_kernel kernel = perm_kernel::scalar;
  std::vector<double> log_edges;  // F at p = 10^(-0.05 k), k = 1, 2, ...: the pooled p's histogram
};

// The design's part, from the model (not whitened) and the permutations.
perm_design prepare_permutations(const assoc_model& m, const std::vector<permutation>& perms, perm_kernel kernel);

// A block's residuals under the reduced model, their sum of squares and its
// observed F, computed as every permuted one is. y: the block's n values;
// r: n values out.
double observed_f(const perm_design& d, const std::vector<double>& y, double* r, double& rss);

// F* values kept over all permutations, at most: a permutation keeps its
// kept_values / N largest (at least min_kept), enough for its median and
// false discovery count to be exact in studies of up to about that many
// blocks; beyond, they are bounds and say so.
inline constexpr std::size_t kept_values = std::size_t{1} << 23;
inline constexpr std::size_t min_kept = 8;

// What the permutations found, per permutation and over the blocks so far.
struct perm_tally {
  std::vector<double> max_f;               // per permutation: the largest F* over the blocks
  std::vector<std::uint64_t> seen;         // per permutation: the F* that are numbers
  std::vector<std::vector<double>> top;    // per permutation: its largest F*, a min-heap of at most top_count
  std::vector<std::int64_t> pooled;        // log_edges.size() + 1 counts, over every permutation
  std::size_t top_count = 0;
};

perm_tally start_tally(const perm_design& d);

// One panel of permutations over `rows` blocks: a (rows x n residuals),
// rss and f_obs per row; adds to count_ge (per row: the permutations with
// F* at least F) and to the tally's entries of the panel's permutations;
// pooled counts go to `pooled` (the panel's own, summed by the caller).
// packed and scratch are the caller's room for the panel's permuted basis
// and the products.
void run_panel(const perm_design& d, std::size_t panel, const double* a, const double* rss, const double* f_obs,
               std::size_t rows, std::uint32_t* count_ge, perm_tally& t, std::vector<std::int64_t>& pooled,
               std::vector<double>& packed, std::vector<double>& scratch);

// The p of a permuted statistic, as the observed one's is found: Student's t
// for one column (F = t^2), else F.
double p_of_f(double f, int width, int df);

// Per permutation, what the summary tells. Where the permutation kept too few
// of its F* to know a value, it is the nearest bound they give, and marked.
struct perm_summary_row {
  double lambda = 0.0;          // genomic inflation of its p-values, as the observed one (NaN: none)
  bool lambda_at_most = false;  // lambda is an upper bound
  std::int64_t fdr_blocks = 0;  // blocks at Benjamini-Hochberg FDR < 0.05
  bool fdr_at_least = false;    // fdr_blocks is a lower bound
  double min_p = 0.0;
};

std::vector<perm_summary_row> summarise(const perm_design& d, const perm_tally& t);

// The family-wise p of each block: (1 + #{pi : max F*_pi >= F (1 - tie_tolerance)}) / (N + 1).
std::vector<double> fwer_p(const perm_tally& t, const std::vector<double>& f_obs);

}  // namespace cpg::assoc
