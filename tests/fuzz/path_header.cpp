// The "x-pn-path" header of a file write: its decoding, and the grant check
// the decoded path then meets.
//
// Input: the header's value.
//
// Properties: a decoded path is valid UTF-8 and comes only from tab and
// visible ASCII; percent-encoding it again and decoding gives it back; with
// one folder granted, a path passes only when it lies beneath that folder,
// walked lexically.
#include <cstddef>
#include <cstdint>
#include <string>

#include "files/file_commands.hpp"
#include "files/grants.hpp"
#include "fuzz_support.hpp"
#include "platform/text.hpp"

namespace {

std::string encode_all(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value = fuzz::text(data, size);
  const auto decoded = files::decode_path_header(value);
  if (!decoded) {
    PN_FUZZ_CHECK(decoded.error() == "missing path", decoded.error());
    return 0;
  }
  const std::string& path = decoded.value();
  const std::string shown = fuzz::shown(value) + " -> " + fuzz::shown(path);
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    PN_FUZZ_CHECK(b == '\t' || (b >= 0x20 && b <= 0x7E), shown);
  }
  PN_FUZZ_CHECK(platform::text::is_valid_utf8(path), shown);
  PN_FUZZ_CHECK(path.size() <= value.size(), shown);
  if (value.find('%') == std::string_view::npos) PN_FUZZ_CHECK(path == value, shown);
  const auto again = files::decode_path_header(encode_all(path));
  PN_FUZZ_CHECK(again.ok() && again.value() == path, shown);

  files::Grants grants(std::nullopt, {});
  files::grant_folder(grants, "/home/person/drawings");
  files::grant_file(grants, "/home/person/notes.txt");
  if (files::require_granted(grants, path).ok())
    PN_FUZZ_CHECK(fuzz::lexically_within(path, "/home/person/drawings") ||
                      (fuzz::lexical_components(path) == fuzz::lexical_components("/home/person/notes.txt")),
                  shown);
  return 0;
}
