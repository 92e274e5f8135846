// From a request path of the plenwick scheme to a file under the application
// root, and the content type it is served with.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace protocol {

// The existing regular file (links followed) under `root` that a request path
// names, or none. The path arrives still percent-encoded; it is refused when
// an escape is malformed, when it decodes to bytes that are not UTF-8, when
// it holds "\", NUL or ":" (also encoded), when it has a ".." component or
// begins with a "." component. Leading "/" are dropped, empty and inner "."
// components passed over; a path that ends with "/" or names a folder means
// that folder's index.html. Any thread; reads the file system.
std::optional<std::filesystem::path> resolve_site_path(const std::filesystem::path& root,
                                                       std::string_view path);

// The Content-Type of a served file, from the text after the last "." of its
// file name in ASCII lower case; "application/octet-stream" for an unknown
// extension, none, or one that is not UTF-8.
std::string_view content_type(const std::filesystem::path& file);

}  // namespace protocol
