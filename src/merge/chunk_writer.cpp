/*
 * Caller and one writing thread share two buffers: the caller appends to `filling`, hand_over
 * swaps it into `pending` under the mutex, and write_chunks swaps `pending` out and writes it,
 * unlocked, with put_text. start_chunk_writer must come first; finish_chunk_writer hands over the
 * rest, sets `stop` and joins.
 */
#include "merge/chunk_writer.h"

namespace cpg::merge {

namespace {

void write_chunks(chunk_writer& w) {
  std::string chunk;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(w.m);
      w.cv.wait(lock, [&] { return w.has_pending || w.stop; });
      // Woken by `stop` with a chunk still pending, the loop writes that chunk before returning.
      if (!w.has_pending) return;
      chunk.swap(w.pending);
      w.has_pending = false;
    }
    w.cv.notify_all();
    put_text(*w.file, chunk);
    chunk.clear();
  }
}

}  // namespace

void start_chunk_writer(chunk_writer& w, out_file& f) {
  w.file = &f;
  // Reserve a quarter over chunk_size because chunk_line_done hands over only at a line end, so a
  // chunk can run past chunk_size.
  w.filling.reserve(chunk_size + (chunk_size >> 2));
  w.pending.reserve(chunk_size + (chunk_size >> 2));
  w.thread = std::thread(write_chunks, std::ref(w));
}

void hand_over(chunk_writer& w) {
  {
    std::unique_lock<std::mutex> lock(w.m);
    w.cv.wait(lock, [&] { return !w.has_pending; });
    w.pending.swap(w.filling);
    w.has_pending = true;
  }
  w.cv.notify_all();
  w.filling.clear();
}

void finish_chunk_writer(chunk_writer& w) {
  if (!w.thread.joinable()) return;
  if (!w.filling.empty()) hand_over(w);
  {
    std::lock_guard<std::mutex> lock(w.m);
    w.stop = true;
  }
  w.cv.notify_all();
  w.thread.join();
}

chunk_writer::~chunk_writer() { finish_chunk_writer(*this); }

}  // namespace cpg::merge
