// Files by identity rather than by name, and the checks an output path gets
// before a run does any work: an output must never be one of the run's
// inputs, however either is spelled (./, ../, a symlink, a hard link).
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

namespace cpg {

struct file_id {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const file_id&) const = default;
};

// The file path names, after symlinks; false when there is none.
bool id_of_path(const std::string& path, file_id& id);
// The ids of the paths that exist (inputs that are missing fail later, where they are read).
std::vector<file_id> ids_of_paths(const std::vector<std::string>& paths);
bool is_one_of(const std::vector<file_id>& ids, const std::string& path);

// Why path cannot take an output file, or "" when it can: its folder must
// exist, and path must not be a folder, a FIFO or any other file that is not
// regular (a symlink counts as the file it names, which is written through).
std::string output_path_problem(const std::string& path);

// The path an output is renamed onto: a symlink's target, so that the link is
// written through rather than replaced; other paths as they are.
std::string output_target(const std::string& path);

// Whether two output paths name one file, however spelled and whether or not
// it exists yet: the same file when it does, else the same name in the same
// folder (each path taken through its symlink, as outputs are written).
bool same_output(const std::string& a, const std::string& b);

// The folder of path ("." for a bare name).
std::string folder_of(const std::string& path);

}  // namespace cpg
