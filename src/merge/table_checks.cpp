/*
 * A pool of threads proves, in the background, the gzip members of tables that record no CRC-32.
 * check_table queues a table, whose descriptor check_one later closes, and wakes one thread;
 * threads take tables in queue order under the mutex. first_failed holds the lowest index of a
 * failed table, so later checks give up early. finish_table_checks joins the threads, runs any
 * check not yet taken, and throws the first failure in queue order.
 */
#include "merge/table_checks.h"

#include <unistd.h>

#include "platform/gzip.h"
#include "text/failure.h"
#include "text/quote_name.h"

namespace cpg::merge {

namespace {

// Any other verdict yields the empty string, which check_one takes as a passed check.
std::string what_is_wrong(const table_check& t, const gz_members_check& c) {
  const std::string table = "block means table " + in_quotes(t.path) + " of chromosome " + in_quotes(t.listed);
  const std::string at = std::to_string(c.member_at);
  switch (c.verdict) {
    case gz_members_check::corrupt:
      return table + " is corrupt: its gzip member at byte " + at +
             " does not decompress to the text its CRC-32 and length describe";
    case gz_members_check::cut_short:
      return table + " is cut short: its gzip member at byte " + at + " is incomplete";
    case gz_members_check::unreadable: return table + " could not be read";
    default: return {};
  }
}

void check_one(table_checks& c, table_check& t, std::size_t index) {
  // Only the first failure in chromosome order is told: a later table's
  // check stops as soon as an earlier one has failed.
  auto go_on = [&c, index] { return index < c.first_failed.load(std::memory_order_relaxed); };
  if (go_on()) {
    t.error = what_is_wrong(t, check_gz_members(t.fd, t.from, t.len, go_on));
    if (!t.error.empty()) {
      std::size_t seen = c.first_failed.load();
      // Lowers first_failed only toward a smaller index; a failed compare_exchange_weak reloads
      // `seen`, so the loop ends once another thread has stored an index at or below this one.
      while (index < seen && !c.first_failed.compare_exchange_weak(seen, index)) {
      }
    }
  }
  ::close(t.fd);
  // The descriptor is closed whether the check ran or was skipped.
  t.fd = -1;
}

// The next table not yet taken, or null when there is none.
table_check* take_one(table_checks& c, std::size_t& index) {
  // Called with c.m held, except in wait_for_checks after every thread has joined.
  if (c.next == c.tables.size()) return nullptr;
  index = c.next++;
  return c.tables[index].get();
}

void take_checks(table_checks& c) {
  for (;;) {
    std::size_t index = 0;
    table_check* t;
    {
      std::unique_lock<std::mutex> lock(c.m);
      // Setting `closing` wakes the threads even with an empty queue, but take_one is tried first,
      // so queued tables are still taken before a thread returns.
      c.cv.wait(lock, [&] { return c.next < c.tables.size() || c.closing; });
      if ((t = take_one(c, index)) == nullptr) return;
    }
    check_one(c, *t, index);
  }
}

}  // namespace

void start_table_checks(table_checks& c, int threads) {
  // A count below 1 still starts one thread.
  for (int i = 0; i < (threads < 1 ? 1 : threads); ++i) c.threads.emplace_back(take_checks, std::ref(c));
}

void check_table(table_checks& c, int fd, std::uint64_t from, std::uint64_t len, const std::string& listed,
                 const std::string& path) {
  auto t = std::make_unique<table_check>();
  t->fd = fd;
  t->from = from;
  t->len = len;
  t->listed = listed;
  t->path = path;
  {
    std::lock_guard<std::mutex> lock(c.m);
    c.tables.push_back(std::move(t));
  }
  c.cv.notify_one();
}

bool a_table_check_failed(const table_checks& c) { return c.first_failed.load() != SIZE_MAX; }

namespace {

// Every check over; the error of the first table in order that failed, or none.
std::string wait_for_checks(table_checks& c) {
  {
    std::lock_guard<std::mutex> lock(c.m);
    c.closing = true;
  }
  c.cv.notify_all();
  for (std::thread& t : c.threads) t.join();
  c.threads.clear();
  std::size_t index = 0;
  while (table_check* t = take_one(c, index)) check_one(c, *t, index);  // none were started
  // Scanned in queue order, so the error returned is the earliest failed table's; skipped tables
  // have none.
  for (const auto& t : c.tables)
    if (!t->error.empty()) return t->error;
  return {};
}

}  // namespace

void finish_table_checks(table_checks& c) {
  const std::string error = wait_for_checks(c);
  if (!error.empty()) throw failure(error);
}

// Ignores the error but joins the threads, since destroying a joinable std::thread calls
// std::terminate.
table_checks::~table_checks() { wait_for_checks(*this); }

}  // namespace cpg::merge
