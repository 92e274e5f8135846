// Hand-written URL handling: only the scheme and host of an address are read
// (is_internal_url) and only relative references are resolved (start_url),
// following the WHATWG URL rules for those steps.
#include "protocol/urls.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/text.hpp"

namespace protocol {
namespace {

constexpr std::string_view kInternalHost = "plenwick.localhost";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// What a URL parser does to its input first: C0 controls and spaces trimmed
// from both ends, tabs and line breaks removed everywhere.
std::string clean_input(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (const char c : input)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

// The length of the scheme at the start of s when a ":" ends it, else none.
std::optional<std::size_t> scheme_length(std::string_view s) {
  if (s.empty() || !is_alpha(s[0])) return std::nullopt;
  std::size_t i = 1;
  while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  if (i == s.size() || s[i] != ':') return std::nullopt;
  return i;
}

// Percent-decoding as the host parser does it: an escape that is not "%"
// and two hexadecimal digits stays as it is.
std::string lenient_percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

[[noreturn]] void start_url_failed() {
  std::fputs("start url\n", stderr);
  std::fflush(stderr);
  std::abort();
}

enum class EncodeSet { kPath, kQuery, kFragment };

bool needs_encoding(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;  // the C0 control set, and every byte of a non-ASCII character
  switch (c) {
    case ' ':
    case '"':
    case '<':
    case '>':
      return true;
    case '#':
      return set != EncodeSet::kFragment;
    case '`':
      return set != EncodeSet::kQuery;
    case '?':
    case '^':
    case '{':
    case '}':
      return set == EncodeSet::kPath;
    default:
      return false;
  }
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (needs_encoding(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += ch;
    }
  }
}

bool is_single_dot(std::string_view s) { return s == "." || platform::text::ascii_lower(s) == "%2e"; }
bool is_double_dot(std::string_view s) {
  const std::string lower = platform::text::ascii_lower(s);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

}  // namespace

bool is_internal_url(std::string_view url) {
  const std::string input = clean_input(url);
  const auto length = scheme_length(input);
  if (!length) return false;
  const std::string scheme = platform::text::ascii_lower(std::string_view(input).substr(0, *length));
  if (scheme == "blob" || scheme == "data" || scheme == "about" || scheme == "plenwick") return true;
  if (scheme != "http" && scheme != "https") return false;

  // Special schemes pass over any run of "/" and "\" before the authority,
  // which ends at the first "/", "\", "?" or "#".
  std::string_view rest = std::string_view(input).substr(*length + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') return false;  // an IPv6 address
  const std::string_view host = authority.substr(0, authority.find(':'));
  return platform::text::ascii_lower(lenient_percent_decode(host)) == kInternalHost;
}

std::string start_url(std::string_view path) {
  const std::string input = clean_input(path);
  if (!platform::text::is_valid_utf8(input)) start_url_failed();
  if (scheme_length(input)) start_url_failed();       // an absolute address, not a reference
  if (input.rfind("//", 0) == 0) start_url_failed();  // an authority of its own

  // Split off the fragment first: a "?" after "#" belongs to the fragment.
  std::string_view rest = input;
  std::optional<std::string_view> fragment;
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  std::optional<std::string_view> query;
  if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
    query = rest.substr(mark + 1);
    rest = rest.substr(0, mark);
  }

  // The origin's path is the one empty segment. A reference with no path
  // keeps it; a path-relative one replaces its last (only) segment; one that
  // begins with "/" starts from the root.
  std::vector<std::string> segments;
  if (rest.empty()) {
    segments.emplace_back();
  } else {
    if (rest.front() == '/') rest.remove_prefix(1);
    std::size_t start = 0;
    while (true) {
      const std::size_t slash = rest.find('/', start);
      const bool last = slash == std::string_view::npos;
      const std::string_view segment = rest.substr(start, last ? std::string_view::npos : slash - start);
      if (is_double_dot(segment)) {
        if (!segments.empty()) segments.pop_back();
        if (last) segments.emplace_back();
      } else if (is_single_dot(segment)) {
        if (last) segments.emplace_back();
      } else {
        std::string encoded;
        append_encoded(encoded, segment, EncodeSet::kPath);
        segments.push_back(std::move(encoded));
      }
      if (last) break;
      start = slash + 1;
    }
  }

  std::string url(kSchemeOrigin.substr(0, kSchemeOrigin.size() - 1));  // without its path
  for (const auto& segment : segments) {
    url += '/';
    url += segment;
  }
  if (query) {
    url += '?';
    append_encoded(url, *query, EncodeSet::kQuery);
  }
  if (fragment) {
    url += '#';
    append_encoded(url, *fragment, EncodeSet::kFragment);
  }
  return url;
}

}  // namespace protocol
