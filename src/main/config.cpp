/*
 * Turns the bytes of shell.json into a ShellConfig and derives pn_info's answer, the device name
 * and the client name from it. The object form and the array form both hand each value to
 * read_member by its index in kMembers, so one reader serves both. Names given twice are found in
 * the raw text, because the parsed value keeps only the later one. A known top-level name given
 * twice fails the file. Pointers below the updates member are made relative and handed to its
 * reader. The device name comes from lookups passed in, so tests can supply their own environment
 * and files.
 */
#include "main/config.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "build_config.hpp"
#include "common/json_read.hpp"
#include "platform/json_text.hpp"
#include "platform/text.hpp"

namespace shell {
namespace {

using Json = nlohmann::json;
using platform::fail;

// Member order of the array form.
constexpr const char* kMembers[] = {"app", "name", "version", "headers", "suite", "account", "updates"};
// Seven members. This count bounds the array form and matches the "7 elements" in its error text.
constexpr std::size_t kMemberCount = std::size(kMembers);
// device_name stops once this many characters have been kept; dropped characters do not count.
constexpr std::size_t kDeviceNameMax = 40;

// Checks the three-byte UTF-8 byte-order mark; the size test comes first so shorter text is never
// indexed past its end.
bool starts_with_bom(std::string_view text) {
  return text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
         static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF;
}

// Fails with the shared type_error text naming "a string", the same shape of message the other
// members use.
platform::Result<std::string> read_text(const Json& v) {
  if (!v.is_string()) return fail(common::json::type_error(v, "a string"));
  return v.get<std::string>();
}

// `headers` is a map, not a record: a name given twice is not an error, and
// the parsed value already holds the later value.
platform::Result<std::map<std::string, std::string>> read_headers(const Json& v) {
  // The first value that is not a string fails the whole map; nothing partial is kept.
  if (!v.is_object()) return fail(common::json::type_error(v, "a map"));
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : v.items()) {
    auto text = read_text(value);
    if (!text) return std::move(text).take_error();
    headers[name] = std::move(text).value();
  }
  return headers;
}

// The pointers below `at` ("/updates"), made relative to it.
std::vector<std::string> below(const std::vector<std::string>& pointers, const std::string& at) {
  // Example with at "/updates": "/updates/a/b" gives "/a/b"; "/updates" itself is dropped as not
  // longer; "/updatesX/a" is dropped because the next byte is not '/'.
  std::vector<std::string> out;
  for (const auto& p : pointers)
    if (p.size() > at.size() && p.compare(0, at.size(), at) == 0 && p[at.size()] == '/')
      out.push_back(p.substr(at.size()));
  return out;
}

// Reads the member at index i of kMembers into config.
platform::Status read_member(ShellConfig& config, std::size_t i, const Json& v,
                             const std::vector<std::string>& update_duplicates) {
  // The index is the member's place in kMembers, so reordering that array would change which field
  // each case fills.
  switch (i) {
    case 0:
    case 1:
    // app, name and version share one string reader and differ only in the field they fill.
    case 2: {
      auto text = read_text(v);
      if (!text) return std::move(text).take_error();
      (i == 0 ? config.app : i == 1 ? config.name : config.version) = std::move(text).value();
      break;
    }
    case 3: {
      auto headers = read_headers(v);
      if (!headers) return std::move(headers).take_error();
      config.headers = std::move(headers).value();
      break;
    }
    // suite must be a real boolean; unlike account, null is refused.
    case 4:
      if (!v.is_boolean()) return fail(common::json::type_error(v, "a boolean"));
      config.suite = v.get<bool>();
      break;
    case 5:
      // null clears account, so it means the same as leaving the member out.
      if (v.is_null()) {
        config.account.reset();
      } else {
        if (!v.is_boolean()) return fail(common::json::type_error(v, "a boolean"));
        config.account = v.get<bool>();
      }
      break;
    case 6: {
      // The updates reader gets the duplicate pointers already made relative to its own value.
      auto updates = updates::read_update_config(v, update_duplicates);
      if (!updates) return std::move(updates).take_error();
      config.updates = std::move(updates).value();
      break;
    }
    // Both callers keep i below kMemberCount, so this case is not reached from this file.
    default:
      break;
  }
  return platform::ok();
}

// A variable that is set but empty gives an empty string, not none; device_name relies on that
// difference.
std::optional<std::string> env_bytes(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> file_bytes(const std::filesystem::path& path) {
  // Binary mode keeps the bytes unchanged, so the UTF-8 check in device_name sees the file exactly
  // as stored.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A read error gives none rather than a partial text.
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

platform::Result<ShellConfig> read_shell_config(std::string_view bytes) {
  // The JSON parser itself would pass over a byte-order mark.
  if (starts_with_bom(bytes)) return fail("expected value at line 1 column 1");
  // A parse failure gives only "invalid JSON", with no position.
  const auto parsed = platform::json_text::parse(bytes);
  if (!parsed) return fail("invalid JSON");
  const Json& value = parsed.value();
  // The parsed value keeps only the later of two equal names; the text tells.
  const auto duplicates = common::json::duplicate_members(bytes);

  ShellConfig config;
  // Every known name is checked for duplicates before any value is read. Duplicates of unknown
  // names are ignored.
  if (value.is_object()) {
    for (const char* member : kMembers)
      if (std::find(duplicates.begin(), duplicates.end(), std::string("/") + member) != duplicates.end())
        return fail(std::string("duplicate field `") + member + "`");
    const auto update_duplicates = below(duplicates, "/updates");
    // Members are read in kMembers order, not file order, so the first failure reported follows
    // that order.
    for (std::size_t i = 0; i < kMemberCount; ++i) {
      const auto it = value.find(kMembers[i]);
      // An absent member keeps the default from ShellConfig.
      if (it == value.end()) continue;
      if (auto read = read_member(config, i, *it, update_duplicates); !read)
        return std::move(read).take_error();
    }
  } else if (value.is_array()) {
    // Fewer than seven elements is accepted; the trailing fields keep their defaults.
    if (value.size() > kMemberCount)
      return fail("invalid length " + std::to_string(value.size()) +
                  ", expected struct ShellConfig with 7 elements");
    // In the array form updates sits at index 6, so its pointers start with "/6" instead of
    // "/updates".
    const auto update_duplicates = below(duplicates, "/6");
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto read = read_member(config, i, value[i], update_duplicates); !read)
        return std::move(read).take_error();
  } else {
    // Strings, numbers, booleans and null at the top level all end here.
    return fail(common::json::type_error(value, "struct ShellConfig"));
  }
  return config;
}

nlohmann::json info_json(const ShellConfig& config, std::string_view window_label) {
  // A json object keeps its keys in byte order, which is the answer's order.
  return nlohmann::json{
      {"app", config.app},
      {"name", config.name},
      {"platform", "linux"},
      {"shell", build_config::version},
      {"suite", config.suite},
      {"version", config.version},
      {"windowId", std::string(window_label)},
  };
}

// Example: COMPUTERNAME absent and HOSTNAME "my host_01.local" gives "myhost01.local". If
// COMPUTERNAME is set but empty, it wins and the result is empty; HOSTNAME and the file are not
// consulted.
std::string device_name(const EnvLookup& env, const FileReader& read_file) {
  std::optional<std::string> source;
  for (const char* variable : {"COMPUTERNAME", "HOSTNAME"}) {
    auto value = env(variable);
    if (value && platform::text::is_valid_utf8(*value)) {
      source = std::move(value);
      break;
    }
  }
  if (!source) {
    auto content = read_file("/etc/hostname");
    if (content && platform::text::is_valid_utf8(*content)) source = std::move(content);
  }
  std::string name;
  if (!source) return name;
  // Bytes of multi-byte UTF-8 characters fall outside every kept range, so non-ASCII text is
  // dropped whole.
  for (const char c : *source) {
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!keep) continue;
    name += c;
    if (name.size() == kDeviceNameMax) break;
  }
  return name;
}

// The two helpers above are passed as the EnvLookup and FileReader.
std::string system_device_name() { return device_name(env_bytes, file_bytes); }

std::string client_name(const std::string& title, const std::string& device) {
  // Example: title "Editor" with device "desk1" gives "Editor (desk1)".
  if (device.empty()) return title;
  return title + " (" + device + ")";
}

}  // namespace shell
