// Replacing a file's whole content so that a crash at any moment leaves the
// former content or the new one, never a mix: the bytes go to a temporary
// file beside the target, reach the disk, and a rename puts them in place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/atomic_write.hpp"
#include "platform/result.hpp"

namespace files {

// The temporary name and the clock reading behind it are the platform's.
using platform::clock_nanos;
using platform::temp_file_name;

// Any thread; blocks on the file system. Writes `bytes` to `path`:
//   - "no folder" when the path has no parent folder ("/", ""), "no file
//     name" when its last component is ".."; nothing is created then;
//   - the temporary file is created exclusively (O_EXCL): a name that is
//     taken, by a write of the same target within the same 100 ns tick or by
//     a file left behind by an earlier crash, moves the time part on by one
//     tick and tries again, so two writes never share a temporary file;
//   - an existing target's permission bits carry over to the new file;
//   - write all, fsync, close, rename over the target, fsync the folder.
// On failure of any step the temporary file is removed, the target keeps its
// former content, and the error is io_error_text of the step's errno. A
// failure to flush the folder after the rename is not reported: the new
// content is already in place.
platform::Status atomic_write(const std::string& path, std::string_view bytes);

// The same, with the time part of the first temporary name given rather than
// read from the clock (tests use it to meet a name that is taken).
platform::Status atomic_write(const std::string& path, std::string_view bytes, std::int64_t first_nanos);

}  // namespace files
