#include "text/line_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace cpg {

open_status open_line_reader(line_reader& r, const std::string& path, std::size_t buffer_size, char* storage) {
  r = line_reader{};
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return open_status::not_open;
  r.fd = fd;
  // Compressed input is a quarter of the text or less: a smaller input buffer keeps
  // 1,500 gzip streams within the memory of 1,500 plain ones.
  if (starts_with_gzip_magic(fd)) r.gz = make_gz_inflater(buffer_size / 4);
  if (storage != nullptr && buffer_size >= 16) {
    r.data = storage;
    r.cap = buffer_size;
  } else {
    r.own.resize(buffer_size < 16 ? 16 : buffer_size);
    r.data = r.own.data();
    r.cap = r.own.size();
  }
  return open_status::ok;
}

open_status open_line_reader_or_gz(line_reader& r, std::string& path, std::size_t buffer_size, char* storage) {
  open_status st = open_line_reader(r, path, buffer_size, storage);
  if (st == open_status::ok || errno != ENOENT) return st;
  std::string gz_path = path + ".gz";
  if (open_line_reader(r, gz_path, buffer_size, storage) != open_status::ok) return st;
  path = std::move(gz_path);
  return open_status::ok;
}

void open_memory_reader(line_reader& r, std::string_view text) {
  r = line_reader{};
  r.own.assign(text.begin(), text.end());
  r.data = r.own.data();
  r.cap = r.end = r.own.size();
  r.at_eof = true;
}

void close_line_reader(line_reader& r) {
  if (r.fd >= 0) ::close(r.fd);
  r.fd = -1;
  std::vector<char>().swap(r.own);
  r.gz.reset();
  r.data = nullptr;
  r.pos = r.end = r.cap = 0;
}

namespace {

// Keep the unread tail, make room (doubling for a line longer than the
// buffer, up to max_line + 1 bytes) and read once more. False on a read
// error or a line longer than max_line.
bool refill(line_reader& r) {
  std::size_t tail = r.end - r.pos;
  if (r.pos > 0) {
    std::memmove(r.data, r.data + r.pos, tail);
    r.pos = 0;
    r.end = tail;
  }
  if (r.end == r.cap) {
    // The buffer holds one unfinished line.
    if (r.end > r.max_line) {
      r.failed = r.too_long = true;
      return false;
    }
    std::vector<char> bigger(std::min(r.cap * 2, r.max_line + 1));
    std::memcpy(bigger.data(), r.data, r.end);
    r.own.swap(bigger);
    r.data = r.own.data();
    r.cap = r.own.size();
  }
  if (r.gz) {
    long got = gz_read(*r.gz, r.fd, r.data + r.end, r.cap - r.end);
    if (got < 0) {
      r.failed = true;
      return false;
    }
    if (got == 0) r.at_eof = true;
    r.end += static_cast<std::size_t>(got);
    return true;
  }
  for (;;) {
    ssize_t got = ::read(r.fd, r.data + r.end, r.cap - r.end);
    if (got > 0) {
      r.end += static_cast<std::size_t>(got);
      return true;
    }
    if (got == 0) {
      r.at_eof = true;
      return true;
    }
    if (errno != EINTR) {
      r.failed = true;
      return false;
    }
  }
}

// Finds the next line end; scanned counts the bytes already known to hold no
// line feed so that a long line is not searched again after every refill.
read_status next_line(line_reader& r, std::string_view* line) {
  if (r.failed) return read_status::error;
  std::size_t scanned = 0;
  for (;;) {
    const char* start = r.data + r.pos;
    std::size_t avail = r.end - r.pos;
    const void* nl = scanned < avail ? std::memchr(start + scanned, '\n', avail - scanned) : nullptr;
    if (nl != nullptr) {
      std::size_t len = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
      r.pos += len + 1;
      if (line != nullptr) {
        if (len > 0 && start[len - 1] == '\r') --len;
        *line = std::string_view(start, len);
      }
      return read_status::line;
    }
    if (r.at_eof) {
      if (avail == 0) return read_status::end;
      r.pos = r.end;
      if (line != nullptr) *line = std::string_view(start, avail);
      return read_status::line;
    }
    scanned = avail;
    if (!refill(r)) return read_status::error;
  }
}

}  // namespace

read_status read_line(line_reader& r, std::string_view& line) { return next_line(r, &line); }

read_status read_lines(line_reader& r, std::string_view& lines) {
  if (r.failed) return read_status::error;
  std::size_t scanned = 0;
  for (;;) {
    const char* start = r.data + r.pos;
    std::size_t avail = r.end - r.pos;
    const void* nl = scanned < avail ? ::memrchr(start + scanned, '\n', avail - scanned) : nullptr;
    if (nl != nullptr) {
      std::size_t len = static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1;
      r.pos += len;
      lines = std::string_view(start, len);
      return read_status::line;
    }
    if (r.at_eof) {
      if (avail == 0) return read_status::end;
      r.pos = r.end;
      lines = std::string_view(start, avail);
      return read_status::line;
    }
    scanned = avail;
    if (!refill(r)) return read_status::error;
  }
}

read_status skip_line(line_reader& r) { return next_line(r, nullptr); }

}  // namespace cpg
