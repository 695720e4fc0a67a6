// OUT_DIR: what may stand there before a run, the folder the run writes
// into beside it, and the one step that puts the result in its place. The
// checks come before any work, so a refused run has read and written
// nothing; and --force never deletes an input or a folder of other files.
#pragma once
#include <string>
#include <vector>

namespace cpg::prepare {

// An input of the run, with the words a message names it by ("the matrix").
struct named_input {
  std::string what, path;
};

struct out_dir_place {
  std::string given;   // as the user wrote it, for messages
  std::string path;    // where the folder is made: a symlink's target, else given
  std::string parent;  // the folder that holds path
  std::string base;    // path's last component
  bool exists = false;
};

// Where the run makes OUT_DIR, or replaces it with force; throws failure
// saying why it cannot. Refused: an OUT_DIR that is or holds an input
// (by device and inode, however either is spelled, through any symlink),
// one that exists and is not a folder, an existing one without force, and
// with force one that is neither empty nor an earlier output (samples.txt
// and chromosomes.txt in it); and a parent folder that cannot take a new
// folder (the system's reason).
out_dir_place place_out_dir(const std::string& out_dir, bool force, const std::vector<named_input>& inputs);

// A new empty folder beside place.path, named for this run alone, with the
// permissions mkdir would give: its path. Throws failure with the reason.
std::string make_staging_folder(const out_dir_place& place);

// How the finished folder takes OUT_DIR's name: by swapping the two in one
// step (renameat2), or, where the file system cannot, by moving the old one
// aside first (OUT_DIR is then missing for a moment).
enum class swap_mode { exchange, move_aside };

// Puts staging in place of OUT_DIR and removes what stood there. Concurrent
// runs to one OUT_DIR each leave a whole folder and the last one wins;
// without force, an OUT_DIR made meanwhile by someone else is left alone.
// Throws failure with the reason, and staging is then still there.
void put_in_place(const std::string& staging, const out_dir_place& place, bool force,
                         swap_mode mode = swap_mode::exchange);

}  // namespace cpg::prepare
