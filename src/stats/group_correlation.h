// Samples in groups (several per subject: tumour and normal, before and
// after, twins) share one correlation rho within a group, as limma's
// duplicateCorrelation and lmFit(block =, correlation =) model them: the
// covariance of a response is proportional to V = (1 - rho) I + rho Z Z',
// Z the samples' group indicators.
//
// Each block's rho is the REML estimate of the random-intercept model. Its
// profile likelihood needs, per group size m, only c_m = rho / (1 + (m - 1)
// rho) and the residuals' group sums, since V's inverse within a group of m
// is (I - c_m 1 1') / (1 - rho); the design's part is summed once per group
// size, so a block costs O(n p) plus a one-dimensional maximisation over
// p x p matrices. The generalised least-squares fit then whitens every
// response and the design by W with W'W = V^-1, which within a group is
// (I - b_m 1 1') / sqrt(1 - rho).
#pragma once
#include <span>
#include <string>
#include <vector>

#include "stats/design.h"
#include "stats/least_squares.h"

namespace cpg {

struct sample_groups {
  int count = 0;                // groups
  std::vector<int> group_of;    // per design row: its group, 0 .. count - 1
  std::vector<int> size;        // per group: its samples
  int largest = 0;              // the largest group's size
};

// The groups of the given labels (one per design row), numbered in order of
// first appearance.
sample_groups groups_of(const std::vector<std::string>& labels);

// The part of the REML fit that is the same for every block.
struct reml_design {
  int n = 0, p = 0;
  std::vector<int> class_size;      // the distinct group sizes
  std::vector<int> class_count;     // per size: its groups
  std::vector<int> class_of_group;  // per group: its size's index
  std::vector<double> xtx;          // X'X, p x p
  std::vector<double> s;            // per size: the sum over its groups of x_g x_g' (x_g: the group's column sums of X), p x p each
  std::vector<double> xg;           // per group: x_g, p values each
  double lowest = 0.0, highest = 0.0;  // rho is clipped to these, as limma clips it
};

reml_design prepare_reml(const design& d, const sample_groups& g);

// Whether the groups carry anything beyond the design f was factored from:
// false when every group's indicator lies in its span (the grouping is a
// covariate already), so that residuals sum to 0 within every group and
// leave nothing for a correlation to explain.
bool groups_beyond_design(const qr_factor& f, const sample_groups& g);

// A block's REML estimate of rho from its least-squares residuals e (n
// values; their sum of squares rss), clipped to [lowest, highest].
double reml_correlation(const reml_design& r, const sample_groups& g, const double* e, double rss,
                        std::vector<double>& scratch);

// The consensus of the blocks' clipped estimates, as limma takes it: tanh of
// the 15% trimmed mean of their atanh (values sorted; mean as R computes
// it). NaN for none.
double consensus_correlation(std::vector<double> atanh_rho);

// Whether V is positive definite for rho: 1 + (m - 1) rho > 0 for the
// largest group m, and rho < 1.
bool valid_correlation(double rho, const sample_groups& g);

// The whitening: per design row, the value its group's mean is taken off
// with (b_m times the group sum), and the scale sqrt(1 / (1 - rho)).
struct whitening {
  double scale = 1.0;
  std::vector<double> b;  // per group
};

whitening whitening_for(double rho, const sample_groups& g);

// W y in place (n values; sums: scratch of count values).
void whiten(const whitening& w, const sample_groups& g, double* y, std::vector<double>& sums);

}  // namespace cpg
