#include "platform/paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace cpg {

bool id_of_path(const std::string& path, file_id& id) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  id = {st.st_dev, st.st_ino};
  return true;
}

std::vector<file_id> ids_of_paths(const std::vector<std::string>& paths) {
  std::vector<file_id> ids;
  file_id id;
  for (const std::string& p : paths)
    if (!p.empty() && id_of_path(p, id)) ids.push_back(id);
  return ids;
}

bool is_one_of(const std::vector<file_id>& ids, const std::string& path) {
  file_id o;
  if (!id_of_path(path, o)) return false;
  for (const file_id& i : ids)
    if (i == o) return true;
  return false;
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string output_path_problem(const std::string& path) {
  if (path.empty()) return "an empty name";
  if (path.back() == '/') return std::strerror(EISDIR);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    if (S_ISFIFO(st.st_mode)) return "is a FIFO, not a file";
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
  } else if (errno != ENOENT) {
    return std::strerror(errno);
  }
  // The file is written beside its final name and renamed onto it, so its
  // folder (the link's target's, for a symlink) must take a new file.
  const std::string folder = folder_of(output_target(path));
  if (::stat(folder.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
  return {};
}

std::string output_target(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    std::string target(real);
    std::free(real);
    return target;
  }
  // A link to a file not made yet: its folder exists, its name does not.
  char link[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
  if (n <= 0) return path;
  std::string target(link, static_cast<std::size_t>(n));
  if (target[0] != '/') target = folder_of(path) + "/" + target;
  return target;
}

namespace {

// Where an output path lands: the file's id when it exists, else its
// folder's id and its last name.
struct landing {
  bool exists = false;
  file_id id;
  std::string name;
};

bool landing_of(const std::string& path, landing& l) {
  const std::string target = output_target(path);
  if (id_of_path(target, l.id)) {
    l.exists = true;
    return true;
  }
  const std::size_t slash = target.find_last_of('/');
  l.name = slash == std::string::npos ? target : target.substr(slash + 1);
  return id_of_path(folder_of(target), l.id);
}

}  // namespace

bool same_output(const std::string& a, const std::string& b) {
  if (a == b) return true;
  landing x, y;
  if (!landing_of(a, x) || !landing_of(b, y)) return false;
  return x.exists == y.exists && x.id == y.id && x.name == y.name;
}

}  // namespace cpg
