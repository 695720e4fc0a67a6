// Text for one output file assembled on the caller's thread and written,
// chunk by chunk, on a thread of its own: compressing the block means takes
// about as long as reading and assembling them, so the two run side by side.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "text/out_file.h"

namespace cpg::merge {

struct chunk_writer {
  out_file* file = nullptr;
  std::string filling;  // the chunk the caller appends to
  std::string pending;  // handed over, being written or about to be
  bool has_pending = false;
  bool stop = false;
  std::mutex m;
  std::condition_variable cv;
  std::thread thread;
  ~chunk_writer();
};

inline constexpr std::size_t chunk_size = std::size_t{4} << 20;

void start_chunk_writer(chunk_writer& w, out_file& f);
// Passes `filling` to the writing thread (waiting while it still writes the previous chunk).
void hand_over(chunk_writer& w);
// Hands over what is left and waits until everything is written; the file stays open.
void finish_chunk_writer(chunk_writer& w);

inline void chunk_text(chunk_writer& w, std::string_view s) { w.filling.append(s); }
// At a line end: a full chunk goes to the writing thread.
inline void chunk_line_done(chunk_writer& w) {
  if (w.filling.size() >= chunk_size) hand_over(w);
}

}  // namespace cpg::merge
