// The sites the block pass walks, in site-list order: each one is read, or
// passed over, in every sample's stream at once. The source is the CpG
// data streams; the pass sees no more of them than these few calls.
#pragma once
#include <cstdint>

#include "input/cpg_streams.h"

namespace cpg {

struct site_source {
  cpg_streams* streams = nullptr;
  const std::int32_t* select = nullptr;  // the site list's flags: 0, never in a block
  std::int32_t site_count = 0;
  std::int32_t at = 0;  // the site the next read or skip consumes
};

// Pass over the sites up to the next selected one (or the end of the list).
// The reads throw failure when a file holds no line for a site.
inline void pass_unselected(site_source& s) {
  while (s.at < s.site_count && s.select[s.at] == 0) {
    skip_site_line(*s.streams);
    ++s.at;
  }
}

// Site `at`'s values, sample k at values[k] (all 0.0 at the end of the list).
inline void read_site(site_source& s, double* values) { read_site_values(*s.streams, values); }

// With a transform: the correlated vector of the site read last (null after
// the read past the last site).
inline const double* read_cor_values(site_source& s) { return read_site_cor_values(*s.streams); }

// The j-th selected site after the one read last (j = 0: the next), when it
// is already at hand: its values, its correlated vector, its site.
inline const double* peek_site(const site_source& s, std::int32_t j, std::int32_t& site) {
  return peek_site_values(*s.streams, j, site);
}
inline const double* peek_cor_values(site_source& s, std::int32_t j) { return peek_site_cor_values(*s.streams, j); }

}  // namespace cpg
