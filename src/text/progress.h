// The one progress meter: a line on standard error rewritten in place while
// a long step goes on, only on a terminal. Callers build the text; the meter
// prefixes the program's name, limits updates to five a second and may be
// shown from any thread.
#pragma once
#include <mutex>
#include <string>
#include <string_view>

#include "text/console.h"

namespace cpg {

struct progress_meter {
  bool on = false;
  console* err = nullptr;
  double start = 0.0, last = 0.0;  // seconds on a steady clock
  bool shown = false;
  std::mutex lock;
};

// err is a terminal that standard output's lines would not cut: where the
// block caller shows its progress.
bool progress_wanted(const console& err);

void start_progress(progress_meter& p, console& err, bool on);
// Whether a line shown now would be shown: callers test it before building
// a costly text.
bool progress_due(const progress_meter& p);
// keep: the line stays, ended by a line feed, and is shown however soon
// after the last.
void show_progress(progress_meter& p, std::string_view text, bool keep = false);
// Clears a line still shown.
void end_progress(progress_meter& p);
// Seconds since start_progress.
double progress_elapsed(const progress_meter& p);

double steady_seconds();
// "m:ss", or "h:mm:ss" past an hour.
std::string clock_text(double seconds);

}  // namespace cpg
