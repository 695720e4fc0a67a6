// The vector a site is correlated by: its values (Pearson), their ranks
// (Spearman), or the residuals of either after a least-squares fit on the
// samples' covariates. Only the correlations see it; block means and block
// data always take the values themselves. Each site's vector depends on that
// site alone, so it is the same bytes whatever thread computes it.
#pragma once
#include <cstdint>
#include <vector>

#include "stats/least_squares.h"

namespace cpg {

enum class cor_method { pearson, spearman };

struct cor_transform {
  cor_method method = cor_method::pearson;
  // Covariates: the orthonormal basis of the design's columns (the first p
  // columns of its QR's Q), n x p by rows; empty: no fit.
  std::int32_t n = 0, p = 0;
  std::vector<double> basis;
};

// The transform for a method and, when fit is given, the residuals of its
// design (fit's rows are the samples).
cor_transform make_cor_transform(cor_method method, const qr_factor* fit);

// Whether t changes anything: without it, sites are correlated by their values.
inline bool transforms(const cor_transform* t) {
  return t != nullptr && (t->method != cor_method::pearson || t->p > 0);
}

// Scratch of one caller.
struct cor_scratch {
  // The ranking's samples in ascending order of value and their values;
  // the bucket sort's keys between its passes.
  std::vector<std::uint32_t> order, spare;
  std::vector<double> sorted;
  std::vector<double> coef;
};

// Ranks of values[0 .. n) into out: 1 to n in ascending order of value,
// tied values all getting the mean of their ranks. A NaN has no rank: its
// entry is NaN (so the site's correlations are NaN, as Pearson's are).
void rank_values(const double* values, std::int32_t n, double* out, cor_scratch& scratch);

// y minus its projection on the basis: the residuals of the least-squares
// fit, into out (may be y).
void fit_residuals(const cor_transform& t, const double* y, double* out, cor_scratch& scratch);

// The vector t correlates for a site with these values, into out (n values).
void cor_vector(const cor_transform& t, const double* values, std::int32_t n, double* out, cor_scratch& scratch);

}  // namespace cpg
