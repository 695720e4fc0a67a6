// Helpers for the tests of cpgblocks-prepare: runs in process with both
// streams captured, and gzip files written with the project's own writer.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace cpg::test {

using prepare_result = run_result;

// run_prepare with the arguments after the program name.
prepare_result run_prepare_in_process(const std::vector<std::string>& args);

// One gzip member per entry of members, concatenated into path.
void write_gzip_members(const std::string& path, const std::vector<std::string>& members);

// The message of the failure the step throws; "(no failure)" when it
// returns, so that a step that should have failed shows as a mismatch.
std::string failure_message(const std::function<void()>& step);

}  // namespace cpg::test

namespace cpg::test {

// The built cpgblocks-prepare as a child in directory cwd, with extra
// environment settings ("NAME=value").
prepare_result run_prepare_binary(const std::vector<std::string>& args, const std::string& cwd,
                                  const std::vector<std::string>& env);

}  // namespace cpg::test
