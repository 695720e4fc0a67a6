/*
 * Runs cpgblocks-prepare for tests, either in process with both consoles captured into a
 * prepare_result or as the built binary, and also writes multi-member gzip files and pulls out
 * failure messages; the helpers share no state.
 */
#include "prepare_support.h"

#include <filesystem>
#include <stdexcept>

#include "prepare/prepare.h"
#include "test_support.h"
#include "text/console.h"
#include "text/failure.h"
#include "text/out_file.h"

namespace cpg::test {

namespace fs = std::filesystem;

prepare_result run_prepare_in_process(const std::vector<std::string>& args) {
  // argv[0] is the program name; the pointers borrow the strings of args, which outlive the call.
  std::vector<const char*> argv{"cpgblocks-prepare"};
  for (const auto& a : args) argv.push_back(a.c_str());
  prepare_result r;
  console out, err;
  out.capture = &r.out;
  err.capture = &r.err;
  r.status = prepare::run_prepare(static_cast<int>(argv.size()), argv.data(), out, err, false);
  // Flushed before returning so that text still buffered in the consoles reaches r.out and r.err.
  flush_console(out);
  flush_console(err);
  return r;
}

void write_gzip_members(const std::string& path, const std::vector<std::string>& members) {
  std::string all;
  // Each member is compressed into its own part file; their bytes placed end to end form one
  // multi-member gzip stream, and an empty list writes an empty file.
  for (std::size_t k = 0; k < members.size(); ++k) {
    const std::string part = path + ".part" + std::to_string(k);
    out_file f;
    if (!open_gz_out_file(f, part, 1 << 12, 3)) throw std::runtime_error("cannot write " + part);
    put_text(f, members[k]);
    if (!close_out_file(f)) throw std::runtime_error("cannot write " + part);
    all += read_file(part);
    fs::remove(part);
  }
  write_file(path, all);
}

// Only failure is caught; any other exception passes on to the test.
std::string failure_message(const std::function<void()>& step) {
  try {
    step();
  } catch (const failure& f) {
    return f.what();
  }
  return "(no failure)";
}

prepare_result run_prepare_binary(const std::vector<std::string>& args, const std::string& cwd,
                                  const std::vector<std::string>& env) {
  return run_program(CPGBLOCKS_PREPARE_BINARY, args, cwd, env);
}

}  // namespace cpg::test
