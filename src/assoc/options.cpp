/*
 * Turns the command line of cpgblocks-assoc into an assoc_options, and holds the usage text that
 * describes it. parse_assoc_options hands argv and the option table to read_options, which calls
 * take_option once for each option it meets, to store the value or reject it with a message.
 * Faults that read_options finds itself (an unknown, repeated or valueless option) are worded
 * afterwards. Once every option is stored, the required ones are checked, then the options that
 * need or exclude each other, in a fixed order, so that only the first rule broken is reported.
 */
#include "assoc/options.h"

#include <cstdint>
#include <string_view>

#include "stats/sample_table.h"
#include "text/quote_name.h"
#include "text/strict_number.h"

namespace cpg::assoc {

// The text is a string literal with static storage, so the pointer stays valid for the whole run
// and must not be freed.
const char* assoc_usage() {
  return "Usage: cpgblocks-assoc --means block_means.tsv.gz --blocks blocks.csv --phenotypes TABLE\n"
         "                       --trait NAME [--covariates A,B,...] [--min-sites N] [--m-values]\n"
         "                       [--ebayes] [--categorical-trait] [--block-by COLUMN [--correlation RHO]]\n"
         "                       [--permutations N [--seed S] | --permutation-file FILE]\n"
         "                       [--permutation-summary FILE]\n"
         "                       --out associations.tsv.gz\n"
         "\n"
         "Fits, for every block, mean ~ 1 + trait + covariates by least squares over the samples\n"
         "that have the trait and every covariate, and writes one line per block tested:\n"
         "  chrom begin end blocknr sel_size n estimate se t p fdr\n"
         "(tab-separated, gzip when the name ends in .gz; p two-sided from Student's t, fdr by\n"
         "Benjamini-Hochberg). A trait of levels (three texts or more, or --categorical-trait)\n"
         "is tested by the F test of its levels together, one line per block tested:\n"
         "  chrom begin end blocknr sel_size n estimate_<level>... F p fdr\n"
         "with each level's difference from the reference level (the first). The genomic\n"
         "inflation and the blocks at FDR < 0.05 go to standard error.\n"
         "\n"
         "  --means F        the block means of cpgblocks-merge: block, then one column per sample\n"
         "  --blocks F       the block table of cpgblocks-merge, rows in the same order\n"
         "  --phenotypes F   a table with a header, sample ID first, tab- or comma-separated;\n"
         "                   empty, ., NA, NaN or NULL is missing: such samples are left out.\n"
         "                   Samples not in the means are ignored.\n"
         "  --trait NAME     the column tested: numeric as it is; two values coded 0 and 1\n"
         "                   (numbers by value, other text in sorted byte order), so that the\n"
         "                   estimate is the second minus the first; three texts or more as\n"
         "                   levels, the first in sorted byte order the reference\n"
         "  --covariates L   comma-separated columns; text columns become indicator columns\n"
         "                   for every level but the first in sorted order\n"
         "  --min-sites N    test only blocks with at least N selected sites (default 1)\n"
         "  --m-values       fit log2(b / (1 - b)) of the block mean b, held to [1e-6, 1 - 1e-6];\n"
         "                   a mean outside [0, 1] is an error\n"
         "  --ebayes         limma's empirical Bayes moderated t or F (eBayes: no trend, not\n"
         "                   robust): every block's variance shrunk towards a prior fitted to\n"
         "                   all blocks tested, which standard error names (d0, s0^2)\n"
         "  --categorical-trait  the trait's values as levels, numeric codes (1, 2, 3) too,\n"
         "                   in order of value; tested by F even with two levels\n"
         "  --block-by COLUMN  samples sharing COLUMN's value (a subject) are correlated: the\n"
         "                   consensus correlation within them is estimated over the blocks as\n"
         "                   limma's duplicateCorrelation does, then every block is fitted by\n"
         "                   generalised least squares with it (lmFit's block and correlation)\n"
         "  --correlation RHO  that correlation given instead of estimated, in (-1, 1)\n"
         "  --permutations N  Freedman-Lane permutation tests: N permutations of the reduced\n"
         "                   model's residuals, drawn by std::mt19937_64 and Fisher-Yates\n"
         "                   (see the manual page); adds p_perm (the block alone) and p_fwer\n"
         "                   (single-step min-P over every block tested) after fdr\n"
         "  --seed S         the generator's seed (default 1)\n"
         "  --permutation-file FILE  the permutations read instead: one per line, the model's\n"
         "                   sample IDs; the i-th sample takes the residual of the i-th named\n"
         "  --permutation-summary FILE  per permutation its lambda, blocks at FDR < 0.05 and\n"
         "                   smallest p, then the pooled permuted p-values' histogram\n"
         "  -h, --help       this text\n"
         "  --version        the version\n"
         "\n"
         "Environment: CPGBLOCKS_THREADS, the number of threads (default: every core); the\n"
         "output is the same for any value.\n";
}


namespace {

// The second field is true for the options that take a value; the three marked false are flags
// that take_option sets to true. An option added here must also be matched in take_option, because
// any name it does not match falls to its last branch and is read as --min-sites.
constexpr option_def options[] = {
    {"--means", true},         {"--blocks", true},       {"--phenotypes", true},
    {"--trait", true},         {"--out", true},          {"--block-by", true},
    {"--permutation-file", true}, {"--permutation-summary", true}, {"--covariates", true},
    {"--min-sites", true},     {"--correlation", true},  {"--permutations", true},
    {"--seed", true},          {"--m-values", false},    {"--ebayes", false},
    {"--categorical-trait", false},
};

// One option's value into o; false with error set.
bool take_option(std::string_view a, std::string_view v, assoc_options& o, std::string& error) {
  // Path and column options are stored as given, with no check here, and a later value overwrites
  // an earlier one. An empty value, as in --means "", leaves the field empty, and
  // parse_assoc_options then reports "--means is required".
  std::string* target = a == "--means"                 ? &o.means
                        : a == "--blocks"              ? &o.blocks
                        : a == "--phenotypes"          ? &o.phenotypes
                        : a == "--trait"               ? &o.trait
                        : a == "--out"                 ? &o.out
                        : a == "--block-by"            ? &o.block_by
                        : a == "--permutation-file"    ? &o.permutation_file
                        : a == "--permutation-summary" ? &o.permutation_summary
                                                       : nullptr;
  // Flags take no value, so v is ignored for them.
  bool* flag = a == "--m-values"            ? &o.m_values
               : a == "--ebayes"            ? &o.ebayes
               : a == "--categorical-trait" ? &o.categorical_trait
                                            : nullptr;
  if (target != nullptr) {
    *target = v;
  } else if (flag != nullptr) {
    *flag = true;
  } else if (a == "--covariates") {
    // On failure, o.covariates may hold a partial list, but the run stops with this error anyway.
    if (!split_column_list(v, o.covariates)) {
      error = "--covariates takes column names separated by commas, not " + in_quotes(v);
      return false;
    }
  } else if (a == "--permutations") {
    // strict_uint caps the value at 1000000, and 0 is refused separately, because 0 is the field's
    // "no permutations" default: "--permutations 0" fails instead of silently turning permutations
    // off.
    if (!strict_uint(v, 1000000, o.permutations) || o.permutations == 0) {
      error = "--permutations takes a whole number from 1 to 1000000, not " + in_quotes(v);
      return false;
    }
  } else if (a == "--seed") {
    // Any 64-bit value is accepted, 0 included.
    if (!strict_uint(v, UINT64_MAX, o.seed)) {
      error = "--seed takes a whole number, not " + in_quotes(v);
      return false;
    }
    // Recorded apart from the value because the default seed is 1, so "--seed 1" could not
    // otherwise be told from no --seed at all. parse_assoc_options uses this to require
    // --permutations.
    o.seed_given = true;
  } else if (a == "--correlation") {
    // The range test is negated as a whole so that a NaN, for which both comparisons are false, is
    // refused too. The ends -1 and 1 are excluded: 0.999 passes, 1 fails.
    if (!strict_double(v, o.correlation) || !(o.correlation > -1.0 && o.correlation < 1.0)) {
      error = "--correlation takes a number between -1 and 1, both excluded, not " + in_quotes(v);
      return false;
    }
    // As with the seed, 0.0 is the field's default, so this flag tells a given 0 from none given.
    o.correlation_given = true;
  } else {  // --min-sites
    std::uint64_t n;
    // The cap at INT32_MAX keeps the value within what long can hold on every platform, so the
    // cast below cannot overflow. 0 is accepted.
    if (!strict_uint(v, INT32_MAX, n)) {
      error = "--min-sites takes a whole number, not " + in_quotes(v);
      return false;
    }
    o.min_sites = static_cast<long>(n);
  }
  return true;
}

}  // namespace

options_status parse_assoc_options(int argc, const char* const* argv, assoc_options& o, std::string& error) {
  // The lambda returns take_option's result. When it is false, error already holds take_option's
  // message, which read_options reports through r.taker_failed.
  const option_reading r =
      read_options(argc, argv, {.options = options, .positionals = positional_args::none},
                   [&](std::string_view name, std::string_view value) { return take_option(name, value, o, error); });
  // Any status other than run is returned at once, before the required and combined options are
  // checked.
  if (r.status != options_status::run) {
    // The message is worded here only for faults found by read_options itself, so that a message
    // from take_option is not overwritten.
    if (r.status == options_status::error && !r.taker_failed) {
      const std::string name(r.problem.name);
      error = r.problem.fault == option_fault::unknown ? "unknown option " + in_quotes(r.problem.arg)
              : r.problem.fault == option_fault::twice ? name + " is given twice"
                                                       : name + " needs a value";
    }
    return r.status;
  }
  // The options are tested in this order and only the first missing one is named. With both
  // --means and --out missing, the message is "--means is required".
  const char* missing = o.means.empty()        ? "--means"
                        : o.blocks.empty()     ? "--blocks"
                        : o.phenotypes.empty() ? "--phenotypes"
                        : o.trait.empty()      ? "--trait"
                        : o.out.empty()        ? "--out"
                                               : nullptr;
  if (missing != nullptr) {
    error = std::string(missing) + " is required";
    return options_status::error;
  }
  // Checked before --seed, so that giving both of these reports this conflict.
  if (o.permutations > 0 && !o.permutation_file.empty()) {
    error = "--permutations and --permutation-file exclude each other: permutations are drawn or read";
    return options_status::error;
  }
  // This also refuses --seed with --permutation-file alone, since permutations stays 0 when the
  // permutations are read from a file.
  if (o.seed_given && o.permutations == 0) {
    error = "--seed needs --permutations: it seeds the permutations drawn";
    return options_status::error;
  }
  // permuting() is true for either source, drawn or read.
  if (!o.permutation_summary.empty() && !o.permuting()) {
    error = "--permutation-summary needs --permutations or --permutation-file";
    return options_status::error;
  }
  if (o.permuting() && o.ebayes) {
    error = "permutations and --ebayes cannot be combined yet: the moderated statistics rest on a prior of every "
            "block that each permutation would change";
    return options_status::error;
  }
  if (o.permuting() && !o.block_by.empty()) {
    error = "permutations and --block-by cannot be combined yet: samples of one group cannot be exchanged freely";
    return options_status::error;
  }
  // correlation_given is tested rather than the value, so "--correlation 0" without --block-by is
  // refused as well.
  if (o.correlation_given && o.block_by.empty()) {
    error = "--correlation needs --block-by: the column whose groups it is the correlation within";
    return options_status::error;
  }
  if (!o.block_by.empty() && o.block_by == o.trait) {
    error = "the trait " + in_quotes(o.trait) + " is also named as --block-by";
    return options_status::error;
  }
  // Each covariate is compared with --block-by, with the trait and with the covariates before it.
  // The first clash found stops the loop.
  for (std::size_t k = 0; k < o.covariates.size(); ++k) {
    const std::string& c = o.covariates[k];
    if (c == o.block_by) {
      error = "--block-by " + in_quotes(c) + " is also named as a covariate: the design would tell every group "
              "apart already, leaving nothing for a correlation within them";
      return options_status::error;
    }
    if (c == o.trait) {
      error = "the trait " + in_quotes(c) + " is also named as a covariate";
      return options_status::error;
    }
    // Only earlier entries are compared, so a repeat is reported once, at its second occurrence:
    // "age,sex,age" fails when k is 2.
    for (std::size_t j = 0; j < k; ++j)
      if (o.covariates[j] == c) {
        error = "--covariates names " + in_quotes(c) + " twice";
        return options_status::error;
      }
  }
  return options_status::run;
}

}  // namespace cpg::assoc
