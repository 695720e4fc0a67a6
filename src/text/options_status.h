// What reading a program's command line found: run it, print the help or
// the version, or a usage error whose reason the reader gives.
#pragma once

namespace cpg {

enum class options_status { run, help, version, error };

}  // namespace cpg
