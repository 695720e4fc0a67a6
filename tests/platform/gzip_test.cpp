#include "platform/gzip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include "test_support.h"
#include "text/line_reader.h"
#include "text/out_file.h"

namespace cpg {
namespace {

using test::read_file;
using test::scratch_dir;
using test::split_lines;
using test::write_file;

// The empty member that ends every BGZF file: a header with the BGZF extra
// field, an empty deflate block, CRC and size zero.
const std::string bgzf_eof("\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\xff\x06\x00\x42\x43\x02\x00\x1b\x00\x03\x00"
                           "\x00\x00\x00\x00\x00\x00\x00\x00",
                           28);

std::string gzip_of(const std::string& text, const scratch_dir& dir) {
  std::string path = dir / "member.gz";
  out_file f;
  EXPECT_TRUE(open_gz_out_file(f, path, 64, 3));
  put_text(f, text);
  EXPECT_TRUE(close_out_file(f));
  return read_file(path);
}

// Every line of the file at path through a reader with the given buffer,
// or "<error>" appended where the reader failed.
std::vector<std::string> lines_of(const std::string& path, std::size_t buffer) {
  line_reader r;
  std::vector<std::string> lines;
  EXPECT_EQ(open_line_reader(r, path, buffer), open_status::ok);
  std::string_view line;
  read_status st;
  while ((st = read_line(r, line)) == read_status::line) lines.emplace_back(line);
  if (st == read_status::error) lines.emplace_back("<error>");
  close_line_reader(r);
  return lines;
}

std::string some_csv(int sites, unsigned seed) {
  std::mt19937 rng(seed);
  std::string text = "coord,value\n";
  for (int i = 0; i < sites; ++i)
    text += std::to_string(1000 + 37 * i) + "," + std::to_string(rng() % 1000) + "e-3\n";
  return text;
}

TEST(Gzip, ReadsWhatItWritesThroughAnyBufferSize) {
  scratch_dir dir;
  std::string text = some_csv(20000, 1);
  write_file(dir / "a.csv.gz", gzip_of(text, dir));
  for (std::size_t buffer : {16, 1000, 1 << 16}) EXPECT_EQ(lines_of(dir / "a.csv.gz", buffer), split_lines(text));
}

TEST(Gzip, MembersAndTheirEnds) {
  scratch_dir dir;
  std::string a = some_csv(3000, 2), b = "1,0.5\n2,0.25", c = "\n3,1\n";
  std::string ga = gzip_of(a, dir), gb = gzip_of(b, dir), gc = gzip_of(c, dir);
  std::vector<std::string> abc = split_lines(a + b + c);
  struct gz_case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  std::vector<std::string> cut_short = split_lines(a);
  std::vector<gz_case> cases = {
      {"three members", ga + gb + gc, abc},
      {"BGZF end marker", ga + gb + gc + bgzf_eof, abc},
      {"empty members only", bgzf_eof + bgzf_eof, {}},
      {"zero padding after the last member", ga + gb + gc + std::string(1000, '\0'), abc},
  };
  for (const auto& k : cases) {
    write_file(dir / "t.gz", k.bytes);
    for (std::size_t buffer : {16, 4096}) EXPECT_EQ(lines_of(dir / "t.gz", buffer), k.lines) << k.name;
  }
  // Broken files fail, however far the lines before the damage got.
  std::string flipped = ga;
  flipped[flipped.size() - 6] ^= 1;  // the CRC
  std::string corrupt = ga;
  corrupt[corrupt.size() / 2] ^= 0x55;
  for (const std::string& bad : {ga.substr(0, ga.size() - 3), ga.substr(0, ga.size() / 2), flipped, corrupt,
                                 ga + "garbage after the member", ga + gb.substr(0, 5)}) {
    write_file(dir / "bad.gz", bad);
    for (std::size_t buffer : {16, 4096}) {
      std::vector<std::string> lines = lines_of(dir / "bad.gz", buffer);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), "<error>");
    }
  }
}

TEST(Gzip, CsvOrGzFallback) {
  scratch_dir dir;
  write_file(dir / "only.csv.gz", gzip_of("h\n1,2\n", dir));
  write_file(dir / "both.csv", "plain\n");
  write_file(dir / "both.csv.gz", gzip_of("zipped\n", dir));
  line_reader r;
  std::string path = dir / "only.csv";
  ASSERT_EQ(open_line_reader_or_gz(r, path, 64), open_status::ok);
  EXPECT_EQ(path, dir / "only.csv.gz");
  std::string_view line;
  ASSERT_EQ(read_line(r, line), read_status::line);
  EXPECT_EQ(line, "h");
  path = dir / "both.csv";
  ASSERT_EQ(open_line_reader_or_gz(r, path, 64), open_status::ok);
  EXPECT_EQ(path, dir / "both.csv");
  ASSERT_EQ(read_line(r, line), read_status::line);
  EXPECT_EQ(line, "plain");
  path = dir / "none.csv";
  EXPECT_EQ(open_line_reader_or_gz(r, path, 64), open_status::not_open);
  EXPECT_EQ(path, dir / "none.csv");
  close_line_reader(r);
}

// Members made in memory, as the block means rows are: they read back one
// after the other, and the first member's text and length are found in
// front of what follows it.
TEST(Gzip, MembersMadeInMemoryAndTheFirstOneFound) {
  scratch_dir dir;
  const std::string header = "block\tS1\tS2\n", rows = some_csv(40000, 5);  // rows over 64 KB of output
  std::vector<std::uint8_t> first, rest;
  gz_compress_member(header.data(), header.size(), first);
  gz_compress_member(rows.data(), rows.size(), rest);
  gz_compress_member("", 0, rest);  // an empty member appended after a full one
  std::string bytes(first.begin(), first.end());
  bytes.append(rest.begin(), rest.end());
  write_file(dir / "m.gz", bytes);
  EXPECT_EQ(lines_of(dir / "m.gz", 4096), split_lines(header + rows));

  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::string text;
  EXPECT_EQ(gz_first_member(data, bytes.size(), text), static_cast<long long>(first.size()));
  EXPECT_EQ(text, header);
  EXPECT_EQ(gz_first_member(rest.data(), rest.size(), text), static_cast<long long>(rest.size() - 20));
  EXPECT_EQ(text, rows);
  // Cut inside the member (its trailer or its data), or not gzip at all.
  for (std::size_t cut : {first.size() - 1, first.size() - 8, std::size_t{12}})
    EXPECT_EQ(gz_first_member(data, cut, text), -1) << cut;
  const std::string plain = "block\tS1\tS2\n and more text that is not compressed";
  EXPECT_EQ(gz_first_member(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size(), text), -1);

  // A member of a comment alone at the end: nothing to a reader, ours or the
  // system's gzip; found again, and only when it is whole and last.
  std::vector<std::uint8_t> end;
  gz_comment_member("rows: 40001", end);
  const std::string ended = bytes + std::string(end.begin(), end.end());
  write_file(dir / "e.gz", ended);
  EXPECT_EQ(lines_of(dir / "e.gz", 4096), split_lines(header + rows));
  if (std::system("command -v gzip >/dev/null 2>&1") == 0) {
    EXPECT_EQ(test::read_gunzipped(dir / "e.gz"), header + rows);
  }
  const auto* e = reinterpret_cast<const std::uint8_t*>(ended.data());
  std::string said;
  EXPECT_EQ(gz_trailing_comment(e, ended.size(), "rows: ", said), static_cast<long long>(end.size()));
  EXPECT_EQ(said, "40001");
  EXPECT_EQ(gz_trailing_comment(e, ended.size(), "blocks: ", said), -1);
  EXPECT_EQ(gz_trailing_comment(e, ended.size() - 1, "rows: ", said), -1);
  EXPECT_EQ(gz_trailing_comment(data, bytes.size(), "rows: ", said), -1);
}

// Members checked where they lie in a file, as cpgblocks-merge checks the
// rows it copies: each one's data, CRC-32 and length (the last 8 bytes of
// its trailer) must agree, and the range must end where a member ends.
TEST(Gzip, MembersCheckedInPlace) {
  scratch_dir dir;
  const std::string lead = "not part of the range";
  std::string bytes = lead;
  std::vector<std::uint64_t> at;  // where each member begins
  for (unsigned k = 0; k < 4; ++k) {
    // Over 1 MB compressed in all, so that members cross the checker's reads.
    const std::string text = some_csv(k == 2 ? 400000 : 3000, k);
    std::vector<std::uint8_t> m;
    gz_compress_member(text.data(), text.size(), m);
    at.push_back(bytes.size());
    bytes.append(m.begin(), m.end());
  }
  const std::uint64_t end = bytes.size();
  bytes += "trailing bytes outside the range";
  const auto go_on = [] { return true; };
  struct damage_case {
    const char* what;
    std::size_t flip;   // the byte changed, or 0 for none
    std::uint64_t len;  // of the range from the first member
    gz_members_check::verdict_kind verdict;
    std::size_t member;  // the member named
  };
  const std::uint64_t all = end - at[0];
  const damage_case cases[] = {
      {"sound", 0, all, gz_members_check::sound, 0},
      {"no members", 0, 0, gz_members_check::sound, 0},
      {"data of the third", at[2] + 5000, all, gz_members_check::corrupt, 2},
      {"CRC-32 of the second", at[2] - 6, all, gz_members_check::corrupt, 1},
      {"length of the fourth", end - 1, all, gz_members_check::corrupt, 3},
      {"header of the second", at[1], all, gz_members_check::corrupt, 1},
      {"range ends inside the fourth", 0, all - 3, gz_members_check::cut_short, 3},
      {"range ends inside the third's data", 0, at[2] + 20000 - at[0], gz_members_check::cut_short, 2},
  };
  for (const damage_case& c : cases) {
    std::string damaged = bytes;
    if (c.flip != 0) damaged[c.flip] = static_cast<char>(damaged[c.flip] ^ 0x01);
    write_file(dir / "t.gz", damaged);
    const int fd = ::open((dir / "t.gz").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const gz_members_check r = check_gz_members(fd, at[0], c.len, go_on);
    EXPECT_EQ(r.verdict, c.verdict) << c.what;
    if (c.verdict != gz_members_check::sound) {
      EXPECT_EQ(r.member_at, at[c.member]) << c.what;
    }
    // A file shorter than the range: cut short too.
    if (c.flip == 0 && c.len == all) {
      write_file(dir / "short.gz", bytes.substr(0, end - 10));
      const int s = ::open((dir / "short.gz").c_str(), O_RDONLY);
      EXPECT_EQ(check_gz_members(s, at[0], all, go_on).verdict, gz_members_check::cut_short);
      ::close(s);
      EXPECT_EQ(check_gz_members(fd, at[0], all, [] { return false; }).verdict, gz_members_check::stopped);
    }
    ::close(fd);
  }
}

// gzip's CRC-32, the one a member's trailer holds, carried on over pieces
// of any size as bytes are copied.
TEST(Gzip, Crc32AsGzipsCarriedOverPieces) {
  EXPECT_EQ(gz_crc32(0, "123456789", 9), 0xcbf43926u);  // the CRC-32 check value
  EXPECT_EQ(gz_crc32(0, "", 0), 0u);
  const std::string text = some_csv(20000, 5);
  std::vector<std::uint8_t> member;
  gz_compress_member(text.data(), text.size(), member);
  const std::uint8_t* t = member.data() + member.size() - 8;
  const std::uint32_t trailer = t[0] | t[1] << 8 | t[2] << 16 | static_cast<std::uint32_t>(t[3]) << 24;
  const std::uint32_t whole = gz_crc32(0, text.data(), text.size());
  EXPECT_EQ(whole, trailer);
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, text.size() - 1}) {
    std::uint32_t crc = 0;
    for (std::size_t at = 0; at < text.size(); at += piece)
      crc = gz_crc32(crc, text.data() + at, std::min(piece, text.size() - at));
    EXPECT_EQ(crc, whole) << piece;
  }
}

TEST(Gzip, OutputReadByTheSystemGzip) {
  if (std::system("command -v gzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gzip";
  scratch_dir dir;
  std::string text = some_csv(5000, 3);
  write_file(dir / "x.gz", gzip_of(text, dir));
  ASSERT_EQ(std::system(("gzip -dc " + dir / "x.gz" + " > " + dir / "x").c_str()), 0);
  EXPECT_EQ(read_file(dir / "x"), text);
}

TEST(Gzip, WriteFailureIsReported) {
  out_file f;
  ASSERT_TRUE(open_gz_out_file(f, "/dev/full", 64, 3));
  put_text(f, some_csv(10000, 4));
  EXPECT_FALSE(close_out_file(f));
}

}  // namespace
}  // namespace cpg
