#include "updates/check.hpp"

#include <future>
#include <memory>
#include <thread>

#include "platform/dialogs.hpp"
#include "platform/updater.hpp"
#include "updates/updates.hpp"

namespace updates {
namespace {

using platform::fail;

// How often the wait for an answer looks whether the event loop has ended.
constexpr std::chrono::milliseconds kAnswerPoll{200};

// Clears the busy flag however the check ends.
class CheckRunning {
 public:
  explicit CheckRunning(Updates& record) : record_(record) {}
  CheckRunning(const CheckRunning&) = delete;
  CheckRunning& operator=(const CheckRunning&) = delete;
  ~CheckRunning() { record_.end_check(); }

 private:
  Updates& record_;
};

// Shows the update-available dialog and waits, on the blocking pool, for
// the answer. Anything but the accept button, an answer that never comes
// because the event loop ended, counts as declining.
bool ask_to_install(platform::App& app, platform::Updater& updater, const std::string& release) {
  const auto& context = app.context();
  platform::MessageDialog dialog;
  dialog.title = "Update available";
  dialog.text = update_available_text(context.product_name, release, context.version);
  dialog.accept_label = "Install now";
  dialog.decline_label = "Not now";
  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future();
  app.dialogs().show_message(dialog, [answer](bool accepted) {
    try {
      answer->set_value(accepted);
    } catch (const std::future_error&) {
    }
  });
  return app.blocking([&]() -> bool {
    try {
      while (future.wait_for(kAnswerPoll) != std::future_status::ready)
        if (updater.wait_for_exit(std::chrono::milliseconds(0))) return false;
      return future.get();
    } catch (const std::future_error&) {
      return false;
    }
  });
}

// A placeholder may stand anywhere in the feed address, its host included,
// where the address parser refuses the braces: the address is judged with
// each placeholder standing for a plain letter, as the plugin will fill it.
bool is_feed_address(const std::string& feed) {
  return platform::updater::is_absolute_address(
      platform::updater::fill_placeholders(feed, platform::updater::FeedValues{"x", "x", "x", "x"}));
}

}  // namespace

std::string no_update_text(std::string_view product, std::string_view version) {
  return std::string(product) + " " + std::string(version) + " is the newest version.";
}

std::string update_available_text(std::string_view product, std::string_view release,
                                  std::string_view version) {
  return std::string(product) + " " + std::string(release) + " is available (you have " +
         std::string(version) + ").\n\nInstall it now? " + std::string(product) +
         " closes and opens again; save your work first.";
}

platform::Result<std::string> run_update_check(platform::App& app, bool interactive) {
  auto& record = app.state<Updates>();
  if (!record.feed) return std::string("off");
  if (!record.begin_check()) return std::string("busy");
  CheckRunning running(record);

  if (!is_feed_address(*record.feed)) return fail("bad feed address");
  auto* updater = app.plugin<platform::Updater>();
  if (!updater) return fail("the updater plugin is not registered");
  auto client = updater->client(*record.feed, record.pubkey);
  if (!client) return std::move(client).take_error();

  auto found = client->check();
  if (!found) return fail("network: " + found.error());
  if (!found.value()) {
    if (interactive) {
      platform::MessageDialog dialog;
      dialog.title = "No update";
      dialog.text = no_update_text(app.context().product_name, app.context().version);
      app.dialogs().show_message(dialog, nullptr);
    }
    return std::string("current");
  }

  const platform::Update& update = *found.value();
  if (!ask_to_install(app, *updater, update.release.version.text)) return std::string("declined");
  auto installed = client->install(update);
  // A successful installation ended the program; only failures come back.
  if (!installed) return fail("install: " + installed.error());
  return fail("install: the program did not end after the update was installed");
}

void startup_update_check(platform::App& app) {
  auto* updater = app.plugin<platform::Updater>();
  const bool ended = app.blocking([updater] {
    if (updater) return updater->wait_for_exit(kStartupDelay);
    std::this_thread::sleep_for(kStartupDelay);
    return false;
  });
  if (ended) return;
  (void)run_update_check(app, false);
}

}  // namespace updates
