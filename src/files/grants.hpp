// Grants: the files and folders a page may reach, because the person chose
// them by an act outside the page (a dialog, a download, the command line).
//
// One `Grants` record per process, shared by every window. Grants outlive
// the run in grants.json; nothing withdraws one, the lists only lose their
// oldest entries past their caps.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace files {

// A path without its trailing "/" and "." components: "/a/b/." and "/a/b/"
// give "/a/b"; "/" stays "/".
std::string_view without_trailing_separators(std::string_view path);

// The folder part and the last component of a path, passing over trailing
// "/" and "." components. No last component for "/", "", "." and a last
// component "..". A bare name has an empty folder part.
struct LastComponent {
  std::string_view folder;
  std::string_view name;
};
std::optional<LastComponent> last_component(std::string_view path);

// Grant keys, newest first. Entries read from grants.json are kept as read
// (not recomputed, not de-duplicated, not cut) until the next grant of their
// kind.
struct GrantList {
  std::vector<std::string> files;  // at most kMaxFileGrants after a file grant
  std::vector<std::string> dirs;   // at most kMaxFolderGrants after a folder grant

  bool operator==(const GrantList&) const = default;
};

inline constexpr std::size_t kMaxFileGrants = 1000;
inline constexpr std::size_t kMaxFolderGrants = 100;

// The shared record. Any thread: every operation below takes the one lock,
// and takes no other lock while it holds it.
class Grants {
 public:
  // `file_path` is the full path of grants.json, or none when the per-user
  // folder is unknown (grants then last until exit).
  Grants(std::optional<std::filesystem::path> file_path, GrantList list)
      : file_path(std::move(file_path)), list_(std::move(list)) {}

  const std::optional<std::filesystem::path> file_path;

  // A copy of the lists as they are now.
  GrantList snapshot() const {
    std::lock_guard lock(mutex_);
    return list_;
  }

 private:
  friend void grant_file(Grants& grants, const std::string& path);
  friend void grant_folder(Grants& grants, const std::string& path);
  friend bool is_granted(Grants& grants, const std::string& path);

  mutable std::mutex mutex_;
  GrantList list_;
};

// The comparison key of a path: the path without its trailing "/". None
// for a path that is not absolute, that has a ".." component or a NUL byte,
// that is not valid UTF-8 (a repaired name would be another file's), or that
// is "/" itself. Letter case is kept: Linux file systems tell "A" and "a"
// apart. "." and empty components are passed over and stay in the text.
std::optional<std::string> grant_key(std::string_view path);

// The path's key joins `files` (or `dirs`) at the front, any equal entry is
// removed, the list is cut to its cap and grants.json is rewritten, all under
// the lock. A path without a key changes nothing.
void grant_file(Grants& grants, const std::string& path);
void grant_folder(Grants& grants, const std::string& path);

// grant_file, and for a file whose extension is "pnsheets" (any ASCII case)
// grant_folder of its folder as well. A path without a key grants nothing.
void grant_opened_file(Grants& grants, const std::string& path);

// True when a file grant equals the path's key, or a folder grant equals it
// or is followed in it by "/": a folder covers itself and everything beneath
// it, never a sibling whose name merely begins the same. An empty folder
// entry (only grants.json can hold one) covers nothing.
bool is_granted(Grants& grants, const std::string& path);

// The refusal of every file command for a path no grant covers.
inline constexpr std::string_view kNotAllowed =
    "not_allowed: the app can reach only files you opened or saved, or folders you chose";

// The path unchanged when it is granted, else kNotAllowed.
platform::Result<std::string> require_granted(Grants& grants, const std::string& path);

// The error text of a file-system error: "not_found: " for ENOENT,
// "permission_denied: " for EACCES and EPERM, nothing before the system's
// text for any other; the system's text is strerror and " (os error N)".
std::string io_error_text(int error);

// grants.json as written: {"files":[...],"dirs":[...]}, compact, no line end.
std::string grants_json(const GrantList& list);

// Reads grants.json: an object with the members "files" and "dirs" (any
// order, others ignored, neither given twice) or an array of exactly two
// arrays, files first; every element a string. Anything else gives two
// empty lists.
GrantList read_grants(std::string_view text);

// Rewrites grants.json with the lists, atomically, creating its folder when
// missing. Failures are ignored: the lists in memory stay as they are. Does
// nothing without a file path. Called with the Grants lock held.
void save_grants(const std::optional<std::filesystem::path>& file_path, const GrantList& list);

}  // namespace files
