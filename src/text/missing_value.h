// The spellings of a missing value in the tables people write by hand or
// export from R, pandas, GEO or a spreadsheet. One list for every reader, so
// that a value missing in a matrix is missing in a phenotype table too.
#pragma once
#include <string_view>

#include "text/quoted_fields.h"

namespace cpg {

// Empty, ".", or NA, NaN or NULL in any case.
inline bool is_missing_text(std::string_view f) {
  switch (f.size()) {
    case 0: return true;
    case 1: return f[0] == '.';
    case 2: return same_name_nocase(f, "NA");
    case 3: return same_name_nocase(f, "NaN");
    case 4: return same_name_nocase(f, "NULL");
    default: return false;
  }
}

}  // namespace cpg
