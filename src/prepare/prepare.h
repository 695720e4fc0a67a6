// The whole of cpgblocks-prepare: main hands it the arguments and the two
// standard streams (tests capture them instead).
#pragma once
#include "text/console.h"

namespace cpg::prepare {

// Commands for the block runs go to out; messages, warnings and progress
// (when asked for) to err, each line prefixed "cpgblocks-prepare: ".
// Exit status: 0 on success, 1 on any error (nothing then left in OUT_DIR).
int run_prepare(int argc, const char* const* argv, console& out, console& err, bool progress);

}  // namespace cpg::prepare
