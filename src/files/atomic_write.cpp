#include "files/atomic_write.hpp"

#include <optional>

#include "files/grants.hpp"

namespace files {
namespace {

struct Target {
  std::string folder;  // never empty: "." for a bare name
  std::string name;
};

// The parent folder and the last component, with trailing "/" and "."
// components passed over ("/a/b/." and "/a/b/" both name b in /a).
platform::Result<Target> split_target(std::string_view path) {
  std::string_view s = path;
  for (;;) {
    if (s.size() > 1 && s.back() == '/') {
      s.remove_suffix(1);
    } else if (s.size() >= 2 && s.substr(s.size() - 2) == "/.") {
      s.remove_suffix(1);
    } else {
      break;
    }
  }
  if (s.empty() || s == "/") return platform::fail("no folder");
  const auto slash = s.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
  std::string_view folder = slash == std::string_view::npos ? std::string_view(".") : s.substr(0, slash);
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (folder.empty()) folder = "/";
  if (name == ".." || name == ".") return platform::fail("no file name");
  return Target{std::string(folder), std::string(name)};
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
