// Replacing a file's whole content so that a crash at any moment leaves
// either the former content or the new one, never a mix or a torn file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace platform {

// The temporary file's name for a target file name:
// "." + name + ".pn-" + pid + "-" + nanos + ".tmp". A name that is not valid
// UTF-8 has each invalid sequence replaced by U+FFFD.
std::string temp_file_name(std::string_view file_name, std::int64_t pid, std::int64_t nanos);

// The sub-second part of the system clock in nanoseconds, a multiple of 100
// below 1,000,000,000; 0 when the clock reads a time before 1970.
std::int64_t clock_nanos();

// The temporary name a write of `file_name` would start with now.
inline std::string atomic_temp_name(std::string_view file_name) {
  return temp_file_name(file_name, static_cast<std::int64_t>(::getpid()), clock_nanos());
}

// Any thread; blocks on the file system. Writes `bytes` to a temporary file
// in the target's folder, created exclusively: a name that is taken (a write
// of the same target within one 100 ns tick, or a crash's leftover) moves the
// time part on by one tick. Keeps an existing target's permission bits,
// flushes the file to disk, closes it, renames it over the target and
// flushes the folder so the rename survives a crash (a failure of that last
// flush is not reported: the new content is in place). On any failure the
// temporary file is removed and the target keeps its former content.
// Returns the failing step's errno (generic category), or an empty error code
// on success. A path without a file name gives EISDIR. `first_nanos` replaces
// the clock reading of the first name (tests meet a taken name with it).
std::error_code atomic_write(const std::filesystem::path& target, std::string_view bytes,
                             std::optional<std::int64_t> first_nanos = std::nullopt);

}  // namespace platform
