#include "platform/gzip.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <unistd.h>
#include <vector>

namespace cpg {

struct gz_inflater {
  inflate_state st;
  std::vector<std::uint8_t> in;
  bool input_done = false;  // the file has nothing beyond what `in` holds
  bool in_member = false;   // a member has begun and not yet ended
};

struct gz_deflater {
  isal_zstream st;
  std::vector<std::uint8_t> level_buf;
  std::vector<std::uint8_t> out;
};

void gz_free::operator()(gz_inflater* g) const { delete g; }
void gz_free::operator()(gz_deflater* g) const { delete g; }

bool starts_with_gzip_magic(int fd) {
  unsigned char magic[2];
  ssize_t got;
  do got = ::pread(fd, magic, 2, 0);
  while (got < 0 && errno == EINTR);
  return got == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

gz_inflater_ptr make_gz_inflater(std::size_t in_size) {
  auto* g = new gz_inflater;
  isal_inflate_init(&g->st);
  g->st.crc_flag = ISAL_GZIP;
  g->in.resize(in_size < 4096 ? 4096 : in_size);
  g->st.next_in = g->in.data();
  g->st.avail_in = 0;
  return gz_inflater_ptr(g);
}

namespace {

// Move the unread input to the front and read more behind it. False on a
// read error.
bool refill_input(gz_inflater& g, int fd) {
  std::size_t keep = g.st.avail_in;
  if (keep > 0 && g.st.next_in != g.in.data()) std::memmove(g.in.data(), g.st.next_in, keep);
  g.st.next_in = g.in.data();
  if (keep == g.in.size()) g.in.resize(g.in.size() * 2), g.st.next_in = g.in.data();
  for (;;) {
    ssize_t got = ::read(fd, g.in.data() + keep, g.in.size() - keep);
    if (got > 0) {
      g.st.avail_in = static_cast<std::uint32_t>(keep + static_cast<std::size_t>(got));
      return true;
    }
    if (got == 0) {
      g.input_done = true;
      return true;
    }
    if (errno != EINTR) return false;
  }
}

// Between members: another member, the end, or bytes that are not gzip.
// Zero bytes after the last member (padding some tools leave) are allowed.
// 1 another member begins, 0 the end, -1 not gzip or unreadable.
int next_member(gz_inflater& g, int fd) {
  while (g.st.avail_in < 2 && !g.input_done)
    if (!refill_input(g, fd)) return -1;
  if (g.st.avail_in >= 2 && g.st.next_in[0] == 0x1f && g.st.next_in[1] == 0x8b) {
    isal_inflate_reset(&g.st);
    g.st.crc_flag = ISAL_GZIP;
    return 1;
  }
  for (;;) {
    for (std::uint32_t i = 0; i < g.st.avail_in; ++i)
      if (g.st.next_in[i] != 0) return -1;
    g.st.avail_in = 0;
    if (g.input_done) return 0;
    if (!refill_input(g, fd)) return -1;
  }
}

}  // namespace

long gz_read(gz_inflater& g, int fd, char* out, std::size_t cap) {
  if (cap > UINT32_MAX) cap = UINT32_MAX;
  for (;;) {
    if (!g.in_member) {
      if (g.st.avail_in == 0 && !g.input_done && !refill_input(g, fd)) return -1;
      int m = next_member(g, fd);
      if (m <= 0) return m;
      g.in_member = true;
    }
    g.st.next_out = reinterpret_cast<std::uint8_t*>(out);
    g.st.avail_out = static_cast<std::uint32_t>(cap);
    int ret = isal_inflate(&g.st);
    if (ret < 0) return -1;
    std::size_t made = cap - g.st.avail_out;
    if (g.st.block_state == ISAL_BLOCK_FINISH) g.in_member = false;
    if (made > 0) return static_cast<long>(made);
    if (!g.in_member) continue;
    // Nothing came out of what is there: more input, or the member was cut short.
    if (g.input_done) return -1;
    if (!refill_input(g, fd)) return -1;
  }
}

namespace {

// A gzip member at the given level, its matching state in level_buf.
void start_member(isal_zstream& st, std::uint32_t level, std::vector<std::uint8_t>& level_buf) {
  isal_deflate_init(&st);
  st.level = level;
  st.level_buf = level_buf.data();
  st.level_buf_size = static_cast<std::uint32_t>(level_buf.size());
  st.gzip_flag = IGZIP_GZIP;
}

// Compresses data[0, len), ending the member when last. room(at, size)
// gives the space for the next output; took(n) hands over the n bytes made
// there (false stops with a failure).
template <class Room, class Took>
bool deflate_pieces(isal_zstream& st, const char* data, std::size_t len, bool last, Room room, Took took) {
  // ISA-L counts in 32 bits: hand it at most 1 GB at a time.
  constexpr std::size_t piece = std::size_t{1} << 30;
  do {
    std::size_t n = len < piece ? len : piece;
    st.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data));
    st.avail_in = static_cast<std::uint32_t>(n);
    st.end_of_stream = last && n == len;
    data += n;
    len -= n;
    do {
      std::size_t size = 0;
      st.next_out = room(size);
      st.avail_out = static_cast<std::uint32_t>(size);
      if (isal_deflate(&st) != COMP_OK) return false;
      if (!took(size - st.avail_out)) return false;
    } while (st.avail_in > 0 || (st.end_of_stream && st.internal_state.state != ZSTATE_END));
  } while (len > 0);
  return true;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t len) {
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = ::write(fd, data + done, len - done);
    if (n > 0) done += static_cast<std::size_t>(n);
    else if (!(n < 0 && errno == EINTR)) return false;
  }
  return true;
}

}  // namespace

gz_deflater_ptr make_gz_deflater(bool lean) {
  auto* g = new gz_deflater;
  g->level_buf.resize(lean ? ISAL_DEF_LVL1_MIN : ISAL_DEF_LVL1_DEFAULT);
  start_member(g->st, 1, g->level_buf);
  g->out.resize(std::size_t{1} << (lean ? 15 : 17));
  return gz_deflater_ptr(g);
}

bool gz_write(gz_deflater& g, int fd, const char* data, std::size_t len, bool last) {
  return deflate_pieces(
      g.st, data, len, last,
      [&g](std::size_t& size) {
        size = g.out.size();
        return g.out.data();
      },
      [&g, fd](std::size_t made) { return write_all(fd, g.out.data(), made); });
}

void gz_compress_member(const char* data, std::size_t len, std::vector<std::uint8_t>& out) {
  thread_local std::vector<std::uint8_t> level_buf(ISAL_DEF_LVL2_DEFAULT);
  isal_zstream st;
  start_member(st, 2, level_buf);
  std::size_t used = 0;
  deflate_pieces(
      st, data, len, true,
      [&](std::size_t& size) {
        // Room for what is left as it is and the member's framing: text that
        // does not compress grows by a few bytes per 64 KB.
        size = st.avail_in + (st.avail_in >> 6) + 4096;
        used = out.size();
        out.resize(used + size);
        return out.data() + used;
      },
      [&](std::size_t made) {
        out.resize(used + made);
        return true;
      });
}

long long gz_first_member(const std::uint8_t* data, std::size_t len, std::string& text) {
  if (len < 18 || data[0] != 0x1f || data[1] != 0x8b) return -1;
  inflate_state st;
  isal_inflate_init(&st);
  st.crc_flag = ISAL_GZIP;
  st.next_in = const_cast<std::uint8_t*>(data);
  st.avail_in = static_cast<std::uint32_t>(len < UINT32_MAX ? len : UINT32_MAX);
  text.clear();
  char out[1 << 16];
  for (;;) {
    st.next_out = reinterpret_cast<std::uint8_t*>(out);
    st.avail_out = sizeof out;
    if (isal_inflate(&st) < 0) return -1;
    text.append(out, sizeof out - st.avail_out);
    if (st.block_state == ISAL_BLOCK_FINISH) return static_cast<long long>(st.next_in - data);
    if (st.avail_out != 0) return -1;  // the data ended inside the member
  }
}

namespace {

// Up to n bytes of fd at offset at into p; got 0 only past the end of the
// file. False on a read error.
bool pread_some(int fd, std::uint8_t* p, std::size_t n, std::uint64_t at, std::size_t& got) {
  ssize_t r;
  do r = ::pread(fd, p, n, static_cast<off_t>(at));
  while (r < 0 && errno == EINTR);
  got = r > 0 ? static_cast<std::size_t>(r) : 0;
  return r >= 0;
}

}  // namespace

gz_members_check check_gz_members(int fd, std::uint64_t from, std::uint64_t len,
                                  const std::function<bool()>& go_on) {
  gz_members_check c;
  std::vector<std::uint8_t> in(std::size_t{1} << 20), out(std::size_t{1} << 16);
  const std::uint64_t end = from + len;
  std::uint64_t read_to = from;  // the file offset just past what `in` holds
  inflate_state st;
  isal_inflate_init(&st);
  st.avail_in = 0;
  bool in_member = false;
  // More input behind what is left unread; false at the end of the range.
  auto refill = [&]() -> bool {
    if (read_to == end) return false;
    if (!go_on()) {
      c.verdict = gz_members_check::stopped;
      return false;
    }
    const std::size_t keep = st.avail_in;
    if (keep > 0 && st.next_in != in.data()) std::memmove(in.data(), st.next_in, keep);
    if (keep == in.size()) in.resize(in.size() * 2);
    std::size_t got = 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(in.size() - keep, end - read_to));
    if (!pread_some(fd, in.data() + keep, want, read_to, got) || got == 0) {
      c.verdict = got == 0 && want > 0 ? gz_members_check::cut_short : gz_members_check::unreadable;
      return false;
    }
    read_to += got;
    st.next_in = in.data();
    st.avail_in = static_cast<std::uint32_t>(keep + got);
    return true;
  };
  for (;;) {
    if (!in_member) {
      if (st.avail_in == 0 && !refill()) return c;  // sound at the end of the range
      isal_inflate_reset(&st);
      st.crc_flag = ISAL_GZIP;
      c.member_at = read_to - st.avail_in;
      in_member = true;
    }
    st.next_out = out.data();
    st.avail_out = static_cast<std::uint32_t>(out.size());
    // ISA-L checks the member's CRC-32 and length against its text at its end.
    if (isal_inflate(&st) < 0) {
      c.verdict = gz_members_check::corrupt;
      return c;
    }
    if (st.block_state == ISAL_BLOCK_FINISH) {
      in_member = false;
      continue;
    }
    if (st.avail_out == 0) continue;  // more text may be waiting
    // Everything there is taken in: more input, or the member is cut short.
    if (!refill()) {
      if (c.verdict == gz_members_check::sound) c.verdict = gz_members_check::cut_short;
      return c;
    }
  }
}

std::uint32_t gz_crc32(std::uint32_t crc, const void* data, std::size_t len) {
  return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), len);
}

namespace {

// Header with FCOMMENT set, no time stamp, OS unknown.
constexpr std::uint8_t comment_header[10] = {0x1f, 0x8b, 8, 0x10, 0, 0, 0, 0, 0, 0xff};
// An empty final block of fixed codes, then CRC-32 and size, both zero.
constexpr std::uint8_t empty_body[10] = {0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

void gz_comment_member(const std::string& comment, std::vector<std::uint8_t>& out) {
  out.insert(out.end(), comment_header, comment_header + sizeof comment_header);
  out.insert(out.end(), comment.begin(), comment.end());
  out.push_back(0);
  out.insert(out.end(), empty_body, empty_body + sizeof empty_body);
}

long long gz_trailing_comment(const std::uint8_t* data, std::size_t len, const std::string& prefix,
                              std::string& rest) {
  const std::size_t fixed = sizeof comment_header + 1 + sizeof empty_body;
  if (len < fixed + prefix.size() || std::memcmp(data + len - sizeof empty_body, empty_body, sizeof empty_body) != 0 ||
      data[len - sizeof empty_body - 1] != 0)
    return -1;
  // The comment runs back from its zero byte to the header: short, and
  // without another zero byte.
  const std::size_t end = len - sizeof empty_body - 1;
  for (std::size_t start = end; start >= sizeof comment_header && end - start <= 256; --start) {
    if (start < end && data[start] == 0) return -1;
    if (end - start >= prefix.size() &&
        std::memcmp(data + start - sizeof comment_header, comment_header, sizeof comment_header) == 0 &&
        std::memcmp(data + start, prefix.data(), prefix.size()) == 0) {
      rest.assign(reinterpret_cast<const char*>(data) + start + prefix.size(), end - start - prefix.size());
      return static_cast<long long>(len - (start - sizeof comment_header));
    }
  }
  return -1;
}

}  // namespace cpg
