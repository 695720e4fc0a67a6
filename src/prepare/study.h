// The two kinds of study prepare reads, behind one face: caller files named
// by a sample sheet, and an array's value matrix. The run (prepare.cpp)
// makes OUT_DIR, chooses the chromosomes and the samples, and writes every
// file the same way for both; a study_source does the rest, which is where
// the two differ: how the samples are found, spilled, looked up and read
// back one chromosome at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/workers.h"
#include "prepare/assemble.h"
#include "prepare/fraction_text.h"
#include "prepare/matrix.h"
#include "prepare/options.h"
#include "prepare/out_dir.h"
#include "prepare/sample_sheet.h"
#include "prepare/spill.h"
#include "text/console.h"
#include "text/progress.h"

namespace cpg::prepare {

struct study_source;

// Caller files: one spill file per sample, and per sample its local index
// for each of the study's chromosomes (-1: the file has none of it).
struct sheet_part {
  std::vector<sample_spill> spills;
  std::vector<std::vector<std::int64_t>> local_of;
};

// A matrix: its spill file, and the chromosome pass 2 is working on.
struct matrix_part {
  matrix_spill spill;
  matrix_chrom rows;
};

struct study {
  prepare_options opt;
  const study_source* source = nullptr;
  std::vector<sample_entry> samples;  // of a matrix: the IDs alone
  // Chromosome names in order of first appearance (for caller files: sample
  // order, then file order); g below indexes them.
  std::vector<std::string> chroms;
  // Per sample: 1 when it has no value at any site to be written, and so
  // is left out rather than imputed whole.
  std::vector<char> left_out;
  sheet_part sheet;    // caller files only
  matrix_part matrix;  // a matrix only
};

// What the two kinds of study do each in their own way. Every step throws
// failure with its message.
struct study_source {
  // The samples known before any work, and every file the run reads (for
  // the checks of OUT_DIR, which must hold none of them).
  std::vector<named_input> (*open)(study& s);
  // Pass 1: every input read once into spill files under spill_dir; fills
  // in the samples and the chromosomes.
  void (*read)(study& s, workers& pool, const std::string& spill_dir, progress_meter& bar, console& err);
  // Whether sample k has a value at some site of chromosome g.
  bool (*has_value)(const study& s, std::size_t k, std::size_t g);
  // Why a sample without any value has none, for the warning that leaves it out.
  std::string (*why_no_value)(const study& s, std::size_t k);
  // Pass 2 of chromosome g: the union of its sites over the samples, then
  // the cov/ file of every sample not left out in folder. Between them,
  // covered[k] becomes the number of union sites sample k covers.
  site_union (*union_sites)(study& s, workers& pool, std::size_t g, std::vector<std::uint64_t>& covered);
  void (*write_values)(study& s, workers& pool, std::size_t g, const site_union& u,
                       const std::vector<fraction_entry>& texts, const std::string& folder,
                       std::vector<std::uint64_t>& covered);
  // Chromosome g is written or left out: its spilled values are not read again.
  void (*done_with)(study& s, std::size_t g);
  // The lines of sample k's input that fell on chromosome g, for the summary.
  std::uint64_t (*lines_read)(const study& s, std::size_t k, std::size_t g);
};

extern const study_source sheet_source;
extern const study_source matrix_source;

}  // namespace cpg::prepare
