#include "prepare/out_dir.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#include "platform/paths.h"
#include "text/failure.h"
#include "text/quote_name.h"

namespace cpg::prepare {

namespace {

namespace fs = std::filesystem;

std::string out_dir_words(const out_dir_place& place) { return "OUT_DIR " + in_quotes(place.given); }

// ".", "..", "/" and their like name a folder only through another one:
// such a folder cannot be renamed into place.
bool ends_in_a_name(const std::string& path) {
  const std::string last = path.substr(path.find_last_of('/') + 1);
  return !last.empty() && last != "." && last != "..";
}

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Folders and nothing else, down to the bottom: nothing to lose. A workflow
// manager makes OUT_DIR (and removes the files of an earlier run) before it
// starts the run.
bool holds_no_file(const std::string& dir) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->symlink_status(ec).type() != fs::file_type::directory) return false;
  return !ec;
}

bool replaceable(const std::string& dir) {
  return (is_regular_file(dir + "/samples.txt") && is_regular_file(dir + "/chromosomes.txt")) || holds_no_file(dir);
}

failure not_replaceable(const out_dir_place& place) {
  return failure(
      "--force replaces only an empty folder or an earlier output of cpgblocks-prepare (with samples.txt and "
      "chromosomes.txt), and " + out_dir_words(place) + " is neither");
}

std::string absolute_path(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return {};
  return std::string(cwd) + "/" + path;
}

std::string real_path(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string s(real);
  std::free(real);
  return s;
}

// True when one of the folders an absolute path goes through is out.
// Folders looked at before (and so not out) are in seen.
bool goes_through(const std::string& path, const file_id& out, std::unordered_set<std::string>& seen) {
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    std::string folder = path.substr(0, at);
    if (!seen.insert(folder).second) continue;
    file_id id;
    if (id_of_path(folder, id) && id == out) return true;
  }
  return false;
}

// Refuses an input that OUT_DIR is, or holds: as the path is written (a
// symlink in OUT_DIR is lost with it) and where it leads.
void refuse_inputs_inside(const out_dir_place& place, const file_id& out, const std::vector<named_input>& inputs) {
  std::unordered_set<std::string> seen;
  for (const named_input& in : inputs) {
    if (in.path.empty()) continue;
    file_id id;
    if (id_of_path(in.path, id) && id == out)
      throw failure(out_dir_words(place) + " is " + in.what + ": give an OUT_DIR apart from the inputs");
    if (goes_through(absolute_path(in.path), out, seen) || goes_through(real_path(in.path), out, seen))
      throw failure(out_dir_words(place) + " holds " + in.what + " (" + in_quotes(in.path) +
                    "): give an OUT_DIR apart from the inputs");
  }
}

std::string beside(const out_dir_place& place, const char* kind) {
  // Room for the rest of the name within a file system's 255 bytes.
  return place.parent + "/." + place.base.substr(0, 200) + kind + "-XXXXXX";
}

}  // namespace

out_dir_place place_out_dir(const std::string& out_dir, bool force, const std::vector<named_input>& inputs) {
  out_dir_place place;
  place.given = out_dir;
  if (!ends_in_a_name(out_dir)) throw failure(out_dir_words(place) + " does not end in a folder's name");
  // A symlink is written through: the folder it leads to is replaced, the link stays.
  place.path = output_target(out_dir);
  place.parent = folder_of(place.path);
  place.base = place.path.substr(place.path.find_last_of('/') + 1);
  struct stat st;
  if (::stat(place.path.c_str(), &st) == 0) place.exists = true;
  else if (errno != ENOENT) throw failure("cannot use " + out_dir_words(place) + ": " + std::strerror(errno));
  if (place.exists) {
    refuse_inputs_inside(place, {st.st_dev, st.st_ino}, inputs);
    if (!S_ISDIR(st.st_mode)) throw failure(out_dir_words(place) + " exists and is not a folder");
    if (!force) throw failure(out_dir_words(place) + " already exists (give --force to replace it)");
    if (!replaceable(place.path)) throw not_replaceable(place);
  }
  // The result is made beside OUT_DIR and renamed onto it.
  const std::string in_parent =
      "cannot create " + out_dir_words(place) + " in the folder " + in_quotes(place.parent) + ": ";
  if (::stat(place.parent.c_str(), &st) != 0) throw failure(in_parent + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) throw failure(in_parent + std::strerror(ENOTDIR));
  if (::access(place.parent.c_str(), W_OK | X_OK) != 0) throw failure(in_parent + std::strerror(errno));
  return place;
}

std::string make_staging_folder(const out_dir_place& place) {
  std::string name = beside(place, ".prepare");
  if (::mkdtemp(name.data()) == nullptr)
    throw failure("cannot create a folder in " + in_quotes(place.parent) + ": " + std::strerror(errno));
  // mkdtemp makes it for its owner alone; OUT_DIR gets what mkdir gives. The
  // mask is read by setting it, before any thread of the run starts.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(name.c_str(), 0777 & ~mask);
  return name;
}

void put_in_place(const std::string& staging, const out_dir_place& place, bool force, swap_mode mode) {
  const char* from = staging.c_str();
  const char* to = place.path.c_str();
  auto cannot_rename = [&](int e) {
    return failure("cannot rename " + in_quotes(staging) + " to " + in_quotes(place.path) + ": " + std::strerror(e));
  };
  // Each round ends in success, or finds that another run changed OUT_DIR
  // in between and tries again.
  for (int round = 0; round < 100; ++round) {
    int e;
    if (mode == swap_mode::exchange) {
      if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return;
      e = errno;
      if (e == EINVAL || e == ENOSYS) {  // a file system without the flags
        mode = swap_mode::move_aside;
        continue;
      }
    } else {
      if (::rename(from, to) == 0) return;  // onto nothing, or an empty folder
      e = errno;
    }
    if (e != EEXIST && e != ENOTEMPTY) throw cannot_rename(e);
    if (!force)
      throw failure(out_dir_words(place) +
                    " was made by another program while this run worked (give --force to replace it)");
    struct stat st;
    if (::stat(to, &st) != 0) continue;  // gone again
    if (!S_ISDIR(st.st_mode)) throw failure(out_dir_words(place) + " exists and is not a folder");
    if (!replaceable(place.path)) throw not_replaceable(place);
    std::error_code ec;
    if (mode == swap_mode::exchange) {
      // OUT_DIR is never missing: the new folder and the old one trade names.
      if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0) {
        fs::remove_all(staging, ec);
        return;
      }
      e = errno;
      if (e == ENOENT) continue;
      if (e == EINVAL || e == ENOSYS) {
        mode = swap_mode::move_aside;
        continue;
      }
      throw cannot_rename(e);
    }
    // The old folder goes aside under a fresh name of this run's own (a
    // folder renamed onto an empty one replaces it), then the new one in.
    std::string aside = beside(place, ".old");
    if (::mkdtemp(aside.data()) == nullptr)
      throw failure("cannot create a folder in " + in_quotes(place.parent) + ": " + std::strerror(errno));
    if (::rename(to, aside.c_str()) != 0) {
      e = errno;
      ::rmdir(aside.c_str());
      if (e == ENOENT) continue;
      throw failure("cannot move the old " + out_dir_words(place) + " aside: " + std::strerror(e));
    }
    if (::rename(from, to) == 0) {
      fs::remove_all(aside, ec);
      return;
    }
    e = errno;
    if (e == EEXIST || e == ENOTEMPTY) {  // another run's folder came in between: replaced in turn
      fs::remove_all(aside, ec);
      continue;
    }
    ::rename(aside.c_str(), to);
    throw cannot_rename(e);
  }
  throw failure(out_dir_words(place) + " kept changing while this run tried to replace it");
}

}  // namespace cpg::prepare
