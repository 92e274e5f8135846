// The updater plugin: checks one update feed, and downloads, verifies and
// installs what it offers.
//
// The check sends a GET to the feed address (its placeholders filled in,
// see updater_feed.hpp) with "Accept: application/json"; 204 means no
// newer release, another 2xx status carries the release description, any
// other status fails with "Could not fetch a valid release JSON from the
// remote". A release is newer when its version ranks above the program's
// own. Installing downloads the package ("Accept: application/octet-stream";
// a status outside 2xx fails with "Download request failed with status:
// {}"), checks its minisign signature against the configured key, checks and
// unpacks it beside the program's folder (updater_package.hpp), swaps the
// two folders (updater_install.hpp), hands the single-instance claim over,
// starts the program again with its own arguments and working folder, and
// ends the process with exit code 0. Nothing is unpacked unless the
// signature verifies. Redirects are followed only to https addresses.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/app.hpp"
#include "platform/bytes.hpp"
#include "platform/result.hpp"
#include "platform/updater_feed.hpp"

namespace platform {

// One GET request of the updater.
struct UpdateFetch {
  std::string url;
  std::string accept;      // the Accept header
  std::string user_agent;  // the User-Agent header
  std::size_t body_limit = 0;
  std::chrono::seconds time_limit{0};
};

struct UpdateFetched {
  long status = 0;
  Bytes body;
};

// Any thread; blocks. Follows redirects to https addresses only (a redirect
// elsewhere fails), and fails with the transport's own text when no complete
// answer arrives (also for a body shorter than its Content-Length).
using UpdateFetcher = std::function<Result<UpdateFetched>(const UpdateFetch&)>;

struct UpdaterSettings {
  std::string bundle_type;  // "{{bundle_type}}" and the first platform key's last part
  UpdateFetcher fetch;      // none: the platform's HTTPS client (platform/http_client.hpp)
  // Tests only: the program file that installation replaces and starts
  // (none: the running program's, /proc/self/exe), and what runs after a
  // successful start just before the process ends with _exit(0) (a test
  // leaves by throwing).
  std::optional<std::filesystem::path> program;
  std::function<void()> exit;
};

// A newer release, ready to install.
struct Update {
  updater::Release release;
  updater::PlatformEntry package;
};

class Updater;

// A client for one feed address and public key. Cheap to copy; any thread.
class UpdateClient {
 public:
  // Blocks. The newer release the feed offers this build, or none.
  Result<std::optional<Update>> check() const;
  // Blocks (a worker thread, never the main thread). Downloads, verifies and
  // installs, then starts the program again and ends the process: returns
  // only on failure, with the folder as it was.
  Status install(const Update& update) const;

 private:
  friend class Updater;
  UpdateClient(Updater& updater, std::string feed, std::string pubkey)
      : updater_(&updater), feed_(std::move(feed)), pubkey_(std::move(pubkey)) {}

  Updater* updater_;
  std::string feed_;
  std::string pubkey_;
};

class Updater final : public Plugin {
 public:
  explicit Updater(UpdaterSettings settings);

  std::string name() const override { return "updater"; }
  Status init(App& app) override;
  void on_exit(App& app) override;

  // Any thread. A client for exactly this feed address (a valid absolute
  // address) and key (the base64 text of a minisign public-key file, decoded
  // only when a package is verified).
  Result<UpdateClient> client(std::string feed, std::string pubkey);

  // Any thread: waits until the event loop has ended or `timeout` has passed;
  // true when it has ended.
  bool wait_for_exit(std::chrono::milliseconds timeout);

 private:
  friend class UpdateClient;
  updater::FeedValues feed_values() const;
  Result<UpdateFetched> fetch(const UpdateFetch& request) const;
  Status install(const std::string& pubkey, const Update& update);

  UpdaterSettings settings_;
  App* app_ = nullptr;
  std::optional<std::filesystem::path> program_;  // taken at start, before anything can move
  std::mutex exit_mutex_;
  std::condition_variable exit_changed_;
  bool exited_ = false;
};

// The updater of this build: {{bundle_type}} "tar", the platform's client.
std::shared_ptr<Updater> make_updater_plugin(UpdaterSettings settings);

}  // namespace platform
