// shell.json and what the shell derives from it: the configuration record,
// pn_info's answer, and the client name shown to the account website. (The
// shell flags it also feeds are pages/flags.hpp.)
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "updates/updates.hpp"

namespace shell {

// The parsed shell.json (shared record, key `cfg`). Created once by the setup
// hook and never changed. Members in declared order, which is also the order
// of the file's array form.
struct ShellConfig {
  std::string app;
  std::string name;  // as written; the title falls back to the product name
  std::string version;
  // Extra response headers of the plenwick scheme, by name in byte order; a
  // name the file gives twice keeps the later value. Not checked here.
  std::map<std::string, std::string> headers;
  bool suite = false;
  std::optional<bool> account;  // false switches sign-in off; true or none leave it on
  std::optional<updates::UpdateConfig> updates;
};

// Reads the bytes of shell.json: one object (members by name, unknown ones
// skipped) or an array of at most 7 members in declared order, with only
// JSON white space around it (a byte-order mark is refused). A known member
// given twice, a value of the wrong type or trailing text fails the whole
// file; a value that is neither object nor array fails with "invalid type:
// ..., expected struct ShellConfig".
platform::Result<ShellConfig> read_shell_config(std::string_view bytes);

// pn_info's answer for the calling window: app, name (as written), platform,
// shell (this program's version), suite, version and windowId.
nlohmann::json info_json(const ShellConfig& config, std::string_view window_label);

// Where the device name comes from. An environment lookup gives the raw bytes
// of a variable, or none when it is absent; a file reader gives the whole
// content of a file, or none when it cannot be read.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
using FileReader = std::function<std::optional<std::string>(const std::filesystem::path& path)>;

// The first source that gives text, in order: COMPUTERNAME, HOSTNAME (a
// variable that is present counts even when empty; one that is absent or not
// valid UTF-8 is passed over), then the file "/etc/hostname" (not valid UTF-8:
// nothing). Of that text only ASCII letters, digits, "-" and "." are kept, at
// most 40 of them. Empty when no source gives text.
std::string device_name(const EnvLookup& env, const FileReader& read_file);

// device_name() over the process environment and the file system.
std::string system_device_name();

// "{title} ({device})", or the title alone when the device name is empty.
std::string client_name(const std::string& title, const std::string& device);

}  // namespace shell
