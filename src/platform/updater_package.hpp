// Update packages: a gzip-compressed tar archive of the whole program folder,
// its entries at the top of the archive. Nothing of it reaches the disk
// unless every entry passes the checks below; then it is unpacked into a
// folder of the caller's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace platform::updater {

// What the package must hold at its top: the program file (an executable
// regular file of this name) and a regular file `VERSION` whose whole
// content is `version`.
struct PackageRules {
  std::string program;
  std::string version;
};

// True when the bytes begin as a gzip stream does (1F 8B).
bool is_gzip(std::span<const std::uint8_t> bytes);

// An entry's path made relative to the package's top: "." and empty
// components dropped ("./app//x" -> "app/x"; "./" -> "", the top itself).
// None for an absolute path or one with a ".." component.
std::optional<std::string> normal_entry_path(std::string_view path);

enum class EntryKind { Directory, File, Symlink, HardLink, Other };

struct Entry {
  std::string path;  // as normal_entry_path gives it
  EntryKind kind = EntryKind::Other;
  std::string link;   // a symbolic link's target, as written
  unsigned mode = 0;  // permission bits as archived, set-id bits included
};

// The checks over the whole list of entries. Each entry is refused for a
// hard link, a device, FIFO or socket, a name given twice, or a path that
// passes through a symbolic link of the package; each symbolic link is
// followed through the package's own links (at most 40 of them) and refused
// when it is absolute or climbs above the top. The program file and VERSION
// must be there (VERSION's content is checked by the unpacking).
class EntryChecks {
 public:
  explicit EntryChecks(std::string program) : program_(std::move(program)) {}
  Status add(Entry entry);
  Status finish() const;
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  bool leads_out(const Entry& link) const;

  std::string program_;
  std::vector<Entry> entries_;
  std::map<std::string, std::size_t> by_path_;
};

// Any thread; blocks on the file system. Reads the archive twice from
// memory: first every header (and VERSION's content) for the checks above,
// then, when all pass, writes the entries under `into` (an existing, empty
// folder without links in its path): set-id and sticky bits dropped, owners
// not restored, never through a link. On failure `into` may hold part of
// the package; the caller removes it.
Status unpack_package(std::span<const std::uint8_t> bytes, const std::filesystem::path& into,
                      const PackageRules& rules);

}  // namespace platform::updater
