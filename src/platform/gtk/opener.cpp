#include "platform/opener.hpp"

#include <gio/gio.h>

#include <future>

#include "platform/gtk/glib_util.hpp"

namespace platform {
namespace {

Status launch(const std::string& url) {
  gtk::ErrorPtr error;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out())) return fail(error.message());
  return ok();
}

// The system's default handler for an address (the default browser for web
// addresses). Off the main thread the launch is posted to the main loop and
// awaited: the main loop never waits for the caller.
class SystemOpener final : public Opener {
 public:
  Status open_url(const std::string& url) override {
    if (gtk::is_main_thread()) return launch(url);
    // The promise belongs to the closure: a loop that has ended drops it,
    // and the wait ends at once.
    auto done = std::make_shared<std::promise<Status>>();
    auto answer = done->get_future();
    gtk::post_main([done = std::move(done), url] { done->set_value(launch(url)); });
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return fail("the application has ended");
    }
  }
};

}  // namespace

std::shared_ptr<Opener> make_system_opener() { return std::make_shared<SystemOpener>(); }

}  // namespace platform
