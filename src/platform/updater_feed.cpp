/*
 * Builds and reads the update feed. fill_placeholders and platform_keys turn FeedValues into the
 * address and the lookup keys. read_release parses the answer strictly: duplicate members are
 * rejected, each member's type is checked, and the error names the member at fault. package_of
 * then picks this build's package from the Release. Date checking for pub_date goes through
 * is_rfc3339 and its digit and calendar helpers.
 */
#include "platform/updater_feed.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/json_text.hpp"

namespace platform::updater {
namespace {

using nlohmann::json;

// The search restarts after the inserted text, so a replacement that contains the pattern is not
// replaced again.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// Reads exactly n decimal digits at `at`; false if they run past the end or any is not a digit. At
// most 4 digits are read, so out cannot overflow.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Leap years: 2000 gives 29 days in February, 1900 gives 28.
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// One JSON value; an object anywhere in it that names a member twice makes
// the whole text invalid.
Result<json> parse_json(std::string_view text) {
  auto value = json_text::parse(text);
  if (!value) return fail("not valid JSON");
  // A separate pass over the raw text finds repeated names, which the parsed value would have
  // merged.
  bool duplicate = false;
  (void)json_text::find_duplicates(text, [&](const json_text::Duplicate&) {
    duplicate = true;
    return false;
  });
  if (duplicate) return fail("an object names a member twice");
  return value;
}

std::string kind_of(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    default:
      return "a number";
  }
}

// The member of an object, or null when absent.
const json& member(const json& object, const char* key) {
  // A static null lets a missing member be returned by reference like a present one.
  static const json kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
  const json& v = member(object, key);
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return fail(std::string("`") + key + "` is " + kind_of(v) + ", not a string");
  return std::optional<std::string>(v.get<std::string>());
}

}  // namespace

std::string fill_placeholders(std::string_view address, const FeedValues& values) {
  const std::pair<const char*, const std::string*> table[] = {{"current_version", &values.current_version},
                                                              {"target", &values.target},
                                                              {"arch", &values.arch},
                                                              {"bundle_type", &values.bundle_type}};
  std::string out(address);
  // Encoded forms go first. "%7B%7Btarget%7D%7D" is matched only with these exact upper-case
  // escapes; a lower-case "%7b" stays as it is.
  for (const auto& [name, value] : table) replace_all(out, std::string("%7B%7B") + name + "%7D%7D", *value);
  for (const auto& [name, value] : table) replace_all(out, std::string("{{") + name + "}}", *value);
  return out;
}

std::vector<std::string> platform_keys(const FeedValues& values) {
  const std::string os_arch = values.target + "-" + values.arch;
  // For linux, x86_64 and tar this gives "linux-x86_64-tar", then "linux-x86_64".
  return {os_arch + "-" + values.bundle_type, os_arch};
}

bool is_absolute_address(std::string_view address) {
  // An embedded NUL would cut the C string that libcurl sees, so such a text is refused first.
  if (address.find('\0') != std::string_view::npos) return false;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return false;
  const std::string text(address);
  // With no flags, libcurl accepts only a full URL that carries its own scheme.
  return curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
}

bool is_rfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  // Fields are checked left to right and evaluation stops at the first mismatch. The size test
  // before the fixed positions 4 to 18 keeps every index inside the text.
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) || s[13] != ':' ||
      !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
    return false;
  // Month is checked before days_in, which indexes its table by month. Second 60 admits a leap
  // second.
  if (month < 1 || month > 12 || day < 1 || day > days_in(year, month) || hour > 23 || minute > 59 ||
      second > 60)
    return false;
  std::size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    const std::size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == start) return false;
  }
  // A zone is required, so "2024-01-01T00:00:00" alone is rejected.
  if (at == s.size()) return false;
  if (s[at] == 'Z' || s[at] == 'z') return at + 1 == s.size();
  int oh, om;
  if ((s[at] != '+' && s[at] != '-') || s.size() != at + 6 || !digits(s, at + 1, 2, oh) || s[at + 3] != ':' ||
      !digits(s, at + 4, 2, om))
    return false;
  // The offset must be exactly "+HH:MM" or "-HH:MM" ending the text, with HH up to 23 and MM up to
  // 59.
  return oh <= 23 && om <= 59;
}

Result<Release> read_release(std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed) return fail("the release description is " + parsed.error());
  const json& v = parsed.value();
  if (!v.is_object()) return fail("the release description is " + kind_of(v) + ", not an object");

  Release release;
  const json& version = member(v, "version");
  const json& name = member(v, "name");
  // Both names together fail even when they agree, so no choice between them is made.
  if (v.contains("version") && v.contains("name"))
    return fail("the release description names its version twice (`version` and `name`)");
  const json& given = v.contains("version") ? version : name;
  if (given.is_null()) return fail("the release description has no `version`");
  if (!given.is_string()) return fail("`version` is " + kind_of(given) + ", not a string");
  auto parsed_version = parse_release_version(given.get<std::string>());
  if (!parsed_version)
    return fail("`version`: \"" + given.get<std::string>() + "\" is not a semantic version");
  release.version = std::move(*parsed_version);

  auto notes = optional_text(v, "notes");
  if (!notes) return std::move(notes).take_error();
  release.notes = std::move(notes).value();
  auto pub_date = optional_text(v, "pub_date");
  if (!pub_date) return std::move(pub_date).take_error();
  // An absent or null pub_date is accepted; only a present text must be a valid date and time.
  if (pub_date.value() && !is_rfc3339(**pub_date))
    return fail("`pub_date`: \"" + **pub_date + "\" is not an RFC 3339 date and time");
  release.pub_date = std::move(pub_date).value();
  auto url = optional_text(v, "url");
  if (!url) return std::move(url).take_error();
  release.url = std::move(url).value();
  auto signature = optional_text(v, "signature");
  if (!signature) return std::move(signature).take_error();
  release.signature = std::move(signature).value();

  const json& platforms = member(v, "platforms");
  // A null `platforms` counts as absent. Any other non-object fails, as does any entry missing a
  // `url` or `signature` text.
  if (!platforms.is_null()) {
    if (!platforms.is_object()) return fail("`platforms` is " + kind_of(platforms) + ", not an object");
    std::map<std::string, PlatformEntry> entries;
    for (const auto& [key, entry] : platforms.items()) {
      const std::string where = "`platforms." + key + "`";
      if (!entry.is_object()) return fail(where + " is " + kind_of(entry) + ", not an object");
      const json& entry_url = member(entry, "url");
      const json& entry_signature = member(entry, "signature");
      if (!entry_url.is_string()) return fail(where + " has no `url` text");
      if (!entry_signature.is_string()) return fail(where + " has no `signature` text");
      entries[key] = PlatformEntry{entry_url.get<std::string>(), entry_signature.get<std::string>()};
    }
    release.platforms = std::move(entries);
  }
  return release;
}

Result<PlatformEntry> package_of(const Release& release, const std::vector<std::string>& keys) {
  // Once `platforms` is present, the top-level url and signature are never used, even when no key
  // matches.
  if (release.platforms) {
    for (const auto& key : keys)
      if (auto it = release.platforms->find(key); it != release.platforms->end()) return it->second;
    std::string tried;
    // The error lists every key tried, for example "`linux-x86_64-tar`, `linux-x86_64`".
    for (const auto& key : keys) tried += (tried.empty() ? "" : ", ") + ("`" + key + "`");
    return fail("the release offers none of the platforms " + tried);
  }
  if (!release.url) return fail("the release description has no `url`");
  if (!release.signature) return fail("the release description has no `signature`");
  return PlatformEntry{*release.url, *release.signature};
}

}  // namespace platform::updater
