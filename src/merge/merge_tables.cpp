#include "merge/merge_tables.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "merge/chunk_writer.h"
#include "merge/table_checks.h"
#include "output/block_data.h"
#include "platform/gzip.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "text/line_reader.h"
#include "text/failure.h"
#include "text/out_file.h"
#include "text/quote_name.h"

namespace cpg::merge {

namespace {

constexpr std::string_view info_header = "blocknr,begin,end,all_size,sel_size,meanCor";

// What a reader's failure at line line_no of `file` (its description) was.
std::string read_failure(const line_reader& r, const std::string& file, long long line_no) {
  if (r.too_long)
    return "line " + std::to_string(line_no) + " of " + file + " is longer than " + line_length_limit_text;
  return file + " could not be read";
}

// The three tables, by path and by the files now there: a run must not
// replace one of its own inputs with its result.
struct results {
  std::string path[3];
  std::vector<std::pair<file_id, std::size_t>> now;  // the files there, each with its path's index
};

// The result that the file open at fd already is, or null.
const std::string* result_at(const results& r, int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return nullptr;
  for (const auto& [id, i] : r.now)
    if (id == file_id{st.st_dev, st.st_ino}) return &r.path[i];
  return nullptr;
}

// Fails when the input `file` open at fd is one of the results.
void not_a_result(const results& r, int fd, const std::string& file) {
  const std::string* out = result_at(r, fd);
  if (out != nullptr) throw failure("output " + in_quotes(*out) + " is also an input: " + file);
}

// Every output can be made, said with the system's reason otherwise,
// before any input is read.
void check_results(results& r) {
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string problem = output_path_problem(r.path[i]);
    if (!problem.empty()) throw failure("cannot create " + in_quotes(r.path[i]) + ": " + problem);
    file_id id;
    if (id_of_path(r.path[i], id)) r.now.emplace_back(id, i);
  }
}

struct list_entry {
  std::string text;
  long long line = 0;
};

// The lines of a list file (without empty ones when skip_empty), with
// their line numbers; a byte-order mark before the first is dropped.
std::vector<list_entry> read_list(const std::string& what, const std::string& path, bool skip_empty,
                                  const results& outputs) {
  const std::string file = what + " " + in_quotes(path);
  line_reader r;
  if (open_line_reader(r, path, 1 << 16) != open_status::ok) throw failure(file + " is not open");
  reader_closer close_at_end{r};
  not_a_result(outputs, r.fd, file);
  std::vector<list_entry> entries;
  std::string_view line;
  read_status st;
  long long n = 0;
  while ((st = read_line(r, line)) == read_status::line) {
    if (++n == 1) drop_byte_order_mark(line);
    if (!skip_empty || !line.empty()) entries.push_back({std::string(line), n});
  }
  if (st == read_status::error) throw failure(read_failure(r, file, n + 1));
  return entries;
}

// No two entries with the same key: a sample twice would be two columns of
// one sample, a chromosome twice its blocks twice over.
void each_once(const std::vector<list_entry>& entries, std::string (*key)(const std::string&), const std::string& file,
               const char* kind) {
  std::unordered_map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto [at, fresh] = seen.emplace(key(entries[i].text), i);
    if (fresh) continue;
    const list_entry& first = entries[at->second];
    const std::string spellings =
        first.text == entries[i].text ? "" : ", as " + in_quotes(first.text) + " and " + in_quotes(entries[i].text);
    throw failure(file + " names " + kind + " " + in_quotes(first.text) + " twice (lines " +
                  std::to_string(first.line) + " and " + std::to_string(entries[i].line) + spellings + ")");
  }
}

std::string as_is(const std::string& s) { return s; }

// The first six comma-separated fields of a block info line.
bool split_info(std::string_view line, std::string_view (&field)[6]) {
  for (int i = 0; i < 6; ++i) {
    std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) {
      if (i != 5) return false;
      field[i] = line;
      return true;
    }
    field[i] = line.substr(0, comma);
    line.remove_prefix(comma + 1);
  }
  return true;
}

// Score of a BED line: round(1000 x meanCor), halves away from zero, held to
// 0..1000. A one-site block (-1) and an undefined correlation score 0.
int bed_score(std::string_view mean_cor) {
  char text[64];
  std::size_t n = std::min(mean_cor.size(), sizeof text - 1);
  std::memcpy(text, mean_cor.data(), n);
  text[n] = '\0';
  double r = std::round(1000.0 * std::strtod(text, nullptr));
  if (!(r > 0.0)) return 0;
  return r > 1000.0 ? 1000 : static_cast<int>(r);
}

struct tables {
  out_file csv, bed, means;
  chunk_writer means_rows;  // the rows of `means`, written on a thread of their own
  bool joining = false;     // `means` joins the chromosomes' tables of block means
  std::string header;       // the header of `means`, "block" and the sample IDs
  table_checks checks;      // the members of joined tables without a CRC-32, decompressed to prove them
  results outputs;
  // Whatever way the run ends, no temporary file is left behind.
  ~tables() {
    finish_chunk_writer(means_rows);
    for (out_file* f : {&csv, &bed, &means}) discard_out_file(*f);
  }
};

// Up to n bytes into p; got 0 only at the end of the file. False on a read error.
bool read_some(int fd, std::uint8_t* p, std::size_t n, std::size_t& got) {
  ssize_t r;
  do r = ::read(fd, p, n);
  while (r < 0 && errno == EINTR);
  got = r > 0 ? static_cast<std::size_t>(r) : 0;
  return r >= 0;
}

// A chromosome's table of block means from cpgblocks --block-means: its
// header, a member of its own, must name the study's samples; the members
// after it, its rows, are copied as they are and proven by the CRC-32 of
// their bytes that the table's end records, or, in a table of an earlier
// version that records none, decompressed beside the copy.
void copy_means_table(const std::string& listed, const std::string& path, long long blocks, tables& t) {
  const std::string table = "block means table " + in_quotes(path) + " of chromosome " + in_quotes(listed);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw failure(table + " is not open");
  struct closer {
    int fd;
    ~closer() { ::close(fd); }
  } close_it{fd};
  not_a_result(t.outputs, fd, table);
  // Its end first: the member that says the table is complete, and of how many rows.
  struct stat st{};
  std::uint8_t tail[512];
  const std::size_t tail_len = ::fstat(fd, &st) == 0 ? static_cast<std::size_t>(std::min<off_t>(st.st_size, 512)) : 0;
  std::string said;
  long long end_len = -1;
  if (tail_len > 0 && ::pread(fd, tail, tail_len, st.st_size - static_cast<off_t>(tail_len)) ==
                          static_cast<ssize_t>(tail_len))
    end_len = gz_trailing_comment(tail, tail_len, block_means_end, said);
  block_means_end_info end;
  if (end_len < 0 || !read_block_means_end(said, end))
    throw failure(table + " does not end as cpgblocks ends a table (cut short, or not written by cpgblocks --block-means)");
  if (end.rows != std::to_string(blocks))
    throw failure(table + " has " + end.rows + " rows, its block info file " + std::to_string(blocks) +
                  " blocks (tables and block info files from different runs?)");
  // What is copied: everything between the header and the end member.
  const std::size_t body_end = static_cast<std::size_t>(st.st_size) - static_cast<std::size_t>(end_len);
  std::size_t left = body_end;
  std::vector<std::uint8_t> buf(std::size_t{1} << 20);
  std::size_t held = 0;
  bool at_end = false;
  long long header_end = -1;
  std::string header;
  std::size_t got = 0;
  for (;;) {
    while (!at_end && held < buf.size()) {
      if (!read_some(fd, buf.data() + held, std::min(buf.size() - held, left - held), got))
        throw failure(table + " could not be read");
      if (got == 0) at_end = true;
      held += got;
    }
    header_end = gz_first_member(buf.data(), held, header);
    if (header_end >= 0 || at_end || buf.size() >= (std::size_t{64} << 20)) break;
    buf.resize(buf.size() * 2);  // a header of many long IDs
  }
  if (header_end < 0 || header != t.header)
    throw failure(table + (header_end < 0 ? " does not begin with a gzip header line"
                                          : " is not for the samples of the sample ID file (its header differs)"));
  const std::size_t from = static_cast<std::size_t>(header_end);
  if (!end.has_crc) {
    const int check_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (check_fd < 0) throw failure(table + " could not be read");
    check_table(t.checks, check_fd, from, body_end - from, listed, path);
  }
  std::uint32_t crc = 0;
  std::size_t at = from;
  left -= held;
  for (;;) {
    if (end.has_crc) crc = gz_crc32(crc, buf.data() + at, held - at);
    write_through(t.means, std::string_view(reinterpret_cast<const char*>(buf.data()) + at, held - at));
    if (left == 0) break;
    at = 0;
    if (!read_some(fd, buf.data(), std::min(buf.size(), left), held) || held == 0)
      throw failure(table + " could not be read");
    left -= held;
  }
  if (end.has_crc && crc != end.crc)
    throw failure(table + " is corrupt: its rows' gzip members do not match the CRC-32 its end member records");
}

// One chromosome: its block info lines and the block data files of every
// sample, read in step, one block per line of each.
void merge_chromosome(const std::string& listed, const std::string& name, const std::vector<std::string>& ids,
                      const std::string& root, tables& t) {
  const std::string info_path = root + "blockInfoChr" + name + ".csv";
  const std::string info_file = "block info file " + in_quotes(info_path);
  line_reader info;
  if (open_line_reader(info, info_path, 1 << 16) != open_status::ok)
    throw failure(info_file + " of chromosome " + in_quotes(listed) + " is not open");
  reader_closer close_info{info};
  not_a_result(t.outputs, info.fd, info_file + " of chromosome " + in_quotes(listed));
  std::string_view line;
  read_status st = read_line(info, line);
  if (st != read_status::line || line != info_header)
    throw failure(st == read_status::error ? read_failure(info, info_file, 1)
                  : st == read_status::end ? info_file + " is empty"
                                           : info_file + " does not begin with the header " + in_quotes(info_header));

  // The sample files, each with a share of about 32 MB of read buffers.
  std::size_t buffer = std::clamp<std::size_t>((std::size_t{32} << 20) / std::max<std::size_t>(ids.size(), 1),
                                               std::size_t{16} << 10, std::size_t{1} << 20);
  const std::size_t files = t.joining ? 0 : ids.size();
  std::vector<line_reader> data(files);
  std::vector<std::string> data_file(files);  // "block data file "<path>""
  struct closer {
    std::vector<line_reader>& r;
    ~closer() {
      for (auto& x : r) close_line_reader(x);
    }
  } close_all{data};
  for (std::size_t s = 0; s < files; ++s) {
    // <ID>.csv, else the <ID>.csv.gz of cpgblocks --gzip-output.
    std::string path = root + "chr" + name + "/" + ids[s] + ".csv";
    const bool opened = open_line_reader_or_gz(data[s], path, buffer) == open_status::ok;
    data_file[s] = "block data file " + in_quotes(path);
    if (!opened) throw failure(data_file[s] + " of sample " + in_quotes(ids[s]) + " is not open");
    not_a_result(t.outputs, data[s].fd, data_file[s] + " of sample " + in_quotes(ids[s]));
    read_status h = skip_line(data[s]);
    if (h != read_status::line)
      throw failure(h == read_status::error ? read_failure(data[s], data_file[s], 1) : data_file[s] + " is empty");
  }

  const std::string bed_chrom = "chr" + name;
  std::string_view field[6];
  long long line_no = 1;
  char num[32];
  while ((st = read_line(info, line)) == read_status::line) {
    ++line_no;
    long long begin = 0;
    if (!split_info(line, field) ||
        std::from_chars(field[1].data(), field[1].data() + field[1].size(), begin).ptr !=
            field[1].data() + field[1].size() ||
        field[1].empty())
      throw failure(info_file + " line " + std::to_string(line_no) + " is not blocknr,begin,end,all_size,sel_size,meanCor");
    put_text(t.csv, name), put_text(t.csv, ","), put_text(t.csv, line), put_text(t.csv, "\n");

    put_text(t.bed, bed_chrom), put_text(t.bed, "\t");
    put_text(t.bed, std::string_view(num, std::to_chars(num, num + sizeof num, begin - 1).ptr - num));
    put_text(t.bed, "\t"), put_text(t.bed, field[2]), put_text(t.bed, "\t");
    put_text(t.bed, name), put_text(t.bed, ":"), put_text(t.bed, field[0]), put_text(t.bed, "\t");
    put_text(t.bed, std::string_view(num, std::to_chars(num, num + sizeof num, bed_score(field[5])).ptr - num));
    put_text(t.bed, "\t.\n");

    if (t.joining) continue;
    chunk_writer& m = t.means_rows;
    chunk_text(m, bed_chrom), chunk_text(m, ":"), chunk_text(m, field[1]), chunk_text(m, "-"), chunk_text(m, field[2]);
    for (std::size_t s = 0; s < ids.size(); ++s) {
      std::string_view row;
      read_status ds = read_line(data[s], row);
      std::size_t comma = row.find(',');
      if (ds != read_status::line || comma == std::string_view::npos || row.substr(0, comma) != field[0]) {
        const std::string block = "block " + std::string(field[0]) + " of " + in_quotes(info_path);
        throw failure(ds == read_status::error ? read_failure(data[s], data_file[s], line_no)
                      : ds == read_status::end ? data_file[s] + " ends before " + block
                                               : data_file[s] + " line " + std::to_string(line_no) + " is not " +
                                                     block + " but " + in_quotes(row));
      }
      chunk_text(m, "\t"), chunk_text(m, row.substr(comma + 1));
    }
    chunk_text(m, "\n");
    chunk_line_done(m);
  }
  if (st == read_status::error) throw failure(read_failure(info, info_file, line_no + 1));
  if (t.joining) return copy_means_table(listed, block_means_table_path(root, name), line_no - 1, t);
  for (std::size_t s = 0; s < files; ++s) {
    std::string_view row;
    read_status ds = read_line(data[s], row);
    if (ds != read_status::end)
      throw failure(ds == read_status::error ? read_failure(data[s], data_file[s], line_no + 1)
                                             : data_file[s] + " has more blocks than the " +
                                                   std::to_string(line_no - 1) + " of " + in_quotes(info_path));
  }
}

// Closes the three tables and renames them into place; on any failure none
// is renamed and the temporaries go (with the tables).
void commit_tables(tables& t) {
  out_file* files[3] = {&t.csv, &t.bed, &t.means};
  for (std::size_t i = 0; i < 3; ++i)
    if (!close_out_file(*files[i]))
      throw failure("could not write " + in_quotes(t.outputs.path[i]) + ": a write failed (is the disk full?)");
  for (std::size_t i = 0; i < 3; ++i) {
    std::string why;
    if (!commit_out_file(*files[i], &why)) throw failure("could not write " + in_quotes(t.outputs.path[i]) + ": " + why);
  }
}

void open_tables(tables& t, bool joining) {
  out_file* files[3] = {&t.csv, &t.bed, &t.means};
  for (std::size_t i = 0; i < 3; ++i) {
    const bool gzip = i == 2 && !joining;  // the joined tables' members are compressed already
    if (!open_staged_out_file(*files[i], t.outputs.path[i], std::size_t{1} << (gzip ? 20 : 16), 3, gzip))
      throw failure("cannot create " + in_quotes(t.outputs.path[i]) + ": " + std::strerror(errno));
  }
}

}  // namespace

std::string block_means_table_path(const std::string& output_root, const std::string& name) {
  return output_root + "blockMeansChr" + name + ".tsv.gz";
}

std::string chromosome_file_name(const std::string& listed) {
  if (listed.size() > 3 && listed.compare(0, 3, "chr") == 0) return listed.substr(3);
  return listed;
}

void merge_tables(const merge_paths& p) {
  tables t;
  t.outputs.path[0] = p.results_prefix + "blocks.csv";
  t.outputs.path[1] = p.results_prefix + "blocks.bed";
  t.outputs.path[2] = p.results_prefix + "block_means.tsv.gz";
  check_results(t.outputs);

  const std::string chromosome_list = "chromosome list " + in_quotes(p.chromosomes_file);
  const std::string sample_list = "sample ID file " + in_quotes(p.sample_id_file);
  const std::vector<list_entry> chromosomes = read_list("chromosome list", p.chromosomes_file, true, t.outputs);
  const std::vector<list_entry> ids = read_list("sample ID file", p.sample_id_file, false, t.outputs);
  if (chromosomes.empty()) throw failure(chromosome_list + " names no chromosome");
  if (ids.empty()) throw failure(sample_list + " names no sample");
  each_once(chromosomes, chromosome_file_name, chromosome_list, "chromosome");
  each_once(ids, as_is, sample_list, "sample");
  std::vector<std::string> samples;
  for (const list_entry& e : ids) samples.push_back(e.text);
  raise_open_file_limit();

  t.joining = p.block_means_tables;
  open_tables(t, t.joining);
  put_text(t.csv, "chrom,"), put_text(t.csv, info_header), put_text(t.csv, "\n");
  t.header = "block";
  for (const auto& id : samples) t.header += "\t" + id;
  t.header += "\n";
  if (t.joining) {
    // The header in a member of its own, as in the tables joined.
    std::vector<std::uint8_t> member;
    gz_compress_member(t.header.data(), t.header.size(), member);
    put_text(t.means, std::string_view(reinterpret_cast<const char*>(member.data()), member.size()));
    start_table_checks(t.checks, thread_count_from_env());
  } else {
    start_chunk_writer(t.means_rows, t.means);
    chunk_text(t.means_rows, t.header);
  }
  std::string failed;  // a chromosome's failure
  try {
    for (const list_entry& c : chromosomes) {
      merge_chromosome(c.text, chromosome_file_name(c.text), samples, p.output_root, t);
      if (a_table_check_failed(t.checks)) break;
    }
  } catch (const failure& e) {
    failed = e.what();
  }
  finish_chunk_writer(t.means_rows);
  // A damaged table comes before any later failure: the checks of earlier
  // chromosomes' tables were still running when it happened.
  finish_table_checks(t.checks);
  if (!failed.empty()) throw failure(failed);
  commit_tables(t);
}

}  // namespace cpg::merge
