// CpG data streams over real files: the fuzzer's sample texts are written
// under a scratch chr7/ folder (some gzip-compressed in one or several
// members, some missing or a folder in their place), opened with
// open_cpg_data_streams and walked as the block pass walks them, reads and
// skips driven by fuzzed selection flags, at fuzzed buffer and batch sizes,
// with and without the read-ahead pool, with the line checks on or off and
// strict or not. Values, the checks' counts and first places, and the exact
// failure message must be those of a plain line splitter with lenient
// conversion.
#include <fuzzer/FuzzedDataProvider.h>

#include <filesystem>
#include <string>
#include <vector>

#include "input/cpg_streams.h"
#include "reference.h"
#include "text/failure.h"
#include "text/out_file.h"

namespace {

namespace fs = std::filesystem;

// How a sample's file is laid out on disk: plain text, one gzip member, several concatenated gzip
// members, absent, a folder under the file's name, or a gzip file cut to cut_at per mille of its
// compressed bytes.
enum class file_kind { plain, gzip, gzip_members, missing, folder, gzip_cut };

// One decoded input. select and coord have one entry per site, and texts, kinds and cut_at have
// one per sample k. strict is only ever set with checking (see decode). buffer and batch go
// unchanged into the streams' buffer_size and batch_slots_wanted.
struct files_case {
  std::int32_t n = 0, site_count = 0;
  std::vector<std::int32_t> select, coord;
  std::vector<std::string> texts;
  std::vector<file_kind> kinds;
  std::vector<std::size_t> cut_at;  // gzip_cut: the compressed bytes kept, per mille
  bool checking = false, strict = false;
  std::size_t buffer = 0;
  std::int32_t batch = 0;
};

// In eight draws of ten this is the proper coordinate 100*(i+1), which matches coord unless decode
// drew a random one there. Otherwise it is an odd form or raw bytes, which the coordinate check
// may flag.
std::string coord_text(FuzzedDataProvider& in, std::int32_t i) {
  static const char* const odd[] = {"", "0100", "+100", " 100", "100 ", "1e2", "x", "-5", "99999999999", "123456789"};
  switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0: return in.PickValueInArray(odd);
    case 1: return in.ConsumeRandomLengthString(10);
    default: return std::to_string(100 * (i + 1));
  }
}

// Three draws in four give a common value in [0, 1], including shortest round-trip fractions of up
// to 17 digits. One in eight gives an odd form (out of range, not a number, trailing text) and one
// in eight gives up to 8 raw bytes.
std::string value_text(FuzzedDataProvider& in) {
  static const char* const common[] = {"0", "1", "0.5", "0.25", "0.75", "0.3333", "0.9", "1.0",
                                       "0.42857142857142855", "0.006666666666666667", "0.9999999999999999"};
  static const char* const odd[] = {"1e400", "NA", "", " ", "abc", " 0.7", "0.3\r", "-0", "nan", "55", "-0.1",
                                    "0.1,9", "\t1", "1,", "-", "100", ".5", "5.", "1.5e-1", "inf",
                                    "-0.42857142857142855", "0.42857142857142855e-3", "1.00000000000000000001",
                                    "0.0000000000000000000012345678901234567"};
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return in.PickValueInArray(odd);
    case 1: return in.ConsumeRandomLengthString(8);
    default: return in.PickValueInArray(common);
  }
}

// Every choice is drawn from the provider in a fixed order, so one input always decodes to the
// same case.
files_case decode(FuzzedDataProvider& in) {
  files_case c;
  // At least one sample, since expected() names the file of sample n-1 in its opening console
  // line.
  c.n = in.ConsumeIntegralInRange<std::int32_t>(1, 5);
  c.site_count = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int32_t>(0, 40)
                                  : in.ConsumeIntegralInRange<std::int32_t>(0, 400);
  c.checking = in.ConsumeBool();
  c.strict = c.checking && in.ConsumeIntegralInRange<int>(0, 3) == 0;
  // Half the time the buffer is 16 to 64 bytes, so that lines straddle buffer refills.
  c.buffer = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::size_t>(16, 64) : in.ConsumeIntegralInRange<std::size_t>(16, 8192);
  c.batch = in.ConsumeIntegralInRange<std::int32_t>(0, 9);
  const bool all_selected = in.ConsumeBool();
  for (std::int32_t i = 0; i < c.site_count; ++i) {
    c.select.push_back(all_selected || in.ConsumeIntegralInRange<int>(0, 3) != 0 ? 1 : 0);
    // One coordinate in sixteen is an arbitrary int32, so the coordinate check also fires on
    // otherwise clean lines.
    c.coord.push_back(in.ConsumeIntegralInRange<int>(0, 15) == 0 ? in.ConsumeIntegral<std::int32_t>()
                                                                 : 100 * (i + 1));
  }
  for (std::int32_t k = 0; k < c.n; ++k) {
    int kind = in.ConsumeIntegralInRange<int>(0, 19);
    // Draws 0-10 give plain (11 in 20), 11-13 gzip, 14-15 gzip_members, 16 gzip_cut, 17 missing
    // and 18-19 folder. cut_at is drawn for every sample, so later draws do not depend on the
    // kind.
    c.kinds.push_back(kind < 11 ? file_kind::plain : kind < 14 ? file_kind::gzip : kind < 16 ? file_kind::gzip_members
                      : kind == 16 ? file_kind::gzip_cut : kind == 17 ? file_kind::missing : file_kind::folder);
    c.cut_at.push_back(in.ConsumeIntegralInRange<std::size_t>(0, 999));
    // Seven headers in eight are the standard one; the header line is never checked, only skipped.
    std::string t = in.ConsumeIntegralInRange<int>(0, 7) != 0 ? "coord,value\n" : in.ConsumeRandomLengthString(12) + "\n";
    std::int32_t lines = c.site_count;
    // One file in eight is short, one in eight has 1 to 3 lines beyond the site list, and the rest
    // have exactly site_count lines.
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
      case 0: lines = in.ConsumeIntegralInRange<std::int32_t>(0, c.site_count); break;
      case 1: lines = c.site_count + in.ConsumeIntegralInRange<std::int32_t>(1, 3); break;
      default: break;
    }
    const bool clean = in.ConsumeBool();  // plain lines only: the fast path all the way
    const bool crlf = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    const bool final_lf = in.ConsumeIntegralInRange<int>(0, 5) != 0;
    for (std::int32_t i = 0; i < lines; ++i) {
      // A clean line for site i of sample k is, e.g. for i=2, k=1, "300,0.5" ((2*7+1)%10 = 5).
      // Clean lines are also used once the input runs out, so long files need no more bytes.
      if (clean || in.remaining_bytes() == 0) t += std::to_string(100 * (i + 1)) + ",0." + std::to_string((i * 7 + k) % 10);
      else if (in.ConsumeIntegralInRange<int>(0, 15) == 0) t += coord_text(in, i) + "\t" + value_text(in);
      else t += coord_text(in, i) + "," + value_text(in);
      // CRLF ends lines in one file of eight, and one file in six lacks the final line end.
      if (i + 1 < lines || final_lf) t += crlf ? "\r\n" : "\n";
    }
    c.texts.push_back(std::move(t));
  }
  return c;
}

// The file of sample k under root, as the streams name it.
std::string path_of(const std::string& root, const files_case& c, std::int32_t k) {
  // For example, root "R/" with k=2 of kind gzip gives "R/chr7/S2.csv.gz"; the three gzip kinds
  // take the .gz suffix.
  std::string p = root + "chr7/S" + std::to_string(k) + ".csv";
  file_kind kind = c.kinds[static_cast<std::size_t>(k)];
  return kind == file_kind::gzip || kind == file_kind::gzip_members || kind == file_kind::gzip_cut ? p + ".gz" : p;
}

// Each piece is compressed through a fresh cpg out_file into path.part, and those bytes are
// appended to packed. With members, the text is cut into chunks of 1+(at*7+13)%97 bytes (at=0
// gives 14, then at=14 gives 15), each one its own gzip member. The do-while still writes one
// member for an empty text.
void write_gzip(const std::string& path, const std::string& text, bool members) {
  std::string packed, part_path = path + ".part";
  std::size_t at = 0;
  do {
    std::size_t len = members ? std::min<std::size_t>(text.size() - at, 1 + (at * 7 + 13) % 97) : text.size();
    cpg::out_file f;
    if (!cpg::open_gz_out_file(f, part_path, 64, 3)) std::abort();
    cpg::put_text(f, std::string_view(text).substr(at, len));
    if (!cpg::close_out_file(f)) std::abort();
    std::FILE* pf = std::fopen(part_path.c_str(), "rb");
    char buf[4096];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, pf)) > 0) packed.append(buf, got);
    std::fclose(pf);
    at += len;
  } while (at < text.size());
  fs::remove(part_path);
  ref::write_whole_file(path, packed);
}

void write_files(const std::string& root, const files_case& c) {
  // The root is the same for every input, so the previous input's files are removed first.
  fs::remove_all(root);
  fs::create_directories(root + "chr7");
  for (std::int32_t k = 0; k < c.n; ++k) {
    const std::string path = path_of(root, c, k);
    const std::string& text = c.texts[static_cast<std::size_t>(k)];
    switch (c.kinds[static_cast<std::size_t>(k)]) {
      case file_kind::plain: ref::write_whole_file(path, text); break;
      case file_kind::gzip: write_gzip(path, text, false); break;
      case file_kind::gzip_members: write_gzip(path, text, true); break;
      case file_kind::gzip_cut: {
        write_gzip(path, text, false);
        const auto size = fs::file_size(path);
        // The file keeps size*cut_at/1000 bytes, e.g. 100 of 200 at cut_at 500; cut_at 0 leaves it
        // empty.
        fs::resize_file(path, size * c.cut_at[static_cast<std::size_t>(k)] / 1000);
        break;
      }
      case file_kind::missing: break;
      case file_kind::folder: fs::create_directories(path); break;
    }
  }
}

struct walk_result {
  std::string console;
  std::vector<std::vector<double>> values;  // per selected site
  bool completed = false;
  cpg::run_warnings warnings;
};

// This is the path under test. A failure while opening (missing file or folder) only puts its
// message on the console. It makes site_count+1 reads and skips, the last one a read past the site
// list, and it stops at the first failure, leaving completed false.
walk_result walk(const std::string& root, const files_case& c, cpg::workers* pool) {
  walk_result w;
  cpg::console out;
  out.capture = &w.console;
  std::vector<std::string> names;
  for (std::int32_t k = 0; k < c.n; ++k) names.push_back("S" + std::to_string(k));
  cpg::cpg_streams s;
  s.buffer_size = c.buffer;
  s.batch_slots_wanted = c.batch;
  bool opened = true;
  try {
    cpg::open_cpg_data_streams(s, root, "7", names, c.n, "", out);
  } catch (const cpg::failure& e) {
    cpg::say(out, e.what());
    opened = false;
  }
  if (opened) {
    // Coordinates go to plan_reads only when checking, so with checking off no line checks run.
    cpg::plan_reads(s, c.select.data(), c.site_count, pool, c.checking ? c.coord.data() : nullptr, c.strict);
    std::vector<double> values(static_cast<std::size_t>(c.n));
    w.completed = true;
    for (std::int32_t i = 0; i < c.site_count + 1 && w.completed; ++i) {
      const bool read = i == c.site_count || c.select[static_cast<std::size_t>(i)] != 0;
      try {
        if (read) cpg::read_site_values(s, values.data());
        else cpg::skip_site_line(s);
        if (read) w.values.push_back(values);
      } catch (const cpg::failure& e) {
        cpg::say(out, e.what());
        w.completed = false;
      }
    }
    cpg::finish_reads(s);
    // Warnings are gathered only after a completed, non-strict walk, the same condition expected()
    // uses for its tallies.
    if (w.completed && !c.strict) cpg::collect_stream_warnings(s, w.warnings);
  }
  // The loop runs over s.readers rather than c.n, so it also runs after a failed open.
  for (std::int32_t k = 0; k < static_cast<std::int32_t>(s.readers.size()); ++k) cpg::close_cpg_stream(s, k);
  cpg::flush_console(out);
  return w;
}

// The lines a cut gzip file gives before its read error (the reader's own
// count: what matters here is where the streams report it).
std::vector<std::string> lines_before_error(const std::string& path) {
  // The plain line reader's own stopping point on the cut file is the oracle for how many lines
  // the streams must give before reporting the read error. The file exists here, so a failed open
  // aborts.
  std::vector<std::string> lines;
  cpg::line_reader r;
  if (cpg::open_line_reader(r, path, 4096) != cpg::open_status::ok) std::abort();
  std::string_view line;
  while (cpg::read_line(r, line) == cpg::read_status::line) lines.emplace_back(line);
  cpg::close_line_reader(r);
  return lines;
}

// What a plain reading of the texts says the walk must give.
walk_result expected(const std::string& root, const files_case& c) {
  // The first missing or folder sample in k order ends the expectation with its open message only,
  // with no values and completed false.
  walk_result w;
  std::vector<std::vector<std::string>> lines(static_cast<std::size_t>(c.n));
  std::vector<char> broken(static_cast<std::size_t>(c.n), 0);  // a gzip stream that ends in a read error
  for (std::int32_t k = 0; k < c.n; ++k) {
    const std::string path = path_of(root, c, k);
    switch (c.kinds[static_cast<std::size_t>(k)]) {
      case file_kind::missing: w.console = " CpG data file number " + std::to_string(k) + " named " + path + "  is not open \n"; return w;
      case file_kind::folder: w.console = " CpG data file number " + std::to_string(k) + " named " + path + "  could not be read \n"; return w;
      default: break;
    }
    // A file cut under 2 bytes is compared as raw text split into lines.
    if (c.kinds[static_cast<std::size_t>(k)] == file_kind::gzip_cut && fs::file_size(path) < 2) {
      // Cut before the magic bytes end: not gzip, read as the text it is.
      std::string bytes(fs::file_size(path), '\0');
      std::FILE* f = std::fopen(path.c_str(), "rb");
      if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
      std::fclose(f);
      lines[static_cast<std::size_t>(k)] = ref::split_lines(bytes);
    } else if (c.kinds[static_cast<std::size_t>(k)] == file_kind::gzip_cut) {
      broken[static_cast<std::size_t>(k)] = 1;
      lines[static_cast<std::size_t>(k)] = lines_before_error(path);
      // If the cut comes before the header line ends, the expectation is the open failure for that
      // sample.
      if (lines[static_cast<std::size_t>(k)].empty()) {  // no header before the error
        w.console = " CpG data file number " + std::to_string(k) + " named " + path + "  could not be read \n";
        return w;
      }
    } else {
      lines[static_cast<std::size_t>(k)] = ref::split_lines(c.texts[static_cast<std::size_t>(k)]);
    }
  }
  w.console = " Final methylation data file read is " + path_of(root, c, c.n - 1) + "\n \n";
  // Per sample, the first site it cannot give (short file or, when strict, a doubtful line) and why.
  struct stop { std::int32_t site = INT32_MAX; int check = -1; };
  std::vector<stop> stops(static_cast<std::size_t>(c.n));
  // Per check, counts holds the hits over all samples. first_site and first_k hold the earliest
  // site, and on equal sites the lowest k, because k rises and only a strictly smaller site
  // replaces it.
  std::int64_t counts[4] = {};
  std::int32_t first_site[4] = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, first_k[4] = {};
  for (std::int32_t k = 0; k < c.n; ++k) {
    const auto& ls = lines[static_cast<std::size_t>(k)];
    for (std::int32_t i = 0; i < c.site_count; ++i) {
      // ls[0] is the header, so site i is ls[i+1]. For example, with header plus 3 lines (size 4)
      // the sample stops at i=3.
      if (static_cast<std::size_t>(i) + 1 >= ls.size()) {
        stops[static_cast<std::size_t>(k)] = {i, broken[static_cast<std::size_t>(k)] ? -2 : -1};
        break;
      }
      if (!c.checking) continue;
      const std::string& line = ls[static_cast<std::size_t>(i) + 1];
      const bool selected = c.select[static_cast<std::size_t>(i)] != 0;
      const std::string_view f2 = ref::field2(line);
      const bool number = !ref::decimal_prefix(f2).empty();
      const double v = ref::lenient_double(f2);
      // The order of the checks matches cpg::stream_checks: a selected value with no number, no
      // comma, a coordinate unequal to coord[i], and a selected number outside [0, 1]. Unselected
      // lines can only fail the middle two.
      const bool seen[4] = {selected && !number, line.find(',') == std::string::npos,
                            ref::lenient_int(ref::field1(line)) != c.coord[static_cast<std::size_t>(i)],
                            selected && number && !(v >= 0.0 && v <= 1.0)};
      int first_check = -1;
      for (int j = 0; j < 4; ++j)
        if (seen[j]) {
          if (first_check < 0) first_check = j;
          if (counts[j]++ == 0 || i < first_site[j]) first_site[j] = i, first_k[j] = k;
          // When strict, only the first failing check on a line is counted, and that sample stops
          // there.
          if (c.strict) break;
        }
      if (c.strict && first_check >= 0) {
        stops[static_cast<std::size_t>(k)] = {i, first_check};
        break;
      }
    }
  }
  std::int32_t fail_k = -1;
  // The walk fails at the smallest stop site over all samples; on equal sites the lower k wins,
  // since the comparison is strict.
  for (std::int32_t k = 0; k < c.n; ++k)
    if (stops[static_cast<std::size_t>(k)].site != INT32_MAX &&
        (fail_k < 0 || stops[static_cast<std::size_t>(k)].site < stops[static_cast<std::size_t>(fail_k)].site))
      fail_k = k;
  const std::int32_t fail_site = fail_k < 0 ? INT32_MAX : stops[static_cast<std::size_t>(fail_k)].site;
  // The last turn, i == site_count, stands for the read past the list and expects all zeros. The
  // failing site's message numbers the line i+2, counting the header and starting from 1.
  for (std::int32_t i = 0; i <= c.site_count; ++i) {
    if (i == fail_site) {
      const stop& st = stops[static_cast<std::size_t>(fail_k)];
      const std::string path = path_of(root, c, fail_k);
      if (st.check >= 0)
        w.console += " " + path + " line " + std::to_string(i + 2) + ": " + cpg::warn_description(cpg::stream_checks[st.check]) +
                     " (CPGBLOCKS_STRICT=1) \n";
      else if (st.check == -2)
        w.console += " CpG data file number " + std::to_string(fail_k) + " named " + path + "  could not be read \n";
      else
        w.console += " CpG data file number " + std::to_string(fail_k) + " named " + path + "  has " + std::to_string(i) +
                     " site lines, fewer than the " + std::to_string(c.site_count) + " sites of the site list \n";
      return w;
    }
    // Skipped sites produce no value row, matching walk's skip_site_line.
    if (i < c.site_count && c.select[static_cast<std::size_t>(i)] == 0) continue;
    std::vector<double> values(static_cast<std::size_t>(c.n), 0.0);
    if (i < c.site_count)
      for (std::int32_t k = 0; k < c.n; ++k)
        values[static_cast<std::size_t>(k)] = ref::lenient_double(ref::field2(lines[static_cast<std::size_t>(k)][static_cast<std::size_t>(i) + 1]));
    w.values.push_back(values);
  }
  w.completed = true;
  if (c.checking && !c.strict)
    for (int j = 0; j < 4; ++j)
      if (counts[j] > 0)
        cpg::note_warning(w.warnings, cpg::stream_checks[j], path_of(root, c, first_k[j]), std::int64_t{first_site[j]} + 2, counts[j]);
  return w;
}

// Values compare by bits, so -0 against 0 or differing NaNs count as mismatches. Warnings compare
// only for completed walks, and their file and line only when a count is nonzero.
void expect_same(const walk_result& want, const walk_result& got, const char* how) {
  if (got.console != want.console) ref::mismatch("console", std::string(how) + "\n" + got.console + "\nwant\n" + want.console);
  if (got.completed != want.completed) ref::mismatch("completed", how);
  if (got.values.size() != want.values.size()) ref::mismatch("value count", how);
  for (std::size_t i = 0; i < want.values.size(); ++i)
    for (std::size_t k = 0; k < want.values[i].size(); ++k)
      if (!ref::same_bits(got.values[i][k], want.values[i][k]))
        ref::mismatch("value", std::string(how) + " read " + std::to_string(i) + " sample " + std::to_string(k));
  if (!want.completed) return;
  for (int j = 0; j < cpg::warn_kinds; ++j) {
    const cpg::warn_tally &g = got.warnings.kinds[j], &e = want.warnings.kinds[j];
    if (g.count != e.count || (e.count > 0 && (g.file != e.file || g.line != e.line)))
      ref::mismatch("warning", std::string(how) + " " + cpg::warn_description(static_cast<cpg::warn_kind>(j)) + ": " +
                                   std::to_string(g.count) + " at " + g.file + ":" + std::to_string(g.line) + ", want " +
                                   std::to_string(e.count) + " at " + e.file + ":" + std::to_string(e.line));
  }
}

// Three workers are made on first use and kept for the whole process.
cpg::workers& read_pool() {
  static cpg::workers* w = [] {
    auto* p = new cpg::workers;
    cpg::start_workers(*p, 3);
    return p;
  }();
  return *w;  // never stopped: the fuzzer leaves by exit
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const files_case c = decode(in);
  // One scratch folder per process, rewritten by write_files for every input.
  static const std::string root = ref::temp_path("cpg_files") + "/";
  write_files(root, c);
  // The expectation is built after the files are written, since cut gzip files are measured and
  // read back from disk.
  const walk_result want = expected(root, c);
  expect_same(want, walk(root, c, nullptr), "without a pool");
  expect_same(want, walk(root, c, &read_pool()), "with the read pool");
  return 0;
}
