// Update packages: an archive (gzip tar, or plain tar, which the reader
// takes too) unpacked into a fresh folder. Whatever the archive holds,
// nothing may appear outside that folder, and no link unpacked inside it may
// lead out of it.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "platform/updater_package.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& sandbox() {
  static const fs::path path = [] {
    std::string pattern = (fs::temp_directory_path() / "pn-fuzz-package-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) __builtin_trap();
    return fs::canonical(pattern);
  }();
  return path;
}

bool inside(const fs::path& root, const fs::path& path) {
  const auto rel = path.lexically_normal().lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform::updater;
  const fs::path into = sandbox() / "new";
  std::error_code ec;
  fs::remove_all(into, ec);
  fs::create_directory(into);
  (void)unpack_package(std::span<const std::uint8_t>(data, size), into, PackageRules{"brindlemoss", "0.5.0"});

  for (const auto& entry : fs::directory_iterator(sandbox()))
    if (entry.path() != into) __builtin_trap();  // something was written beside the folder
  for (fs::recursive_directory_iterator it(into, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (st.st_mode & (S_ISUID | S_ISGID)) __builtin_trap();
    if (!S_ISLNK(st.st_mode)) continue;
    const fs::path target = fs::read_symlink(it->path(), ec);
    if (ec) continue;
    const fs::path resolved = fs::weakly_canonical(it->path().parent_path() / target, ec);
    if (!ec && resolved != into && !inside(into, resolved)) __builtin_trap();
  }
  fs::remove_all(into, ec);
  return 0;
}
