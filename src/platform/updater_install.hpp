// Installing an unpacked update on Linux: the program's folder is replaced
// whole by a folder unpacked beside it, in one renameat2(RENAME_EXCHANGE), so
// a crash at any moment leaves the folder wholly old or wholly new. Work
// folders beside it are named ".{folder name}.pn-update-XXXXXX" (the
// package being unpacked, then the old folder) and ".{folder name}.pn-probe-
// XXXXXX" (the test of the file system); whatever an attempt that was killed
// left of them is removed by the next one.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace platform::updater {

struct Installation {
  std::filesystem::path program;  // the program file
  std::filesystem::path folder;   // its folder, which an update replaces
};

// The folder of an absolute program path; fails for a program at "/".
Result<Installation> installation_of(const std::filesystem::path& program);

// Removes the work folders of earlier attempts (folders of this user only;
// links and files of those names are left alone).
void remove_leftovers(const Installation& installation);

// Fails unless the folder can be replaced: it is a folder, its parent is
// writable, and two empty folders made in the parent can be exchanged.
Status check_replaceable(const Installation& installation);

// A new private folder (mode 0700) beside the program's folder, by its path
// without links.
Result<std::filesystem::path> make_staging(const Installation& installation);

// Gives the staging folder the permission bits of the program's folder and
// flushes each of its files and folders to disk.
Status seal_staging(const Installation& installation, const std::filesystem::path& staging);

// Swaps the names of two folders of one file system at once, then flushes
// their parent folder.
Status exchange_folders(const std::filesystem::path& a, const std::filesystem::path& b);

// Starts the program file with `args` (the first one is its argv[0]) in
// `working_folder` (the inherited one when empty), in a session of its own,
// with every signal at its default and none blocked, and no descriptor but
// the standard three. Fails with the system's text when it cannot start.
Status start_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::string& working_folder);

// Removes a folder and all it holds; failures are ignored.
void remove_tree(const std::filesystem::path& path);

}  // namespace platform::updater
