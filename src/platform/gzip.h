// Streaming gzip through ISA-L's igzip, several times faster than zlib on
// both sides. The reader takes any number of concatenated members, so
// multi-member files and BGZF (a member per 64 KB block, an empty one at the
// end) read as one stream; the writer makes one member.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cpg {

struct gz_inflater;
struct gz_deflater;
struct gz_free {
  void operator()(gz_inflater* g) const;
  void operator()(gz_deflater* g) const;
};
using gz_inflater_ptr = std::unique_ptr<gz_inflater, gz_free>;
using gz_deflater_ptr = std::unique_ptr<gz_deflater, gz_free>;

// True when the file behind fd starts with the gzip magic bytes. Reads them
// with pread, so the file position is unchanged; a pipe is never gzip.
bool starts_with_gzip_magic(int fd);

// A decompressing source over fd with an input buffer of in_size bytes.
gz_inflater_ptr make_gz_inflater(std::size_t in_size);
// Up to cap decompressed bytes into out: the count (> 0), 0 at the clean end
// of the last member, -1 when the file cannot be read or is not valid gzip
// (bad header, corrupt data, checksum mismatch, cut short).
long gz_read(gz_inflater& g, int fd, char* out, std::size_t cap);

// lean: a small hash table and output buffer (about 140 KB in all instead
// of 500 KB), for a run that keeps a file per sample open at once; it
// compresses a little less.
gz_deflater_ptr make_gz_deflater(bool lean = false);
// Compress data[0, len) and write what is ready to fd; with last, end the
// member. False on a write error.
bool gz_write(gz_deflater& g, int fd, const char* data, std::size_t len, bool last);

// data[0, len) as one whole gzip member (the fast level), appended to out:
// pieces of a file compressed side by side and written one after the other.
void gz_compress_member(const char* data, std::size_t len, std::vector<std::uint8_t>& out);
// The first member of the gzip data held in data[0, len): its text into
// text, and its length in bytes; -1 when data does not begin with a whole
// valid member.
long long gz_first_member(const std::uint8_t* data, std::size_t len, std::string& text);

// How the gzip members in bytes [from, from + len) of fd check out. Each is
// decompressed, its text dropped, so that its data, CRC-32 and length are
// proven: members copied as they are compressed are only as sound as that.
struct gz_members_check {
  enum verdict_kind { sound, corrupt, cut_short, unreadable, stopped } verdict = sound;
  std::uint64_t member_at = 0;  // where the member that failed begins
};
// go_on is asked before every piece read; false stops the check.
gz_members_check check_gz_members(int fd, std::uint64_t from, std::uint64_t len,
                                  const std::function<bool()>& go_on);

// gzip's CRC-32 (zlib's crc32, Python's zlib.crc32) of data[0, len),
// carried on from crc, which is 0 before the first byte. ISA-L's, at many
// GB/s: bytes copied can be proven as they pass at no cost worth telling.
std::uint32_t gz_crc32(std::uint32_t crc, const void* data, std::size_t len);

// An empty gzip member whose header carries `comment` (no zero byte in it),
// appended to out: readers take it as nothing, and a file can end with one
// to say it is complete and what it holds.
void gz_comment_member(const std::string& comment, std::vector<std::uint8_t>& out);
// When data ends with such a member whose comment begins with `prefix`: the
// rest of the comment into rest and the member's length; else -1.
long long gz_trailing_comment(const std::uint8_t* data, std::size_t len, const std::string& prefix,
                              std::string& rest);

}  // namespace cpg
