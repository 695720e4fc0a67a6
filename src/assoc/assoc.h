// cpgblocks-assoc's run: the block means streamed in chunks of rows, each
// chunk parsed and fitted on every thread while the next one is read, then
// the table of the blocks tested with their false discovery rates.
#pragma once
#include <stdexcept>
#include <string>

#include "assoc/options.h"
#include "text/failure.h"
#include "text/console.h"

namespace cpg::assoc {

// Runs o; messages (without the program's prefix) go to err one line each.
// Throws failure; the output file is then not left behind.
void run_assoc(const assoc_options& o, console& err);

}  // namespace cpg::assoc
