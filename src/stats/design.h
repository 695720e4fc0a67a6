// Design matrices of a linear model over samples: an intercept, then the
// columns of a sample table, a numeric column as it is and any other as
// indicator columns for each level but the first in sorted byte order.
#pragma once
#include <string>
#include <vector>

#include "stats/sample_table.h"

namespace cpg {

// One table column as it enters the model.
struct design_term {
  std::string name;                 // the table column
  bool numeric = false;             // every value used reads wholly as a number
  std::vector<std::string> levels;  // categorical: the levels seen, sorted; the first is the reference
  int first = 0;                    // its first design column
  int width = 0;                    // its design columns: 1 if numeric, else levels - 1
};

struct design {
  int n = 0;                       // rows: samples
  int p = 0;                       // columns: the intercept first
  std::vector<double> x;           // column-major: x[j * n + i]
  std::vector<std::string> names;  // per design column: "(intercept)", "age", "sex=M", ...
  std::vector<design_term> terms;  // per table column used, in the order given
};

// Whether column col reads wholly as numbers over the table rows `rows`
// (every cell present). Throws failure for a column of numbers but for
// one text (">89" in an age column, "unknown" for a missing value): read as
// levels, it would silently turn the column into a factor with one level
// per value. The message names the column, the first sample holding the
// text, and the text.
bool numeric_column(const sample_table& t, const std::vector<int>& rows, int col);

// The design over the table rows `rows` (one per sample, in sample order)
// and the table columns named in `columns` (in that order). Every cell used
// must be present (not missing): the caller decides what to do with
// missing values first. Throws failure for a column that does not exist,
// a column of numbers but for one text (numeric_column), and for a column
// with a single value over these rows (it would be collinear with the
// intercept). Collinearity between columns, and as many
// columns as rows, are found by the factorisation (least_squares.h).
design build_design(const sample_table& t, const std::vector<int>& rows, const std::vector<std::string>& columns);

// The design columns build_design would make of `columns` (the intercept
// aside), counted without building them: a text column of thousands of
// levels would take a column of rows.size() values for each first. Throws
// as numeric_column does.
std::size_t covariate_width(const sample_table& t, const std::vector<int>& rows,
                            const std::vector<std::string>& columns);

// Warnings about a design that fits but looks wrong: a text column with more
// levels than half its samples (an ID, or a number column with text in it),
// one line each, without the program's prefix.
std::vector<std::string> design_warnings(const sample_table& t, const design& d);

// "age, sex (2 levels), batch (3 levels), 4 columns": the terms and the
// number of design columns besides the intercept, for messages.
std::string describe_design(const design& d);

}  // namespace cpg
