/*
 * Turns the command line of cpgblocks-prepare into a prepare_options. read_options walks argv
 * against prepare_option_defs and hands each option to take_option, which checks its value and
 * stores it. Faults the reader finds are then worded by problem_text. After reading, parse_options
 * checks that the options and positional arguments fit the chosen mode: a matrix, or a sample
 * sheet. samples_needed later turns the --min-samples setting into a sample count.
 */
#include "prepare/options.h"

#include <string_view>

#include "prepare/chrom_names.h"
#include "text/failure.h"
#include "text/quote_name.h"
#include "text/strict_number.h"

namespace cpg::prepare {

// The option list and format names here repeat prepare_option_defs and take_option, so a new
// option or format needs its line in this text as well.
const char* prepare_usage() {
  return "Usage: cpgblocks-prepare [options] SAMPLE_SHEET OUT_DIR\n"
         "       cpgblocks-prepare [options] --matrix FILE [--manifest FILE] OUT_DIR\n"
         "\n"
         "Converts methylation calls (one file per sample), or a matrix of beta values (probes\n"
         "or sites by samples), into the files cpgblocks reads.\n"
         "\n"
         "SAMPLE_SHEET  one sample per line: ID<TAB>PATH (blank lines and lines starting with #\n"
         "              are skipped). A relative PATH is taken from the sheet's own folder.\n"
         "OUT_DIR       created by the run (must not exist, unless --force): samples.txt,\n"
         "              cov/chr<name>/<ID>.csv, sel/chrom<name>.csv, chromosomes.txt and\n"
         "              prepare_summary.tsv.\n"
         "\n"
         "Options:\n"
         "  --format F          bismark-cov, bedgraph, bedmethyl, cpg-report, dss or methylkit\n"
         "                      (default: detected from each file's first line). Inputs may be\n"
         "                      gzip-compressed.\n"
         "  --min-coverage N    a site is covered in a sample when its count total is at least N\n"
         "                      (default 5; inputs without counts: every listed site is covered)\n"
         "  --min-samples X     a site is selected when covered in at least X samples: a whole\n"
         "                      number is a count, a number with a point a fraction of the\n"
         "                      samples (default 0.8)\n"
         "  --chromosomes L     only these chromosomes, e.g. 1-22,X,Y (default: every chromosome\n"
         "                      with a selected site)\n"
         "  --merge-strands     cpg-report, bedmethyl, methylkit: add the minus-strand C at p+1\n"
         "                      to the plus-strand C at p\n"
         "  --gzip              write the cov/ files gzip-compressed\n"
         "  --matrix FILE       a matrix instead of SAMPLE_SHEET: comma- or tab-separated (R's\n"
         "                      write.csv, a GEO series matrix), a header naming the samples,\n"
         "                      then a probe ID, or chrom and pos (1-based), and one value per\n"
         "                      sample (NA, NaN, NULL, . or empty where missing)\n"
         "  --manifest FILE     places the matrix's probes: Illumina's manifest CSV, a sesame\n"
         "                      TSV (Probe_ID, CpG_chrm, CpG_beg) or a table of probe, chrom, pos\n"
         "  --samples FILE      the matrix's samples to keep, one ID per line, in this order\n"
         "  --m-values          the matrix holds M-values, turned into beta values\n"
         "  --force             replace OUT_DIR when it exists\n"
         "  -h, --help          this text\n"
         "  --version           the version\n"
         "\n"
         "Environment: CPGBLOCKS_THREADS, the number of threads (default: every core); the\n"
         "output is the same for any value.\n";
}

namespace {

// Text without a point is a count up to UINT32_MAX. Text with a point becomes num / den as
// written: "0.75" gives 75 / 100, ".5" gives 5 / 10, "1.0" gives 10 / 10, "0." gives 0 / 1.
bool parse_min_samples(std::string_view t, prepare_options& o) {
  std::size_t point = t.find('.');
  if (point == std::string_view::npos) {
    std::uint64_t v;
    if (!strict_uint(t, UINT32_MAX, v)) return false;
    o.min_samples_is_fraction = false;
    o.min_samples_count = v;
    return true;
  }
  std::string_view whole = t.substr(0, point), frac = t.substr(point + 1);
  // A lone "." is refused. At most 9 decimals keeps den at or below 10^9, which the product in
  // samples_needed relies on.
  if ((whole.empty() && frac.empty()) || frac.size() > 9) return false;
  std::uint64_t w = 0, f = 0, den = 1;
  // A limit of 1 allows only 0 or 1 as the whole part, so "2.5" fails here.
  if (!whole.empty() && !strict_uint(whole, 1, w)) return false;
  if (!frac.empty() && !strict_uint(frac, UINT64_MAX, f)) return false;
  for (std::size_t k = 0; k < frac.size(); ++k) den *= 10;
  // "1.5" is refused, while "1.000" passes with num equal to den, meaning every sample.
  if (w == 1 && f != 0) return false;  // a fraction above 1
  o.min_samples_is_fraction = true;
  o.fraction_num = w * den + f;
  o.fraction_den = den;
  return true;
}

}  // namespace

// Example: 0.8 and n = 7 give p = 56 and (56 + 9) / 10 = 6, the ceiling of 5.6. A count is
// returned as given, even when it is larger than n.
std::uint64_t samples_needed(const prepare_options& o, std::uint64_t n) {
  if (!o.min_samples_is_fraction) return o.min_samples_count;
  // ceil(num * n / den), exact in integers: num <= den <= 10^9 and n is a
  // sample count, so the product stays far below 2^64.
  std::uint64_t p = o.fraction_num * n;
  return (p + o.fraction_den - 1) / o.fraction_den;
}

namespace {

// The bool is whether the option takes a value. read_options and is_switch both read this table.
constexpr option_def prepare_option_defs[] = {
    {"--format", true},  {"--min-coverage", true}, {"--min-samples", true}, {"--chromosomes", true},
    {"--matrix", true},  {"--manifest", true},     {"--samples", true},     {"--merge-strands", false},
    {"--gzip", false},   {"--force", false},       {"--m-values", false},
};

// One option's value into o; false with the message in error.
bool take_option(std::string_view name, std::string_view value, prepare_options& o, std::string& error) {
  // Any name not matched in the branches below is handled as --chromosomes, so a new entry in
  // prepare_option_defs needs its own branch here.
  if (name == "--merge-strands") {
    o.merge_strands = true;
  } else if (name == "--gzip") {
    o.gzip = true;
  } else if (name == "--force") {
    o.force = true;
  } else if (name == "--m-values") {
    o.m_values = true;
  } else if (name == "--matrix" || name == "--manifest" || name == "--samples") {
    // Refuses an empty value, as in "--matrix=".
    if (value.empty()) {
      error = "option " + std::string(name) + " needs a file name";
      return false;
    }
    (name == "--matrix" ? o.matrix : name == "--manifest" ? o.manifest : o.samples) = std::string(value);
  } else if (name == "--format") {
    if (!format_from_name(value, o.format)) {
      error = "--format must be bismark-cov, bedgraph, bedmethyl, cpg-report, dss or methylkit, not " + in_quotes(value);
      return false;
    }
    o.format_given = true;
  } else if (name == "--min-coverage") {
    // The flag is set before the check, but a failed check fails the whole parse, so a wrong flag
    // never reaches the run.
    o.min_coverage_given = true;
    if (!strict_uint(value, UINT32_MAX, o.min_coverage)) {
      error = "--min-coverage must be a whole number of 0 or more, not " + in_quotes(value);
      return false;
    }
  } else if (name == "--min-samples") {
    if (!parse_min_samples(value, o)) {
      error = "--min-samples must be a whole number (a count) or a fraction from 0.0 to 1.0, not " + in_quotes(value);
      return false;
    }
  } else {  // --chromosomes
    try {
      // parse_chrom_list reports a bad list by throwing failure. Its message becomes error, and
      // the option is refused.
      o.chromosomes = parse_chrom_list(value);
    } catch (const failure& f) {
      error = f.what();
      return false;
    }
    o.chromosomes_given = true;
  }
  return true;
}

// A name missing from the table counts as no switch.
bool is_switch(std::string_view name) {
  for (const option_def& d : prepare_option_defs)
    if (d.name == name) return !d.takes_value;
  return false;
}

// The reader's problem in prepare's words. A switch written with a value
// (--gzip=1) is no option prepare knows, whether it was given before or not.
std::string problem_text(const option_problem& p) {
  // Example: "--gzip=1" is reported as unknown option "--gzip=1". This holds even when the reader
  // found it given twice, because the break falls through to the last return.
  const bool switch_with_value = is_switch(p.name) && p.arg.find('=') != std::string_view::npos;
  switch (p.fault) {
    case option_fault::twice:
      if (!switch_with_value) return std::string(p.name) + " is given twice";
      break;
    case option_fault::needs_value: return "option " + std::string(p.name) + " needs a value";
    case option_fault::unknown:
    case option_fault::takes_no_value: break;
  }
  return "unknown option " + std::string(p.arg);
}

}  // namespace

options_status parse_options(int argc, const char* const* argv, prepare_options& o, std::string& error) {
  // Resetting o to its defaults means a reused struct carries nothing over. The defaults include
  // --min-samples as the fraction 8 / 10.
  o = prepare_options{};
  option_syntax syntax;
  syntax.options = prepare_option_defs;
  syntax.positionals = positional_args::anywhere;
  syntax.option_prefix = "-";
  syntax.value_after_equals = true;
  syntax.short_help = true;
  const option_reading r = read_options(argc, argv, syntax, [&](std::string_view name, std::string_view value) {
    return take_option(name, value, o, error);
  });
  if (r.status != options_status::run) {
    // When r.taker_failed is set, error keeps the text take_option wrote. Otherwise the reader's
    // fault is put into words here.
    if (r.status == options_status::error && !r.taker_failed) error = problem_text(r.problem);
    return r.status;
  }
  const std::vector<std::string_view>& positional = r.positional;
  if (!o.matrix.empty()) {
    // A matrix holds values, not reads, and no strand.
    const char* not_for_matrix = o.min_coverage_given ? "--min-coverage"
                                 : o.format_given     ? "--format"
                                 : o.merge_strands    ? "--merge-strands"
                                                      : nullptr;
    if (not_for_matrix != nullptr) {
      error = std::string(not_for_matrix) + " does not apply to --matrix (a matrix holds values, not reads)";
      return options_status::error;
    }
    // In matrix mode, OUT_DIR is the only positional argument.
    if (positional.size() != 1) {
      error = positional.empty() ? "expected OUT_DIR" : "with --matrix, only OUT_DIR (no sample sheet)";
      return options_status::error;
    }
    o.out_dir = positional[0];
  } else {
    // Options that only make sense for a matrix are refused without --matrix.
    if (!o.manifest.empty() || !o.samples.empty() || o.m_values) {
      error = std::string(!o.manifest.empty() ? "--manifest" : !o.samples.empty() ? "--samples" : "--m-values") +
              " goes with --matrix";
      return options_status::error;
    }
    if (positional.size() != 2) {
      error = positional.size() < 2 ? "expected SAMPLE_SHEET and OUT_DIR" : "too many arguments";
      return options_status::error;
    }
    o.sample_sheet = positional[0];
    o.out_dir = positional[1];
  }
  while (o.out_dir.size() > 1 && o.out_dir.back() == '/') o.out_dir.pop_back();
  return options_status::run;
}

}  // namespace cpg::prepare
