#include <exception>
#include <unistd.h>

#include "prepare/prepare.h"
#include "text/console.h"

int main(int argc, char** argv) {
  cpg::console out, err;
  out.fd = 1;
  err.fd = 2;
  err.program = "cpgblocks-prepare";
  int status;
  try {
    status = cpg::prepare::run_prepare(argc, argv, out, err, isatty(2) == 1);
  } catch (const std::exception& e) {  // failures are told by run_prepare: what is left is a library's own
    cpg::tell(err, e.what());
    status = 1;
  }
  cpg::flush_console(out);
  cpg::flush_console(err);
  return status;
}
