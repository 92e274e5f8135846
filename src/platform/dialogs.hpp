// The dialog plugin: native file dialogs and message dialogs.
#pragma once

#include <functional>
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

// An information dialog without a parent window. With a decline label it
// has two buttons (accept, decline), else the accept button alone.
struct MessageDialog {
  std::string title;
  std::string text;
  std::string accept_label = "OK";
  std::optional<std::string> decline_label;
};

// Whether the accept button was chosen: false for the decline button, for
// closing the dialog, and for a dialog that was never shown.
using MessageAnswer = std::function<void(bool accepted)>;

// Each file-dialog call blocks its caller until the person closes the dialog and returns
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

  // Any thread; returns at once. Shows the dialog on the main thread; `done`
  // (may be empty) is called once, on the main thread, when the dialog is
  // answered or destroyed. When the event loop ends before the dialog is
  // shown, it is called with false where it is dropped instead. Stand-ins
  // that show no message dialogs keep this one: never shown, false at once.
  virtual void show_message(const MessageDialog& d, MessageAnswer done) {
    (void)d;
    if (done) done(false);
  }
};

// The native dialogs of the backend.
std::shared_ptr<Dialogs> make_native_dialogs();

}  // namespace platform
