#include <new>

#include "driver/run.h"
#include "text/console.h"
#include "text/number_format.h"

int main(int argc, char** argv) {
  cpg::console out, err;
  out.exponent_digits = cpg::exponent_digits_from_env();
  err.fd = 2;
  int status;
  try {
    status = cpg::run_cpgblocks(argc, argv, out, err);
  } catch (const std::bad_alloc&) {
    // Said where every other message goes, rather than dying on standard error.
    const char* message = " Not enough memory for this run \n";
    cpg::say(out, message);
    cpg::tell_failure(message, err);
    status = 1;
  }
  cpg::flush_console(out);
  return status;
}
