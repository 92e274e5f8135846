// The open, save and folder dialogs that grant what the person picks, and the
// download handler that asks where a page's download goes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app.hpp"
#include "platform/dialogs.hpp"
#include "platform/result.hpp"
#include "platform/window.hpp"

namespace files {

class Grants;

struct Filter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogOpts {
  bool multiple = false;
  std::vector<Filter> filters;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
};

// Reads `opts` as an object or as an array of its members in declaration
// order (multiple, filters, title, defaultPath). `duplicates` are the JSON
// pointers, relative to the value, of members that the page's text named
// twice, sorted. The error is the reader's message.
platform::Result<DialogOpts> read_dialog_opts(const nlohmann::json& value,
                                              const std::vector<std::string>& duplicates = {});

// The dialog for a command: owned by the calling window, its filters with
// leading full stops stripped (a filter left without extensions is skipped),
// its title when given.
platform::FileDialog build_file_dialog(const std::shared_ptr<platform::Window>& window, const DialogOpts& opts);

// The commands. Each runs on a worker of the task run time, waits for the
// dialog on the blocking pool and grants what was chosen. Null when
// cancelled. A chosen path that is not valid UTF-8 is passed over (neither
// granted nor answered); when nothing is left, the answer is null, as for a
// cancel.
nlohmann::json pn_open_dialog(platform::App& app, const std::shared_ptr<platform::Window>& window, Grants& grants,
                              const DialogOpts& opts);
nlohmann::json pn_save_dialog(platform::App& app, const std::shared_ptr<platform::Window>& window, Grants& grants,
                              const DialogOpts& opts);
nlohmann::json pn_open_folder_dialog(platform::App& app, const std::shared_ptr<platform::Window>& window,
                                     Grants& grants, const DialogOpts& opts);

// The download handler of every window built for the shell's pages and of
// their popups: a save dialog on the main thread (it blocks until the person
// answers); the chosen file is granted. None refuses the download: also for
// a chosen name that is not valid UTF-8, which the webview cannot write to.
std::optional<std::string> ask_download_path(platform::App& app, platform::Window& window,
                                             const platform::DownloadRequest& request);

}  // namespace files
