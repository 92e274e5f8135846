#include "files/file_commands.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "files/atomic_write.hpp"
#include "platform/numbers.hpp"
#include "platform/text.hpp"

namespace files {
namespace {

using nlohmann::json;

constexpr std::size_t kTailChunk = 64 * 1024;

// What a read gives back across the blocking pool: the bytes, or the errno.
struct ReadOutcome {
  platform::Bytes bytes;
  int error = 0;
};

// Reads the whole file: one allocation of the size fstat reports, and a
// growing tail only for a file that grows while it is read (or reports no
// size, as /proc files do). More than the machine's memory fails with
// EFBIG, an allocation the system refuses with ENOMEM.
ReadOutcome read_whole_file(const std::string& path) {
  ReadOutcome outcome;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    outcome.error = errno;
    return outcome;
  }
  const std::uint64_t limit = platform::numbers::physical_memory();
  platform::Bytes& out = outcome.bytes;
  try {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
      if (static_cast<std::uint64_t>(info.st_size) > limit) outcome.error = EFBIG;
      else out.resize(static_cast<std::size_t>(info.st_size));
    }

    std::size_t filled = 0;
    while (!outcome.error) {
      ssize_t n;
      if (filled < out.size()) {
        n = ::read(fd, out.data() + filled, out.size() - filled);
      } else {
        std::uint8_t tail[kTailChunk];
        n = ::read(fd, tail, sizeof tail);
        if (n > 0 && out.size() + static_cast<std::size_t>(n) > limit) {
          outcome.error = EFBIG;
          break;
        }
        if (n > 0) out.insert(out.end(), tail, tail + n);
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        outcome.error = errno;
        break;
      }
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    if (!outcome.error) out.resize(filled);
  } catch (const std::bad_alloc&) {
    outcome.error = ENOMEM;
  } catch (const std::length_error&) {
    outcome.error = ENOMEM;
  }
  ::close(fd);
  if (outcome.error) out = {};
  return outcome;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

platform::Result<std::string> decode_path_header(std::string_view value) {
  const auto missing = [] { return platform::fail("missing path"); };
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) return missing();
  }
  std::string decoded;
  decoded.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      decoded += value[i];
      continue;
    }
    const int hi = i + 1 < value.size() ? hex_digit(value[i + 1]) : -1;
    const int lo = i + 2 < value.size() ? hex_digit(value[i + 2]) : -1;
    if (hi < 0 || lo < 0) return missing();
    decoded += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  if (!platform::text::is_valid_utf8(decoded)) return missing();
  return decoded;
}

platform::Result<platform::Bytes> pn_read_file(platform::App& app, Grants& grants, const std::string& path) {
  auto granted = require_granted(grants, path);
  if (!granted) return std::move(granted).take_error();
  ReadOutcome read = app.blocking([&path] { return read_whole_file(path); });
  if (read.error) return platform::fail(io_error_text(read.error));
  return std::move(read.bytes);
}

platform::Result<json> pn_write_file(platform::App& app, Grants& grants, platform::CommandRequest& request) {
  const auto header = request.headers.find("x-pn-path");
  if (!header) return platform::fail("missing path");
  auto path = decode_path_header(*header);
  if (!path) return std::move(path).take_error();
  platform::Bytes* body = request.bytes();
  if (!body) return platform::fail("expected raw bytes");
  auto granted = require_granted(grants, path.value());
  if (!granted) return std::move(granted).take_error();

  // The request is this command's own: its body moves to the write instead
  // of being copied.
  platform::Bytes bytes = std::move(*body);
  auto written = app.blocking([&] {
    return atomic_write(path.value(),
                        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  });
  if (!written) return std::move(written).take_error();
  return json(nullptr);
}

// Written member by member, in this order. A number the page's JSON.parse
// would round (above 2^53 - 1) is written as null, as a time before 1970 is.
nlohmann::ordered_json file_stat(std::uint64_t size, std::int64_t seconds, std::int64_t nanoseconds) {
  nlohmann::ordered_json stat = nlohmann::ordered_json::object();
  if (size <= static_cast<std::uint64_t>(kLargestExactNumber)) stat["size"] = size;
  else stat["size"] = nullptr;
  const std::int64_t sub_millis = std::clamp<std::int64_t>(nanoseconds, 0, 999'999'999) / 1'000'000;
  std::int64_t millis = 0;
  if (seconds < 0 || __builtin_mul_overflow(seconds, std::int64_t{1000}, &millis) ||
      __builtin_add_overflow(millis, sub_millis, &millis) || millis > kLargestExactNumber)
    stat["mtime"] = nullptr;
  else
    stat["mtime"] = static_cast<double>(millis);
  return stat;
}

platform::Result<nlohmann::ordered_json> pn_stat(Grants& grants, const std::string& path) {
  auto granted = require_granted(grants, path);
  if (!granted) return std::move(granted).take_error();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return nlohmann::ordered_json(nullptr);
  if (S_ISDIR(info.st_mode)) return nlohmann::ordered_json(nullptr);
  return file_stat(static_cast<std::uint64_t>(info.st_size), info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
}

platform::Result<nlohmann::ordered_json> pn_list_dir(Grants& grants, const std::string& path) {
  auto granted = require_granted(grants, path);
  if (!granted) return std::move(granted).take_error();
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return platform::fail(io_error_text(errno));

  std::vector<ListingEntry> entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // A name that is not UTF-8 could reach the page only repaired, and the
    // page, joining it to the folder, would reach another file or none: it
    // is left out, as the page could not name it anyway.
    if (!platform::text::is_valid_utf8(name)) continue;
    bool is_dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      // Some file systems leave the type out of the listing; ask without
      // following a link, so a link stays a non-folder.
      struct stat info {};
      is_dir =
          ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }
    entries.push_back({std::string(name), is_dir});
  }
  ::closedir(dir);

  listing_order(entries);
  nlohmann::ordered_json listing = nlohmann::ordered_json::array();
  for (auto& entry : entries) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["name"] = std::move(entry.name);
    item["dir"] = entry.dir;
    listing.push_back(std::move(item));
  }
  return listing;
}

std::string unicode_lower(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t wide_length = 0;
  u_strFromUTF8WithSub(nullptr, 0, &wide_length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                       nullptr, &status);
  std::u16string wide(static_cast<std::size_t>(wide_length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(wide.data(), wide_length, nullptr, text.data(), static_cast<int32_t>(text.size()),
                       0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return platform::text::utf8_lossy(text);

  // The full mapping can lengthen text (U+0130 becomes two units); ask for
  // the size first.
  status = U_ZERO_ERROR;
  const int32_t lower_length = u_strToLower(nullptr, 0, wide.data(), wide_length, "", &status);
  std::u16string lower(static_cast<std::size_t>(lower_length), u'\0');
  status = U_ZERO_ERROR;
  u_strToLower(lower.data(), lower_length, wide.data(), wide_length, "", &status);
  if (U_FAILURE(status)) return platform::text::utf8_lossy(text);

  status = U_ZERO_ERROR;
  int32_t out_length = 0;
  u_strToUTF8(nullptr, 0, &out_length, lower.data(), lower_length, &status);
  std::string out(static_cast<std::size_t>(out_length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), out_length, nullptr, lower.data(), lower_length, &status);
  if (U_FAILURE(status)) return platform::text::utf8_lossy(text);
  return out;
}

void listing_order(std::vector<ListingEntry>& entries) {
  // Each name is lower-cased once, not at every comparison.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) keys.emplace_back(unicode_lower(entries[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    const bool a_dir = entries[a.second].dir;
    const bool b_dir = entries[b.second].dir;
    if (a_dir != b_dir) return a_dir;
    // std::string compares as unsigned bytes (char_traits<char>::compare).
    return a.first < b.first;
  });
  std::vector<ListingEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto& key : keys) sorted.push_back(std::move(entries[key.second]));
  entries = std::move(sorted);
}

}  // namespace files
