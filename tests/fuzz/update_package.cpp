// Update packages: an archive (gzip tar, or plain tar, which the reader takes
// too) unpacked into a fresh folder. Whatever it holds, nothing appears
// beside that folder, no set-id bit is written, and no link unpacked inside
// leads out of it; a package that unpacks holds the program and VERSION.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>

#include "fuzz_support.hpp"
#include "platform/updater_package.hpp"

namespace {
namespace fs = std::filesystem;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform::updater;
  static const fuzz::FixtureFolder sandbox("package");
  const fs::path into = sandbox.root() / "new";
  std::error_code ec;
  fs::remove_all(into, ec);
  fs::create_directory(into);
  const auto unpacked =
      unpack_package(std::span<const std::uint8_t>(data, size), into, PackageRules{"brindlemoss", "0.5.0"});

  for (const auto& entry : fs::directory_iterator(sandbox.root()))
    PN_FUZZ_CHECK(entry.path() == into, "written beside the folder: " + entry.path().string());
  for (fs::recursive_directory_iterator it(into, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    PN_FUZZ_CHECK(!(st.st_mode & (S_ISUID | S_ISGID)), "a set-id bit: " + it->path().string());
    if (!S_ISLNK(st.st_mode)) continue;
    std::error_code link_ec;
    const fs::path resolved = fs::weakly_canonical(it->path(), link_ec);
    if (link_ec) continue;  // a loop or a dangling chain leads nowhere
    PN_FUZZ_CHECK(fuzz::lexically_within(resolved.string(), into.string()),
                  it->path().string() + " -> " + resolved.string());
  }
  if (unpacked) {
    struct stat st {};
    PN_FUZZ_CHECK(
        ::lstat((into / "brindlemoss").c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR),
        "no program");
    std::ifstream in(into / "VERSION", std::ios::binary);
    std::string version((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PN_FUZZ_CHECK(version == "0.5.0", fuzz::shown(version));
  }
  fs::remove_all(into, ec);
  return 0;
}
