// Output paths: identity across spellings, the checks made before a run does
// any work, and staged files that appear whole or not at all.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"
#include "test_support.h"
#include "text/out_file.h"

namespace cpg {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_file;
using test::scratch_dir;
using test::write_file;

// ids_of_paths is given one existing file, one missing file and an empty path, and only the
// existing file yields an id, so missing and empty entries are dropped rather than failing the
// call. Each spelling below, including the dot-dot form and both links, must then be recognised as
// that one file.
TEST(Paths, OneFileHoweverSpelled) {
  scratch_dir d;
  test::make_dir(d / "sub");
  write_file(d / "in.tsv", "x\n");
  ASSERT_EQ(::symlink((d / "in.tsv").c_str(), (d / "link.tsv").c_str()), 0);
  // The hard link shares no text with in.tsv, so it can only match if is_one_of identifies the
  // file itself rather than comparing path strings.
  ASSERT_EQ(::link((d / "in.tsv").c_str(), (d / "hard.tsv").c_str()), 0);
  const auto ids = ids_of_paths({d / "in.tsv", d / "missing.tsv", ""});
  ASSERT_EQ(ids.size(), 1u);
  for (const std::string spelling : {"in.tsv", "./in.tsv", "sub/../in.tsv", "link.tsv", "hard.tsv"})
    EXPECT_TRUE(is_one_of(ids, d / spelling)) << spelling;
  // other.tsv has the same bytes as in.tsv, so a match by content would wrongly pass here; new.tsv
  // does not exist and must not match either.
  write_file(d / "other.tsv", "x\n");
  EXPECT_FALSE(is_one_of(ids, d / "other.tsv"));
  EXPECT_FALSE(is_one_of(ids, d / "new.tsv"));
}

// output_path_problem gives an empty string when a path can be written, and otherwise the text a
// run would report; errors from the system are expected as the strerror text of their errno.
TEST(Paths, OutputProblemsGiveTheSystemsReason) {
  scratch_dir d;
  test::make_dir(d / "folder");
  write_file(d / "file", "x\n");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((d / "file").c_str(), (d / "link").c_str()), 0);
  // The dangling link points at a name that does not exist yet, and it is expected to be as
  // writable as a new file.
  ASSERT_EQ(::symlink((d / "new").c_str(), (d / "dangling").c_str()), 0);
  struct row {
    std::string path, problem;
  };
  for (const row& r : std::vector<row>{{d / "file", ""},
                                       {d / "new", ""},
                                       {d / "link", ""},
                                       {d / "dangling", ""},
                                       {d / "folder", std::strerror(EISDIR)},
                                       {d / "folder/", std::strerror(EISDIR)},
                                       {d / "missing/out.tsv", std::strerror(ENOENT)},
                                       {d / "file/out.tsv", std::strerror(ENOTDIR)},
                                       {d / "fifo", "is a FIFO, not a file"},
                                       {"", "an empty name"}})
    EXPECT_EQ(output_path_problem(r.path), r.problem) << r.path;
}

// The staged file's bytes go to a temporary file beside the target, so the old table stays
// readable until commit. Discarding removes the temporary and leaves the old content, while
// committing replaces it.
TEST(Paths, StagedFileAppearsOnlyWhenCommitted) {
  scratch_dir d;
  write_file(d / "out.tsv", "old\n");
  out_file f;
  ASSERT_TRUE(open_staged_out_file(f, d / "out.tsv", 64, 3));
  put_text(f, "new\n");
  EXPECT_EQ(read_file(d / "out.tsv"), "old\n");
  EXPECT_EQ(names_in(d.path).size(), 2u);  // the table and its temporary
  discard_out_file(f);
  EXPECT_EQ(read_file(d / "out.tsv"), "old\n");
  EXPECT_EQ(names_in(d.path), std::vector<std::string>{"out.tsv"});

  ASSERT_TRUE(open_staged_out_file(f, d / "out.tsv", 64, 3));
  put_text(f, "new\n");
  std::string why;
  ASSERT_TRUE(commit_out_file(f, &why)) << why;
  EXPECT_EQ(read_file(d / "out.tsv"), "new\n");
  EXPECT_EQ(names_in(d.path), std::vector<std::string>{"out.tsv"});
  struct stat st;
  ASSERT_EQ(::stat((d / "out.tsv").c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 here and restored at once on the next
  // line. With a umask of 022, for example, the committed file must be 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);  // as open() would make it, not mkstemp's 0600
}

// Committing through a symlink must replace the file it points to and keep the link. No temporary
// file may be left beside the real file.
TEST(Paths, StagedFileWritesThroughASymlink) {
  scratch_dir d;
  test::make_dir(d / "real");
  write_file(d / "real/out.tsv", "old\n");
  ASSERT_EQ(::symlink((d / "real/out.tsv").c_str(), (d / "out.tsv").c_str()), 0);
  out_file f;
  ASSERT_TRUE(open_staged_out_file(f, d / "out.tsv", 64, 3));
  put_text(f, "new\n");
  ASSERT_TRUE(commit_out_file(f));
  EXPECT_TRUE(fs::is_symlink(d / "out.tsv"));
  EXPECT_EQ(read_file(d / "real/out.tsv"), "new\n");
  EXPECT_EQ(names_in(d / "real"), std::vector<std::string>{"out.tsv"});
}

TEST(Paths, StagedGzipFileDecompressesToItsText) {
  scratch_dir d;
  out_file f;
  // The final true asks for gzip output. The committed file must decompress to exactly the text
  // put into it.
  ASSERT_TRUE(open_staged_out_file(f, d / "t.gz", 64, 3, true));
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "row\t" + std::to_string(i) + "\n";
  put_text(f, text);
  ASSERT_TRUE(commit_out_file(f));
  EXPECT_EQ(test::read_gunzipped(d / "t.gz"), text);
}

}  // namespace
}  // namespace cpg
