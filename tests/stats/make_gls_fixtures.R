#!/usr/bin/env Rscript
# Makes the fixtures that repeated measures (cpgblocks-assoc --block-by) are
# tested against: small studies whose samples come in groups (subjects), run
# through limma as its users run them,
#
#   dc  <- duplicateCorrelation(M, design, block = group)
#   fit <- lmFit(M, design, block = group, correlation = dc$consensus.correlation)
#   eb  <- eBayes(fit); topTable(eb, coef = <the trait's columns>)
#
# and, in consensus.tsv, duplicateCorrelation alone on awkward blocks. CI has
# no R, so the tests read only what this writes; run it again by hand
# (Debian: r-bioc-limma, r-cran-statmod) after changing it, and commit the
# result:
#
#   Rscript tests/stats/make_gls_fixtures.R
#
# Every number is written with 17 significant digits. Helpers (the design as
# cpgblocks-assoc builds it, the writing of its inputs) are shared with
# make_limma_fixtures.R in fixture_helpers.R.
#
# tests/fixtures/limma_gls/<study>/ holds, per study:
#   phenotypes.tsv  the sample table: id, the trait, the covariates, the grouping column; a
#                   sample with NA in any of them is left out before everything (as
#                   cpgblocks-assoc leaves it out), the correlation included
#   means.tsv       the block means of every sample of the table, one row per block
#   blocks.csv      the block table that goes with the means
#   design.tsv      the design of the samples used, as limma was given it
#   limma.tsv       key<TAB>value lines: limma and statmod (versions); trait, covariates
#                   (comma-separated), block_by (the grouping column); coding, categorical_trait,
#                   reference, levels, first, count (as in tests/fixtures/limma); blocks; samples
#                   (used in the fit); groups (their number) and largest_group; rho_min and
#                   rho_max (the bounds every block's correlation is clipped to); consensus
#                   (duplicateCorrelation's consensus.correlation); d0 and s0sq (eBayes on the
#                   GLS fit with that consensus); df_residual (samples - design columns);
#                   df_pooled (the cap of the moderated t's df); mod_F_df2 (the moderated F's
#                   second df)
#   expected.tsv    a row per block (see write_study)
# Given the consensus as written (--correlation), the fit is the same: lmFit
# was given that very double.
# tests/fixtures/limma_gls/consensus.tsv holds duplicateCorrelation on
# made-up blocks (see write_consensus).
#
# What duplicateCorrelation(M, design, block = g) of limma 3.54.1 does, with
# statmod 1.5.0 (read from their R code; reference_correlation below redoes it
# another way and is checked against limma on every block):
#
#  0. Early ends, consensus 0 and every atanh correlation 0: every group of one
#     sample ("max(table(block)) == 1"); or the groups already in the design
#     (QtBlock <- qr.qty(qr(design), model.matrix(~factor(block))[, -1]);
#     max(abs(QtBlock[-(1:rank), ])) < 1e-8).
#  1. Per block, the finite means y (n of them), X their design rows (p columns),
#     Z the indicators of their groups (k groups). Fitted only when
#     n > p + 2 and 1 < k < n - 1; else NA.
#  2. statmod::mixedModel2Fit(y, X, Z, only.varcomp = TRUE, maxit = 20) (tol 1e-6),
#     a REML fit of var(y) = s_res I + s_block Z Z':
#       fit <- lm.fit(X, cbind(Z, y)); r <- fit$rank; mq <- n - r
#       QtZ <- fit$effects[(r+1):n, 1:k]          (Q2'Z, Q2 the residual space of X)
#       s <- La.svd(QtZ, nu = mq, nv = 0)
#       uqy <- crossprod(s$u, fit$effects[(r+1):n, k+1])
#       d <- rep(0, mq); d[1:length(s$d)] <- s$d^2   (eigenvalues of Q2'ZZ'Q2, zeros padded)
#       dx <- cbind(1, d); dy <- uqy^2              (E dy = s_res + s_block d, dy/E dy ~ chi2_1)
#       dfit <- lm.fit(dx, dy)                      (moments start)
#       if (mq > 2 && sum(abs(d) > 1e-15) > 1 && var(d) > 1e-15) {
#         start <- if (all(dfit$fitted.values >= 0)) dfit$coefficients else c(mean(dy), 0)
#         dfit <- glmgam.fit(dx, dy, coef.start = start, tol = 1e-6, maxit = 20)
#       }
#       varcomp <- dfit$coefficients                (s_res, s_block)
#     An error anywhere gives NA. The block's correlation is s_block / (s_res + s_block).
#  3. glmgam.fit: a gamma GLM with identity link by Levenberg-damped Fisher scoring:
#       beta <- start; mu <- dx %*% beta; dev <- 2 sum((y - mu)/mu - log(y/mu))
#       (Inf if any mu < 0; y and mu both < 1e-15 left out of the sum)
#       repeat { iter <- iter + 1
#         v <- pmax(mu^2, max(mu^2)/1e3); XVX <- t(dx) diag(1/v) dx
#         maxinfo <- max(diag(XVX)); if (iter == 1) lambda <- abs(mean(diag(XVX)))/2
#         dl <- t(dx) ((y - mu)/v); betaold <- beta; devold <- dev; lev <- 0
#         repeat { lev <- lev + 1
#           R <- chol(XVX + lambda I); dbeta <- solve(R'R, dl)
#           beta <- betaold + dbeta; mu <- dx beta; dev <- deviance
#           if (dev <= devold || dev/max(mu) < 1e-15) break
#           if (lambda/maxinfo > 1e15) { beta <- betaold; break }
#           lambda <- 2 lambda }
#         if (lambda/maxinfo > 1e15) break
#         if (lev == 1) lambda <- lambda/10
#         if (dl'dbeta < tol || dev/max(mu) < 1e-15) break
#         if (iter > maxit) break }
#     The damping never reaches 0 and the stop is loose (dl'dbeta < 1e-6), so
#     the correlation is not the exact REML optimum: to match limma closely the
#     same iterations must be taken. Everything in it depends on the rows of
#     (d, dy) only through sums over rows of equal d, so the basis of Q2 and
#     of the SVD does not matter (up to rounding).
#  4. Clip: rho_min <- 1/(1 - max(table(block))) + 0.01 (the largest group of all
#     samples, not of the block), rho_max <- 0.99; rho below/above is set to the bound.
#  5. arho <- atanh(rho); consensus <- tanh(mean(arho, trim = 0.15, na.rm = TRUE)),
#     mean's trim: of the m non-NA values sorted, lo <- floor(0.15 m) + 1,
#     hi <- m + 1 - lo, the mean of values lo..hi.
#
# lmFit(M, design, block = g, correlation = rho) then fits every block by
# generalised least squares (limma:::gls.series): V <- (1 - rho) I + rho Z Z'
# (1 on the diagonal, rho between samples of a group), R <- chol(V) (upper,
# R'R = V), y* <- solve(R', y), X* <- solve(R', X), fit <- lm.fit(X*, y*):
# coefficients; sigma^2 <- sum(residual effects^2) / (n - p), i.e. the
# generalised residual sum of squares r' V^-1 r over n - p; stdev.unscaled <-
# sqrt(diag((X' V^-1 X)^-1)), the same for every block; df.residual <- n - p.
# eBayes and topTable then work on these as on an ordinary fit.
suppressPackageStartupMessages({
  library(limma)
  library(statmod)
})

args <- commandArgs(trailingOnly = FALSE)
script <- normalizePath(sub("^--file=", "", args[grep("^--file=", args)]))
source(file.path(dirname(script), "fixture_helpers.R"))
out_root <- file.path(dirname(dirname(script)), "fixtures", "limma_gls")
dir.create(out_root, recursive = TRUE, showWarnings = FALSE)

relative <- function(got, want) max(abs(got - want) / pmax(abs(want), 1e-300))

# The correlation of one block as step 2 above computes it, by another route:
# d and dy from the k x k matrix Z'(I - H)Z instead of an SVD of Q2'Z, and the
# rows of d = 0 (the residual space of Z) given equal shares of what is left
# of the residual sum of squares. Agreement with limma on every block shows
# that the steps are the whole story and that the basis does not matter.
reference_correlation <- function(y, X, Z) {
  n <- length(y)
  q <- qr(X)
  mq <- n - q$rank
  rz <- qr.resid(q, Z)
  ry <- qr.resid(q, y)
  e <- eigen(crossprod(Z, rz), symmetric = TRUE)
  keep <- e$values > 1e-10 * max(e$values)
  d <- e$values[keep]
  dy <- drop(crossprod(e$vectors[, keep, drop = FALSE], crossprod(rz, ry)))^2 / d
  zeros <- mq - length(d)
  rest <- max(sum(ry^2) - sum(dy), 0)
  d <- c(d, rep(0, zeros))
  dy <- c(dy, rep(rest / zeros, zeros))
  dx <- cbind(1, d)
  dfit <- lm.fit(dx, dy)
  if (mq > 2 && sum(abs(d) > 1e-15) > 1 && var(d) > 1e-15) {
    start <- if (all(dfit$fitted.values >= 0)) dfit$coefficients else c(mean(dy), 0)
    dfit <- glmgam.fit(dx, dy, coef.start = start, tol = 1e-6, maxit = 20)
  }
  s <- dfit$coefficients
  s[2] / sum(s)
}

# A GLS fit by its definition, for checking lmFit: coefficients, the
# generalised residual sum of squares and the unscaled covariance.
gls_direct <- function(y, X, V) {
  Vi <- solve(V)
  C <- solve(t(X) %*% Vi %*% X)
  b <- drop(C %*% t(X) %*% Vi %*% y)
  r <- y - drop(X %*% b)
  list(b = b, rss = drop(t(r) %*% Vi %*% r), C = C)
}

# Coefficients of a block: a baseline, small effects of every column (about
# `effect` standard deviations of the column), the tested ones larger in
# every `strong`-th block, so that some p are tiny.
coefficients <- function(X, cols, b, strong = 6, effect = 0.02) {
  scale <- c(1, apply(X[, -1, drop = FALSE], 2, sd))
  beta <- c(runif(1, 0.35, 0.65), rnorm(ncol(X) - 1, 0, effect))
  if (b %% strong == 0) beta[cols] <- beta[cols] + rnorm(length(cols), 0, 0.04)
  beta / scale
}

# Block means with a correlation within groups: a group effect of variance
# rho sigma^2 and noise of variance (1 - rho) sigma^2, rho drawn per block
# from `rho`, sigma^2 differing between blocks as a scaled inverse chi-square
# (so that eBayes finds a finite prior df); held within (0, 1).
grouped_means <- function(X, tested, group, G, rho = c(0.3, 0.6), d0 = 4, s0 = 0.03) {
  n <- nrow(X)
  cols <- tested$first + seq_len(tested$count)
  gi <- match(group, unique(group))
  Y <- matrix(0, G, n)
  for (b in seq_len(G)) {
    sigma <- s0 * sqrt(d0 / rchisq(1, d0))
    r <- runif(1, rho[1], rho[2])
    u <- rnorm(max(gi), 0, sqrt(r) * sigma)
    Y[b, ] <- drop(X %*% coefficients(X, cols, b)) + u[gi] + rnorm(n, 0, sqrt(1 - r) * sigma)
  }
  pmin(pmax(Y, 0.001), 0.999)
}

# A study: `ph` is the sample table as written (character columns, NA for a
# missing cell), `Y` the means of all its samples (simulated before cells
# were blanked). expected.tsv: per block
#   block; rho (the block's correlation after clipping: tanh of atanh.correlations) and
#   atanh_rho (atanh.correlations itself, NA when not fitted); df, s2 (sigma^2 of the GLS fit),
#   s2_post, df_total (eBayes);
#   per tested coefficient: estimate_<label>, v_<label> (stdev.unscaled^2 of the GLS fit);
#   for one coefficient: t p fdr mod_t mod_p mod_fdr: t = coefficient / stdev.unscaled / sigma,
#     p = 2 pt(-|t|, df); the moderated ones topTable's;
#   for several: F p fdr mod_F mod_p mod_fdr: F = classifyTestsF on the ordinary t with the
#     correlation of fit$cov.coefficients (b' C^-1 b / (count sigma^2), C the unscaled
#     covariance of the tested coefficients), p = pf(F, count, df, lower.tail = FALSE);
#     the moderated ones topTable's.
# fdr is p.adjust(p, "BH") over the blocks.
write_study <- function(name, ph, trait, covariates, block_by, categorical, Y) {
  G <- nrow(Y)
  rownames(Y) <- block_names(G)
  colnames(Y) <- ph$id
  used <- complete.cases(ph[, c(trait, covariates, block_by)])
  built <- build_design(ph[used, , drop = FALSE], trait, covariates, categorical)
  X <- built$X
  tested <- built$tested
  cols <- tested$first + seq_len(tested$count)
  M <- Y[, used, drop = FALSE]
  g <- ph[[block_by]][used]
  n <- nrow(X)
  p <- ncol(X)

  dc <- duplicateCorrelation(M, X, block = g)
  consensus <- dc$consensus.correlation
  fit <- lmFit(M, X, block = g, correlation = consensus)
  eb <- eBayes(fit)
  top <- topTable(eb, coef = cols, number = Inf, sort.by = "none", adjust.method = "BH")
  stopifnot(identical(rownames(top), rownames(M)))

  # The consensus from its definition, and every block's correlation by the
  # documented steps done another way.
  largest <- max(table(g))
  rho_min <- 1 / (1 - largest) + 0.01
  Z <- outer(g, unique(g), "==") + 0
  raw <- vapply(seq_len(G), function(b) reference_correlation(M[b, ], X, Z), 0)
  clipped <- pmin(pmax(raw, rho_min), 0.99)
  stopifnot(!anyNA(dc$atanh.correlations), relative(atanh(clipped), dc$atanh.correlations) < 1e-9,
            abs(tanh(mean(atanh(clipped), trim = 0.15)) - consensus) < 1e-10)

  # The GLS fit from its definition.
  V <- (1 - consensus) * diag(n) + consensus * tcrossprod(Z)
  for (b in seq_len(G)) {
    direct <- gls_direct(M[b, ], X, V)
    stopifnot(relative(fit$coefficients[b, ], direct$b) < 1e-9,
              abs(fit$sigma[b]^2 - direct$rss / (n - p)) < 1e-10 * fit$sigma[b]^2,
              relative(fit$stdev.unscaled[b, ]^2, diag(direct$C)) < 1e-10)
  }

  t <- fit$coefficients / fit$stdev.unscaled / fit$sigma
  df <- fit$df.residual
  stopifnot(all(df == n - p))
  if (tested$count == 1) {
    stat <- t[, cols]
    pv <- 2 * pt(-abs(stat), df)
    mod_stat <- top$t
    stats <- c("t", "p", "fdr", "mod_t", "mod_p", "mod_fdr")
  } else {
    stat <- ordinary_f(fit, cols, t)
    pv <- pf(stat, tested$count, df, lower.tail = FALSE)
    mod_stat <- top$F
    stats <- c("F", "p", "fdr", "mod_F", "mod_p", "mod_fdr")
    # The same F from its definition, and from nested GLS models with the same V.
    C <- fit$cov.coefficients[cols, cols]
    for (b in seq_len(G)) {
      beta <- fit$coefficients[b, cols]
      q <- drop(t(beta) %*% solve(C, beta)) / tested$count
      stopifnot(abs(q / fit$sigma[b]^2 - stat[b]) <= 1e-10 * stat[b],
                abs(q / eb$s2.post[b] - mod_stat[b]) <= 1e-10 * mod_stat[b])
      full <- gls_direct(M[b, ], X, V)
      reduced <- gls_direct(M[b, ], X[, -cols, drop = FALSE], V)
      f <- (reduced$rss - full$rss) / tested$count / (full$rss / df[b])
      stopifnot(abs(f - stat[b]) <= 1e-9 * f)
    }
  }
  est <- fit$coefficients[, cols, drop = FALSE]
  v <- matrix(fit$stdev.unscaled[, cols]^2, nrow = G)
  rows <- cbind(rownames(M), num(tanh(dc$atanh.correlations)), num(dc$atanh.correlations), num(df),
                num(fit$sigma^2), num(eb$s2.post), num(eb$df.total),
                matrix(num(est), nrow = G), matrix(num(v), nrow = G),
                num(stat), num(pv), num(p.adjust(pv, "BH")), num(mod_stat), num(top$P.Value), num(top$adj.P.Val))
  dir <- file.path(out_root, name)
  dir.create(dir, showWarnings = FALSE)
  write_table(file.path(dir, "expected.tsv"),
              c("block", "rho", "atanh_rho", "df", "s2", "s2_post", "df_total", paste0("estimate_", tested$labels),
                paste0("v_", tested$labels), stats), rows)
  write_inputs(dir, ph, Y)
  write_table(file.path(dir, "design.tsv"), colnames(X), matrix(num(X), nrow = n))
  write_lines(file.path(dir, "limma.tsv"), c(
    paste0("limma\t", packageVersion("limma")),
    paste0("statmod\t", packageVersion("statmod")),
    paste0("trait\t", trait),
    paste0("covariates\t", paste(covariates, collapse = ",")),
    paste0("block_by\t", block_by),
    paste0("coding\t", tested$coding),
    paste0("categorical_trait\t", if (categorical && all(is_number(ph[[trait]][used]))) "true" else "false"),
    paste0("reference\t", tested$reference),
    paste0("levels\t", paste(tested$labels, collapse = ",")),
    paste0("first\t", tested$first),
    paste0("count\t", tested$count),
    paste0("blocks\t", G),
    paste0("samples\t", n),
    paste0("groups\t", length(unique(g))),
    paste0("largest_group\t", largest),
    paste0("rho_min\t", num(rho_min)),
    paste0("rho_max\t", num(0.99)),
    paste0("consensus\t", num(consensus)),
    paste0("d0\t", num(eb$df.prior)),
    paste0("s0sq\t", num(eb$s2.prior)),
    paste0("df_residual\t", n - p),
    paste0("df_pooled\t", num(sum(df))),
    paste0("mod_F_df2\t", num(df[1] + eb$df.prior))))
  cat(sprintf("%-8s n %d of %d, %d groups, %d blocks, consensus %s (blocks %.3f to %.3f), d0 %s, s0^2 %s\n",
              name, n, nrow(ph), length(unique(g)), G, num(consensus), min(tanh(dc$atanh.correlations)),
              max(tanh(dc$atanh.correlations)), num(eb$df.prior), num(eb$s2.prior)))
  stopifnot(is.finite(eb$df.prior))
  invisible(list(dc = dc, fit = fit, eb = eb))
}

# Samples in an order that keeps no group together.
shuffled <- function(ph) {
  ph <- ph[sample(nrow(ph)), , drop = FALSE]
  ph$id <- sprintf("S%02d", seq_len(nrow(ph)))
  rownames(ph) <- NULL
  ph[, c("id", setdiff(names(ph), "id"))]
}

set.seed(20240708)

# Paired: every subject measured before and after (time varies within
# subjects; "after" sorts first, so it is the reference), age constant
# within subjects.
subjects <- 24
ph <- data.frame(subject = rep(sprintf("P%02d", seq_len(subjects)), each = 2), time = rep(c("before", "after"), subjects),
                 age = rep(sprintf("%d", round(runif(subjects, 25, 75))), each = 2))
ph <- shuffled(ph)[, c("id", "time", "age", "subject")]
b <- build_design(ph, "time", "age", FALSE)
write_study("paired", ph, "time", "age", "subject", FALSE, grouped_means(b$X, b$tested, ph$subject, 60))

# Between subjects: a two-level trait of the subject, groups of 1 to 3
# samples, a text covariate of the sample; two samples without the trait and
# one without the subject (numbers as subject names), left out.
sizes <- c(rep(1, 5), rep(2, 9), rep(3, 8))
subject <- rep(sprintf("%d", 100 + seq_along(sizes)), sizes)
status <- rep(sample(rep(c("control", "case"), length.out = length(sizes))), sizes)
ph <- data.frame(status = status, batch = sample(c("b1", "b2"), length(subject), replace = TRUE), subject = subject)
ph <- shuffled(ph)
b <- build_design(ph, "status", "batch", FALSE)
Y <- grouped_means(b$X, b$tested, ph$subject, 70)
three <- ph$subject %in% names(which(table(subject) == 3))
ph$status[which(three)[c(1, 4)]] <- NA
ph$subject[which(ph$subject %in% names(which(table(subject) == 2)))[1]] <- NA
write_study("between", ph, "status", "batch", "subject", FALSE, Y)

# Three levels within subjects (a crossover: two or three of the doses per
# subject), age constant within subjects; the F test of the two coefficients
# against "high", the first in byte order.
sizes <- sample(rep(c(2, 3), c(10, 10)))
ph <- do.call(rbind, lapply(seq_along(sizes), function(s) {
  data.frame(dose = sample(c("none", "low", "high"), sizes[s]), age = sprintf("%d", round(runif(1, 25, 75))),
             subject = sprintf("C%02d", s))
}))
ph <- shuffled(ph)
b <- build_design(ph, "dose", "age", TRUE)
write_study("levels", ph, "dose", "age", "subject", TRUE, grouped_means(b$X, b$tested, ph$subject, 60))

# The path step 2 takes for one block: the correlation before clipping (NA
# when not fitted), how it started (the moments fit or mean(dy)), glmgam.fit's
# iterations (0 when the moments fit is the answer) and how often it doubled
# its damping. The same statmod calls as mixedModel2Fit makes.
reml_path <- function(y, X, Z) {
  n <- length(y)
  if (!(n > ncol(X) + 2 && ncol(Z) > 1 && ncol(Z) < n - 1)) return(list(raw = NA_real_, iter = NA_integer_))
  fit <- lm.fit(X, cbind(Z, y))
  r <- fit$rank
  mq <- n - r
  s <- La.svd(fit$effects[(r + 1):n, seq_len(ncol(Z))], nu = mq, nv = 0)
  uqy <- crossprod(s$u, fit$effects[(r + 1):n, ncol(Z) + 1])
  d <- rep(0, mq)
  d[seq_along(s$d)] <- s$d^2
  dx <- cbind(1, d)
  dy <- drop(uqy^2)
  dfit <- lm.fit(dx, dy)
  out <- list(start = "moments", iter = 0L, damped = 0L)
  if (mq > 2 && sum(abs(d) > 1e-15) > 1 && var(d) > 1e-15) {
    start <- if (all(dfit$fitted.values >= 0)) dfit$coefficients else c(mean(dy), 0)
    if (!all(dfit$fitted.values >= 0)) out$start <- "mean"
    said <- capture.output(dfit <- suppressWarnings(glmgam.fit(dx, dy, coef.start = start, tol = 1e-6, maxit = 20,
                                                               trace = TRUE)))
    out$iter <- dfit$iter
    out$damped <- sum(startsWith(said, "Damping increased"))
  }
  out$raw <- unname(dfit$coefficients[2] / sum(dfit$coefficients))
  out
}

# consensus.tsv: blank-line separated cases of key<TAB>values lines:
#   case <name>
#   columns <p>, then p lines "x <values>": the design, column by column (the intercept first)
#   group <labels>                the grouping of the samples
#   y <values>                    one line per block
#   raw <values>                  per block, s_block / (s_res + s_block) before clipping; NA when
#                                 not fitted (too few samples or groups) or when duplicateCorrelation
#                                 ended early
#   iterations <values>           per block, glmgam.fit's iterations (0: the moments fit was the
#                                 answer); NA as raw
#   atanh <values>                duplicateCorrelation's atanh.correlations (NA when not fitted)
#   consensus <value>             its consensus.correlation (NaN when no block was fitted)
write_consensus <- function(cases) {
  lines <- c(paste0("# duplicateCorrelation of limma ", packageVersion("limma"), " with statmod ",
                    packageVersion("statmod"), " on made-up blocks"))
  for (name in names(cases)) {
    k <- cases[[name]]
    Z <- outer(k$group, unique(k$group), "==") + 0
    dc <- suppressWarnings(duplicateCorrelation(k$Y, k$X, block = k$group))
    q <- qr(k$X)
    in_design <- max(abs(qr.qty(q, Z)[-seq_len(q$rank), , drop = FALSE])) < 1e-8
    early <- max(table(k$group)) == 1 || in_design
    stopifnot(!early || (dc$consensus.correlation == 0 && all(dc$atanh.correlations == 0)))
    paths <- lapply(seq_len(nrow(k$Y)), function(b) reml_path(k$Y[b, ], k$X, Z))
    raw <- vapply(paths, function(p) if (early) NA_real_ else p$raw, 0)
    iter <- vapply(paths, function(p) if (early) NA_integer_ else as.integer(p$iter), 0L)
    if (!early) {
      rho_min <- 1 / (1 - max(table(k$group))) + 0.01
      stopifnot(identical(is.na(raw), is.na(dc$atanh.correlations)),
                all(abs(atanh(pmin(pmax(raw, rho_min), 0.99)) - dc$atanh.correlations) < 1e-12, na.rm = TRUE))
    }
    row <- function(key, values) paste(c(key, values), collapse = "\t")
    lines <- c(lines, row("case", name), row("columns", ncol(k$X)),
               apply(k$X, 2, function(x) row("x", num(x))), row("group", k$group),
               apply(k$Y, 1, function(y) row("y", num(y))), row("raw", num(raw)), row("iterations", iter),
               row("atanh", num(dc$atanh.correlations)), row("consensus", num(dc$consensus.correlation)), "")
    cat(sprintf("%-14s consensus %s, raw %s, iterations %s\n", name, num(dc$consensus.correlation),
                paste(sprintf("%.3f", raw), collapse = " "), paste(iter, collapse = " ")))
  }
  write_lines(file.path(out_root, "consensus.tsv"), lines)
}

# A block of means for `group`: a group effect of variance rho and noise of
# variance 1 - rho (rho may be negative: the group effect is then left out
# and the noise centred within groups by `centre`).
draw_block <- function(group, rho, centre = 0, scale = 1) {
  gi <- match(group, unique(group))
  e <- rnorm(length(group), 0, sqrt(1 - min(rho, 0.999)))
  e <- e - centre * ave(e, gi)
  0.5 + 0.03 * scale * (rnorm(max(gi), 0, sqrt(max(rho, 0)))[gi] + e)
}

# Blocks drawn until one takes the path `want` (a predicate on reml_path).
block_where <- function(group, X, want, rho = c(-0.3, 0.9), centre = 0, tries = 20000) {
  Z <- outer(group, unique(group), "==") + 0
  for (i in seq_len(tries)) {
    y <- draw_block(group, runif(1, rho[1], rho[2]), centre, exp(rnorm(1, 0, 0.3)))
    if (want(reml_path(y, X, Z))) return(y)
  }
  stop("no block took the path wanted")
}

plain <- function(p) p$iter %in% 1:20 && p$start == "moments" && p$damped == 0
cases <- list()

# Groups of 1 to 4 and a numeric covariate: every way glmgam.fit can go
# (started from the moments fit or from mean(dy); stopped by its tolerance
# or after 21 iterations; damping doubled a few times on the way, or
# dozens of times when the deviance rises along every step, the floor on
# the working variances bending the score off the deviance's gradient).
group <- rep(sprintf("g%d", 1:10), c(1, 1, 2, 2, 2, 3, 3, 3, 4, 4))
X <- cbind(1, round(rnorm(length(group), 50, 10)))
cases$glm_paths <- list(X = X, group = group, Y = rbind(
  block_where(group, X, plain), block_where(group, X, plain),
  block_where(group, X, function(p) p$start == "mean" && p$iter <= 20 && p$damped == 0),
  block_where(group, X, function(p) p$start == "moments" && p$iter == 21),
  block_where(group, X, function(p) p$start == "mean" && p$iter == 21),
  block_where(group, X, function(p) p$damped > 0 && p$damped < 10 && p$iter <= 20),
  block_where(group, X, function(p) p$damped > 30),
  block_where(group, X, plain), block_where(group, X, plain),
  block_where(group, X, plain), block_where(group, X, plain)))

# A block correlated above 0.99, clipped; six blocks, so that the trimmed
# mean keeps them all.
group <- rep(sprintf("h%d", 1:8), c(2, 2, 3, 3, 2, 3, 2, 2))
X <- cbind(1, rep(c(0, 1), length.out = length(group)))
cases$clip_high <- list(X = X, group = group, Y = rbind(
  block_where(group, X, function(p) p$raw > 0.99, rho = c(0.995, 0.9999)),
  t(replicate(5, block_where(group, X, function(p) p$raw > -0.49 && p$raw < 0.99, rho = c(0.2, 0.6))))))

# Groups of three (rho_min = -0.49) and a block whose groups differ less
# than their samples, correlated below rho_min.
group <- rep(sprintf("l%d", 1:8), each = 3)
X <- cbind(1, round(rnorm(length(group), 50, 10)))
cases$clip_low <- list(X = X, group = group, Y = rbind(
  block_where(group, X, function(p) p$raw < -0.49, rho = c(-0.5, -0.4), centre = 1),
  t(replicate(5, block_where(group, X, function(p) p$raw > -0.49 && p$raw < 0.99, rho = c(0.2, 0.6))))))

# Two groups and an intercept: one nonzero d, so the moments fit is the
# answer (no glmgam.fit).
group <- rep(c("a", "b"), each = 3)
X <- matrix(1, 6, 1)
cases$two_groups <- list(X = X, group = group, Y = t(replicate(6, draw_block(group, runif(1, 0, 0.8)))))

# Early ends: every group of one sample; the groups already in the design.
group <- sprintf("s%d", 1:8)
X <- cbind(1, rep(c(0, 1), 4))
cases$singles <- list(X = X, group = group, Y = t(replicate(3, draw_block(group, 0.5))))
group <- rep(c("a", "b", "c", "d"), each = 3)
X <- cbind(1, group == "b", group == "c", group == "d")
cases$in_design <- list(X = X, group = group, Y = t(replicate(3, draw_block(group, 0.5))))

# Too many groups for the samples (k = n - 1): no block is fitted.
group <- c("a", "a", "b", "c", "d")
X <- matrix(1, 5, 1)
cases$unfitted <- list(X = X, group = group, Y = t(replicate(3, draw_block(group, 0.5))))

write_consensus(cases)
