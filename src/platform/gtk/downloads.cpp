#include "platform/gtk/downloads.hpp"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/atomic_write.hpp"
#include "platform/gtk/app.hpp"
#include "platform/gtk/glib_util.hpp"
#include "platform/gtk/scheme.hpp"
#include "platform/gtk/window.hpp"

namespace platform::gtk {
namespace {

// The file name a download of `uri` suggests: the last segment of its path,
// percent-decoded. None when that is empty, "." or "..", or would decode to
// a folder separator or a NUL. A segment that decodes to bytes that are not
// UTF-8 is suggested as it stands, escapes and all: the dialog shows names
// as text, and a repaired one would be another file's.
std::string suggested_name(const std::string& uri) {
  const std::string path = raw_uri_path(uri);
  const std::string segment = path.substr(path.find_last_of('/') + 1);
  CharPtr decoded(g_uri_unescape_string(segment.c_str(), "/"));
  if (!decoded) return {};
  std::string name = g_utf8_validate(decoded.get(), -1, nullptr) ? decoded.str() : segment;
  if (name == "." || name == "..") return {};
  return name;
}

// Where the download would go if the person took the suggestion: the user's
// Downloads folder, as for WebKit's own downloads.
std::string suggested_path(const std::string& name) {
  if (name.empty()) return {};
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  CharPtr fallback(folder ? nullptr : g_build_filename(g_get_home_dir(), "Downloads", nullptr));
  CharPtr path(g_build_filename(folder ? folder : fallback.get(), name.c_str(), nullptr));
  return path.str();
}

// The scheme handler's answer, taken once from any thread: a 200 answer is
// written to the destination, on the blocking pool when the answer comes on
// the main thread, else on the answering thread itself (a scheme's request
// thread may answer after the application and its run time are gone).
// Letting go unanswered writes nothing.
class DownloadWriter final : public SchemeResponder::Impl {
 public:
  DownloadWriter(GtkApp& app, std::string destination) : app_(app), destination_(std::move(destination)) {}

  void respond(SchemeResponse response) override {
    if (answered_.exchange(true)) return;
    if (response.status != 200) return;
    auto write = [destination = destination_, body = std::move(response.body)] {
      const auto error = atomic_write(destination, std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
      if (error) std::fprintf(stderr, "download to %s failed: %s\n", destination.c_str(), error.message().c_str());
    };
    if (is_main_thread())
      app_.spawn_blocking(std::move(write));
    else
      write();
  }

 private:
  GtkApp& app_;
  const std::string destination_;
  std::atomic<bool> answered_{false};
};

void save_scheme_download(GtkApp& app, WebWindow& window, const SchemeHandler& handler, const std::string& uri) {
  DownloadRequest request;
  request.source_url = uri;
  request.suggested_path = suggested_path(suggested_name(uri));
  // The handler may run a nested loop (a dialog).
  auto destination = window.download_handler()(window, request);
  if (!destination) return;

  SchemeRequest get;
  get.method = "GET";
  get.uri = uri;
  get.path = raw_uri_path(uri);
  handler(app, std::move(get), SchemeResponder(std::make_shared<DownloadWriter>(app, std::move(*destination))));
}

}  // namespace

bool take_over_scheme_download(GtkApp& app, WebWindow& window, WebKitDownload* download) {
  if (!window.has_download_handler()) return false;
  WebKitURIRequest* source = webkit_download_get_request(download);
  const char* uri = source ? webkit_uri_request_get_uri(source) : nullptr;
  if (!uri) return false;
  const char* scheme = g_uri_peek_scheme(uri);  // lower case
  const SchemeHandler* handler = scheme ? app_scheme_handler(scheme) : nullptr;
  if (!handler) return false;

  webkit_download_cancel(download);
  // Out of WebKit's signal: the dialog's nested loop runs from the main loop.
  post_main([&app, weak = std::weak_ptr<WebWindow>(window.shared_from_this()), handler = *handler,
             uri = std::string(uri)] {
    auto window = weak.lock();
    if (!window || !window->is_open()) return;
    save_scheme_download(app, *window, handler, uri);
  });
  return true;
}

}  // namespace platform::gtk
