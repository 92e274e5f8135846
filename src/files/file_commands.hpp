// The page's file system: reading, atomically writing, stat and listing of
// paths the grants cover. Every command checks the grant before it touches
// the file system; failures are error texts (io_error_text for the system's).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "files/grants.hpp"
#include "platform/app.hpp"
#include "platform/bytes.hpp"
#include "platform/command.hpp"
#include "platform/result.hpp"

namespace files {

// From a worker of the task run time: the whole file, read on the blocking
// pool (one fstat, then reads into a buffer of that size). A file larger
// than the machine's memory fails with the system's EFBIG text, an
// allocation the system refuses with its ENOMEM text.
platform::Result<platform::Bytes> pn_read_file(platform::App& app, Grants& grants, const std::string& path);

// From a worker: replaces the file named by the header "x-pn-path"
// (percent-encoded UTF-8, header name in any case) with the raw body, by the
// atomic write on the blocking pool. The body is moved out of `request`.
// "missing path" for a missing or undecodable header, then "expected raw
// bytes" for a JSON body, then the grant check. JSON null on success.
platform::Result<nlohmann::json> pn_write_file(platform::App& app, Grants& grants,
                                               platform::CommandRequest& request);

// The target path of a write from the header's value, or "missing path":
// only tab and visible ASCII, "%" followed by two hexadecimal digits, and
// valid UTF-8 once decoded.
platform::Result<std::string> decode_path_header(std::string_view value);

// Main thread (it blocks while the file system answers). {"size":N,"mtime":T}
// with T the last-write time in whole milliseconds as a floating-point
// number (null before 1970), or JSON null for a folder or a path whose
// metadata cannot be read. Symbolic links are followed. Only the grant check
// fails.
//
// The page reads numbers as doubles: a size or a time above
// kLargestExactNumber, which it could only receive rounded, is null.
inline constexpr std::int64_t kLargestExactNumber = (std::int64_t{1} << 53) - 1;
platform::Result<nlohmann::ordered_json> pn_stat(Grants& grants, const std::string& path);

// The FileStat object for a size and a last-write time (seconds and
// nanoseconds since 1970, as struct timespec gives them), for any values.
nlohmann::ordered_json file_stat(std::uint64_t size, std::int64_t seconds, std::int64_t nanoseconds);

// Main thread. The folder's entries, without "." and "..", as
// [{"name":...,"dir":...}] in listing_order. `dir` is true only for a real
// folder: a symbolic link, even to a folder, is false. Entries whose names
// are not valid UTF-8 are left out: no page path can name them.
platform::Result<nlohmann::ordered_json> pn_list_dir(Grants& grants, const std::string& path);

struct ListingEntry {
  std::string name;
  bool dir = false;
};

// Folders first; then by name, each lower-cased by the Unicode default full
// mapping (locale-independent) and compared byte by byte as UTF-8, a prefix
// first. Stable: equal entries keep their order.
void listing_order(std::vector<ListingEntry>& entries);

// The Unicode default full lower-case mapping of UTF-8 text (final sigma
// included); invalid sequences become U+FFFD.
std::string unicode_lower(std::string_view text);

}  // namespace files
