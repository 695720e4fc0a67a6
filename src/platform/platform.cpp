/*
 * Small wrappers over the operating system: raising the open-file soft limit, growing the
 * descriptor table ahead of time by opening one high descriptor and closing it, reading the local
 * hour, minute and second, and choosing a thread count.
 */
#include "platform/platform.h"

#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace cpg {

void raise_open_file_limit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  if (lim.rlim_cur == lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
}

void reserve_file_descriptors(int count) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  rlim_t want = static_cast<rlim_t>(count);
  // Capped one below the soft limit, since fcntl cannot hand out a descriptor at or above it; a
  // count under 64 returns without doing anything.
  if (want >= lim.rlim_cur) want = lim.rlim_cur - 1;
  if (want < 64) return;
  int base = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (base < 0) return;
  // Asking for the lowest free descriptor at or above want makes the table grow to hold it, and
  // the descriptor is closed at once.
  int high = ::fcntl(base, F_DUPFD_CLOEXEC, static_cast<int>(want));
  if (high >= 0) ::close(high);
  ::close(base);
}

clock_time local_clock() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  return {parts.tm_hour, parts.tm_min, parts.tm_sec};
}

int thread_count_from_env() {
  if (const char* v = std::getenv("CPGBLOCKS_THREADS")) {
    int n = std::atoi(v);
    // Capped at 256, so CPGBLOCKS_THREADS=1000 gives 256; 0, a negative number or text that atoi
    // reads as 0 falls through to the core count.
    if (n > 0) return n > 256 ? 256 : n;
  }
  unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : static_cast<int>(hw);
}

}  // namespace cpg
