/*
 * Sends output through one buffer per file to a descriptor, a gzip deflater on that descriptor, or
 * a caller's string. A staged file is written to a hidden ".name.partial-XXXXXX" file beside its
 * target and renamed onto the target only by commit_out_file after a clean close; discard_out_file
 * removes it instead. A failed write sets failed, after which writes to the descriptor or deflater
 * are skipped, and the error shows at close or commit.
 */
#include "text/out_file.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"
#include "text/number_format.h"

namespace cpg {

bool open_out_file(out_file& f, const std::string& path, std::size_t buffer_size, int exponent_digits) {
  f = out_file{};
  f.exponent_digits = exponent_digits;
  int fd;
  // O_TRUNC empties an existing file; the mode 0666 is narrowed by the umask.
  do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  f.fd = fd;
  f.buf.resize(buffer_size < 64 ? 64 : buffer_size);
  return true;
}

bool open_gz_out_file(out_file& f, const std::string& path, std::size_t buffer_size, int exponent_digits,
                      bool lean) {
  if (!open_out_file(f, path, buffer_size, exponent_digits)) return false;
  f.gz = make_gz_deflater(lean);
  return true;
}

namespace {

// mkstemp makes its file 0600; an output gets the mode open() would give it.
mode_t new_file_mode() {
  // The umask can only be read by setting it, so it is set to 0 and put back, once per process.
  // For example, umask 022 gives 0644.
  static mode_t mode;
  static std::once_flag once;
  std::call_once(once, [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  });
  return mode;
}

}  // namespace

bool open_staged_out_file(out_file& f, const std::string& path, std::size_t buffer_size, int exponent_digits,
                          bool gzip, bool lean) {
  f = out_file{};
  f.exponent_digits = exponent_digits;
  const std::string target = output_target(path);
  const std::size_t slash = target.find_last_of('/');
  std::string temp = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  // For example, "out/a.txt" becomes "out/.a.txt.partial-XXXXXX", in the target's own directory,
  // so the rename stays within one file system.
  temp += "." + target.substr(slash == std::string::npos ? 0 : slash + 1) + ".partial-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  ::fchmod(fd, new_file_mode());
  f.fd = fd;
  f.buf.resize(buffer_size < 64 ? 64 : buffer_size);
  if (gzip) f.gz = make_gz_deflater(lean);
  f.staged = std::move(temp);
  f.target = target;
  return true;
}

void open_memory_out_file(out_file& f, std::string* sink, int exponent_digits) {
  f = out_file{};
  f.exponent_digits = exponent_digits;
  f.capture = sink;
  f.buf.resize(1 << 12);
}

namespace {

void write_all(out_file& f, const char* data, std::size_t len) {
  if (f.capture != nullptr) {
    f.capture->append(data, len);
    return;
  }
  if (f.gz) {
    if (!f.failed && len > 0 && !gz_write(*f.gz, f.fd, data, len, false)) f.failed = true;
    return;
  }
  std::size_t done = 0;
  while (done < len && !f.failed) {
    ssize_t n = ::write(f.fd, data + done, len - done);
    if (n > 0) done += static_cast<std::size_t>(n);
    else if (n < 0 && errno == EINTR) continue;
    else f.failed = true;
  }
}

}  // namespace

void flush_out_file(out_file& f) {
  write_all(f, f.buf.data(), f.used);
  f.used = 0;
}

void write_through(out_file& f, std::string_view s) {
  flush_out_file(f);
  write_all(f, s.data(), s.size());
}

bool close_out_file(out_file& f) {
  // A memory file has no descriptor, so flushing only appends to the sink.
  if (f.fd < 0) {
    flush_out_file(f);
    return !f.failed;
  }
  flush_out_file(f);
  // Finishing the stream writes the gzip trailer; this is skipped after a failure.
  if (f.gz && !f.failed && !gz_write(*f.gz, f.fd, nullptr, 0, true)) f.failed = true;
  f.gz.reset();
  if (::close(f.fd) != 0) f.failed = true;
  f.fd = -1;
  std::vector<char>().swap(f.buf);
  return !f.failed;
}

bool commit_out_file(out_file& f, std::string* why) {
  if (f.staged.empty()) {
    const bool ok = close_out_file(f);
    if (!ok && why != nullptr) *why = "a write failed (is the disk full?)";
    return ok;
  }
  // The names are moved out first, so a later discard finds no staged file to unlink.
  const std::string temp = std::move(f.staged), target = std::move(f.target);
  f.staged.clear(), f.target.clear();
  if (!close_out_file(f)) {
    ::unlink(temp.c_str());
    if (why != nullptr) *why = "a write failed (is the disk full?)";
    return false;
  }
  // rename replaces the target in one step, so the target is either the old file or the whole new
  // one.
  if (std::rename(temp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    if (why != nullptr) *why = std::string("cannot rename it into place: ") + std::strerror(e);
    return false;
  }
  return true;
}

void discard_out_file(out_file& f) {
  if (f.fd >= 0) close_out_file(f);
  if (!f.staged.empty()) ::unlink(f.staged.c_str());
  f.staged.clear(), f.target.clear();
}

void put_int(out_file& f, long long v) {
  char t[24];
  auto r = std::to_chars(t, t + sizeof t, v);
  put_text(f, std::string_view(t, static_cast<std::size_t>(r.ptr - t)));
}

void put_general(out_file& f, double v) {
  char t[number_text_max];
  put_text(f, std::string_view(t, format_general(t, v, f.exponent_digits)));
}

}  // namespace cpg
