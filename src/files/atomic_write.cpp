#include "files/atomic_write.hpp"

#include <optional>

#include "files/grants.hpp"

namespace files {
namespace {

struct Target {
  std::string folder;  // never empty: "." for a bare name
  std::string name;
};

// The parent folder and the last component ("/a/b/." and "/a/b/" both name
// b in /a); a bare name lies in ".".
platform::Result<Target> split_target(std::string_view path) {
  const std::string_view trimmed = without_trailing_separators(path);
  if (trimmed.empty() || trimmed == "/") return platform::fail("no folder");
  const auto last = last_component(trimmed);
  if (!last) return platform::fail("no file name");
  return Target{last->folder.empty() ? std::string(".") : std::string(last->folder), std::string(last->name)};
}

std::string join(const std::string& folder, const std::string& name) {
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

platform::Status atomic_write(const std::string& path, std::string_view bytes) {
  return atomic_write(path, bytes, platform::clock_nanos());
}

platform::Status atomic_write(const std::string& path, std::string_view bytes, std::int64_t first_nanos) {
  auto target = split_target(path);
  if (!target) return std::move(target).take_error();
  // The write itself is the platform's; its errno becomes the page's text.
  const auto error = platform::atomic_write(join(target->folder, target->name), bytes, first_nanos);
  if (error) return platform::fail(io_error_text(error.value()));
  return platform::ok();
}

}  // namespace files
