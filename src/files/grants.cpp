#include "files/grants.hpp"

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>

#include "files/atomic_write.hpp"
#include "common/json_read.hpp"
#include "platform/json_text.hpp"
#include "platform/text.hpp"

namespace files {
namespace {

using nlohmann::json;

// Puts `key` at the front of `list`, without duplicates, within `cap`.
void promote(std::vector<std::string>& list, const std::string& key, std::size_t cap) {
  std::erase(list, key);
  list.insert(list.begin(), key);
  if (list.size() > cap) list.resize(cap);
}

platform::Result<std::vector<std::string>> read_strings(const json& value) {
  if (!value.is_array()) return platform::fail(common::json::type_error(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_string()) return platform::fail(common::json::type_error(element, "a string"));
    out.push_back(element.get<std::string>());
  }
  return out;
}

platform::Result<GrantList> parse_grant_list(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return platform::fail("expected value");
  const auto parsed = platform::json_text::parse(text);
  if (!parsed) return platform::fail("invalid JSON");
  const json& value = parsed.value();

  GrantList list;
  if (value.is_object()) {
    for (const auto& pointer : common::json::duplicate_members(text)) {
      if (pointer == "/files" || pointer == "/dirs")
        return platform::fail("duplicate field `" + pointer.substr(1) + "`");
    }
    for (const char* key : {"files", "dirs"}) {
      auto it = value.find(key);
      if (it == value.end()) return platform::fail(std::string("missing field `") + key + "`");
      auto strings = read_strings(*it);
      if (!strings) return std::move(strings).take_error();
      (std::string_view(key) == "files" ? list.files : list.dirs) = std::move(strings).value();
    }
    return list;
  }
  if (value.is_array()) {
    if (value.size() != 2)
      return platform::fail("invalid length " + std::to_string(value.size()) +
                            ", expected struct GrantList with 2 elements");
    auto files = read_strings(value[0]);
    if (!files) return std::move(files).take_error();
    auto dirs = read_strings(value[1]);
    if (!dirs) return std::move(dirs).take_error();
    list.files = std::move(files).value();
    list.dirs = std::move(dirs).value();
    return list;
  }
  return platform::fail(common::json::type_error(value, "struct GrantList"));
}

}  // namespace

std::string_view without_trailing_separators(std::string_view s) {
  for (;;) {
    if (s.size() > 1 && s.back() == '/') {
      s.remove_suffix(1);
    } else if (s.size() >= 2 && s.substr(s.size() - 2) == "/.") {
      s.remove_suffix(1);
    } else {
      return s;
    }
  }
}

std::optional<LastComponent> last_component(std::string_view path) {
  const std::string_view s = without_trailing_separators(path);
  if (s.empty() || s == "/" || s == ".") return std::nullopt;
  const auto slash = s.rfind('/');
  if (slash == std::string_view::npos) return LastComponent{{}, s};
  const std::string_view name = s.substr(slash + 1);
  if (name == "..") return std::nullopt;
  std::string_view folder = s.substr(0, slash);
  if (folder.empty()) folder = s.substr(0, 1);  // "/name": the folder is "/"
  return LastComponent{folder, name};
}


std::optional<std::string> grant_key(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  // The system cannot name a path with a NUL byte, and would read it only up
  // to that byte: "/docs/..\0" would pass as inside "/docs" and reach its
  // parent.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  for (std::size_t start = 0; start <= path.size();) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return std::nullopt;
    start = end + 1;
  }
  // A Linux name is bytes. One that is not UTF-8 cannot become text without
  // turning into another name ("caf\xE9" and "caf\xE8" would both be
  // "caf\uFFFD", a third file's name): it has no key.
  if (!platform::text::is_valid_utf8(path)) return std::nullopt;
  std::string key(path);
  while (!key.empty() && key.back() == '/') key.pop_back();
  if (key.empty()) return std::nullopt;
  return key;
}

void grant_file(Grants& grants, const std::string& path) {
  auto key = grant_key(path);
  if (!key) return;
  std::lock_guard lock(grants.mutex_);
  promote(grants.list_.files, *key, kMaxFileGrants);
  save_grants(grants.file_path, grants.list_);
}

void grant_folder(Grants& grants, const std::string& path) {
  auto key = grant_key(path);
  if (!key) return;
  std::lock_guard lock(grants.mutex_);
  promote(grants.list_.dirs, *key, kMaxFolderGrants);
  save_grants(grants.file_path, grants.list_);
}

void grant_opened_file(Grants& grants, const std::string& path) {
  // A file without a key grants nothing, not even its folder: a pnsheets
  // book whose name is not UTF-8 would otherwise open its folder to a page
  // that never got the book.
  if (!grant_key(path)) return;
  grant_file(grants, path);
  const auto last = last_component(path);
  if (!last || last->folder.empty()) return;
  const auto dot = last->name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return;  // ".pnsheets" has no extension
  if (platform::text::ascii_lower(last->name.substr(dot + 1)) == "pnsheets")
    grant_folder(grants, std::string(last->folder));
}

bool is_granted(Grants& grants, const std::string& path) {
  const auto key = grant_key(path);
  if (!key) return false;
  std::lock_guard lock(grants.mutex_);
  for (const auto& file : grants.list_.files)
    if (file == *key) return true;
  // Only "/" separates components here: a backslash is an ordinary character
  // of a Linux file name, so "/docs\x" is a sibling of "/docs", not inside it.
  for (const auto& dir : grants.list_.dirs) {
    // An empty entry (grants.json is read as written) names no folder: every
    // key begins with it and a "/".
    if (dir.empty()) continue;
    if (*key == dir) return true;
    if (key->size() > dir.size() && key->starts_with(dir) && (*key)[dir.size()] == '/') return true;
  }
  return false;
}

platform::Result<std::string> require_granted(Grants& grants, const std::string& path) {
  if (is_granted(grants, path)) return path;
  return platform::fail(std::string(kNotAllowed));
}

std::string io_error_text(int error) {
  char buffer[256];
  // The GNU strerror_r: returns the message, in `buffer` or a static text.
  const char* message = ::strerror_r(error, buffer, sizeof buffer);
  std::string text = std::string(message) + " (os error " + std::to_string(error) + ")";
  switch (error) {
    case ENOENT:
      return "not_found: " + text;
    case EACCES:
    case EPERM:
      return "permission_denied: " + text;
    default:
      return text;
  }
}

std::string grants_json(const GrantList& list) {
  auto array = [](const std::vector<std::string>& keys) {
    return json(keys).dump(-1, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
  };
  return "{\"files\":" + array(list.files) + ",\"dirs\":" + array(list.dirs) + "}";
}

GrantList read_grants(std::string_view text) {
  auto parsed = parse_grant_list(text);
  if (!parsed) return {};
  return std::move(parsed).value();
}

void save_grants(const std::optional<std::filesystem::path>& file_path, const GrantList& list) {
  if (!file_path) return;
  std::error_code ignored;
  if (file_path->has_parent_path()) std::filesystem::create_directories(file_path->parent_path(), ignored);
  (void)atomic_write(file_path->string(), grants_json(list));
}

}  // namespace files
