// Whole runs of the built program: small data sets whose every output file
// and standard output are committed next to their inputs, and a larger
// generated one that must come out the same for any thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "test_support.h"
#include "platform/gzip.h"
#include "text/out_file.h"

namespace cpg::test {
namespace {

namespace fs = std::filesystem;

struct fixture_case {
  const char* name;
  std::vector<std::string> args;  // run in a copy of the fixture's input directory
  const char* out_dir;            // made before the run, as the program never makes one
};

TEST(EndToEnd, FixturesGiveTheirCommittedOutputs) {
  const fixture_case cases[] = {
      // Four unselected sites, two of them inside blocks; one constant site.
      {"selection", {"cov/", "samples.txt", "yes", "sel/chrom", "out/", "0.5", "0.3", "1", "7"}, "out/chr7"},
      // Every input with CR LF line ends; sites from the first sample's file.
      {"crlf", {"cov/", "samples.txt", "no", "sel/chrom", "out/", "0.4", "0.2", "0", "2"}, "out/chr2"},
  };
  for (const auto& c : cases) {
    const std::string fixture = std::string(CPGBLOCKS_FIXTURES) + "/" + c.name;
    scratch_dir dir;
    fs::copy(fixture + "/input", dir.path, fs::copy_options::recursive);
    make_dir(dir / c.out_dir);
    run_result r = run_binary(c.args, dir.path);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(warnings_in(r.err), "") << c.name;
    EXPECT_EQ(mask_clock(r.out), read_file(fixture + "/expected/stdout.txt")) << c.name;
    const auto want = files_under(fixture + "/expected/out"), got = files_under(dir / "out");
    for (const auto& [path, text] : want) {
      auto it = got.find(path);
      if (it == got.end()) {
        ADD_FAILURE() << c.name << ": no " << path;
        continue;
      }
      EXPECT_EQ(it->second, text) << c.name << ": " << path;
    }
    for (const auto& [path, text] : got) EXPECT_TRUE(want.count(path)) << c.name << ": unexpected " << path;
  }
}

// 320 samples and 2,000 sites, the first 1,000 in one strongly correlated
// block (about 900 selected: long enough for the correlations to be shared
// among threads from about 820 rows on), then short blocks of mixed strength;
// about one site in ten unselected.
void write_large_data_set(const scratch_dir& dir) {
  const int samples = 320, sites = 2000;
  std::mt19937_64 rng(31337);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<std::vector<double>> values(static_cast<std::size_t>(sites), std::vector<double>(samples));
  std::vector<double> latent(samples);
  int run_left = 0;
  double noise = 0.0;
  for (int i = 0; i < sites; ++i) {
    if (i == 0 || (i >= 1000 && run_left == 0)) {
      for (auto& v : latent) v = u(rng);
      run_left = i == 0 ? 1000 : 1 + static_cast<int>(rng() % 10);
      noise = i == 0 ? 0.05 : u(rng);
    }
    --run_left;
    for (int k = 0; k < samples; ++k) values[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] =
        latent[static_cast<std::size_t>(k)] + noise * u(rng);
  }
  std::string sample_ids, selection = "coord,select\n";
  for (int i = 0; i < sites; ++i)
    selection += std::to_string(1000 + 7 * i) + "," + (i > 0 && u(rng) < 0.1 ? "0" : "1") + "\n";
  make_dir(dir / "cov/chr5");
  make_dir(dir / "sel");
  make_dir(dir / "out/chr5");
  write_file(dir / "sel/chrom5.csv", selection);
  char num[32];
  for (int k = 0; k < samples; ++k) {
    std::string name = std::string("S").append(std::to_string(k)), text = "coord,value\n";
    sample_ids += name + "\n";
    for (int i = 0; i < sites; ++i) {
      std::snprintf(num, sizeof num, "%.4f", values[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)]);
      text += std::to_string(1000 + 7 * i) + "," + num + "\n";
    }
    write_file(dir / ("cov/chr5/" + name + ".csv"), text);
  }
  write_file(dir / "samples.txt", sample_ids);
  // Five covariates, numeric and categorical, in another order than the samples'.
  std::string covariates = "sample\tage\tsex\tbatch\tbmi\tsite\n";
  for (int k = samples - 1; k >= 0; --k)
    covariates += "S" + std::to_string(k) + "\t" + std::to_string(20 + (k * 37) % 50) + "\t" + (k % 3 ? "F" : "M") +
                  "\tb" + std::to_string(k % 4) + "\t" + std::to_string(18 + (k * 13) % 17) + ".5\t" +
                  (k % 5 ? "north" : "south") + "\n";
  write_file(dir / "covariates.tsv", covariates);
}

// The nine arguments of a run on the large data set, from its folder.
const std::vector<std::string> large_nine{"cov/", "samples.txt", "yes", "sel/chrom", "out/", "0.5", "0.3", "2", "5"};

// An empty output folder for the next run on the large data set.
void fresh_out(const scratch_dir& dir) {
  fs::remove_all(dir / "out");
  make_dir(dir / "out/chr5");
}

std::string threads_env(const char* threads) { return std::string("CPGBLOCKS_THREADS=") + threads; }

TEST(EndToEnd, SameOutputsForEveryThreadCount) {
  scratch_dir dir;
  write_large_data_set(dir);
  const std::vector<std::string>& nine = large_nine;
  // Without options, then with all of them: ranks, residuals and the gap rule.
  std::vector<std::string> optioned{"--max-gap=100", "--cor", "spearman", "--covariates", "covariates.tsv"};
  optioned.insert(optioned.end(), nine.begin(), nine.end());
  for (const std::vector<std::string>& args : {nine, optioned}) {
  std::string first_out, first_err;
  std::map<std::string, std::string> first_files;
  for (const char* threads : {"1", "2", "3"}) {
    fresh_out(dir);
    run_result r = run_binary(args, dir.path, {threads_env(threads)});
    ASSERT_EQ(r.status, 0) << threads;
    // The values run a little past 1: the warning, its count and first place
    // are the same whatever the threads.
    if (first_err.empty()) first_err = mask_time(r.err);
    EXPECT_EQ(mask_time(r.err), first_err) << threads;
    std::string out = mask_clock(r.out);
    auto files = files_under(dir / "out");
    if (first_out.empty()) {
      // The long block really grew past the size where rows are shared.
      EXPECT_NE(out.find("\nmean_cor:850 "), std::string::npos);
      EXPECT_EQ(files.size(), 321u);
      first_out = out;
      first_files = files;
      continue;
    }
    EXPECT_EQ(out, first_out) << threads << " threads " << args[0];
    EXPECT_TRUE(files == first_files) << threads << " threads " << args[0];
  }
  }
}

// The bytes of a block means table: the header alone in a member, then the
// rows, every member exactly the one gz_compress_member makes of its text,
// as cpgblocks has always written them for merge to copy; then the member
// that ends the table, recording the row count and the CRC-32 of the row
// members' bytes. The number of row members.
std::size_t expect_table_framing(const std::string& bytes, const std::string& header, const std::string& rows,
                                 std::size_t row_count) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  auto expect_whole_member = [&](std::size_t at, std::size_t end, std::string& text) {
    const long long len = gz_first_member(data + at, end - at, text);
    if (len <= 0) {
      ADD_FAILURE() << "no gzip member at byte " << at;
      return end;
    }
    std::vector<std::uint8_t> again;
    gz_compress_member(text.data(), text.size(), again);
    EXPECT_EQ(bytes.compare(at, static_cast<std::size_t>(len), std::string(again.begin(), again.end())), 0)
        << "member at byte " << at;
    return at + static_cast<std::size_t>(len);
  };
  std::string text;
  const std::size_t rows_from = expect_whole_member(0, bytes.size(), text);
  EXPECT_EQ(text, header);
  // The end member's comment has a length known from the row count.
  const std::string said_rows = "cpgblocks block means, rows: " + std::to_string(row_count) + ", crc32: ";
  const std::size_t end_size = 10 + said_rows.size() + 8 + 1 + 10;
  if (bytes.size() < rows_from + end_size) {
    ADD_FAILURE() << "no room for the end member";
    return 0;
  }
  const std::size_t rows_end = bytes.size() - end_size;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", gz_crc32(0, bytes.data() + rows_from, rows_end - rows_from));
  std::vector<std::uint8_t> end;
  gz_comment_member(said_rows + hex, end);
  EXPECT_EQ(bytes.substr(rows_end), std::string(end.begin(), end.end()));
  std::string all_rows;
  std::size_t members = 0;
  for (std::size_t at = rows_from; at < rows_end; ++members) {
    at = expect_whole_member(at, rows_end, text);
    all_rows += text;
  }
  EXPECT_EQ(all_rows, rows);
  return members;
}

// Whatever the buffer sizes, batch sizes, write thresholds and thread
// counts, a run writes the same bytes.
TEST(EndToEnd, SameOutputsForAnyLimits) {
  scratch_dir dir;
  write_large_data_set(dir);
  const std::vector<std::string> args{dir / "cov/", dir / "samples.txt", "yes", dir / "sel/chrom", dir / "out/",
                                      "0.5", "0.3", "2", "5"};
  run_result want = run_in_process(args);
  ASSERT_EQ(want.status, 0);
  const auto want_files = files_under(dir / "out");
  // The block means table's text too (its members follow the write batches).
  std::vector<std::string> table_args{"--block-means", dir / "means.tsv.gz"};
  table_args.insert(table_args.end(), args.begin(), args.end());
  ASSERT_EQ(run_in_process(table_args).status, 0);
  const std::string want_table = read_gunzipped(dir / "means.tsv.gz");
  const std::size_t header_end = want_table.find('\n') + 1;
  const std::size_t rows = static_cast<std::size_t>(std::count(want_table.begin(), want_table.end(), '\n')) - 1;
  std::size_t most_members = 0;
  const run_tuning tunings[] = {{16, 1, 1, 0, 0}, {100, 3, 700, 5000, 1 << 20}, {1 << 20, 5000, 1 << 22, 1, 1}};
  for (const char* threads : {"1", "2"})
    for (const run_tuning& t : tunings) {
      setenv("CPGBLOCKS_THREADS", threads, 1);
      fresh_out(dir);
      run_result r = run_in_process(args, 3, t);
      unsetenv("CPGBLOCKS_THREADS");
      const std::string what = std::string(threads) + " threads, buffer " + std::to_string(t.stream_buffer) +
                               ", batch " + std::to_string(t.batch_slots);
      ASSERT_EQ(r.status, 0) << what;
      EXPECT_EQ(mask_clock(r.out), mask_clock(want.out)) << what;
      EXPECT_EQ(mask_time(r.err), mask_time(want.err)) << what;
      EXPECT_TRUE(files_under(dir / "out") == want_files) << what;
      setenv("CPGBLOCKS_THREADS", threads, 1);
      r = run_in_process(table_args, 3, t);
      unsetenv("CPGBLOCKS_THREADS");
      ASSERT_EQ(r.status, 0) << what;
      EXPECT_EQ(read_gunzipped(dir / "means.tsv.gz"), want_table) << what;
      most_members = std::max(most_members, expect_table_framing(read_file(dir / "means.tsv.gz"),
                                                                 want_table.substr(0, header_end),
                                                                 want_table.substr(header_end), rows));
    }
  // Small batches: a member per batch, whose CRC-32 is carried on in order.
  EXPECT_GT(most_members, 100u);
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
}

// Writes path + ".gz" in place of path, with a member for every 1,000 lines
// or one for the whole text.
void gzip_in_place(const std::string& path, bool members) {
  std::string text = read_file(path);
  std::string packed;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.size();
    if (members)
      for (int n = 0, p = static_cast<int>(at); n < 1000 && p >= 0; ++n) {
        std::size_t nl = text.find('\n', static_cast<std::size_t>(p));
        if (nl == std::string::npos) break;
        end = nl + 1;
        p = static_cast<int>(nl + 1);
      }
    out_file f;
    EXPECT_TRUE(open_gz_out_file(f, path + ".part", 1 << 12, 3));
    put_text(f, std::string_view(text).substr(at, end - at));
    EXPECT_TRUE(close_out_file(f));
    packed += read_file(path + ".part");
    at = end;
  }
  fs::remove(path + ".part");
  fs::remove(path);
  write_file(path + ".gz", packed);
}

// The same data under chromosome X, most files gzip-compressed beside
// plain ones: the same blocks, and standard output differs only in the
// names it prints.
TEST(EndToEnd, GzipFilesAndANamedChromosomeGiveTheSameBlocks) {
  scratch_dir dir;
  write_large_data_set(dir);
  const std::vector<std::string> args{"cov/", "samples.txt", "yes", "sel/chrom", "out/", "0.5", "0.3", "2", "5"};
  run_result plain = run_binary(args, dir.path);
  ASSERT_EQ(plain.status, 0);
  std::map<std::string, std::string> want;
  for (auto& [name, text] : files_under(dir / "out")) {
    std::string renamed = name;
    replace_all(renamed, "chr5", "chrX");
    replace_all(renamed, "Chr5", "ChrX");
    want[renamed] = text;
  }
  fs::rename(dir / "cov/chr5", dir / "cov/chrX");
  fs::rename(dir / "sel/chrom5.csv", dir / "sel/chromX.csv");
  gzip_in_place(dir / "sel/chromX.csv", true);
  for (int k = 0; k < 320; ++k)
    if (k % 3 != 1) gzip_in_place(dir / ("cov/chrX/S" + std::to_string(k) + ".csv"), k % 2 == 0);
  for (const char* chromosome : {"X", "chrX"})
    for (const char* threads : {"1", "2"}) {
      fs::remove_all(dir / "out");
      make_dir(dir / "out/chrX");
      std::vector<std::string> named = args;
      named[8] = chromosome;
      run_result r = run_binary(named, dir.path, {threads_env(threads)});
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_TRUE(files_under(dir / "out") == want) << chromosome << " " << threads;
      std::string out = mask_clock(r.out);
      EXPECT_NE(out.find(" The name of the site selection file is sel/chromX.csv.gz\n"), std::string::npos);
      EXPECT_NE(out.find(" Final methylation data file read is cov/chrX/S319.csv\n"), std::string::npos);
      std::string warned = warnings_in(r.err);
      replace_all(warned, "chrX", "chr5");
      EXPECT_EQ(warned, warnings_in(plain.err)) << "the same values, the same warnings";
      replace_all(out, ".csv.gz", ".csv");
      replace_all(out, "chrX", "chr5");
      replace_all(out, "chromX", "chrom5");
      replace_all(out, "ChrX", "Chr5");
      replace_all(out, "processed is X", "processed is 5");
      EXPECT_EQ(out, mask_clock(plain.out)) << chromosome << " " << threads;
    }
  // A broken gzip file is a read failure that names it.
  std::string broken = read_file(dir / "cov/chrX/S0.csv.gz");
  write_file(dir / "cov/chrX/S0.csv.gz", broken.substr(0, broken.size() / 2));
  run_result r = run_binary({"cov/", "samples.txt", "yes", "sel/chrom", "out/", "0.5", "0.3", "2", "X"}, dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(" CpG data file number 0 named cov/chrX/S0.csv.gz  could not be read \n"), std::string::npos)
      << r.out;
}

// --gzip-output: every block data file compressed, holding the plain run's
// bytes whatever the threads; the block info file plain; a plain file of an
// earlier run removed, but never one the run reads.
TEST(EndToEnd, GzipOutputHoldsThePlainRunsFilesForEveryThreadCount) {
  scratch_dir dir;
  write_large_data_set(dir);
  const std::vector<std::string>& nine = large_nine;
  run_result plain = run_binary(nine, dir.path);
  ASSERT_EQ(plain.status, 0);
  const auto want = files_under(dir / "out");
  std::vector<std::string> args{"--gzip-output"};
  args.insert(args.end(), nine.begin(), nine.end());
  for (const char* threads : {"1", "2", "3"}) {
    fresh_out(dir);
    write_file(dir / "out/chr5/S7.csv", "coord,coverage\n1,1.000000000000000e+000\n");  // an earlier run's
    run_result r = run_binary(args, dir.path, {threads_env(threads)});
    ASSERT_EQ(r.status, 0) << r.out;
    std::map<std::string, std::string> got;
    for (const auto& [name, text] : files_under(dir / "out")) {
      if (name.ends_with(".gz")) got[name.substr(0, name.size() - 3)] = read_gunzipped(dir / ("out/" + name));
      else got[name] = text;
    }
    EXPECT_TRUE(got == want) << threads << " threads";
    EXPECT_TRUE(file_exists(dir / "out/chr5/S319.csv.gz"));
    EXPECT_FALSE(file_exists(dir / "out/chr5/S7.csv")) << "the earlier run's plain file would shadow the new one";
    EXPECT_EQ(r.err.rfind("cpgblocks: options: gzip output\n", 0), 0u) << r.err;
    std::string out = mask_clock(r.out);
    replace_all(out, "out/chr5/S319.csv.gz", "out/chr5/S319.csv");
    EXPECT_EQ(out, mask_clock(plain.out)) << threads << " threads";
  }
  // Output root and CpG data root the same: the plain inputs stay, the
  // compressed block data go beside them.
  const std::string input = read_file(dir / "cov/chr5/S0.csv");
  std::vector<std::string> same = args;
  same[5] = "cov/";
  run_result r = run_binary(same, dir.path);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(dir / "cov/chr5/S0.csv"), input);
  EXPECT_EQ(read_gunzipped(dir / "cov/chr5/S0.csv.gz"), want.at("chr5/S0.csv"));
}

// --block-means: no block data file, but one table whose rows are the plain
// run's block data lines side by side under each block's span from the block
// info file, the same bytes for every thread count; a table that would
// overwrite an input, or cannot be made, stops the run.
TEST(EndToEnd, BlockMeansTableHoldsThePlainRunsValues) {
  scratch_dir dir;
  write_large_data_set(dir);
  const std::vector<std::string>& nine = large_nine;
  run_result plain = run_binary(nine, dir.path);
  ASSERT_EQ(plain.status, 0);
  const auto data = files_under(dir / "out");

  // The table the plain run's files make.
  const std::vector<std::string> info = split_lines(data.at("blockInfoChr5.csv"));
  std::vector<std::vector<std::string>> sample_lines;
  std::string want = "block";
  for (int k = 0; k < 320; ++k) {
    want += "\tS" + std::to_string(k);
    sample_lines.push_back(split_lines(data.at("chr5/S" + std::to_string(k) + ".csv")));
  }
  want += "\n";
  ASSERT_GT(info.size(), 100u);
  for (std::size_t j = 1; j < info.size(); ++j) {
    // blocknr,begin,end,...
    const std::size_t c1 = info[j].find(','), c2 = info[j].find(',', c1 + 1), c3 = info[j].find(',', c2 + 1);
    want += "chr5:" + info[j].substr(c1 + 1, c2 - c1 - 1) + "-" + info[j].substr(c2 + 1, c3 - c2 - 1);
    for (const auto& lines : sample_lines) want += "\t" + lines[j].substr(lines[j].find(',') + 1);
    want += "\n";
  }

  std::vector<std::string> args{"--block-means", "means.tsv.gz"};
  args.insert(args.end(), nine.begin(), nine.end());
  std::string first_bytes;
  for (const char* threads : {"1", "2", "3"}) {
    fresh_out(dir);
    run_result r = run_binary(args, dir.path, {threads_env(threads)});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_gunzipped(dir / "means.tsv.gz"), want) << threads << " threads";
    const std::string bytes = read_file(dir / "means.tsv.gz");
    const std::size_t header_end = want.find('\n') + 1;
    expect_table_framing(bytes, want.substr(0, header_end), want.substr(header_end), info.size() - 1);
    if (first_bytes.empty()) first_bytes = bytes;
    EXPECT_EQ(bytes, first_bytes) << threads << " threads";
    EXPECT_TRUE(fs::is_empty(dir / "out/chr5"));
    EXPECT_EQ(read_file(dir / "out/blockInfoChr5.csv"), data.at("blockInfoChr5.csv"));
    EXPECT_EQ(r.err.rfind("cpgblocks: options: block means to means.tsv.gz\n", 0), 0u) << r.err;
    std::string out = mask_clock(r.out);
    replace_all(out, " Block means output file opened means.tsv.gz\n",
                " Final block data output file opened out/chr5/S319.csv\n");
    EXPECT_EQ(out, mask_clock(plain.out)) << threads << " threads";
  }

  // A table that cannot be made stops the run before the pass (no block
  // info file), with the system's reason after the failure on standard error.
  make_dir(dir / "a_folder");
  ASSERT_EQ(mkfifo((dir / "a_fifo").c_str(), 0600), 0);
  struct bad_table {
    const char* path;
    const char* said;
    const char* reason;  // the last line on standard error, or null
  };
  const bad_table bad[] = {
      {"cov/chr5/S3.csv", " Block means output file cov/chr5/S3.csv is also an input file\n", nullptr},
      {"no/such/dir/m.tsv.gz", " Block means output file no/such/dir/m.tsv.gz  is not open \n",
       "cpgblocks: block means output file no/such/dir/m.tsv.gz: No such file or directory\n"},
      {"a_folder", " Block means output file a_folder  is not open \n",
       "cpgblocks: block means output file a_folder: Is a directory\n"},
      {"a_fifo", " Block means output file a_fifo  is not open \n",
       "cpgblocks: block means output file a_fifo: is a FIFO, not a file\n"},
  };
  const std::string input = read_file(dir / "cov/chr5/S3.csv");
  for (const bad_table& b : bad) {
    fresh_out(dir);
    std::vector<std::string> a = args;
    a[1] = b.path;
    run_result r = run_binary(a, dir.path);
    EXPECT_EQ(r.status, 1) << b.path;
    EXPECT_TRUE(r.out.ends_with(b.said)) << r.out;
    if (b.reason != nullptr) {
      EXPECT_TRUE(r.err.ends_with(b.reason)) << r.err;
    }
    EXPECT_FALSE(file_exists(dir / "out/blockInfoChr5.csv")) << b.path;
  }
  EXPECT_EQ(read_file(dir / "cov/chr5/S3.csv"), input);

  // The table is written beside its path and renamed onto it when whole: a
  // run that fails in the pass leaves an earlier table as it was and no
  // temporary file; a symlink is written through.
  fresh_out(dir);
  const std::string s7 = read_file(dir / "cov/chr5/S7.csv");
  write_file(dir / "cov/chr5/S7.csv", s7.substr(0, 2000));
  run_result failed = run_binary(args, dir.path);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(read_file(dir / "means.tsv.gz"), first_bytes);
  write_file(dir / "cov/chr5/S7.csv", s7);
  fresh_out(dir);
  make_dir(dir / "tables");
  ASSERT_EQ(symlink("tables/chr5.tsv.gz", (dir / "link.tsv.gz").c_str()), 0);
  std::vector<std::string> linked = args;
  linked[1] = "link.tsv.gz";
  ASSERT_EQ(run_binary(linked, dir.path).status, 0);
  EXPECT_TRUE(fs::is_symlink(dir / "link.tsv.gz"));
  EXPECT_EQ(read_file(dir / "tables/chr5.tsv.gz"), first_bytes);
  for (const std::string& folder : {dir.path, dir / "tables"})
    for (const auto& e : fs::directory_iterator(folder))
      EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace cpg::test
