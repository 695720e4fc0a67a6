# limma run the way its users run it on a table of block means: read with
# data.table::fread, lmFit on the design of the trait and covariates, eBayes,
# topTable of the trait's coefficient for every block in the table's order,
# written with fwrite. bench/time_limma.py times it beside
# cpgblocks-assoc --ebayes on the same files.
#
#   Rscript bench/limma.R MEANS.tsv.gz SAMPLE_INFO.tsv OUT.tsv.gz TRAIT COVARIATE,...
#
# Standard error ends with the prior, "limma: d0 <df.prior>, s0^2 <s2.prior>",
# for the comparison with cpgblocks-assoc's.
suppressPackageStartupMessages({
  library(limma)
  library(data.table)
})

args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 5) stop("usage: limma.R MEANS SAMPLE_INFO OUT TRAIT COVARIATES")
means_path <- args[1]
info_path <- args[2]
out_path <- args[3]
trait <- args[4]
covariates <- strsplit(args[5], ",", fixed = TRUE)[[1]]

# fread reads gzip itself only with R.utils installed; zcat does the same
# (both decompress into a file under tempdir() that fread then maps).
means <- if (requireNamespace("R.utils", quietly = TRUE)) {
  fread(means_path, sep = "\t", header = TRUE)
} else {
  fread(cmd = paste("zcat", shQuote(means_path)), sep = "\t", header = TRUE)
}
blocks <- means[[1]]
M <- as.matrix(means[, -1])
rownames(M) <- blocks
rm(means)
invisible(gc())

info <- fread(info_path, colClasses = list(character = 1))
info <- info[match(colnames(M), info[[1]])]
if (anyNA(info[[1]])) stop("a sample of the means is not in the sample table")
# Text columns become factors with their levels in sorted order, as
# cpgblocks-assoc codes them; the C locale sorts bytes as it does.
invisible(Sys.setlocale("LC_COLLATE", "C"))
for (column in c(trait, covariates)) {
  if (is.character(info[[column]])) set(info, j = column, value = factor(info[[column]]))
}
design <- model.matrix(reformulate(c(trait, covariates)), data = info)

fit <- eBayes(lmFit(M, design))
coefficients <- which(attr(design, "assign") == 1) # the trait's column(s), the first term
table <- topTable(fit, coef = coefficients, number = Inf, sort.by = "none")
fwrite(data.table(block = rownames(table), table), out_path, sep = "\t")
cat(sprintf("limma: d0 %.17g, s0^2 %.17g\n", fit$df.prior, fit$s2.prior), file = stderr())
