// Tables of per-sample values (covariates, phenotypes): a header line, then
// one row per sample, the sample ID first. Tab- or comma-separated, told from
// the header (a tab in it means tabs); plain or gzip. Shared by cpgblocks'
// covariates and cpgblocks-assoc's phenotypes.
#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "text/failure.h"

namespace cpg {

struct sample_table {
  std::string path;
  bool quote_names = false;                     // messages show names in double quotes (shown())
  std::string id_column;                        // the header's first name
  std::vector<std::string> columns;             // header names after the ID column
  std::vector<std::string> ids;                 // first field of each row, in file order
  std::vector<std::vector<std::string>> cells;  // cells[row][column], columns.size() each
  std::unordered_map<std::string, int> row_of;  // ID -> its row
  // (row, column) of the cells written as blanks or "" in the file: empty,
  // hence missing, to every reader but one that takes the column's values
  // as names (a trait's levels), for which such a name is a mistake.
  std::vector<std::pair<int, int>> blank_cells;
};

// Reads path. Blank lines are skipped; a carriage return before the line
// feed and a byte-order mark before the header are dropped; fields may be
// quoted with '"' (as R's write.csv does), and blanks around a field are not
// part of it. Throws failure for a file that cannot be read, one without
// a header or with an empty column name, a column name twice, a row whose
// field count differs from the header's (file and line named), and an ID
// listed twice (both lines named). quote_names: the messages, now and later,
// show the path and the names in double quotes.
sample_table read_sample_table(const std::string& path, bool quote_names = false);

// The same over text in memory (tests, fuzzing); name stands for the path in messages.
sample_table parse_sample_table(std::string_view text, const std::string& name, bool quote_names = false);

// A name (or the table's path) as the table's messages show it: quoted when
// t.quote_names, else as it is (cpgblocks' established messages).
std::string shown(const sample_table& t, std::string_view name);

// Index of name among columns (exact match), or -1.
int find_column(const sample_table& t, std::string_view name);

// Index of id among ids, or -1.
int find_row(const sample_table& t, const std::string& id);

// Splits a command line's "a,b,c" into column names; false when a name is
// empty ("a,,b", a trailing comma, an empty text).
bool split_column_list(std::string_view text, std::vector<std::string>& names);

// A missing value: empty, ., NA, NaN or NULL (text/missing_value.h).
bool is_missing_value(std::string_view cell);

}  // namespace cpg
