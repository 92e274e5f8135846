// Native file dialogs: GtkFileChooserNative (the desktop portal where there
// is one, else a GtkFileChooserDialog transient for its owner). Message
// dialogs: GtkMessageDialog without a parent, answered through "response".
//
// Every dialog is shown on the main thread without a nested loop of GTK's own
// and answers through its "response" signal, so several may be open at once,
// each answering on its own. A caller off the main thread waits for that
// answer; a caller on the main thread (the download handler) runs a nested
// main loop until it comes. A dialog whose owner window is gone (before it is
// shown, or while it is open) answers "cancelled", so no caller waits on a
// dialog whose page is gone, and the end of the event loop never waits for
// one.
#include "platform/dialogs.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <utility>

#include "platform/gtk/glib_util.hpp"
#include "platform/window.hpp"

namespace platform::gtk {
namespace {

enum class Kind { OpenOne, OpenMany, Folder, Save };

using Answer = std::optional<std::vector<std::string>>;
using AnswerFn = std::function<void(Answer)>;

const char* default_title(Kind kind) {
  switch (kind) {
    case Kind::OpenOne: return "Open File";
    case Kind::OpenMany: return "Open Files";
    case Kind::Folder: return "Select Folder";
    case Kind::Save: return "Save File";
  }
  return "";
}

// "png" -> "*.[pP][nN][gG]": a filter accepts its extensions in any letter
// case (GTK's own patterns tell case apart on Linux). Characters the pattern
// syntax would read as wildcards stand for themselves ("[*]"; a backslash is
// escaped with one, as it cannot stand in a bracket).
std::string any_case_pattern(const std::string& ext) {
  std::string pattern = "*.";
  for (unsigned char c : ext) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(g_ascii_tolower(c));
      pattern += static_cast<char>(g_ascii_toupper(c));
      pattern += ']';
    } else if (c == '\\') {
      pattern += "\\\\";
    } else if (c == '*' || c == '?' || c == '[') {
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

// The owner's GtkWindow, when the owner is still open (main thread).
GtkWindow* owner_window(const FileDialog& d) {
  if (!d.owner || !d.owner->is_open()) return nullptr;
  void* handle = d.owner->native_handle();
  return handle && GTK_IS_WINDOW(handle) ? GTK_WINDOW(handle) : nullptr;
}

GtkFileChooserNative* make_chooser(Kind kind, const FileDialog& d, GtkWindow* parent) {
  const GtkFileChooserAction action = kind == Kind::Save     ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : kind == Kind::Folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                             : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title = d.title ? *d.title : default_title(kind);
  GtkFileChooserNative* native = gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, kind == Kind::OpenMany);
  if (kind != Kind::Folder) {
    for (const auto& filter : d.filters) {
      GtkFileFilter* f = gtk_file_filter_new();
      gtk_file_filter_set_name(f, filter.name.c_str());
      for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(f, any_case_pattern(ext).c_str());
      gtk_file_chooser_add_filter(chooser, f);  // takes the floating reference
    }
  }
  if (kind == Kind::Save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (d.start_folder) gtk_file_chooser_set_current_folder(chooser, d.start_folder->c_str());
    if (d.file_name) gtk_file_chooser_set_current_name(chooser, d.file_name->c_str());
  }
  return native;
}

// The chosen paths; answers given as URIs are turned into file paths, and
// one that cannot be turned is dropped.
Answer chosen(GtkFileChooserNative* native, gint response) {
  if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  std::vector<std::string> paths;
  GSList* uris = gtk_file_chooser_get_uris(GTK_FILE_CHOOSER(native));
  for (GSList* it = uris; it; it = it->next) {
    CharPtr path(g_filename_from_uri(static_cast<const gchar*>(it->data), nullptr, nullptr));
    if (path) paths.push_back(path.str());
  }
  g_slist_free_full(uris, g_free);
  if (paths.empty()) return std::nullopt;
  return paths;
}

// One open dialog (main thread). Deletes itself once it has answered.
class OpenDialog {
 public:
  static void show(Kind kind, const FileDialog& d, AnswerFn done) {
    GtkWindow* parent = owner_window(d);
    if (d.owner && !parent) return done(std::nullopt);  // the owner is gone, and its page with it
    auto* self = new OpenDialog(std::move(done));
    self->native_ = Ref<GtkFileChooserNative>::adopt(make_chooser(kind, d, parent));
    g_signal_connect(self->native_.get(), "response", G_CALLBACK(on_response), self);
    if (parent) {
      self->parent_ = Ref<GtkWindow>::share(parent);
      g_signal_connect(parent, "destroy", G_CALLBACK(on_parent_destroyed), self);
    }
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(self->native_.get()));
  }

 private:
  explicit OpenDialog(AnswerFn done) : done_(std::move(done)) {}

  static void on_response(GtkNativeDialog*, gint response, gpointer data) {
    auto* self = static_cast<OpenDialog*>(data);
    self->finish(chosen(self->native_.get(), response));
  }

  static void on_parent_destroyed(GtkWidget*, gpointer data) { static_cast<OpenDialog*>(data)->finish(std::nullopt); }

  // May run inside the dialog's own "response" emission: the dialog's last
  // reference is let go from an idle callback, after the emission is over.
  void finish(Answer answer) {
    g_signal_handlers_disconnect_by_data(native_.get(), this);
    if (parent_) g_signal_handlers_disconnect_by_data(parent_.get(), this);
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(native_.get()));
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer native) -> gboolean {
          gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native));
          return G_SOURCE_REMOVE;
        },
        native_.release(), g_object_unref);
    auto done = std::move(done_);
    delete this;
    done(std::move(answer));
  }

  AnswerFn done_;
  Ref<GtkFileChooserNative> native_;
  Ref<GtkWindow> parent_;
};

// The answer for a caller off the main thread. Given once, on the main
// thread; "cancelled" when the last holder lets go without answering (the
// main loop dropped the closure that was to show the dialog).
class Reply {
 public:
  Reply() = default;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() { give(std::nullopt); }

  std::future<Answer> future() { return promise_.get_future(); }
  void give(Answer answer) {
    if (std::exchange(given_, true)) return;
    promise_.set_value(std::move(answer));
  }

 private:
  std::promise<Answer> promise_;
  bool given_ = false;
};

Answer show(Kind kind, const FileDialog& d) {
  if (is_main_thread()) {
    // The main thread (a download): a nested loop keeps the program alive
    // while the person answers.
    Answer result;
    bool answered = false;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    OpenDialog::show(kind, d, [&](Answer a) {
      result = std::move(a);
      answered = true;
      g_main_loop_quit(loop);
    });
    if (!answered) g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return result;
  }
  // The reply is held by the closure and then by the open dialog, both of
  // which live and die on the main thread.
  auto reply = std::make_shared<Reply>();
  auto answer = reply->future();
  post_main([kind, d, reply = std::move(reply)]() mutable {
    OpenDialog::show(kind, d, [reply](Answer a) { reply->give(std::move(a)); });
    reply.reset();
  });
  // Once the owner is gone the event loop may end (and drop the closure
  // only after the run time has stopped): do not wait for it then.
  for (;;) {
    if (answer.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready) return answer.get();
    if (d.owner && !d.owner->is_open()) return std::nullopt;
  }
}

std::optional<std::string> one(Answer paths) {
  if (!paths || paths->empty()) return std::nullopt;
  return std::move(paths->front());
}

// A message dialog's answer: given once; false when it is dropped
// unanswered (the dialog destroyed without a response, or never shown).
class MessageReply {
 public:
  explicit MessageReply(MessageAnswer done) : done_(std::move(done)) {}
  MessageReply(const MessageReply&) = delete;
  MessageReply& operator=(const MessageReply&) = delete;
  ~MessageReply() { give(false); }
  void give(bool accepted) {
    if (auto done = std::exchange(done_, nullptr)) done(accepted);
  }

 private:
  MessageAnswer done_;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  static_cast<MessageReply*>(data)->give(response == GTK_RESPONSE_ACCEPT);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Main thread. The dialog holds the reply from here on, and lets go of it
// (which answers false if nothing else did) when it is finalized.
void show_message_now(const MessageDialog& d, std::shared_ptr<MessageReply> reply) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, static_cast<GtkDialogFlags>(0), GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_NONE, "%s", d.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
  if (d.decline_label) gtk_dialog_add_button(GTK_DIALOG(dialog), d.decline_label->c_str(), GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(dialog), d.accept_label.c_str(), GTK_RESPONSE_ACCEPT);
  MessageReply* raw = reply.get();
  g_object_set_data_full(G_OBJECT(dialog), "pn-message-reply", new std::shared_ptr<MessageReply>(std::move(reply)),
                         [](gpointer p) { delete static_cast<std::shared_ptr<MessageReply>*>(p); });
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), raw);
  gtk_widget_show(dialog);
}

class NativeDialogs final : public Dialogs {
 public:
  std::optional<std::string> pick_file(const FileDialog& d) override { return one(show(Kind::OpenOne, d)); }
  std::optional<std::vector<std::string>> pick_files(const FileDialog& d) override { return show(Kind::OpenMany, d); }
  std::optional<std::string> pick_folder(const FileDialog& d) override { return one(show(Kind::Folder, d)); }
  std::optional<std::string> save_file(const FileDialog& d) override { return one(show(Kind::Save, d)); }

  void show_message(const MessageDialog& d, MessageAnswer done) override {
    // Held by the posted closure until it runs: dropped with it (the loop
    // has ended), it answers false.
    auto reply = std::make_shared<MessageReply>(std::move(done));
    post_main([d, reply = std::move(reply)]() mutable { show_message_now(d, std::move(reply)); });
  }
};

}  // namespace
}  // namespace platform::gtk

namespace platform {
std::shared_ptr<Dialogs> make_native_dialogs() { return std::make_shared<gtk::NativeDialogs>(); }
}  // namespace platform
