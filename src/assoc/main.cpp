// cpgblocks-assoc: every block's mean tested against a trait of the samples.
#include <cstdio>
#include <new>
#include <string>

#include "assoc/assoc.h"
#include "assoc/options.h"
#include "text/failure.h"
#include "text/console.h"

int main(int argc, char** argv) {
  namespace assoc = cpg::assoc;
  assoc::assoc_options o;
  cpg::console err;
  err.fd = 2;
  err.program = "cpgblocks-assoc";
  std::string error;
  switch (assoc::parse_assoc_options(argc, argv, o, error)) {
    case cpg::options_status::help:
      std::fputs(assoc::assoc_usage(), stdout);
      return 0;
    case cpg::options_status::version:
      std::printf("cpgblocks-assoc %s\n", CPGBLOCKS_VERSION);
      return 0;
    case cpg::options_status::error:
    {
      // The synopsis and where the rest is: the whole text would bury the error.
      const std::string usage = assoc::assoc_usage();
      cpg::tell(err, error);
      cpg::say(err, usage.substr(0, usage.find("\n\n") + 1));
      cpg::say(err, "cpgblocks-assoc --help describes every option (man cpgblocks-assoc: the details).\n");
      cpg::flush_console(err);
    }
      return 1;
    case cpg::options_status::run:
      break;
  }
  try {
    assoc::run_assoc(o, err);
    return 0;
  } catch (const cpg::failure& e) {
    error = e.what();
  } catch (const std::bad_alloc&) {
    error = "not enough memory";
  } catch (const std::exception& e) {  // a library's own, which no step should let through
    error = e.what();
  }
  cpg::tell(err, error);
  return 1;
}
