#!/usr/bin/env Rscript
# Makes the DSS fixtures that the read-count model of a block (src/stats/
# dss_fit.h) is tested against: small studies whose "loci" are blocks with
# summed counts, run through DSS's DMLfit.multiFactor and DMLtest.multiFactor.
# CI has no R, so the tests read only what this writes; run it again by hand
# (Debian: r-bioc-dss) after changing it, and commit the result:
#
#   Rscript tests/stats/make_dss_fixtures.R
#
# Every number is written with 17 significant digits, so that the tests read
# the very doubles DSS was given and compare with what it returned.
#
# tests/fixtures/dss/<study>/ holds, per study:
#   design.tsv    the design DSS built (model.matrix): a header of column names, a row per sample
#   meth.tsv      methylated counts: a header of sample names, a row per block (block name first)
#   total.tsv     total counts, laid out as meth.tsv
#   dss.tsv       key<TAB>value lines: DSS's version; formula; first and count (the tested
#                 design columns, from 0); blocks; test (coef: DMLtest.multiFactor(coef = ),
#                 term: DMLtest.multiFactor(term = ))
#   expected.tsv  a row per block: block; kind (what the block was made to show); tested (1 or 0:
#                 DSS's fit gave NA); phi; beta_j and var_j_k (fit$beta and fit$var.beta, the
#                 covariance column-major as DSS keeps it); stat and pvals (DMLtest.multiFactor's:
#                 for a term of k columns, stat = sqrt(W / k) with W the Wald chi-square, and
#                 pvals = 2 pnorm(-stat))
#   bytes.txt     not made here: cpgblocks' own results as exact bytes, which
#                 tests/stats/dss_fit_test.cpp writes (see there); write them anew after this runs
suppressPackageStartupMessages(library(DSS))

args <- commandArgs(trailingOnly = FALSE)
script <- normalizePath(sub("^--file=", "", args[grep("^--file=", args)]))
out_root <- file.path(dirname(dirname(script)), "fixtures", "dss")
dir.create(out_root, recursive = TRUE, showWarnings = FALSE)

source(file.path(dirname(script), "fixture_helpers.R"))

# Beta-binomial counts: per sample a methylation level from the design, drawn
# from a beta of dispersion phi (phi = 0: plain binomial), then X of N.
beta_binomial <- function(N, level, phi) {
  if (phi <= 0) return(rbinom(length(N), N, level))
  a <- level * (1 / phi - 1)
  b <- (1 - level) * (1 / phi - 1)
  rbinom(length(N), N, rbeta(length(N), a, b))
}

# Blocks of a study. Each kind shows one thing DSS does:
#   usual       beta-binomial with a moderate dispersion, some with a real effect
#   zeros       as usual, with two to four samples of no coverage
#   deficient   every sample of one design column's nonzero rows uncovered: the block left
#               rank-deficient (DSS returns NA)
#   few         no more covered samples than design columns (NA)
#   enough      one covered sample more than design columns: the fewest DSS fits
#   low         binomial counts of deep coverage: the dispersion estimate negative, held to 0.001
#   high        samples all or nothing: the estimate above 1, held to 0.999
#   single      some samples with one read (N - 1 = 0 in the dispersion's denominator)
#   ones        every sample with one read: the estimate a nonzero number over 0, held to a bound
make_counts <- function(X, cols, kinds, deficient_column) {
  n <- nrow(X)
  G <- length(kinds)
  M <- Cov <- matrix(0L, G, n)
  for (g in seq_len(G)) {
    b <- c(rnorm(1, 0, 0.8), rnorm(ncol(X) - 1, 0, 0.1) / c(apply(X[, -1, drop = FALSE], 2, sd)))
    if (g %% 4 == 0) b[cols] <- b[cols] + rnorm(length(cols), 0, 0.8) / apply(X[, cols, drop = FALSE], 2, sd)
    level <- plogis(drop(X %*% b))
    N <- rpois(n, runif(1, 8, 40)) + 1L
    kind <- kinds[g]
    if (kind == "low") {
      N <- rpois(n, 400) + 100L
      x <- beta_binomial(N, level, 0)
    } else if (kind == "high") {
      x <- ifelse(runif(n) < level, N, 0L)
    } else {
      if (kind == "single") N[sample(n, 3)] <- 1L
      if (kind == "ones") N[] <- 1L
      x <- beta_binomial(N, level, runif(1, 0.005, 0.15))
    }
    if (kind == "zeros") N[sample(n, sample(2:4, 1))] <- 0L
    if (kind == "deficient") N[X[, deficient_column] != 0] <- 0L
    if (kind == "few") N[sample(n, n - ncol(X))] <- 0L
    if (kind == "enough") N[sample(n, n - ncol(X) - 1)] <- 0L
    x <- pmin(x, N)
    M[g, ] <- as.integer(x)
    Cov[g, ] <- as.integer(N)
  }
  list(M = M, Cov = Cov)
}

write_study <- function(name, ph, formula, tested, kinds, deficient_column, test) {
  dir <- file.path(out_root, name)
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  X <- model.matrix(formula, ph)
  n <- nrow(X)
  p <- ncol(X)
  cols <- match(tested, colnames(X))
  stopifnot(!anyNA(cols), all(diff(cols) == 1))
  G <- length(kinds)
  counts <- make_counts(X, cols, kinds, deficient_column)
  blocks <- block_names(G)
  bs <- BSseq(chr = rep("chr1", G), pos = 1000L * seq_len(G), M = counts$M, Cov = counts$Cov,
              sampleNames = ph$id)
  fit <- suppressMessages(DMLfit.multiFactor(bs, design = ph, formula = formula))
  stopifnot(isTRUE(all.equal(unname(fit$X), unname(X))))
  tested_flag <- !is.na(fit$fit$beta[, 1])
  res <- if (test == "coef") {
    DMLtest.multiFactor(fit, coef = cols)
  } else {
    # DSS's contrast test stops at the first block its fit left NA (solve()
    # of an NA matrix): it is given the fitted blocks alone.
    part <- fit
    part$gr <- fit$gr[tested_flag]
    part$fit$beta <- fit$fit$beta[tested_flag, , drop = FALSE]
    part$fit$var.beta <- fit$fit$var.beta[tested_flag, , drop = FALSE]
    r <- DMLtest.multiFactor(part, term = test_term)
    data.frame(stat = replace(rep(NA_real_, G), tested_flag, r$stat),
               pvals = replace(rep(NA_real_, G), tested_flag, r$pvals))
  }
  header <- c("block", "kind", "tested", "phi", paste0("beta_", seq_len(p) - 1),
              as.vector(outer(seq_len(p) - 1, seq_len(p) - 1, function(j, k) paste0("var_", j, "_", k))),
              "stat", "pvals")
  rows <- cbind(blocks, kinds, as.integer(tested_flag), num(fit$fit$phi), matrix(num(fit$fit$beta), nrow = G),
                matrix(num(fit$fit$var.beta), nrow = G), num(res$stat), num(res$pvals))
  write_table(file.path(dir, "expected.tsv"), header, rows)
  write_table(file.path(dir, "design.tsv"), colnames(X), matrix(num(X), nrow = n))
  write_table(file.path(dir, "meth.tsv"), c("block", ph$id), cbind(blocks, counts$M))
  write_table(file.path(dir, "total.tsv"), c("block", ph$id), cbind(blocks, counts$Cov))
  write_lines(file.path(dir, "dss.tsv"), c(
    paste0("dss\t", as.character(packageVersion("DSS"))),
    paste0("formula\t", deparse(formula)),
    paste0("first\t", cols[1] - 1),
    paste0("count\t", length(cols)),
    paste0("blocks\t", G),
    paste0("test\t", test)))
  cat(name, ": ", sum(tested_flag), " of ", G, " blocks fitted; phi at 0.001: ", sum(fit$fit$phi == 0.001),
      ", at 0.999: ", sum(fit$fit$phi == 0.999), "\n", sep = "")
}

kinds_of <- function(usual) {
  c(rep("usual", usual), rep("zeros", 8), rep("deficient", 2), rep("few", 2), rep("enough", 2), rep("low", 3), rep("high", 3),
    rep("single", 2), "ones")
}

set.seed(20261213)

# A two-level trait with a numeric covariate; the deficient blocks lose every
# case (status = case), so that the trait's column is all zeros.
n <- 16
ph <- data.frame(id = sprintf("S%02d", seq_len(n)), status = rep(c("control", "case"), length.out = n),
                 age = round(runif(n, 25, 70)))
ph$status <- factor(ph$status, levels = c("control", "case"))
write_study("two_level", ph, ~ status + age, "statuscase", kinds_of(20), "statuscase", "coef")

# A numeric trait with a two-level covariate; the deficient blocks lose every
# sample of sex M.
n <- 14
ph <- data.frame(id = sprintf("S%02d", seq_len(n)), bmi = round(rnorm(n, 26, 4), 1),
                 sex = rep(c("F", "M"), length.out = n))
write_study("numeric", ph, ~ bmi + sex, "bmi", kinds_of(20), "sexM", "coef")

# A trait of three levels with a numeric covariate, tested as a term (its two
# columns together); the deficient blocks lose every sample of level c.
n <- 18
ph <- data.frame(id = sprintf("S%02d", seq_len(n)), group = rep(c("a", "b", "c"), length.out = n),
                 age = round(runif(n, 25, 70)))
test_term <- "group"
write_study("levels", ph, ~ group + age, c("groupb", "groupc"), kinds_of(20), "groupc", "term")
