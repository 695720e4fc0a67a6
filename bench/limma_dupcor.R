# limma's repeated-measures fit, timed step by step on simulated block means:
# duplicateCorrelation (a REML fit per block, through statmod), lmFit by
# generalised least squares with the consensus correlation, and eBayes. The
# yardstick for cpgblocks-assoc --block-by.
#
#   Rscript bench/limma_dupcor.R [BLOCKS [SUBJECTS [PER_SUBJECT]]]
#
# Defaults 20000 blocks and 60 subjects of 2 samples (120 samples): a trait
# of two values varying within subjects (before/after), an age constant
# within them, and a within-subject correlation of 0.3 to 0.6 per block.
# Prints the seconds (wall) of each step and the consensus. Needs R with
# limma and statmod (Debian: r-bioc-limma, r-cran-statmod); single-threaded
# as limma is (BLAS threads do not matter at these sizes).
suppressPackageStartupMessages({
  library(limma)
  library(statmod)
})

args <- as.integer(commandArgs(trailingOnly = TRUE))
blocks <- if (length(args) >= 1) args[1] else 20000L
subjects <- if (length(args) >= 2) args[2] else 60L
per <- if (length(args) >= 3) args[3] else 2L
n <- subjects * per

set.seed(1)
subject <- rep(sprintf("P%03d", seq_len(subjects)), each = per)
time <- rep(seq_len(per) - 1, subjects)
age <- rep(round(runif(subjects, 25, 75)), each = per)
design <- cbind(intercept = 1, time = time, age = age)

sigma <- 0.03 * sqrt(4 / rchisq(blocks, 4))
rho <- runif(blocks, 0.3, 0.6)
M <- matrix(rnorm(blocks * n), blocks, n) * (sigma * sqrt(1 - rho))
M <- M + (matrix(rnorm(blocks * subjects), blocks, subjects) * (sigma * sqrt(rho)))[, rep(seq_len(subjects), each = per)]
M <- M + runif(blocks, 0.2, 0.8) + outer(rnorm(blocks, 0, 0.01), time)
rownames(M) <- sprintf("b%d", seq_len(blocks))

seconds <- function(expr) {
  t <- system.time(value <- force(expr))[["elapsed"]]
  list(value = value, t = t)
}

dc <- seconds(duplicateCorrelation(M, design, block = subject))
fit <- seconds(lmFit(M, design, block = subject, correlation = dc$value$consensus.correlation))
eb <- seconds(eBayes(fit$value))
ols <- seconds(lmFit(M, design))

cat(sprintf("limma %s, statmod %s: %d blocks x %d samples (%d subjects of %d)\n", packageVersion("limma"),
            packageVersion("statmod"), blocks, n, subjects, per))
cat(sprintf("duplicateCorrelation  %8.2f s  (consensus %.6f)\n", dc$t, dc$value$consensus.correlation))
cat(sprintf("lmFit, block          %8.2f s\n", fit$t))
cat(sprintf("eBayes                %8.2f s  (d0 %.4g, s0^2 %.4g)\n", eb$t, eb$value$df.prior, eb$value$s2.prior))
cat(sprintf("together              %8.2f s\n", dc$t + fit$t + eb$t))
cat(sprintf("(lmFit, no block      %8.2f s)\n", ols$t))
