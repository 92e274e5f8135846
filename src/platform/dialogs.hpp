// The dialog plugin: native file dialogs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Window;

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without leading full stops; matched in any letter case
};

struct FileDialog {
  std::shared_ptr<Window> owner;  // modal to this window; none: no owner
  std::optional<std::string> title;  // none: the system's default title
  std::vector<FileFilter> filters;
  std::optional<std::string> start_folder;  // save dialog
  std::optional<std::string> file_name;     // save dialog
};

// Each call blocks its caller until the person closes the dialog and returns
// the chosen path(s), or none when cancelled. Called off the main thread, it
// shows the dialog on the main thread and waits (the main loop keeps running);
// called on the main thread, it runs the dialog in a nested main loop. A
// dialog whose owner window is gone (before it shows, or while it is open)
// answers none, as if cancelled.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual std::optional<std::string> pick_file(const FileDialog& d) = 0;
  virtual std::optional<std::vector<std::string>> pick_files(const FileDialog& d) = 0;
  virtual std::optional<std::string> pick_folder(const FileDialog& d) = 0;
  virtual std::optional<std::string> save_file(const FileDialog& d) = 0;
};

// The native dialogs of the backend.
std::shared_ptr<Dialogs> make_native_dialogs();

}  // namespace platform
