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
  const qr_factor* fit = nullptr;  // covariates: correlate the residuals of this fit
};

// Whether t changes anything: without it, sites are correlated by their values.
inline bool transforms(const cor_transform* t) {
  return t != nullptr && (t->method != cor_method::pearson || t->fit != nullptr);
}

// Scratch of one caller: the sort order of the ranks.
struct cor_scratch {
  std::vector<std::int32_t> order;
};

// Ranks of values[0 .. n) into out: 1 to n in ascending order of value,
// tied values all getting the mean of their ranks. A NaN has no rank: its
// entry is NaN (so the site's correlations are NaN, as Pearson's are).
void rank_values(const double* values, std::int32_t n, double* out, cor_scratch& scratch);

// The vector t correlates for a site with these values, into out (n values).
void cor_vector(const cor_transform& t, const double* values, std::int32_t n, double* out, cor_scratch& scratch);

}  // namespace cpg
