/*
 * Runs a job's items on the pool's threads and on the caller. begin_each_index stores the job
 * under the lock, bumps the generation and resets the ticket. worker_loop spins on published, then
 * sleeps on wake until the generation changes, and races for items through take_items.
 * finish_each_index takes the items that are left and waits for done to reach the count. One job
 * is open at a time, and stop_workers finishes it before ending the threads.
 */
#include "platform/workers.h"

#include <chrono>
#include <system_error>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace cpg {

namespace {

// A spinning core's hint to yield to its sibling thread and save power.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

// Claims item numbers by compare-exchange on the ticket and stops once the generation has moved on
// or the items are used up. The thread that completes the last item notifies under the lock, so
// the notice cannot slip between the caller's check and its wait.
void take_items(workers& w, std::uint32_t generation, int items, const std::function<void(int)>& fn) {
  std::uint64_t t = w.ticket.load();
  for (;;) {
    if (static_cast<std::uint32_t>(t >> 32) != generation || static_cast<int>(t & 0xffffffffu) >= items) return;
    // On failure compare_exchange_weak reloads t, so the generation and count are checked again
    // against the fresh value.
    if (!w.ticket.compare_exchange_weak(t, t + 1)) continue;
    fn(static_cast<int>(t & 0xffffffffu));
    // fetch_add returns the earlier count: with 5 items, the thread whose call returns 4 is the
    // one that finished the last.
    if (w.done.fetch_add(1) + 1 == items) {
      std::lock_guard<std::mutex> hold(w.lock);
      w.finished.notify_all();
    }
    t = w.ticket.load();
  }
}

// Watch pred for up to us microseconds; true when it came true.
template <class Pred>
bool spin_for(int us, Pred pred) {
  if (us <= 0) return false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
  for (unsigned i = 1;; ++i) {
    if (pred()) return true;
    cpu_relax();
    // The clock is read only every 64 turns to keep each turn cheap; pred is checked once more at
    // the deadline to catch a change in the final turns.
    if ((i & 63) == 0 && std::chrono::steady_clock::now() >= until) return pred();
  }
}

void worker_loop(workers& w) {
  std::uint32_t seen = 0;
  for (;;) {
    const std::function<void(int)>* job;
    int items;
    // The spin lets a worker see a new job without sleeping; the wait below is still needed,
    // because the spin can time out and generation is read only under the lock.
    spin_for(w.spin_us, [&] { return w.published.load(std::memory_order_acquire) != seen; });
    {
      std::unique_lock<std::mutex> hold(w.lock);
      // Waking on stopping as well as on a new generation lets stop_workers end a worker that is
      // asleep here.
      w.wake.wait(hold, [&] { return w.stopping || w.generation != seen; });
      if (w.stopping) return;
      seen = w.generation;
      job = &w.job;
      items = w.items;
    }
    // The job object stays in place until its items are all done, and an
    // item can only be taken while its generation is current.
    take_items(w, seen, items, *job);
  }
}

}  // namespace

void start_workers(workers& w, int thread_count) {
  for (int t = 1; t < thread_count; ++t) {
    try {
      w.threads.emplace_back(worker_loop, std::ref(w));
    } catch (const std::system_error&) {
      break;  // the system has no more threads to give: run with those there are
    }
  }
}

void stop_workers(workers& w) {
  finish_each_index(w);
  {
    std::lock_guard<std::mutex> hold(w.lock);
    w.stopping = true;
    // Moving published past generation ends the spin of any worker still watching, so it goes on
    // to the wait and sees stopping.
    w.published.store(w.generation + 1, std::memory_order_release);  // ends any watching at once
  }
  w.wake.notify_all();
  for (auto& t : w.threads) t.join();
  w.threads.clear();
}

int worker_count(const workers& w) { return static_cast<int>(w.threads.size()) + 1; }

void begin_each_index(workers& w, int n, std::function<void(int)> fn) {
  // Any open job is finished first, since the pool holds one job and would otherwise overwrite it.
  finish_each_index(w);
  std::lock_guard<std::mutex> hold(w.lock);
  w.job = std::move(fn);
  w.items = n;
  w.done.store(0);
  w.job_open = true;
  // Without threads, or with no items, the job is only stored: the generation is not bumped, and
  // finish_each_index runs the items on the caller.
  if (w.threads.empty() || n <= 0) return;
  ++w.generation;
  // The ticket restarts at item 0 of the new generation; a worker still holding an old ticket
  // fails its compare-exchange against this value.
  w.ticket.store(static_cast<std::uint64_t>(w.generation) << 32);
  w.published.store(w.generation, std::memory_order_release);
  w.wake.notify_all();
}

void finish_each_index(workers& w) {
  if (!w.job_open) return;
  w.job_open = false;
  const int n = w.items;
  if (w.threads.empty()) {
    for (int i = 0; i < n; ++i) w.job(i);
  } else if (n > 0) {
    // The caller takes items too, then spins briefly, and finally sleeps on finished for the items
    // still running on workers.
    take_items(w, w.generation, n, w.job);
    spin_for(w.spin_us, [&] { return w.done.load() == n; });
    if (w.done.load() != n) {
      std::unique_lock<std::mutex> hold(w.lock);
      w.finished.wait(hold, [&] { return w.done.load() == n; });
    }
  }
  // Clearing job releases whatever fn captured, now that every item has run.
  w.job = nullptr;
}

void for_each_index(workers& w, int n, const std::function<void(int)>& fn) {
  // With no threads or at most one item, the items run inline on the caller, after any open job is
  // closed.
  if (w.threads.empty() || n <= 1) {
    finish_each_index(w);
    for (int i = 0; i < n; ++i) fn(i);
    return;
  }
  begin_each_index(w, n, fn);
  finish_each_index(w);
}

void for_each_file(workers* pool, std::int32_t count, const std::function<bool(std::int32_t)>& one) {
  constexpr std::int32_t per_item = 16;
  // Files go out 16 to an item, and only when there are at least 64: 100 files make 7 items, the
  // last holding files 96 to 99. On this path the result of one is ignored and every file runs.
  if (pool != nullptr && worker_count(*pool) > 1 && count >= 4 * per_item) {
    for_each_index(*pool, (count + per_item - 1) / per_item, [&](int item) {
      for (std::int32_t k = item * per_item; k < count && k < (item + 1) * per_item; ++k) one(k);
    });
  } else {
    for (std::int32_t k = 0; k < count; ++k)
      if (!one(k)) break;
  }
}

}  // namespace cpg
