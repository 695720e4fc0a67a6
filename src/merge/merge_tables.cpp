#include "merge/merge_tables.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "merge/chunk_writer.h"
#include "output/block_data.h"
#include "platform/gzip.h"
#include "platform/platform.h"
#include "text/line_reader.h"
#include "text/out_file.h"

namespace cpg {

namespace {

constexpr std::string_view info_header = "blocknr,begin,end,all_size,sel_size,meanCor";

bool read_lines(const std::string& what, const std::string& path, bool skip_empty, std::vector<std::string>& lines,
                std::string& error) {
  line_reader r;
  if (open_line_reader(r, path, 1 << 16) != open_status::ok) {
    error = what + " " + path + " is not open";
    return false;
  }
  std::string_view line;
  read_status st;
  while ((st = read_line(r, line)) == read_status::line)
    if (!skip_empty || !line.empty()) lines.emplace_back(line);
  close_line_reader(r);
  if (st == read_status::error) {
    error = what + " " + path + " could not be read";
    return false;
  }
  return true;
}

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
// after it, its rows, are copied as they are.
bool copy_means_table(const std::string& listed, const std::string& path, long long blocks, tables& t,
                      std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "block means table " + path + " of chromosome " + listed + " is not open";
    return false;
  }
  struct closer {
    int fd;
    ~closer() { ::close(fd); }
  } close_it{fd};
  // Its end first: the member that says the table is complete, and of how many rows.
  struct stat st{};
  std::uint8_t tail[512];
  const std::size_t tail_len = ::fstat(fd, &st) == 0 ? static_cast<std::size_t>(std::min<off_t>(st.st_size, 512)) : 0;
  std::string rows;
  long long end_len = -1;
  if (tail_len > 0 && ::pread(fd, tail, tail_len, st.st_size - static_cast<off_t>(tail_len)) ==
                          static_cast<ssize_t>(tail_len))
    end_len = gz_trailing_comment(tail, tail_len, block_means_end, rows);
  if (end_len < 0) {
    error = "block means table " + path + " of chromosome " + listed +
            " does not end as cpgblocks ends a table (cut short, or not written by cpgblocks --block-means)";
    return false;
  }
  if (rows != std::to_string(blocks)) {
    error = "block means table " + path + " of chromosome " + listed + " has " + rows + " rows, its block info file " +
            std::to_string(blocks) + " blocks (tables and block info files from different runs?)";
    return false;
  }
  // What is copied: everything between the header and the end member.
  std::size_t left = static_cast<std::size_t>(st.st_size) - static_cast<std::size_t>(end_len);
  std::vector<std::uint8_t> buf(std::size_t{1} << 20);
  std::size_t held = 0;
  bool at_end = false;
  long long header_end = -1;
  std::string header;
  std::size_t got = 0;
  for (;;) {
    while (!at_end && held < buf.size()) {
      if (!read_some(fd, buf.data() + held, std::min(buf.size() - held, left - held), got)) {
        error = "block means table " + path + " could not be read";
        return false;
      }
      if (got == 0) at_end = true;
      held += got;
    }
    header_end = gz_first_member(buf.data(), held, header);
    if (header_end >= 0 || at_end || buf.size() >= (std::size_t{64} << 20)) break;
    buf.resize(buf.size() * 2);  // a header of many long IDs
  }
  if (header_end < 0 || header != t.header) {
    error = "block means table " + path + " of chromosome " + listed +
            (header_end < 0 ? " does not begin with a gzip header line"
                            : " is not for the samples of the sample ID file (its header differs)");
    return false;
  }
  std::size_t from = static_cast<std::size_t>(header_end);
  left -= held;
  for (;;) {
    write_through(t.means, std::string_view(reinterpret_cast<const char*>(buf.data()) + from, held - from));
    if (left == 0) return true;
    from = 0;
    if (!read_some(fd, buf.data(), std::min(buf.size(), left), held) || held == 0) {
      error = "block means table " + path + " could not be read";
      return false;
    }
    left -= held;
  }
}

// One chromosome: its block info lines and the block data files of every
// sample, read in step, one block per line of each.
bool merge_chromosome(const std::string& listed, const std::string& name, const std::vector<std::string>& ids,
                      const std::string& root, tables& t, std::string& error) {
  const std::string info_path = root + "blockInfoChr" + name + ".csv";
  line_reader info;
  if (open_line_reader(info, info_path, 1 << 16) != open_status::ok) {
    error = "block info file " + info_path + " of chromosome " + listed + " is not open";
    return false;
  }
  std::unique_ptr<line_reader, void (*)(line_reader*)> info_guard(&info, [](line_reader* r) { close_line_reader(*r); });
  std::string_view line;
  read_status st = read_line(info, line);
  if (st != read_status::line || line != info_header) {
    error = "block info file " + info_path + (st == read_status::error ? " could not be read"
                                              : st == read_status::end ? " is empty"
                                                                        : " does not begin with the header " +
                                                                              std::string(info_header));
    return false;
  }

  // The sample files, each with a share of about 32 MB of read buffers.
  std::size_t buffer = std::clamp<std::size_t>((std::size_t{32} << 20) / std::max<std::size_t>(ids.size(), 1),
                                               std::size_t{16} << 10, std::size_t{1} << 20);
  const std::size_t files = t.joining ? 0 : ids.size();
  std::vector<line_reader> data(files);
  std::vector<std::string> data_path(files);
  struct closer {
    std::vector<line_reader>& r;
    ~closer() {
      for (auto& x : r) close_line_reader(x);
    }
  } close_all{data};
  for (std::size_t s = 0; s < files; ++s) {
    // <ID>.csv, else the <ID>.csv.gz of cpgblocks --gzip-output.
    data_path[s] = root + "chr" + name + "/" + ids[s] + ".csv";
    if (open_line_reader_or_gz(data[s], data_path[s], buffer) != open_status::ok) {
      error = "block data file " + data_path[s] + " of sample " + ids[s] + " is not open";
      return false;
    }
    read_status h = skip_line(data[s]);
    if (h != read_status::line) {
      error = "block data file " + data_path[s] + (h == read_status::error ? " could not be read" : " is empty");
      return false;
    }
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
        field[1].empty()) {
      error = "block info file " + info_path + " line " + std::to_string(line_no) +
              " is not blocknr,begin,end,all_size,sel_size,meanCor";
      return false;
    }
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
        error = "block data file " + data_path[s] +
                (ds == read_status::error ? std::string(" could not be read")
                 : ds == read_status::end
                     ? " ends before block " + std::string(field[0]) + " of " + info_path
                     : " line " + std::to_string(line_no) + " is not block " + std::string(field[0]) + " of " +
                           info_path + " but \"" + std::string(row) + "\"");
        return false;
      }
      chunk_text(m, "\t"), chunk_text(m, row.substr(comma + 1));
    }
    chunk_text(m, "\n");
    chunk_line_done(m);
  }
  if (st == read_status::error) {
    error = "block info file " + info_path + " could not be read";
    return false;
  }
  if (t.joining) return copy_means_table(listed, block_means_table_path(root, name), line_no - 1, t, error);
  for (std::size_t s = 0; s < files; ++s) {
    std::string_view row;
    read_status ds = read_line(data[s], row);
    if (ds != read_status::end) {
      error = "block data file " + data_path[s] +
              (ds == read_status::error ? " could not be read"
                                        : " has more blocks than the " + std::to_string(line_no - 1) + " of " + info_path);
      return false;
    }
  }
  return true;
}

}  // namespace

std::string block_means_table_path(const std::string& output_root, const std::string& name) {
  return output_root + "blockMeansChr" + name + ".tsv.gz";
}

std::string chromosome_file_name(const std::string& listed) {
  if (listed.size() > 3 && listed.compare(0, 3, "chr") == 0) return listed.substr(3);
  return listed;
}

bool merge_tables(const merge_paths& p, std::string& error) {
  std::vector<std::string> chromosomes, ids;
  if (!read_lines("chromosome list", p.chromosomes_file, true, chromosomes, error)) return false;
  if (!read_lines("sample ID file", p.sample_id_file, false, ids, error)) return false;
  if (chromosomes.empty()) {
    error = "chromosome list " + p.chromosomes_file + " names no chromosome";
    return false;
  }
  if (ids.empty()) {
    error = "sample ID file " + p.sample_id_file + " names no sample";
    return false;
  }
  raise_open_file_limit();

  const std::string csv_path = p.results_prefix + "blocks.csv";
  const std::string bed_path = p.results_prefix + "blocks.bed";
  const std::string means_path = p.results_prefix + "block_means.tsv.gz";
  tables t;
  bool ok = true;
  if (!open_out_file(t.csv, csv_path, 1 << 16, 3)) error = "cannot create " + csv_path, ok = false;
  else if (!open_out_file(t.bed, bed_path, 1 << 16, 3)) error = "cannot create " + bed_path, ok = false;
  else if (!(p.block_means_tables ? open_out_file(t.means, means_path, 1 << 16, 3)
                                   : open_gz_out_file(t.means, means_path, 1 << 20, 3)))
    error = "cannot create " + means_path, ok = false;

  if (ok) {
    put_text(t.csv, "chrom,"), put_text(t.csv, info_header), put_text(t.csv, "\n");
    t.header = "block";
    for (const auto& id : ids) t.header += "\t" + id;
    t.header += "\n";
    t.joining = p.block_means_tables;
    if (t.joining) {
      // The header in a member of its own, as in the tables joined.
      std::vector<std::uint8_t> member;
      gz_compress_member(t.header.data(), t.header.size(), member);
      put_text(t.means, std::string_view(reinterpret_cast<const char*>(member.data()), member.size()));
    } else {
      start_chunk_writer(t.means_rows, t.means);
      chunk_text(t.means_rows, t.header);
    }
    for (const auto& c : chromosomes)
      if (!(ok = merge_chromosome(c, chromosome_file_name(c), ids, p.output_root, t, error))) break;
    finish_chunk_writer(t.means_rows);
  }
  const char* failed_write = nullptr;
  if (t.csv.fd >= 0 && !close_out_file(t.csv)) failed_write = "blocks.csv";
  if (t.bed.fd >= 0 && !close_out_file(t.bed)) failed_write = "blocks.bed";
  if (t.means.fd >= 0 && !close_out_file(t.means)) failed_write = "block_means.tsv.gz";
  if (ok && failed_write != nullptr) error = std::string("could not write ") + p.results_prefix + failed_write, ok = false;
  if (!ok) {
    // A half-written table must not pass for the study's result.
    ::unlink(csv_path.c_str());
    ::unlink(bed_path.c_str());
    ::unlink(means_path.c_str());
  }
  return ok;
}

}  // namespace cpg
