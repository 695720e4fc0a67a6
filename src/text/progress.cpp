/*
 * Keeps one status line on standard error that rewrites itself in place. start_progress records
 * the console and a start time on a steady clock. show_progress, under the meter's mutex, appends
 * a carriage return, the program name and the text to the console's buffer and flushes it. It
 * drops updates that come within 0.2 s of the last one unless they are kept. end_progress erases a
 * line that is still shown.
 */
#include "text/progress.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace cpg {

namespace {

bool same_terminal(int a, int b) {
  struct stat sa, sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino &&
         sa.st_rdev == sb.st_rdev;
}

}  // namespace

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string clock_text(double seconds) {
  // Rounds to whole seconds before splitting: 3725.4 gives 3725, printed "1:02:05"; 59.6 gives 60,
  // printed "1:00".
  long s = static_cast<long>(seconds + 0.5);
  char t[32];
  if (s >= 3600) std::snprintf(t, sizeof t, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else std::snprintf(t, sizeof t, "%ld:%02ld", s / 60, s % 60);
  return t;
}

bool progress_wanted(const console& err) {
  // No meter when error output is captured or is not a terminal, or when standard output is the
  // same terminal, whose lines would land in the middle of the rewritten line.
  return err.capture == nullptr && isatty(err.fd) && !(isatty(1) && same_terminal(1, err.fd));
}

void start_progress(progress_meter& p, console& err, bool on) {
  p.err = &err;
  p.on = on;
  p.shown = false;
  p.start = steady_seconds();
  p.last = p.start;
}

bool progress_due(const progress_meter& p) { return p.on && steady_seconds() - p.last >= 0.2; }

void show_progress(progress_meter& p, std::string_view text, bool keep) {
  if (!p.on) return;
  std::lock_guard<std::mutex> hold(p.lock);
  double now = steady_seconds();
  if (!keep && now - p.last < 0.2) return;
  p.last = now;
  std::string& b = p.err->buf;
  b.push_back('\r');
  b.append(p.err->program);
  b.append(": ");
  b.append(text);
  // The erase-to-end-of-line escape removes what is left of a longer earlier text; a kept line
  // ends in a line feed instead, so shown is cleared and end_progress has nothing to erase.
  b.append(keep ? "\n" : "\x1b[K");
  flush_console(*p.err);
  p.shown = !keep;
}

void end_progress(progress_meter& p) {
  std::lock_guard<std::mutex> hold(p.lock);
  if (!p.shown) return;
  p.err->buf.append("\r\x1b[K");
  flush_console(*p.err);
  p.shown = false;
}

double progress_elapsed(const progress_meter& p) { return steady_seconds() - p.start; }

}  // namespace cpg
