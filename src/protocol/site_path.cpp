/*
 * Maps a percent-encoded request path to an existing regular file under a root, and picks a
 * Content-Type from a file name. resolve_site_path decodes and checks the text, splits it on "/",
 * appends each kept component to the root, then asks the file system. content_type lowercases the
 * last extension and looks it up in a fixed table.
 */
#include "protocol/site_path.hpp"

#include <string>
#include <system_error>

#include "platform/text.hpp"

namespace protocol {
namespace fs = std::filesystem;

std::optional<fs::path> resolve_site_path(const fs::path& root, std::string_view path) {
  const auto decoded = platform::text::percent_decode(path);
  if (!decoded || !platform::text::is_valid_utf8(*decoded)) return std::nullopt;

  std::string_view rest = *decoded;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  std::string relative(rest);
  // An empty path or one ending in "/" gets the file name before splitting: "docs/" becomes
  // "docs/index.html".
  if (relative.empty() || relative.back() == '/') relative += "index.html";
  // Runs after decoding, so "%5C" and "%3A" are refused too; the explicit length 3 keeps the NUL
  // inside the set.
  if (relative.find_first_of(std::string_view("\\\0:", 3)) != std::string::npos) return std::nullopt;

  fs::path result = root;
  std::size_t start = 0;
  // The "<=" visits the text after the last "/": for "a/b", "a" is taken at start 0, "b" at start
  // 2, and start 4 ends the loop; empty components from "a//b" add nothing.
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string_view component(relative.data() + start, end - start);
    if (component == "..") return std::nullopt;
    if (component == ".") {
      // Leading slashes were already removed, so "/./x" is refused as well as "./x", while "a/./b"
      // is passed over.
      if (start == 0) return std::nullopt;  // a leading "." component
    } else if (!component.empty()) {
      result /= std::string(component);
    }
    start = end + 1;
  }

  std::error_code ec;
  // The error_code overloads make a missing path test false instead of throwing; a folder named
  // without a trailing "/" gets index.html here.
  if (fs::is_directory(result, ec)) result /= "index.html";
  if (fs::is_regular_file(result, ec)) return result;
  return std::nullopt;
}

std::string_view content_type(const fs::path& file) {
  constexpr std::string_view kDefault = "application/octet-stream";
  const std::string name = file.filename().string();
  // Only the text after the last dot counts: "lib.tar.gz" looks up "gz" and gets the default.
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return kDefault;
  const std::string_view raw = std::string_view(name).substr(dot + 1);
  if (!platform::text::is_valid_utf8(raw)) return kDefault;
  const std::string ext = platform::text::ascii_lower(raw);

  struct Entry {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Entry kTypes[] = {
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"cjs", "text/javascript; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json; charset=utf-8"},
      {"map", "application/json; charset=utf-8"},
      {"md", "text/plain; charset=utf-8"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"wasm", "application/wasm"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"xml", "application/xml"},
      {"xsd", "application/xml"},
      {"pdf", "application/pdf"},
      {"zip", "application/zip"},
  };
  for (const auto& entry : kTypes)
    if (entry.extension == ext) return entry.type;
  return kDefault;
}

}  // namespace protocol
