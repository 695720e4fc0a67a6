#include "input/cpg_streams.h"

#include <algorithm>
#include <cstdint>
#include <charconv>
#include <cstring>

#include "input/site_list.h"
#include "text/failure.h"
#include "text/lenient.h"

namespace cpg {

namespace {

// Sized so that every stream's buffer together stays small next to the
// input, whatever the sample count.
std::size_t stream_buffer_size(std::int32_t sample_count) {
  std::size_t per = (std::size_t{4} << 20) / static_cast<std::size_t>(std::max(sample_count, 1));
  return std::clamp<std::size_t>(per, 4 << 10, 128 << 10);
}

// A batch takes about one buffer's worth of lines from every stream, so
// the text a read brings in is parsed while it is still in cache; its
// values are bounded to a few MB whatever the sample count.
std::int32_t batch_slots_for(std::int32_t sample_count) {
  std::int32_t by_memory = static_cast<std::int32_t>((std::size_t{1} << 17) / static_cast<std::size_t>(std::max(sample_count, 1)));
  return std::clamp<std::int32_t>(by_memory, 64, 2048);
}
// Eight samples' values of one site fill one cache line of the batch.
constexpr std::int32_t samples_per_item = 8;

void reset_plan(cpg_streams& s) {
  s.fail_site.assign(static_cast<std::size_t>(s.sample_count), INT32_MAX);
  s.fail_kind.assign(static_cast<std::size_t>(s.sample_count), 0);
  s.checks.assign(static_cast<std::size_t>(s.sample_count), cpg_streams::sample_checks{});
  s.first_fail = INT32_MAX;
  s.next_site = 0;
  s.next_slot = 0;
  s.current = 0;
  s.reading_ahead = false;
  s.read_past_end = false;
  s.batch_slots = s.batch_slots_wanted > 0 ? s.batch_slots_wanted : batch_slots_for(s.sample_count);
  // No batch holds more values than the run has selected sites.
  std::int32_t slots_used = 0;
  for (std::int32_t i = 0; i < s.site_count && slots_used < s.batch_slots; ++i) slots_used += s.select_sites[i] != 0;
  for (auto& b : s.batches) {
    b.begin = b.end = 0;
    b.values.resize(static_cast<std::size_t>(std::max(slots_used, 1)) * static_cast<std::size_t>(s.sample_count));
    if (s.transform != nullptr) {
      s.pass_cor.resize(static_cast<std::size_t>(s.sample_count));
      b.cor_values.resize(b.values.size());
      b.cor_state = std::make_unique<std::atomic<std::uint8_t>[]>(static_cast<std::size_t>(std::max(slots_used, 1)));
    }
  }
}

// Slot j's correlated vector, computed by the first thread to take it. A
// worker skips a slot taken already; the pass never waits for a worker (one
// the system has not scheduled would stall it) but computes a vector still
// in the making itself, into `own`. Each vector depends on its site alone,
// so who computes it never shows.
const double* slot_cor_values(const cpg_streams& s, cpg_streams::batch& b, std::size_t j, cor_scratch& scratch,
                              double* own) {
  const std::size_t n = static_cast<std::size_t>(s.sample_count);
  double* shared = b.cor_values.data() + j * n;
  const double* values = b.values.data() + j * n;
  std::atomic<std::uint8_t>& state = b.cor_state[j];
  std::uint8_t seen = 0;
  if (state.compare_exchange_strong(seen, 1, std::memory_order_acquire)) {
    cor_vector(*s.transform, values, s.sample_count, shared, scratch);
    state.store(2, std::memory_order_release);
    return shared;
  }
  if (seen == 2 || own == nullptr) return shared;
  cor_vector(*s.transform, values, s.sample_count, own, scratch);
  return own;
}

// Slots per item of the workers' share of the correlated vectors.
constexpr std::size_t slots_per_item = 8;

// The first byte a or b at or after p, or end: eight bytes at a time. A
// byte equal to c turns into a zero byte of x ^ c, and the lowest flagged
// zero byte is always a true one.
inline const char* find_either(const char* p, const char* end, char a, char b) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  const std::uint64_t wa = ones * static_cast<unsigned char>(a), wb = ones * static_cast<unsigned char>(b);
  while (end - p >= 8) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    const std::uint64_t xa = x ^ wa, xb = x ^ wb;
    const std::uint64_t hit = (((xa - ones) & ~xa) | ((xb - ones) & ~xb)) & highs;
    if (hit != 0) return p + (__builtin_ctzll(hit) >> 3);
    p += 8;
  }
  while (p < end && *p != a && *p != b) ++p;
  return p;
}

const char* find_comma_or_lf(const char* p, const char* end) { return find_either(p, end, ',', '\n'); }
const char* find_lf(const char* p, const char* end) { return find_either(p, end, '\n', '\n'); }

enum : char { fail_short = 0, fail_read = 1, fail_check = 2 };

// The number at t, moving t past it: the plain form at once; a longer one
// (the shortest text of a fraction has 16 or 17 digits) by from_chars, which
// rounds as strtod does. Callers take the value only when the number is the
// whole field, so it is then the field's lenient value. No sign, "nan" or
// "inf" on the second way: those are for the general reader.
inline bool parse_value_text(const char*& t, const char* end, double& v) {
  if (parse_plain_decimal(t, end, v)) return true;
  if (t == end || !(static_cast<unsigned>(*t - '0') < 10 || *t == '.')) return false;
  const std::from_chars_result r = std::from_chars(t, end, v);
  if (r.ec != std::errc{}) return false;
  t = r.ptr;
  return true;
}

}  // namespace

coord_text coord_text_of(std::int32_t c) {
  coord_text t;
  if (c < 0) return t;
  char digits[16] = {};
  auto r = std::to_chars(digits, digits + 16, c);
  t.len = static_cast<std::uint32_t>(r.ptr - digits);
  t.mask = t.len >= 8 ? ~0ull : ~0ull >> (64 - 8 * t.len);
  std::memcpy(&t.word, digits, t.len >= 8 ? 8 : t.len);
  if (t.len > 8) std::memcpy(&t.tail, digits + t.len - 8, 8);
  return t;
}

namespace {

// A line that may be doubtful, kept for check_line while it is still in
// the reader's buffer.
struct line_to_check {
  bool doubtful = false;
  std::string_view line;  // without its line end
};

// The first want.len bytes at p, eight of them readable at least, are the
// coordinate's text: one masked compare of eight bytes, two for nine or ten
// digits.
inline bool coordinate_is(const char* p, const coord_text& want) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  if ((x & want.mask) != want.word) return false;
  if (want.len > 8) {
    std::memcpy(&x, p + want.len - 8, 8);
    if (x != want.tail) return false;
  }
  return true;
}

// Almost every line begins with exactly the text of its site's coordinate
// (q is the comma after it) and holds a value in [0, 1]: the coordinate's
// compare and two of the value prove it, and only other lines are looked
// at closely. The bytes read lie within the buffer (end).
inline bool plainly_good(const char* p, const char* q, const char* end, const coord_text& want, double v) {
  if (static_cast<std::size_t>(q - p) != want.len || end - p < 8) return false;
  return coordinate_is(p, want) && v >= 0.0 && v <= 1.0;
}

// Field 2 of the next line as a value. Most lines are "coordinate,value"
// with a plain decimal value: those are parsed in place in one scan; any
// other line goes through the general line and field rules. With checking,
// every line that is not plainly good is handed out in c.
template <bool checking>
read_status read_value_line(line_reader& r, double& value, const coord_text& want, line_to_check& c) {
  if (r.failed) return read_status::error;
  const char* p = r.data + r.pos;
  const char* end = r.data + r.end;
  if (checking && end - p >= 32 && want.len <= 10 && p[want.len] == ',' && coordinate_is(p, want)) {
    // The line begins with its coordinate's text (digits only, so the comma
    // after it is the first): no search for the comma, and a value that
    // ends the line and lies in [0, 1] is all there is to check.
    const char* t = p + want.len + 1;
    double v;
    if (parse_value_text(t, end, v) && end - t >= 2 && v >= 0.0 && v <= 1.0) {
      const char* next = t[0] == '\n' ? t + 1 : t[0] == '\r' && t[1] == '\n' ? t + 2 : nullptr;
      if (next != nullptr) {
        value = v;
        c.doubtful = false;
        r.pos = static_cast<std::size_t>(next - r.data);
        return read_status::line;
      }
    }
  }
  const char* q = find_comma_or_lf(p, end);
  if (q < end && *q == ',') {
    const char* t = q + 1;
    double v;
    if (parse_value_text(t, end, v) && t < end) {
      const char* next = nullptr;
      if (*t == '\n') next = t + 1;
      else if (*t == '\r' && t + 1 < end && t[1] == '\n') next = t + 2;
      else if (*t == ',') {
        const void* nl = std::memchr(t, '\n', static_cast<std::size_t>(end - t));
        if (nl != nullptr) next = static_cast<const char*>(nl) + 1;
      }
      if (next != nullptr) {
        value = v;
        if (checking) {
          c.doubtful = !plainly_good(p, q, end, want, v);
          if (c.doubtful) c.line = std::string_view(p, static_cast<std::size_t>(next - p));
        }
        r.pos = static_cast<std::size_t>(next - r.data);
        return read_status::line;
      }
    }
  }
  std::string_view line;
  read_status st = read_line(r, line);
  if (st == read_status::line) {
    value = lenient_double(field2(line));
    if (checking) c = {true, line};
  }
  return st;
}

// Pass over the next line; with checking as read_value_line.
read_status skip_value_line(line_reader& r, const coord_text& want, line_to_check& c) {
  if (r.failed) return read_status::error;
  const char* p = r.data + r.pos;
  const char* end = r.data + r.end;
  // As in read_value_line, a line that begins with its coordinate's text
  // needs no search for the comma.
  const bool known = want.len <= 10 && end - p >= 16 && p[want.len] == ',' && coordinate_is(p, want);
  const char* q = known ? p + want.len : find_comma_or_lf(p, end);
  if (q < end && *q == ',') {
    const char* nl = find_lf(q, end);
    if (nl < end) {
      const char* next = nl + 1;
      c.doubtful = !known && !plainly_good(p, q, end, want, 0.0);
      if (c.doubtful) c.line = std::string_view(p, static_cast<std::size_t>(next - p));
      r.pos = static_cast<std::size_t>(next - r.data);
      return read_status::line;
    }
  }
  std::string_view line;
  read_status st = read_line(r, line);
  if (st == read_status::line) c = {true, line};
  return st;
}

// Notes what doubtful line i of sample k holds (value: its value, or null
// for a line passed over); true when the run must stop there.
bool check_line(cpg_streams& s, std::int32_t k, std::int32_t i, std::string_view line, const double* value) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const bool comma = line.find(',') != std::string_view::npos;
  const bool number = begins_with_number(field2(line));
  bool seen[4] = {value != nullptr && !number, !comma, lenient_int(field1(line)) != s.coord[i],
                  value != nullptr && number && !(*value >= 0.0 && *value <= 1.0)};
  cpg_streams::sample_checks& c = s.checks[static_cast<std::size_t>(k)];
  for (int j = 0; j < 4; ++j) {
    if (!seen[j]) continue;
    if (c.count[j]++ == 0) c.first[j] = i;
    if (s.strict) {
      s.fail_site[static_cast<std::size_t>(k)] = i;
      s.fail_kind[static_cast<std::size_t>(k)] = static_cast<char>(fail_check + j);
      return true;
    }
  }
  return false;
}

// Read sites [begin, end) of sample k's stream into the batch, checking
// every line against the site list when checking.
template <bool checking>
void read_sample_batch(cpg_streams& s, cpg_streams::batch& b, std::int32_t k) {
  line_reader& r = s.readers[static_cast<std::size_t>(k)];
  double* slot = b.values.data() + k;
  const std::size_t stride = static_cast<std::size_t>(s.sample_count);
  const std::int32_t begin = b.begin, end = b.end;
  const coord_text no_text;
  const coord_text* want = checking ? b.expect.data() : &no_text;
  line_to_check c;
  for (std::int32_t i = begin; i < end; ++i, want += checking) {
    read_status st;
    if (s.select_sites[i] != 0) {
      st = read_value_line<checking>(r, *slot, *want, c);
      if (st == read_status::line) {
        if (checking && c.doubtful && check_line(s, k, i, c.line, slot)) return;
        slot += stride;
        continue;
      }
    } else {
      st = checking ? skip_value_line(r, *want, c) : skip_line(r);
      if (st == read_status::line) {
        if (checking && c.doubtful && check_line(s, k, i, c.line, nullptr)) return;
        continue;
      }
    }
    s.fail_site[static_cast<std::size_t>(k)] = i;
    s.fail_kind[static_cast<std::size_t>(k)] = st == read_status::error ? fail_read : fail_short;
    return;
  }
}

// Sites [begin, end) of the batch that starts at begin: the selection alone
// decides, so the batches are the same whatever the timing.
std::int32_t batch_end_from(const cpg_streams& s, std::int32_t begin) {
  std::int32_t end = begin, selected = 0;
  while (end < s.site_count && end - begin < 4 * s.batch_slots && selected < s.batch_slots) {
    if (s.select_sites[end] != 0) ++selected;
    ++end;
  }
  return end;
}

// Hand the reading of batch b (sites from begin) to the pool, or do it now
// without one; with a transform, the correlated vectors of the batch the
// pass is entering (`now`, read in full) come first in the same job.
void begin_batch(cpg_streams& s, cpg_streams::batch& b, std::int32_t begin, cpg_streams::batch* now = nullptr) {
  b.begin = begin;
  b.end = batch_end_from(s, begin);
  b.slot_site.clear();
  for (std::int32_t i = begin; i < b.end; ++i)
    if (s.select_sites[i] != 0) b.slot_site.push_back(i);
  if (s.transform != nullptr)
    for (std::size_t j = 0; j < b.slot_site.size(); ++j) b.cor_state[j].store(0, std::memory_order_relaxed);
  // Only the slots before the first failure hold values.
  std::size_t now_slots = 0;
  if (s.transform != nullptr && now != nullptr)
    while (now_slots < now->slot_site.size() && now->slot_site[now_slots] < s.first_fail) ++now_slots;
  const int cor_items = static_cast<int>((now_slots + slots_per_item - 1) / slots_per_item);
  if (s.coord != nullptr) {
    b.expect.resize(static_cast<std::size_t>(b.end - begin));
    for (std::int32_t i = begin; i < b.end; ++i) b.expect[static_cast<std::size_t>(i - begin)] = coord_text_of(s.coord[i]);
  }
  int items = cor_items + (s.sample_count + samples_per_item - 1) / samples_per_item;
  auto read_item = [&s, &b, now, now_slots, cor_items](int item) {
    if (item < cor_items) {
      // From the batch's end backwards: the pass takes the slots from the
      // front, so the two meet once rather than race slot by slot.
      cor_scratch scratch;
      const std::size_t last = now_slots - static_cast<std::size_t>(item) * slots_per_item;
      const std::size_t first = last > slots_per_item ? last - slots_per_item : 0;
      for (std::size_t j = last; j-- > first;) slot_cor_values(s, *now, j, scratch, nullptr);
      return;
    }
    item -= cor_items;
    std::int32_t k0 = item * samples_per_item;
    std::int32_t k1 = std::min(s.sample_count, k0 + samples_per_item);
    for (std::int32_t k = k0; k < k1; ++k)
      if (s.fail_site[static_cast<std::size_t>(k)] == INT32_MAX) {
        if (s.coord != nullptr) read_sample_batch<true>(s, b, k);
        else read_sample_batch<false>(s, b, k);
      }
  };
  if (s.pool != nullptr) {
    begin_each_index(*s.pool, items, read_item);
    s.reading_ahead = true;
  } else {
    for (int item = 0; item < items; ++item) read_item(item);
  }
}

void finish_batch(cpg_streams& s) {
  if (s.reading_ahead) finish_each_index(*s.pool);
  s.reading_ahead = false;
  s.first_fail = s.fail_site.empty() ? INT32_MAX : *std::min_element(s.fail_site.begin(), s.fail_site.end());
}

// Move the pass on to the batch that holds next_site and start reading the
// one after it.
void next_batch(cpg_streams& s) {
  cpg_streams::batch& done = s.batches[s.current];
  if (done.end == 0 && !s.reading_ahead) begin_batch(s, s.batches[1 - s.current], 0);  // the first batch
  finish_batch(s);
  s.current = 1 - s.current;
  s.next_slot = 0;
  cpg_streams::batch& now = s.batches[s.current];
  if (now.end < s.site_count) begin_batch(s, s.batches[1 - s.current], now.end, &now);
}

[[noreturn]] void report_failure(cpg_streams& s) {
  finish_batch(s);  // the arrays are then the pass's alone
  std::int32_t i = s.first_fail;
  for (std::int32_t k = 0; k < s.sample_count; ++k) {
    if (s.fail_site[static_cast<std::size_t>(k)] != i) continue;
    const char kind = s.fail_kind[static_cast<std::size_t>(k)];
    const std::string& path = s.paths[static_cast<std::size_t>(k)];
    if (kind >= fail_check) throw failure(strict_failure(stream_checks[kind - fail_check], path, std::int64_t{i} + 2));
    const std::string named = " CpG data file number " + std::to_string(k) + " named " + path;
    if (kind == fail_read) throw failure(named + "  could not be read \n");
    throw failure(named + "  has " + std::to_string(i) + " site lines, fewer than the " +
                  std::to_string(s.site_count) + " sites of the site list \n");
  }
  throw failure("");  // first_fail names a sample's site: never here
}

// Make the batch hold next_site; throws when the pass has reached a failure.
void reach_next_site(cpg_streams& s) {
  if (s.next_site >= s.batches[s.current].end) next_batch(s);
  if (s.next_site >= s.first_fail) report_failure(s);
}

}  // namespace

std::string open_cpg_data_streams(cpg_streams& s, const std::string& coverage_root, const std::string& chromosome,
                                  const std::vector<std::string>& sample_names, std::int32_t sample_count,
                                  const std::string& previous, console& out, run_warnings* w, workers* pool) {
  s.sample_count = sample_count;
  s.readers.resize(static_cast<std::size_t>(sample_count));
  s.paths.resize(static_cast<std::size_t>(sample_count));
  std::size_t buffer_size = s.buffer_size >= 16 ? s.buffer_size : stream_buffer_size(sample_count);
  // One block for every stream's buffer, so that it can take huge pages.
  s.buffer_arena.resize(static_cast<std::size_t>(sample_count) * buffer_size);
  enum : char { opened, not_open, unreadable, header_is_site };
  std::vector<char> how(static_cast<std::size_t>(sample_count), opened);
  // True when the file opened and its header could be read. Opening
  // thousands of files is a good part of a wide run: it is shared out.
  auto open_one = [&](std::int32_t k) {
    const std::size_t uk = static_cast<std::size_t>(k);
    std::string& path = s.paths[uk];
    path = coverage_root + "chr" + chromosome + "/" + sample_names[uk] + ".csv";
    line_reader& r = s.readers[uk];
    char* storage = s.buffer_arena.data() + uk * buffer_size;
    if (open_line_reader_or_gz(r, path, buffer_size, storage) != open_status::ok) {
      how[uk] = not_open;
      return false;
    }
    std::string_view header;
    read_status st = read_line(r, header);
    if (st == read_status::error) how[uk] = unreadable;
    else if (st == read_status::line && reads_as_site(header)) how[uk] = header_is_site;
    return how[uk] != unreadable;
  };
  for_each_file(pool, sample_count, open_one);
  std::string last = previous;  // the path of the last file opened
  for (std::int32_t k = 0; k < sample_count; ++k) {
    const std::string& path = s.paths[static_cast<std::size_t>(k)];
    last = path;
    const char h = how[static_cast<std::size_t>(k)];
    if (h == not_open || h == unreadable) {
      s.failed_open = k;
      throw failure(" CpG data file number " + std::to_string(k) + " named " + path +
                    (h == not_open ? "  is not open \n" : "  could not be read \n"));
    }
    if (h == header_is_site && w != nullptr) note_warning(*w, warn_header_is_data, path, 1);
  }
  say(out, " Final methylation data file read is "), say(out, last), say(out, "\n");
  say(out, " \n");
  return last;
}

void open_memory_streams(cpg_streams& s, const std::vector<std::string>& texts) {
  s.sample_count = static_cast<std::int32_t>(texts.size());
  s.readers.resize(texts.size());
  s.paths.resize(texts.size());
  for (std::size_t k = 0; k < texts.size(); ++k) {
    open_memory_reader(s.readers[k], texts[k]);
    s.paths[k] = "sample" + std::to_string(k);
    skip_line(s.readers[k]);
  }
}

void plan_reads(cpg_streams& s, const std::int32_t* select_sites, std::int32_t site_count, workers* pool,
                const std::int32_t* coord, bool strict, const cor_transform* transform) {
  s.transform = transforms(transform) ? transform : nullptr;
  s.select_sites = select_sites;
  s.coord = coord;
  s.strict = strict;
  s.site_count = site_count;
  s.pool = pool;
  reset_plan(s);
}

void skip_site_line(cpg_streams& s) {
  if (s.next_site >= s.site_count) return;
  reach_next_site(s);
  ++s.next_site;
}

void read_site_values(cpg_streams& s, double* values) {
  std::size_t n = static_cast<std::size_t>(s.sample_count);
  if (s.next_site >= s.site_count) {
    std::fill(values, values + n, 0.0);
    s.read_past_end = true;
    return;
  }
  reach_next_site(s);
  if (n > 0) std::memcpy(values, s.batches[s.current].values.data() + static_cast<std::size_t>(s.next_slot) * n, n * sizeof(double));
  ++s.next_slot;
  ++s.next_site;
}

void collect_stream_warnings(const cpg_streams& s, run_warnings& w) {
  for (int j = 0; j < 4; ++j) {
    std::int64_t total = 0;
    std::int32_t first_site = INT32_MAX, first_k = 0;
    for (std::int32_t k = 0; k < static_cast<std::int32_t>(s.checks.size()); ++k) {
      const cpg_streams::sample_checks& c = s.checks[static_cast<std::size_t>(k)];
      total += c.count[j];
      if (c.first[j] < first_site) first_site = c.first[j], first_k = k;
    }
    if (total > 0) note_warning(w, stream_checks[j], s.paths[static_cast<std::size_t>(first_k)], std::int64_t{first_site} + 2, total);
  }
  for (std::size_t k = 0; k < s.checks.size(); ++k) {
    const cpg_streams::sample_checks& c = s.checks[k];
    if (c.count[2] > 0) w.mismatched_files.push_back({s.paths[k], c.count[2], std::int64_t{c.first[2]} + 2});
  }
}

const double* peek_site_values(const cpg_streams& s, std::int32_t j, std::int32_t& site) {
  const cpg_streams::batch& b = s.batches[s.current];
  const std::size_t slot = static_cast<std::size_t>(s.next_slot) + static_cast<std::size_t>(j);
  // The pass has moved into this batch (next_site within it) and the slot is there.
  if (s.next_site < b.begin || s.next_site >= b.end || slot >= b.slot_site.size()) return nullptr;
  site = b.slot_site[slot];
  if (site >= s.first_fail) return nullptr;
  return b.values.data() + slot * static_cast<std::size_t>(s.sample_count);
}

const double* read_site_cor_values(cpg_streams& s) {
  if (s.read_past_end || s.next_slot == 0) return nullptr;
  return slot_cor_values(s, s.batches[s.current], static_cast<std::size_t>(s.next_slot) - 1, s.pass_scratch,
                         s.pass_cor.data());
}

const double* peek_site_cor_values(cpg_streams& s, std::int32_t j) {
  std::int32_t site = 0;
  if (peek_site_values(s, j, site) == nullptr) return nullptr;
  return slot_cor_values(s, s.batches[s.current],
                         static_cast<std::size_t>(s.next_slot) + static_cast<std::size_t>(j), s.pass_scratch,
                         s.pass_cor.data());
}

void finish_reads(cpg_streams& s) {
  if (s.reading_ahead) finish_each_index(*s.pool);
  s.reading_ahead = false;
}

void close_cpg_stream(cpg_streams& s, std::int32_t k) {
  finish_reads(s);
  close_line_reader(s.readers[static_cast<std::size_t>(k)]);
}

}  // namespace cpg
