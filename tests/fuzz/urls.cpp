// The URL policy (is_internal_url, over any address a page navigates to or
// opens) and start_url (the address of a path on the plenwick scheme).
//
// Input: an address, then (after the first NUL, when there is one) a
// reference for start_url.
//
// Properties: is_internal_url ignores what a URL parser strips first (C0
// controls and spaces around, tabs and line breaks inside) and the case of
// the scheme; start_url, for a reference it accepts (valid UTF-8, no scheme,
// no authority), gives an internal plenwick address of visible ASCII with no
// dot segment left, and gives it again when handed its own path, query and
// fragment.
#include "protocol/urls.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "platform/text.hpp"

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The text a URL parser reads: controls and spaces trimmed, tabs and line
// breaks removed.
std::string cleaned(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  std::string out;
  for (const char c : s)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

bool has_scheme(std::string_view s) {
  if (s.empty() || !is_alpha(s[0])) return false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == ':') return true;
    if (!is_alpha(s[i]) && !(s[i] >= '0' && s[i] <= '9') && s[i] != '+' && s[i] != '-' && s[i] != '.')
      return false;
  }
  return false;
}

void check_internal(std::string_view url) {
  const bool internal = protocol::is_internal_url(url);
  const std::string shown = fuzz::shown(url);
  PN_FUZZ_CHECK(protocol::is_internal_url(" \x01" + std::string(url) + "\x1f ") == internal, shown);
  std::string spread;
  for (const char c : url) {
    spread += c;
    spread += '\t';
  }
  PN_FUZZ_CHECK(protocol::is_internal_url("\n" + spread + "\r") == internal, shown);
  const std::string text = cleaned(url);
  if (has_scheme(text)) {
    const auto colon = text.find(':');
    std::string upper = text;
    for (std::size_t i = 0; i < colon; ++i)
      if (upper[i] >= 'a' && upper[i] <= 'z') upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
    PN_FUZZ_CHECK(protocol::is_internal_url(upper) == internal, shown);
  } else {
    PN_FUZZ_CHECK(!internal, "an address without a scheme is a reference, not internal: " + shown);
  }
}

void check_start_url(std::string_view reference) {
  const std::string text = cleaned(reference);
  // Outside what start_url accepts (it ends the process for these).
  if (!platform::text::is_valid_utf8(text) || has_scheme(text) || text.rfind("//", 0) == 0) return;

  const std::string url = protocol::start_url(reference);
  const std::string shown = fuzz::shown(reference) + " -> " + fuzz::shown(url);
  const std::string origin(protocol::kSchemeOrigin);
  PN_FUZZ_CHECK(url.compare(0, origin.size(), origin) == 0, shown);
  for (const char c : url) {
    const auto b = static_cast<unsigned char>(c);
    PN_FUZZ_CHECK(b > 0x20 && b < 0x7F && c != '"' && c != '<' && c != '>', shown);
  }
  PN_FUZZ_CHECK(protocol::is_internal_url(url), shown);

  const std::string after = url.substr(origin.size() - 1);  // from the path's first "/"
  const std::string path = after.substr(0, after.find_first_of("?#"));
  for (const auto& segment : fuzz::split(std::string_view(path).substr(1), '/')) {
    const std::string lower = platform::text::ascii_lower(segment);
    PN_FUZZ_CHECK(lower != "." && lower != ".." && lower != "%2e" && lower != ".%2e" && lower != "%2e." &&
                      lower != "%2e%2e",
                  shown);
  }
  if (after.rfind("//", 0) != 0) PN_FUZZ_CHECK(protocol::start_url(after) == url, shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text(data, size);
  const auto nul = input.find('\0');
  check_internal(input.substr(0, nul));
  check_start_url(nul == std::string_view::npos ? input : input.substr(nul + 1));
  return 0;
}
