/*
 * Writes the files of the output folder through out_file handles: each writer opens its file, puts
 * text and integers in order, and closes it. A failed open or close becomes a failure that names
 * the path. A per-sample cov file may be gzip-compressed, and a failure to open it carries the
 * system's reason. The small files report any failure as a write that could not be done.
 * block_commands touches no file: it builds the mkdir line and one cpgblocks command per
 * chromosome, quoting each path or name for a POSIX shell when needed.
 */
#include "prepare/output.h"

#include <cerrno>
#include <cstring>

#include "text/failure.h"
#include "text/out_file.h"
#include "text/quote_name.h"

namespace cpg::prepare {

namespace {

failure cannot_write(const std::string& path) {
  return failure("cannot write " + in_quotes(path) + " (is the disk full?)");
}

// The small files of OUT_DIR: one that cannot be made is named as one that
// cannot be written.
out_file open_small_file(const std::string& path) {
  out_file f;
  // Any failure to create a small file is reported through cannot_write, with no errno text.
  if (!open_out_file(f, path, 1 << 16, 3)) throw cannot_write(path);
  return f;
}

void close_file(out_file& f, const std::string& path) {
  // A failed close is reported in the same words as a failed write of this path.
  if (!close_out_file(f)) throw cannot_write(path);
}

}  // namespace

void write_cov_file(const std::string& path, bool gzip, const site_union& u, const shared_columns& shared,
                    const covered_sites& sites, const std::vector<fraction_entry>& texts) {
  out_file f;
  // Both openers get the same buffer size; the gzip flag only picks which one is used.
  bool opened = gzip ? open_gz_out_file(f, path, 1 << 16, 3) : open_out_file(f, path, 1 << 16, 3);
  // Unlike the small files, a failure to open here carries the system's reason from errno.
  if (!opened) throw failure("cannot create " + in_quotes(path) + ": " + std::strerror(errno));
  write_sample_values(f, u, shared, sites, texts);
  close_file(f, path);
}

void write_name_list(const std::string& path, const std::vector<std::string>& names) {
  out_file f = open_small_file(path);
  for (const auto& n : names) {
    put_text(f, n);
    put_text(f, "\n");
  }
  close_file(f, path);
}

void write_selection(const std::string& path, const site_union& u, std::uint64_t needed) {
  out_file f = open_small_file(path);
  put_text(f, "coord,selected\n");
  for (std::size_t i = 0; i < u.coord.size(); ++i) {
    put_int(f, u.coord[i]);
    // A site is selected when covered_in reaches needed. With needed 3, a site covered in 3
    // samples gives ",1" and one covered in 2 gives ",0". With needed 0, every site is selected.
    put_text(f, u.covered_in[i] >= needed ? ",1\n" : ",0\n");
  }
  close_file(f, path);
}

void write_summary(const std::string& path, const std::vector<summary_row>& rows) {
  out_file f = open_small_file(path);
  put_text(f, "sample\tchrom\tlines_read\tsites_covered\tsites_imputed\n");
  for (const auto& r : rows) {
    // The comma operators keep the puts in order, giving one tab-separated row per sample and
    // chromosome.
    put_text(f, r.sample), put_text(f, "\t"), put_text(f, r.chrom), put_text(f, "\t");
    put_int(f, static_cast<long long>(r.lines_read)), put_text(f, "\t");
    put_int(f, static_cast<long long>(r.sites_covered)), put_text(f, "\t");
    put_int(f, static_cast<long long>(r.sites_imputed)), put_text(f, "\n");
  }
  close_file(f, path);
}

namespace {

// Quoted for a POSIX shell unless every character is plainly safe.
std::string shell_word(const std::string& s) {
  // An empty string starts as not plain, so it comes out as '' and still stays a word of its own.
  bool plain = !s.empty();
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          std::string_view("_-+./,:@%=").find(c) != std::string_view::npos))
      plain = false;
  if (plain) return s;
  std::string q(1, '\'');
  for (char c : s) {
    // Inside single quotes only the quote itself is special, so it is closed, escaped and
    // reopened: a'b becomes 'a'\''b'.
    if (c == '\'') q.append("'\\''");
    else q.push_back(c);
  }
  q.push_back('\'');
  return q;
}

}  // namespace

std::string block_commands(const std::string& out_dir, const std::vector<std::string>& chroms) {
  const std::string o = out_dir + "/";
  std::string text =
      "# Blocks per chromosome (cpgblocks writes under out/; its folders out/chr<name>/ must exist first):\n"
      "mkdir -p";
  // The mkdir paths are relative to the current folder, not to out_dir. For example, chroms {1, X}
  // give "mkdir -p out/chr1 out/chrX".
  for (const auto& c : chroms) text.append(" ").append(shell_word(std::string("out/chr").append(c)));
  text += "\n";
  // There is one command per chromosome, in the order of chroms, and only the inputs are placed
  // under out_dir.
  for (const auto& c : chroms)
    text += "cpgblocks " + shell_word(o + "cov/") + " " + shell_word(o + "samples.txt") + " yes " +
            shell_word(o + "sel/chrom") + " out/ 0.5 0.3 2 " + shell_word(c) + "\n";
  return text;
}

}  // namespace cpg::prepare
