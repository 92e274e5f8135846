// grants.json: the reader, the writer, and the checks made against entries
// as they were read (which are used unchanged, not recomputed as keys).
//
// Properties: reading what the writer wrote gives the lists back; a path
// passes the check only when a file entry names it or a folder entry holds
// it, walked lexically; granting a path leaves its key once, at the front.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "files/grants.hpp"
#include "fuzz_support.hpp"

namespace {

// Paths near each entry: the entry itself, with a trailing "/", a name
// beneath it, a sibling that begins the same, and its parent.
std::vector<std::string> probes(const files::GrantList& list) {
  std::vector<std::string> out;
  auto near = [&](const std::string& entry) {
    out.push_back(entry);
    out.push_back(entry + "/");
    out.push_back(entry + "/x");
    out.push_back(entry + "x");
    if (auto slash = entry.rfind('/'); slash != std::string::npos && slash > 0)
      out.push_back(entry.substr(0, slash));
  };
  for (std::size_t i = 0; i < list.files.size() && i < 8; ++i) near(list.files[i]);
  for (std::size_t i = 0; i < list.dirs.size() && i < 8; ++i) near(list.dirs[i]);
  out.push_back("/");
  out.push_back("/etc/passwd");
  return out;
}

// What the check may rest on: a file entry that is the path, or a folder
// entry that holds it.
bool covered(const files::GrantList& list, const std::string& path) {
  const auto key = files::grant_key(path);
  if (!key) return false;
  for (const auto& file : list.files)
    if (file == *key) return true;
  for (const auto& dir : list.dirs)
    if (fuzz::lexically_within(path, dir)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const files::GrantList list = files::read_grants(fuzz::text(data, size));

  const std::string written = files::grants_json(list);
  PN_FUZZ_CHECK(files::read_grants(written) == list, written);

  files::Grants grants(std::nullopt, list);
  for (const auto& path : probes(list)) {
    if (files::is_granted(grants, path))
      PN_FUZZ_CHECK(covered(list, path), fuzz::shown(path) + " in " + written);
  }

  // A grant moves its key to the front and leaves it there once.
  for (const auto& path : probes(list)) {
    const auto key = files::grant_key(path);
    files::grant_file(grants, path);
    if (!key) continue;
    const auto now = grants.snapshot();
    PN_FUZZ_CHECK(!now.files.empty() && now.files.front() == *key, fuzz::shown(*key));
    PN_FUZZ_CHECK(std::count(now.files.begin(), now.files.end(), *key) == 1, fuzz::shown(*key));
    PN_FUZZ_CHECK(files::is_granted(grants, path), fuzz::shown(path));
  }
  return 0;
}
