// How every step of every program fails: it throws a failure carrying the
// message, and the program's main says it where that program's messages go
// (cpgblocks on standard output, the others on standard error). A step
// returns what it made, so that a caller never threads a message string or a
// flag through.
#pragma once
#include <stdexcept>

namespace cpg {

struct failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace cpg
