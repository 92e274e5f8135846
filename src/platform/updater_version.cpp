/*
 * Parses strict semantic versions and orders them. parse_version splits off build metadata at the
 * first "+", then the pre-release at the first "-", and requires exactly three numbers in what
 * remains; compare_versions orders by those numbers, then by the pre-release identifiers.
 */
#include "platform/updater_version.hpp"

#include <algorithm>

namespace platform::updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

std::optional<std::uint64_t> number(std::string_view s) {
  // v*10+d fits only while v <= (UINT64_MAX-d)/10, so 18446744073709551615 parses and
  // 18446744073709551616 does not.
  if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto at = s.find(sep, start);
    // Empty pieces are kept ("1..2" gives 1, "" and 2; "" gives one empty piece), so callers can
    // refuse empty identifiers.
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

bool identifiers_ok(std::string_view s, bool numeric_without_leading_zero) {
  for (auto id : split(s, '.')) {
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return false;
    if (numeric_without_leading_zero && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

// Numeric identifiers (no leading zeros) order by length, then digit by
// digit, which is their numeric order at any size.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    // 9 against 10: lengths 1 and 2, so 9 is less.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below any alphanumeric one; two alphanumeric ones compare by their
  // ASCII bytes.
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  Version v;
  v.text = std::string(text);
  std::string_view core = text;
  // "+" is handled first, so a "-" in build metadata starts no pre-release: "1.0.0+b-5" has build
  // "b-5", while "1.0.0-rc-1" has the single pre-release identifier "rc-1".
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!identifiers_ok(v.build, false)) return std::nullopt;
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    const auto pre = core.substr(dash + 1);
    if (!identifiers_ok(pre, true)) return std::nullopt;
    for (auto id : split(pre, '.')) v.pre.emplace_back(id);
    core = core.substr(0, dash);
  }
  const auto parts = split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  const auto major = number(parts[0]), minor = number(parts[1]), patch = number(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::optional<Version> parse_release_version(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return parse_version(text);
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above every pre-release of the same numbers.
  if (a.pre.empty() != b.pre.empty())
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  const std::size_t n = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  // When the shared identifiers are equal, the longer list ranks higher: 1.0.0-alpha is below
  // 1.0.0-alpha.1.
  return a.pre.size() <=> b.pre.size();
}

}  // namespace platform::updater
