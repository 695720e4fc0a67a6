#!/usr/bin/env Rscript
# Makes the limma fixtures that the association statistics are tested
# against: small studies run through limma (lmFit, eBayes, topTable) and its
# variance prior (squeezeVar, trigammaInverse) fed with awkward input. CI has
# no R, so the tests read only what this writes; run it again by hand
# (Debian: r-bioc-limma) after changing it, and commit the result:
#
#   Rscript tests/stats/make_limma_fixtures.R
#
# Every number is written with 17 significant digits, so that the tests read
# the very doubles limma was given and compare with what it returned.
#
# tests/fixtures/limma/<study>/ holds, per study:
#   phenotypes.tsv  the sample table: id, the trait, the covariates
#   means.tsv       the block means, one row per block, as cpgblocks-merge writes them
#   blocks.csv      the block table that goes with the means
#   design.tsv      the design limma was given: a header of column names, a row per sample
#   limma.tsv       key<TAB>value lines: limma's version; trait and covariates (comma-separated);
#                   coding (two_level, numeric or levels); categorical_trait (true when the run
#                   needs --categorical-trait: numeric codes as levels); reference (the level
#                   coded 0); levels (the tested coefficients' labels); first and count (the
#                   tested design columns, from 0); blocks; d0 and s0sq (the prior);
#                   df_pooled (the cap of the moderated t's df); mod_F_df2 (the moderated F's
#                   second df)
#   expected.tsv    a row per block (see write_study)
# tests/fixtures/limma/squeeze.tsv holds squeezeVar and trigammaInverse on
# made-up vectors (see write_squeeze). Helpers shared with make_gls_fixtures.R
# are in fixture_helpers.R.
suppressPackageStartupMessages(library(limma))

args <- commandArgs(trailingOnly = FALSE)
script <- normalizePath(sub("^--file=", "", args[grep("^--file=", args)]))
out_root <- file.path(dirname(dirname(script)), "fixtures", "limma")
dir.create(out_root, recursive = TRUE, showWarnings = FALSE)

source(file.path(dirname(script), "fixture_helpers.R"))

# Coefficients of a block: a baseline, small effects of every column (an
# effect of about `effect` standard deviations of the column), the tested
# ones larger in every `strong`-th block, so that some p are tiny.
coefficients <- function(X, cols, g, strong, effect = 0.02) {
  scale <- c(1, apply(X[, -1, drop = FALSE], 2, sd))
  b <- c(runif(1, 0.35, 0.65), rnorm(ncol(X) - 1, 0, effect))
  if (g %% strong == 0) b[cols] <- b[cols] + rnorm(length(cols), 0, 0.04)
  b / scale
}

# Block means: noise whose variance differs between blocks as a scaled
# inverse chi-square, so that limma finds a finite prior df; held within
# (0, 1) as methylation is.
random_means <- function(X, tested, G, d0 = 4, s0 = 0.03) {
  n <- nrow(X)
  sigma <- s0 * sqrt(d0 / rchisq(G, d0))
  cols <- tested$first + seq_len(tested$count)
  Y <- matrix(0, G, n)
  for (g in seq_len(G)) Y[g, ] <- drop(X %*% coefficients(X, cols, g, 7)) + rnorm(n, 0, sigma[g])
  pmin(pmax(Y, 0.001), 0.999)
}

# Block means whose residual variances are exactly the given ones (up to
# rounding): noise projected off the design and scaled.
means_with_variances <- function(X, tested, s2) {
  n <- nrow(X)
  d <- n - ncol(X)
  q <- qr(X)
  cols <- tested$first + seq_len(tested$count)
  Y <- matrix(0, length(s2), n)
  for (g in seq_along(s2)) {
    r <- qr.resid(q, rnorm(n))
    r <- r * sqrt(d * s2[g] / sum(r^2))
    Y[g, ] <- drop(X %*% coefficients(X, cols, g, 5)) + r
  }
  Y
}

# Residual variances exp(c +- a), alternating, whose log has the sample
# variance v: var(e) in fitFDist is then v, and evar = v - trigamma(d / 2).
alternating_variances <- function(G, v, centre = log(0.02^2)) {
  stopifnot(G %% 2 == 0)
  a <- sqrt(v * (G - 1) / G)
  exp(centre + ifelse(seq_len(G) %% 2 == 1, a, -a))
}

# expected.tsv: per block
#   block, df (residual), s2 (residual variance), s2_post (moderated), df_total (of the moderated t),
#   per tested coefficient: estimate_<label>, v_<label> (its unscaled variance: (X'X)^-1 on the diagonal),
#   for one coefficient: t p fdr mod_t mod_p mod_fdr (ordinary t on df; moderated t from topTable),
#   for several: F p fdr mod_F mod_p mod_fdr (ordinary F on (count, df); topTable's moderated F),
#   with `no_residual` given: no_residual (TRUE for a block that leaves no residual: the same mean
#   in every sample, or a fit of the design exact).
# fdr is Benjamini-Hochberg over the blocks. A block without residual is one
# least squares cannot test (its ordinary t is rounding over rounding):
# its ordinary statistic and p are NA and the ordinary fdr is over the
# others, while the moderated columns are limma's own.
write_study <- function(name, ph, trait, covariates, categorical, Y, no_residual = NULL) {
  built <- build_design(ph, trait, covariates, categorical)
  X <- built$X
  tested <- built$tested
  cols <- tested$first + seq_len(tested$count)
  n <- nrow(X)
  G <- nrow(Y)
  rownames(Y) <- block_names(G)
  colnames(Y) <- ph$id

  fit <- lmFit(Y, X)
  eb <- eBayes(fit)
  top <- topTable(eb, coef = cols, number = Inf, sort.by = "none", adjust.method = "BH")
  stopifnot(identical(rownames(top), rownames(Y)))

  t <- fit$coefficients / fit$stdev.unscaled / fit$sigma
  df <- fit$df.residual
  residual <- if (is.null(no_residual)) rep(TRUE, G) else !no_residual
  if (tested$count == 1) {
    stat <- t[, cols]
    p <- 2 * pt(-abs(stat), df)
    mod_stat <- top$t
    stats <- c("t", "p", "fdr", "mod_t", "mod_p", "mod_fdr")
  } else {
    stat <- ordinary_f(fit, cols, t)
    p <- pf(stat, tested$count, df, lower.tail = FALSE)
    mod_stat <- top$F
    stats <- c("F", "p", "fdr", "mod_F", "mod_p", "mod_fdr")
    # The same F straight from its definition, and from nested models.
    C <- fit$cov.coefficients[cols, cols]
    for (g in which(residual)) {
      b <- fit$coefficients[g, cols]
      q <- drop(t(b) %*% solve(C, b)) / tested$count
      stopifnot(abs(q / fit$sigma[g]^2 - stat[g]) <= 1e-10 * stat[g],
                abs(q / eb$s2.post[g] - mod_stat[g]) <= 1e-10 * mod_stat[g])
    }
    for (g in head(which(residual), 3)) {
      full <- lm.fit(X, Y[g, ])
      reduced <- lm.fit(X[, -cols, drop = FALSE], Y[g, ])
      rss1 <- sum(full$residuals^2)
      f <- (sum(reduced$residuals^2) - rss1) / tested$count / (rss1 / df[g])
      stopifnot(abs(f - stat[g]) <= 1e-10 * f)
    }
  }
  stat[!residual] <- NA
  p[!residual] <- NA
  est <- fit$coefficients[, cols, drop = FALSE]
  v <- matrix(fit$stdev.unscaled[, cols]^2, nrow = G)
  rows <- cbind(rownames(Y), num(df), num(fit$sigma^2), num(eb$s2.post), num(eb$df.total),
                matrix(num(est), nrow = G), matrix(num(v), nrow = G),
                num(stat), num(p), num(p.adjust(p, "BH")), num(mod_stat), num(top$P.Value), num(top$adj.P.Val))
  header <- c("block", "df", "s2", "s2_post", "df_total", paste0("estimate_", tested$labels),
              paste0("v_", tested$labels), stats)
  if (!is.null(no_residual)) {
    rows <- cbind(rows, ifelse(no_residual, "TRUE", "FALSE"))
    header <- c(header, "no_residual")
  }
  dir <- file.path(out_root, name)
  dir.create(dir, showWarnings = FALSE)
  write_table(file.path(dir, "expected.tsv"), header, rows)

  write_inputs(dir, ph, Y)
  write_table(file.path(dir, "design.tsv"), colnames(X), matrix(num(X), nrow = n))
  write_lines(file.path(dir, "limma.tsv"), c(
    paste0("limma\t", packageVersion("limma")),
    paste0("trait\t", trait),
    paste0("covariates\t", paste(covariates, collapse = ",")),
    paste0("coding\t", tested$coding),
    paste0("categorical_trait\t", if (categorical && all(is_number(ph[[trait]]))) "true" else "false"),
    paste0("reference\t", tested$reference),
    paste0("levels\t", paste(tested$labels, collapse = ",")),
    paste0("first\t", tested$first),
    paste0("count\t", tested$count),
    paste0("blocks\t", G),
    paste0("d0\t", num(eb$df.prior)),
    paste0("s0sq\t", num(eb$s2.prior)),
    paste0("df_pooled\t", num(sum(df))),
    paste0("mod_F_df2\t", num(df[1] + eb$df.prior))))
  cat(sprintf("%-20s n %d, %d blocks, d0 %s, s0^2 %s, means %.3f to %.3f\n", name, n, G, num(eb$df.prior),
              num(eb$s2.prior), min(Y), max(Y)))
  invisible(eb)
}

ids <- function(n) sprintf("S%02d", seq_len(n))
ages <- function(n) round(runif(n, 25, 75))

set.seed(20240626)

# A two-level text trait with two covariates (one text).
n <- 16
ph <- data.frame(id = ids(n), status = rep(c("control", "case"), length.out = n), age = ages(n),
                 sex = sample(c("F", "M"), n, replace = TRUE))
b <- build_design(ph, "status", c("age", "sex"), FALSE)
eb <- write_study("two_level", ph, "status", c("age", "sex"), FALSE, random_means(b$X, b$tested, 80))
stopifnot(is.finite(eb$df.prior))

# A numeric trait with a three-level batch.
n <- 14
ph <- data.frame(id = ids(n), bmi = sprintf("%.1f", runif(n, 18, 35)), batch = rep(c("b1", "b2", "b3"), length.out = n))
b <- build_design(ph, "bmi", "batch", FALSE)
eb <- write_study("numeric", ph, "bmi", "batch", FALSE, random_means(b$X, b$tested, 80))
stopifnot(is.finite(eb$df.prior))

# A three-level text trait of unequal groups, with age.
n <- 18
ph <- data.frame(id = ids(n), diet = sample(rep(c("vegan", "fish", "meat"), c(5, 6, 7))), age = ages(n))
b <- build_design(ph, "diet", "age", TRUE)
eb <- write_study("three_level", ph, "diet", "age", TRUE, random_means(b$X, b$tested, 80))
stopifnot(is.finite(eb$df.prior))

# Numeric codes as levels (10 after 3), with age and sex.
n <- 20
ph <- data.frame(id = ids(n), dose = sample(rep(c("1", "2", "3", "10"), 5)), age = ages(n),
                 sex = sample(c("F", "M"), n, replace = TRUE))
b <- build_design(ph, "dose", c("age", "sex"), TRUE)
eb <- write_study("codes", ph, "dose", c("age", "sex"), TRUE, random_means(b$X, b$tested, 80))
stopifnot(is.finite(eb$df.prior))

# Residual variances that vary less than sampling explains: evar <= 0, so
# d0 is infinite and s0^2 is their mean; a three-level trait (the moderated F
# then goes through chi-square) and a two-level one.
n <- 15
ph <- data.frame(id = ids(n), arm = sample(rep(c("A", "B", "C"), 5)), age = ages(n))
b <- build_design(ph, "arm", "age", TRUE)
eb <- write_study("no_prior", ph, "arm", "age", TRUE,
                  means_with_variances(b$X, b$tested, alternating_variances(30, 0.01)))
stopifnot(is.infinite(eb$df.prior))

n <- 12
ph <- data.frame(id = ids(n), group = rep(c("treated", "untreated"), 6), age = ages(n))
b <- build_design(ph, "group", "age", FALSE)
eb <- write_study("no_prior_two_level", ph, "group", "age", FALSE,
                  means_with_variances(b$X, b$tested, alternating_variances(24, 0.02)))
stopifnot(is.infinite(eb$df.prior))

# evar just above 0: a finite d0 over a million, so d + d0 passes topTable's
# switch from F to chi-square, and the moderated t's df is capped at the pooled df.
n <- 45
d <- n - 4
ph <- data.frame(id = ids(n), arm = sample(rep(c("A", "B", "C"), 15)), age = ages(n))
b <- build_design(ph, "arm", "age", TRUE)
eb <- write_study("large_prior", ph, "arm", "age", TRUE,
                  means_with_variances(b$X, b$tested, alternating_variances(100, trigamma(d / 2) + 1.5e-6)))
stopifnot(is.finite(eb$df.prior), eb$df.prior + d > 1e6, all(eb$df.total == 100 * d))

# squeeze.tsv: blank-line separated cases of key<TAB>values lines:
#   case <name> / s2 <values> / df <values> / d0 / s0sq / s2_post <values>
# (squeezeVar(s2, df): df.prior, var.prior, var.post; NA for a variance
# lmFit leaves missing), then one case "trigamma_inverse" with x and y.
write_squeeze <- function() {
  cases <- list()
  add <- function(name, s2, df) {
    sq <- suppressWarnings(squeezeVar(s2, df))
    cases[[length(cases) + 1]] <<- c(paste0("case\t", name), paste0("s2\t", paste(num(s2), collapse = "\t")),
                                     paste0("df\t", paste(num(rep_len(df, length(s2))), collapse = "\t")),
                                     paste0("d0\t", num(sq$df.prior)), paste0("s0sq\t", num(sq$var.prior)),
                                     paste0("s2_post\t", paste(num(sq$var.post), collapse = "\t")), "")
  }
  s2 <- 0.01 * 6 / rchisq(50, 6)
  add("plain", s2, 8)
  df <- rep(c(3, 8, 12, 20, 5), 10)
  add("uneven_df", 0.01 * 6 / rchisq(50, 6) * rchisq(50, df) / df, df)
  z <- s2
  z[c(3, 17, 40)] <- 0
  add("some_zero", z, 8)
  z <- s2
  z[1:30] <- 0
  add("mostly_zero", z, 8)
  z <- s2
  z[c(2, 9)] <- NA
  z[11] <- Inf
  add("not_finite", z, 8)
  z <- s2
  df <- rep(8, 50)
  df[c(5, 6, 30)] <- 0
  z[c(5, 6, 30)] <- NA
  add("df_zero", z, df)
  z <- rep(NA_real_, 6)
  z[4] <- 0.02
  add("one_usable", z, 8)
  add("two_values", c(0.01, 0.03), 5)
  add("evar_negative", 0.01 * exp(0.01 * sin(1:40)), 8)
  z <- 0.01 * exp(0.01 * sin(1:40))
  z[c(7, 8)] <- NA
  df <- rep(8, 40)
  df[9] <- 0
  add("evar_negative_missing", z, df)
  x <- c(1e-8, 9.99e-7, 1e-6, 1e-5, 1e-3, 0.05, 0.2, 0.5, 1, 2, 10, 1e3, 1e6, 1e7, 1.0001e7, 1e9)
  cases[[length(cases) + 1]] <- c("case\ttrigamma_inverse", paste0("x\t", paste(num(x), collapse = "\t")),
                                  paste0("y\t", paste(num(trigammaInverse(x)), collapse = "\t")), "")
  write_lines(file.path(out_root, "squeeze.tsv"),
              c(paste0("# squeezeVar and trigammaInverse of limma ", packageVersion("limma")), unlist(cases)))
}
write_squeeze()

# Blocks that leave no residual among ordinary ones: means the same in every
# sample, and means at one value per level of the trait (a fit of the design
# exact). limma fits them as any other: their residual variances (0, or the
# rounding its QR leaves) enter the prior raised to 1e-5 of the median,
# which lowers d0, and a block of one mean gets t and F of rounding, p 1. A
# seed of their own, so that the studies above stay as they were.
set.seed(20250307)
constant_rows <- function(Y, rows, values) {
  for (k in seq_along(rows)) Y[rows[k], ] <- values[k]
  Y
}

n <- 12
ph <- data.frame(id = ids(n), group = rep(c("control", "case"), 6), age = ages(n))
b <- build_design(ph, "group", "age", FALSE)
G <- 300
Y <- random_means(b$X, b$tested, G)
Y <- constant_rows(Y, c(40, 90, 150, 220, 280), c(0.4, 0.123456789, 0.7, 0.95, 0.05))
case <- ph$group == "case"
Y[60, ] <- ifelse(case, 0.3, 0.5)
Y[250, ] <- ifelse(case, 0.82, 0.61)
eb <- write_study("no_residual", ph, "group", "age", FALSE, Y,
                  no_residual = seq_len(G) %in% c(40, 60, 90, 150, 220, 250, 280))
stopifnot(is.finite(eb$df.prior))

n <- 15
ph <- data.frame(id = ids(n), arm = sample(rep(c("A", "B", "C"), 5)), age = ages(n))
b <- build_design(ph, "arm", "age", TRUE)
G <- 60
Y <- random_means(b$X, b$tested, G)
Y <- constant_rows(Y, c(7, 33, 51), c(0.25, 0.5, 0.875))
Y[20, ] <- c(A = 0.2, B = 0.45, C = 0.3)[ph$arm]
eb <- write_study("no_residual_levels", ph, "arm", "age", TRUE, Y,
                  no_residual = seq_len(G) %in% c(7, 20, 33, 51))
stopifnot(is.finite(eb$df.prior))
