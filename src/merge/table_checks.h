// The block means tables' rows are copied as they are compressed, which is
// what makes joining a study's tables cheap; a table damaged on disk would
// pass into the study's matrix unseen. A table records the CRC-32 of its
// rows' bytes, checked as they are copied; one written before cpgblocks
// recorded it has every copied member decompressed instead, on threads of
// their own beside the copy, to prove its data, CRC-32 and length.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cpg::merge {

struct table_check {
  int fd = -1;  // owned: closed once checked
  std::uint64_t from = 0, len = 0;
  std::string listed, path;  // the chromosome as listed, the table's path
  std::string error;         // what is wrong with it; empty when it is sound
};

struct table_checks {
  std::vector<std::unique_ptr<table_check>> tables;  // in chromosome order
  std::size_t next = 0;                              // the first not yet taken
  bool closing = false;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::thread> threads;
  // The first table in order known to fail: a later one's check can stop,
  // since its error would not be the one told.
  std::atomic<std::size_t> first_failed{SIZE_MAX};
  ~table_checks();
};

void start_table_checks(table_checks& c, int threads);
// Check bytes [from, from + len) of fd, which this takes over, on a checking thread.
void check_table(table_checks& c, int fd, std::uint64_t from, std::uint64_t len, const std::string& listed,
                 const std::string& path);
// Whether a check has failed already (the caller need not go on).
bool a_table_check_failed(const table_checks& c);
// Waits for every check; throws the failure of the first table, in
// chromosome order, that failed.
void finish_table_checks(table_checks& c);

}  // namespace cpg::merge
