// What the p-values of all blocks say together: Benjamini-Hochberg false
// discovery rates and the genomic inflation.
#pragma once
#include <vector>

namespace cpg::assoc {

// The Benjamini-Hochberg adjusted p of every entry, as R's p.adjust(p, "BH"):
// NaN entries are not counted among the tests and stay NaN. Ties keep their
// input order, so the result is the same on every run.
std::vector<double> bh_fdr(const std::vector<double>& p);

// The median of the chi-square(1) statistics that the p-values stand for,
// over 0.454936 (the median of chi-square(1)); NaN entries are skipped, and
// NaN when none is left.
double genomic_lambda(const std::vector<double>& p);

// The chi-square(1) statistic a p stands for: 0 for p >= 1, infinite for p
// so small that it overflows; NaN for NaN.
double chi_square_of_p(double p);

}  // namespace cpg::assoc
