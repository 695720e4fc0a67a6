/*
 * Helpers shared by the tests. They cover scratch folders removed when they go out of scope,
 * whole-file reads and writes, gzip decoding through a pipe, and a small input tree for a run.
 * They also take snapshots of folder contents and run the program either in process, with consoles
 * captured into strings, or as a forked child whose stdout and stderr go to files. Filters then
 * keep warning lines and mask elapsed time and clock readings, so the output can be compared as
 * exact text.
 */
#include "test_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/run.h"
#include "text/console.h"

namespace cpg::test {

scratch_dir::scratch_dir() {
  std::string templ = (std::filesystem::temp_directory_path() / "cpgblocks-test-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, so the template must be a writable buffer; path gets the
  // created name.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = templ;
}

scratch_dir::~scratch_dir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path, ec);
}

void write_file(const std::string& path, const std::string& text) {
  // Binary mode writes the bytes without newline translation. The stream state is checked only
  // after writing, so both open and write failures throw.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string read_gunzipped(const std::string& path) {
  std::string text;
  // -c writes to the pipe, and -f lets a file that is not compressed pass through unchanged.
  FILE* p = popen(("gzip -dcf '" + path + "'").c_str(), "r");
  if (p == nullptr) throw std::runtime_error("cannot run gzip on " + path);
  char buf[1 << 14];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  // A nonzero status from pclose, such as gzip failing on a corrupt file, becomes an exception
  // even if some text was read.
  if (pclose(p) != 0) throw std::runtime_error("gzip could not read " + path);
  return text;
}

// Splits on '\n' only, so a '\r' stays in the line. A final newline adds no empty last line, while
// blank lines in between are kept as empty strings.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

void make_dir(const std::string& path) { std::filesystem::create_directories(path); }

// Lays out three samples S1..S3 with five coordinates each. The selection marks 350 as not
// selected, and the cov and out folders are made per chromosome.
void write_run_files(const std::string& root, const std::string& chromosome) {
  const std::string& chr = chromosome;
  make_dir(root + "/cov/chr" + chr);
  make_dir(root + "/sel");
  make_dir(root + "/out/chr" + chr);
  write_file(root + "/samples.txt", "S1\nS2\nS3\n");
  write_file(root + "/sel/chrom" + chr + ".csv", "coord,selected\n100,1\n200,1\n300,1\n350,0\n400,1\n");
  const char* values[3][5] = {{"0.5", "0.75", "0.25", "0.9", "0.25"},
                              {"0.25", "0.5", "0.75", "0.1", "0.75"},
                              {"0.75", "0.25", "0.5", "0.3", "0.5"}};
  const int coords[5] = {100, 200, 300, 350, 400};
  for (int k = 0; k < 3; ++k) {
    std::string text = "coord,value\n";
    for (int i = 0; i < 5; ++i) text += std::to_string(coords[i]) + "," + values[k][i] + "\n";
    write_file(root + "/cov/chr" + chr + "/S" + std::to_string(k + 1) + ".csv", text);
  }
}

std::map<std::string, std::string> files_under(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  // Keys are paths relative to root, so two trees compare equal wherever they sit; folders and
  // links are not listed.
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = read_file(e.path().string());
  return files;
}

std::map<std::string, std::string> tree_of(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    // symlink_status does not follow links, so a link shows its target text and is not read
    // through.
    const fs::file_status st = e.symlink_status();
    if (fs::is_symlink(st)) tree[rel] = "<link to " + fs::read_symlink(e.path()).string() + ">";
    else if (fs::is_regular_file(st)) tree[rel] = read_file(e.path().string());
    else tree[rel] = fs::is_directory(st) ? "<folder>" : "<other>";
  }
  return tree;
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // Sorted because directory_iterator gives no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

run_result run_in_process(const std::vector<std::string>& args, int exponent_digits, const run_tuning& tuning) {
  std::vector<const char*> argv{"cpgblocks"};
  for (const auto& a : args) argv.push_back(a.c_str());
  // The argv array ends with a null entry, but argc counts only the program name and args.
  argv.push_back(nullptr);
  run_result r;
  console out, err;
  out.capture = &r.out;
  err.capture = &r.err;
  out.exponent_digits = exponent_digits;
  r.status = run_cpgblocks(static_cast<int>(args.size()) + 1, argv.data(), out, err, tuning);
  // Flushing after the run makes sure the captured strings hold everything written.
  flush_console(out);
  flush_console(err);
  return r;
}

run_result run_program(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd,
                       const std::vector<std::string>& env) {
  scratch_dir tmp;
  std::string out_path = tmp / "stdout", err_path = tmp / "stderr";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    // putenv keeps the pointer it is given. The strings stay alive because the child only goes on
    // to exec or _exit.
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    if (!freopen(out_path.c_str(), "w", stdout) || !freopen(err_path.c_str(), "w", stderr)) _exit(127);
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    // _exit is reached only when chdir, freopen or execv fails. It skips the destructors and
    // atexit handlers copied from the parent.
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  run_result r;
  // A child killed by a signal is reported as 128 plus the signal number; a normal exit reports
  // its exit code.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

run_result run_binary(const std::vector<std::string>& args, const std::string& cwd,
                      const std::vector<std::string>& env) {
  return run_program(CPGBLOCKS_BINARY, args, cwd, env);
}

std::string warnings_in(const std::string& err) {
  std::string kept;
  std::size_t pos = 0;
  while (pos < err.size()) {
    std::size_t nl = err.find('\n', pos);
    std::size_t end = nl == std::string::npos ? err.size() : nl + 1;
    // 20 is the length of "cpgblocks: warning: ". The whole line, with its newline, is kept.
    if (err.compare(pos, 20, "cpgblocks: warning: ") == 0) kept += err.substr(pos, end - pos);
    pos = end;
  }
  return kept;
}

std::string mask_time(const std::string& err) {
  std::string s = err;
  std::size_t done = s.find("cpgblocks: done: ");
  if (done == std::string::npos) return s;
  std::size_t nl = s.find('\n', done);
  std::size_t comma = s.rfind(", ", nl);
  // The text between the last ", " and the end of the done line becomes T. For example, "done: 5
  // blocks, 1.2 s" becomes "done: 5 blocks, T".
  return s.substr(0, comma + 2) + "T" + s.substr(nl);
}

std::string mask_clock(const std::string& out) {
  // " Start at " or " Finish at " and h:m:s filling the rest of the line.
  std::string result;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t nl = out.find('\n', pos);
    std::size_t end = nl == std::string::npos ? out.size() : nl;
    std::string line = out.substr(pos, end - pos);
    for (const char* head : {" Start at ", " Finish at "}) {
      std::string h = head;
      if (line.compare(0, h.size(), h) != 0) continue;
      std::string rest = line.substr(h.size());
      int colons = 0;
      // Because rest is neither empty nor starts or ends with ':', reading rest[i - 1] is only
      // done for i of at least 1. The clock must be digits with exactly two colons, none adjacent.
      bool clock = !rest.empty() && rest.front() != ':' && rest.back() != ':';
      for (std::size_t i = 0; i < rest.size() && clock; ++i) {
        if (rest[i] == ':') clock = rest[i - 1] != ':' && ++colons <= 2;
        else clock = rest[i] >= '0' && rest[i] <= '9';
      }
      if (clock && colons == 2) line = h + "H:M:S";
    }
    result += line;
    if (nl != std::string::npos) result += '\n';
    pos = end + 1;
  }
  return result;
}

// Keeps ASCII letters and digits, and turns each run of anything else between two kept characters
// into one underscore. For example, "two-level, numeric!" becomes "two_level_numeric".
std::string test_name_of(std::string_view name) {
  std::string id;
  bool gap = false;
  for (char c : name) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!keep) {
      gap = true;
      continue;
    }
    if (gap && !id.empty()) id += '_';
    gap = false;
    id += c;
  }
  return id;
}

std::vector<cor_kernel> supported_kernels() {
  std::vector<cor_kernel> ks;
  // The kernels are returned in the order scalar, avx2, avx512, keeping only those this machine
  // supports.
  for (cor_kernel k : {cor_kernel::scalar, cor_kernel::avx2, cor_kernel::avx512})
    if (cor_kernel_supported(k)) ks.push_back(k);
  return ks;
}

}  // namespace cpg::test
