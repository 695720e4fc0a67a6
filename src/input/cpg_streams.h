// The per-sample CpG data files, read in lock-step: one line of every file
// per site, sample 0 first. The block pass visits every site in order and
// reads exactly the selected ones, so the streams know ahead which lines to
// parse and which only to pass over: they read a batch of sites at a time
// for all samples at once (samples shared among the worker threads) into a
// sample-major buffer. A short file or a read error found ahead is reported
// only when the pass reaches that site, so standard output is the same as
// for a strictly sequential read.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "correlation/cor_values.h"
#include "platform/big_alloc.h"
#include "platform/workers.h"
#include "text/console.h"
#include "text/diagnostics.h"
#include "text/line_reader.h"

namespace cpg {

// A coordinate's decimal text packed in words, first digit in the lowest
// byte: its first eight bytes (masked when shorter) and, for nine or ten
// digits, its last eight; a length no line matches when it is negative.
struct coord_text {
  std::uint64_t word = 0, mask = 0, tail = 0;
  std::uint32_t len = UINT32_MAX;
};
coord_text coord_text_of(std::int32_t c);

struct cpg_streams {
  std::vector<line_reader> readers;  // stream k reads sample k's file
  std::size_t buffer_size = 0;       // set before opening to fix each stream's buffer; 0: from the sample count
  std::int32_t failed_open = -1;     // the sample whose file could not be opened or read, after a failed open
  std::int32_t batch_slots_wanted = 0;  // set before plan_reads to fix the batch; 0: from the sample count
  std::vector<std::string> paths;
  std::vector<char, big_allocator<char>> buffer_arena;  // the readers' buffers
  std::int32_t sample_count = 0;

  // What the pass will read, fixed before it starts.
  const std::int32_t* select_sites = nullptr;
  const std::int32_t* coord = nullptr;  // the site list's coordinates, to check every line against; may be null
  std::int32_t site_count = 0;
  workers* pool = nullptr;
  bool strict = false;  // a doubtful line fails the run when the pass reaches it
  // Ranks or residuals: every selected site's correlated vector is computed
  // ahead too, shared among the pool's workers while the pass runs.
  const cor_transform* transform = nullptr;
  cor_scratch pass_scratch;      // the pass thread's, for the vectors it computes itself
  std::vector<double> pass_cor;  // a vector the pass computed beside a worker

  std::int32_t next_site = 0;  // the site the next skip or read consumes
  bool read_past_end = false;  // the last read was the one past the last site

  // Two batches of sites read ahead: the pass consumes one while the pool
  // reads the next. Slot j of a batch holds the values of its j-th selected
  // site, sample k at j * sample_count + k: the pass takes a site's values
  // in one piece, and the samples read together fill whole cache lines.
  struct batch {
    std::int32_t begin = 0, end = 0;
    std::vector<double, big_allocator<double>> values;
    std::vector<coord_text> expect;  // the coordinate text of each of its sites, when checking
    std::vector<std::int32_t> slot_site;  // the site of each slot
    // With a transform: slot j's correlated vector at j * sample_count, and
    // its state: 0 to do, 1 taken by a thread, 2 done.
    std::vector<double, big_allocator<double>> cor_values;
    std::unique_ptr<std::atomic<std::uint8_t>[]> cor_state;
  };
  batch batches[2];
  int current = 0;             // the batch the pass consumes
  bool reading_ahead = false;  // the other batch is being filled by the pool
  std::int32_t batch_slots = 0;
  std::int32_t next_slot = 0;

  // Per sample, the site whose line could not be had (a file of that many
  // site lines, or a read error there), or INT32_MAX; the smallest of them
  // over the batches read so far. Written by the batch reads only.
  std::vector<std::int32_t> fail_site;
  std::vector<char> fail_kind;  // fail_short, fail_read or fail_check + the check
  std::int32_t first_fail = INT32_MAX;

  // Per sample, doubtful lines seen by the batch reads: how many of each
  // check and the first site.
  struct sample_checks {
    std::int64_t count[4] = {};
    std::int32_t first[4] = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
  };
  std::vector<sample_checks> checks;
};

// The checks of every line, in sample_checks order.
constexpr warn_kind stream_checks[4] = {warn_not_a_number, warn_no_comma, warn_coord_mismatch, warn_out_of_range};

// Open every sample's file and consume its header; says the closing lines
// and returns the last file's path (without samples: previous, the file the
// run read before, which the closing line then names). Throws failure,
// failed_open the sample, at the first file (in sample order) that cannot
// be opened or read. With w,
// a header that reads as a site is noted there. With a pool the files are
// opened in parallel; what is said is the same as in order.
std::string open_cpg_data_streams(cpg_streams& s, const std::string& coverage_root, const std::string& chromosome,
                                  const std::vector<std::string>& sample_names, std::int32_t sample_count,
                                  const std::string& previous, console& out, run_warnings* w = nullptr,
                                  workers* pool = nullptr);

// Streams over texts in memory (tests, fuzzing): texts[k] is sample k's file, header included.
void open_memory_streams(cpg_streams& s, const std::vector<std::string>& texts);

// Fix what the pass will read; must precede the first skip or read.
// With coord, every line's coordinate is checked against it.
// With transform, each selected site's correlated vector is computed too.
void plan_reads(cpg_streams& s, const std::int32_t* select_sites, std::int32_t site_count, workers* pool,
                const std::int32_t* coord = nullptr, bool strict = false, const cor_transform* transform = nullptr);

// The doubtful lines the reads met, into w (counts, first places, and the
// files whose coordinates differ).
void collect_stream_warnings(const cpg_streams& s, run_warnings& w);

// One site in every stream; throws failure when a file holds no line for it
// or could not be read (or, strict, a line is doubtful).
void skip_site_line(cpg_streams& s);
// Field 2 of one site line of every stream into values[0 .. sample_count).
// At the end of the site list every value is 0.0, whatever the files hold
// beyond. Throws as skip_site_line.
void read_site_values(cpg_streams& s, double* values);

// The values of the j-th selected site after the last one read (j = 0: the
// next) and its site, when the batch the pass reads from holds them and no
// failure comes first; null otherwise. Nothing is consumed.
const double* peek_site_values(const cpg_streams& s, std::int32_t j, std::int32_t& site);

// With a transform: the correlated vector of the site read last by
// read_site_values (null after the read past the last site), and of the
// site peek_site_values(j) gives (j = 0: the next). Valid until the next
// read; computed now when no worker has done it yet.
const double* read_site_cor_values(cpg_streams& s);
const double* peek_site_cor_values(cpg_streams& s, std::int32_t j);

// Wait for the read-ahead; the streams are then idle and may be closed or
// destroyed (a pool may be reading them until then).
void finish_reads(cpg_streams& s);
void close_cpg_stream(cpg_streams& s, std::int32_t k);

}  // namespace cpg
