// What the fuzz targets share: the entry point's input as text, a check that
// ends the run with a message (libFuzzer keeps the input as a crash), a
// splitter for inputs made of several pieces, a private folder of fixture
// files, and lexical path arithmetic for the properties about folders.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A property that does not hold: the message and the values involved go to
// the standard error stream, and abort() makes libFuzzer keep the input.
[[noreturn]] inline void failed(const char* file, int line, const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
  if (!detail.empty()) std::fprintf(stderr, "  %s\n", detail.c_str());
  std::fflush(stderr);
  std::abort();
}

#define PN_FUZZ_CHECK(condition, detail)                                        \
  do {                                                                          \
    if (!(condition)) ::fuzz::failed(__FILE__, __LINE__, #condition, (detail)); \
  } while (0)

// Printable form of bytes for messages: "\xNN" for anything but printable ASCII.
inline std::string shown(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && c != '"' && c != '\\') {
      out += c;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    }
  }
  return out + "\"";
}

// The input cut at every occurrence of `separator` (a NUL byte by default):
// n separators give n + 1 pieces.
inline std::vector<std::string> split(std::string_view input, char separator = '\0') {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const auto at = input.find(separator, start);
    pieces.emplace_back(
        input.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + 1;
  }
}

// A fresh folder for one process's fixture files, removed when the process
// ends normally. Built once, from LLVMFuzzerInitialize or a static.
class FixtureFolder {
 public:
  explicit FixtureFolder(const char* tag) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string("pn-fuzz-") + tag + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    root_ = std::filesystem::canonical(pattern);
  }
  ~FixtureFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  FixtureFolder(const FixtureFolder&) = delete;
  FixtureFolder& operator=(const FixtureFolder&) = delete;

  const std::filesystem::path& root() const { return root_; }

  void file(const std::string& relative, std::string_view content = "x") const {
    const auto path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  void folder(const std::string& relative) const { std::filesystem::create_directories(root_ / relative); }
  void link(const std::string& relative, const std::string& target) const {
    std::filesystem::create_directories((root_ / relative).parent_path());
    std::filesystem::create_symlink(target, root_ / relative);
  }
  void fifo(const std::string& relative) const { ::mkfifo((root_ / relative).c_str(), 0600); }

 private:
  std::filesystem::path root_;
};

// The components of an absolute path as the system walks it lexically: empty
// and "." components dropped, ".." taking back the one before it (at the root
// it stays at the root). Not meaningful for relative paths.
inline std::vector<std::string> lexical_components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (!out.empty()) out.pop_back();
    } else if (!part.empty() && part != ".") {
      out.emplace_back(part);
    }
    start = end + 1;
  }
  return out;
}

// True when `inner`, walked lexically, is `outer` or lies beneath it. Both
// must be absolute.
inline bool lexically_within(std::string_view inner, std::string_view outer) {
  if (inner.empty() || inner.front() != '/' || outer.empty() || outer.front() != '/') return false;
  const auto a = lexical_components(inner);
  const auto b = lexical_components(outer);
  if (a.size() < b.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace fuzz
