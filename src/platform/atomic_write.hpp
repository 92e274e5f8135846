// Replacing a file's whole content so that a crash at any moment leaves
// either the former content or the new one, never a mix or a torn file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// The temporary file's name for a target file name:
// ".{name}.pn-{pid}-{nanoseconds}.tmp", where the last part is the
// sub-second part of the system clock in nanoseconds, in steps of 100 ns.
std::string atomic_temp_name(std::string_view file_name);

// Any thread; blocks on the file system. Writes `bytes` to a temporary file
// in the target's folder (created exclusively; a taken name moves the time
// part on by 100 ns), keeps an existing target's permission bits, flushes it
// to disk, closes it, renames it over the target and flushes the folder so
// the rename survives a crash (a failure of that last flush is not reported:
// the new content is in place). On any
// failure the temporary file is removed and the target keeps its former
// content. Returns the failing step's errno (generic category), or an empty
// error code on success. A path without a file name gives EISDIR.
std::error_code atomic_write(const std::filesystem::path& target, std::string_view bytes);

}  // namespace platform
