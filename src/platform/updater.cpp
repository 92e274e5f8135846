/*
 * The updater plugin records the program path and the App at init and hands out UpdateClients
 * bound to it. check fills in the feed address, fetches it and compares versions to yield an
 * Update. install replaces the program's folder in fixed steps: probe that folders can be
 * exchanged, download, verify the signature, unpack, seal and swap. It then releases the
 * single-instance claim and starts the new copy. Every failure before that start leaves or puts
 * back the old folder. on_exit and wait_for_exit share a flag guarded by a mutex and a condition
 * variable.
 */
#include "platform/updater.hpp"

#include <unistd.h>

#include <cstdlib>
#include <span>
#include <system_error>

#include "platform/http_client.hpp"
#include "platform/single_instance.hpp"
#include "platform/updater_install.hpp"
#include "platform/updater_minisign.hpp"
#include "platform/updater_package.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace updater;

// Caps: 4 << 20 = 4 MiB and 30 s for the feed, 1 << 30 = 1 GiB and 30 min for a package.
constexpr std::size_t kFeedLimit = 4u << 20;
constexpr std::size_t kPackageLimit = 1u << 30;
constexpr std::chrono::seconds kFeedTime{30};
constexpr std::chrono::seconds kPackageTime{1800};

// One GET on the platform's HTTPS client: https only, redirects included,
// direct (no proxy), against the system's certificates (or the test build's
// CA file). A 2xx body that did not arrive whole fails like the transport.
Result<UpdateFetched> http_fetch(const UpdateFetch& fetch) {
  http::Options options;
  options.user_agent = fetch.user_agent;
  options.accept = fetch.accept;
  options.time_limit = std::chrono::duration_cast<std::chrono::milliseconds>(fetch.time_limit);
  options.max_body = fetch.body_limit;
  http::Client client(std::move(options));
  http::Request request;
  request.url = fetch.url;
  auto response = client.send(std::move(request));
  if (!response) return std::move(response).take_error();
  const bool success = response->status >= 200 && response->status <= 299;
  // A body error counts only on success; a non-2xx answer returns its status with an empty body,
  // so callers judge by status alone.
  if (success && response->body_error) return fail(*response->body_error);
  return UpdateFetched{response->status, success ? std::move(response->body) : Bytes()};
}

std::string working_folder() {
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  // An empty text means unknown; start_program then skips the change of folder.
  return ec ? std::string() : cwd.string();
}

std::string_view text_of(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

std::string user_agent(const App& app) { return "plenwick-updater/" + app.context().version; }

}  // namespace

Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)) {
  // Without an injected fetcher every request goes through http_fetch.
  if (!settings_.fetch) settings_.fetch = http_fetch;
}

Status Updater::init(App& app) {
  app_ = &app;
  if (settings_.program) {
    program_ = settings_.program;
  } else {
    std::error_code ec;
    // The path is read once here, before an install can move the folder it points into.
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && !exe.empty()) program_ = std::move(exe);
  }
  return ok();
}

void Updater::on_exit(App&) {
  {
    std::lock_guard lock(exit_mutex_);
    exited_ = true;
  }
  // The notify comes after the lock is released; wait_for_exit's predicate rereads exited_ under
  // the mutex, so a wake before the wait is not lost.
  exit_changed_.notify_all();
}

bool Updater::wait_for_exit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(exit_mutex_);
  return exit_changed_.wait_for(lock, timeout, [&] { return exited_; });
}

Result<UpdateClient> Updater::client(std::string feed, std::string pubkey) {
  // feed_values and user_agent read app_, so a client is refused until init has set it.
  if (!app_) return fail("the updater plugin has not started");
  return UpdateClient(*this, std::move(feed), std::move(pubkey));
}

FeedValues Updater::feed_values() const {
  return FeedValues{app_->context().version, "linux", "x86_64", settings_.bundle_type};
}

Result<UpdateFetched> Updater::fetch(const UpdateFetch& request) const { return settings_.fetch(request); }

Result<std::optional<Update>> UpdateClient::check() const {
  const FeedValues values = updater_->feed_values();
  const std::string address = fill_placeholders(feed_, values);
  if (!is_absolute_address(address)) return fail("the feed address is not valid: " + address);
  auto got = updater_->fetch(
      UpdateFetch{address, "application/json", user_agent(*updater_->app_), kFeedLimit, kFeedTime});
  if (!got) return std::move(got).take_error();
  if (got->status == 204) return std::optional<Update>();
  if (got->status < 200 || got->status > 299)
    return fail("Could not fetch a valid release JSON from the remote");
  auto release = read_release(text_of(got->body));
  if (!release) return std::move(release).take_error();
  const auto current = parse_version(values.current_version);
  if (!current) return fail("the program's own version is not a semantic version: " + values.current_version);
  // A release equal to or older than this build yields no update rather than an error.
  if (compare_versions(release->version, *current) <= 0) return std::optional<Update>();
  auto package = package_of(*release, platform_keys(values));
  if (!package) return std::move(package).take_error();
  return std::optional<Update>(Update{std::move(release).value(), std::move(package).value()});
}

Status UpdateClient::install(const Update& update) const { return updater_->install(pubkey_, update); }

Status Updater::install(const std::string& pubkey, const Update& update) {
  if (!program_) return fail("the program's own path is not known");
  auto installation = installation_of(*program_);
  if (!installation) return std::move(installation).take_error();
  const Installation& inst = installation.value();

  // Before the download: a folder that cannot be replaced fails at once.
  remove_leftovers(inst);
  // Leftover work folders are removed, and the exchange is probed, before any download, so an
  // unreplaceable folder costs no transfer.
  if (auto replaceable = check_replaceable(inst); !replaceable) return replaceable;

  if (!is_absolute_address(update.package.url))
    return fail("the package address is not valid: " + update.package.url);
  auto got = fetch(UpdateFetch{update.package.url, "application/octet-stream", user_agent(*app_),
                               kPackageLimit, kPackageTime});
  if (!got) return std::move(got).take_error();
  if (got->status < 200 || got->status > 299)
    return fail("Download request failed with status: " + std::to_string(got->status));
  Bytes body = std::move(got->body);

  // Nothing of the download is looked into before its signature checks.
  auto key = decode_public_key(pubkey);
  if (!key) return std::move(key).take_error();
  auto signature = decode_signature(update.package.signature);
  if (!signature) return std::move(signature).take_error();
  if (auto verified = verify_signature(*key, *signature, body); !verified) return verified;
  // The gzip check runs only after verification, so nothing of an unsigned body is inspected.
  if (!is_gzip(body)) return fail("invalid updater binary format");

  auto staging = make_staging(inst);
  if (!staging) return std::move(staging).take_error();
  const fs::path work = staging.value();
  auto unpacked =
      unpack_package(body, work, PackageRules{inst.program.filename().string(), update.release.version.text});
  // Swapping with an empty Bytes frees up to 1 GiB of download before sealing and starting.
  Bytes().swap(body);
  // Each step runs only if the previous one succeeded. Any failure removes the staging folder,
  // which before the exchange still holds only the new files.
  if (unpacked) unpacked = seal_staging(inst, work);
  if (unpacked) unpacked = exchange_folders(work, inst.folder);
  if (!unpacked) {
    remove_tree(work);
    return unpacked;
  }

  // The folder now holds the new program and `work` the old one. The new
  // copy must find no claim, or it would hand over to this one and end.
  auto* claim = app_->plugin<SingleInstanceClaim>();
  bool released = false;
  if (claim) {
    // The claim is released on the main thread; released stays false if that fails, so it is not
    // retaken later.
    auto result = app_->run_on_main([claim] { return claim->release_claim(); });
    released = result.ok() && result.value();
  }
  auto started = start_program(inst.program, app_->args(), working_folder());
  if (!started) {
    // Rollback order: the claim first, then the old folder swapped back. If the swap-back fails,
    // both errors are reported and work is kept.
    if (released) (void)app_->run_on_main([claim] { return claim->retake_claim(); });
    if (auto back = exchange_folders(work, inst.folder); !back)
      return fail(started.error() + "; the former folder could not be put back: " + back.error());
    remove_tree(work);
    return started;
  }
  // After a successful start, work holds the old folder and is deleted. Nothing is saved before
  // the process ends.
  remove_tree(work);
  // Nothing is saved: the new copy starts from the files as they are.
  if (settings_.exit) settings_.exit();
  ::_exit(0);
}

std::shared_ptr<Updater> make_updater_plugin(UpdaterSettings settings) {
  return std::make_shared<Updater>(std::move(settings));
}

}  // namespace platform
