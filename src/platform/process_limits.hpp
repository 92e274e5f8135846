// Limits of the process that the program sets for itself.
#pragma once

namespace platform {

// Raises the soft limit of open descriptors to the hard limit, so windows,
// the engine and the local servers do not run short at the usual soft limit
// of 1,024. Call once, at start, before any thread exists. A limit that cannot
// be raised stays as it was.
void raise_open_file_limit();

}  // namespace platform
