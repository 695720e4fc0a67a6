// Reading the limma fixtures that tests/stats/make_limma_fixtures.R makes
// (see there for their layout): R's numbers back to the very doubles, and
// comparisons within the tolerance the association statistics are held to.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "stats/design.h"
#include "test_support.h"

namespace cpg::limma_fixtures {

inline const std::string limma_dir = std::string(CPGBLOCKS_FIXTURES) + "/limma/";
inline constexpr double tolerance = 1e-9;

inline std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> f;
  std::size_t at = 0;
  for (;;) {
    std::size_t tab = line.find('\t', at);
    f.push_back(line.substr(at, tab - at));
    if (tab == std::string::npos) return f;
    at = tab + 1;
  }
}

// R's numbers: %.17g, Inf, -Inf, NaN and NA (read as NaN).
inline double number(const std::string& s) {
  if (s == "NA") return std::nan("");
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  EXPECT_TRUE(!s.empty() && *end == '\0') << "not a number: " << s;
  return v;
}

inline std::vector<double> numbers(const std::vector<std::string>& fields, std::size_t from) {
  std::vector<double> v;
  for (std::size_t i = from; i < fields.size(); ++i) v.push_back(number(fields[i]));
  return v;
}

// Equal within `tolerance` of the expected value; NaN (NA) and infinities
// only to themselves.
inline ::testing::AssertionResult close(double got, double want) {
  if (std::isnan(want) || std::isinf(want)) {
    if ((std::isnan(want) && std::isnan(got)) || got == want) return ::testing::AssertionSuccess();
  } else if (std::fabs(got - want) <= tolerance * std::fabs(want)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "got " << got << ", limma " << want << " (relative difference "
                                       << std::fabs(got - want) / std::fabs(want) << ")";
}

// A table with a header: its rows, each a map from column name to text.
inline std::vector<std::map<std::string, std::string>> read_table(const std::string& path) {
  std::vector<std::string> lines = test::split_lines(test::read_file(path));
  std::vector<std::string> header = split_tabs(lines.at(0));
  std::vector<std::map<std::string, std::string>> rows;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    std::vector<std::string> f = split_tabs(lines[i]);
    EXPECT_EQ(f.size(), header.size()) << path << " line " << i + 1;
    std::map<std::string, std::string> row;
    for (std::size_t c = 0; c < header.size() && c < f.size(); ++c) row[header[c]] = f[c];
    rows.push_back(std::move(row));
  }
  return rows;
}

// limma.tsv: key -> value.
inline std::map<std::string, std::string> read_keys(const std::string& path) {
  std::map<std::string, std::string> keys;
  for (const std::string& line : test::split_lines(test::read_file(path))) {
    std::vector<std::string> f = split_tabs(line);
    if (f.size() == 2) keys[f[0]] = f[1];
  }
  return keys;
}

// design.tsv (a header of column names, a row per sample) as a design:
// column-major, as the fits take it.
inline design read_design(const std::string& path) {
  design d;
  const std::vector<std::string> lines = test::split_lines(test::read_file(path));
  d.p = static_cast<int>(split_tabs(lines.at(0)).size());
  d.n = static_cast<int>(lines.size()) - 1;
  d.x.assign(static_cast<std::size_t>(d.n * d.p), 0.0);
  for (int i = 0; i < d.n; ++i) {
    const std::vector<double> row = numbers(split_tabs(lines[static_cast<std::size_t>(i + 1)]), 0);
    for (int j = 0; j < d.p; ++j) d.x[static_cast<std::size_t>(j * d.n + i)] = row.at(static_cast<std::size_t>(j));
  }
  return d;
}

}  // namespace cpg::limma_fixtures
