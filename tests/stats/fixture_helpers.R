# Helpers shared by the scripts that make the limma fixtures
# (make_limma_fixtures.R, make_gls_fixtures.R): writing R's numbers so the
# tests read the very doubles back, writing the inputs of cpgblocks-assoc,
# and building the design as cpgblocks-assoc builds it. Sourced, not run.

num <- function(x) sprintf("%.17g", x)

write_lines <- function(path, lines) {
  con <- file(path, "wb")
  writeLines(lines, con, sep = "\n")
  close(con)
}

write_table <- function(path, header, rows) {
  write_lines(path, c(paste(header, collapse = "\t"), apply(rows, 1, paste, collapse = "\t")))
}

# Byte order, whatever the locale: the order the tools sort levels in.
byte_sorted <- function(x) sort(unique(x), method = "radix")

is_number <- function(x) !is.na(suppressWarnings(as.numeric(x)))

# The design as cpgblocks-assoc builds it: the intercept, the trait, then the
# covariates; a text column as indicators of every level but the first in
# byte order; a categorical trait likewise, numeric codes in order of value.
build_design <- function(ph, trait, covariates, categorical) {
  X <- matrix(1, nrow(ph), 1)
  names <- "(intercept)"
  add <- function(values, column) {
    X <<- cbind(X, values)
    names <<- c(names, column)
  }
  levels_of <- function(v) {
    if (all(is_number(v))) as.character(sort(unique(as.numeric(v)))) else byte_sorted(v)
  }
  t <- ph[[trait]]
  if (categorical) {
    lv <- levels_of(t)
    for (l in lv[-1]) add(as.numeric(t == l), paste0(trait, "=", l))
    tested <- list(first = 1L, labels = lv[-1], reference = lv[1], coding = "levels")
  } else if (all(is_number(t)) && length(unique(t)) > 2) {
    add(as.numeric(t), trait)
    tested <- list(first = 1L, labels = trait, reference = "", coding = "numeric")
  } else {
    lv <- levels_of(t)
    stopifnot(length(lv) == 2)
    add(as.numeric(t == lv[2]), trait)
    tested <- list(first = 1L, labels = trait, reference = lv[1], coding = "two_level")
  }
  for (cv in covariates) {
    v <- ph[[cv]]
    if (all(is_number(v))) {
      add(as.numeric(v), cv)
    } else {
      lv <- byte_sorted(v)
      for (l in lv[-1]) add(as.numeric(v == l), paste0(cv, "=", l))
    }
  }
  colnames(X) <- names
  tested$count <- length(tested$labels)
  list(X = X, tested = tested)
}

# The ordinary F of the tested coefficients as limma computes F, from the
# ordinary t and the correlation of their unscaled covariance.
ordinary_f <- function(fit, cols, t) {
  cor <- cov2cor(fit$cov.coefficients[cols, cols, drop = FALSE])
  as.vector(classifyTestsF(t[, cols, drop = FALSE], cor.matrix = cor, df = fit$df.residual, fstat.only = TRUE))
}

# Block names chr1:1000-1500, chr1:2000-2500, ...: the means' row names.
block_names <- function(G) sprintf("chr1:%d-%d", 1000 * seq_len(G), 1000 * seq_len(G) + 500)

# The inputs of cpgblocks-assoc in `dir`: the sample table, the block means
# (rows named by block_names, columns by ph$id) and the block table.
write_inputs <- function(dir, ph, Y) {
  G <- nrow(Y)
  write_table(file.path(dir, "phenotypes.tsv"), names(ph), as.matrix(ph))
  write_table(file.path(dir, "means.tsv"), c("block", colnames(Y)), cbind(rownames(Y), matrix(num(Y), nrow = G)))
  # sprintf, not paste: paste writes 100000 as 1e+05.
  blocks <- cbind("1", seq_len(G), sprintf("%d", 1000L * seq_len(G)), sprintf("%d", 1000L * seq_len(G) + 500L),
                  "4", "4", "0.9")
  write_lines(file.path(dir, "blocks.csv"),
              c("chrom,blocknr,begin,end,all_size,sel_size,meanCor", apply(blocks, 1, paste, collapse = ",")))
}
