// Update settings: the `updates` member of shell.json, the person's choice
// kept in updates.json, and the shared record `Updates` built from both.
#pragma once

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace updates {

// The `updates` member of shell.json, as written.
struct UpdateConfig {
  std::string endpoint;
  std::string pubkey;
  bool auto_ = false;  // `auto` in JSON
};

// Reads the `updates` member: null (no updates), an object (endpoint, pubkey,
// auto; unknown keys skipped) or an array of up to three of them in that
// order. `duplicates` are the JSON pointers, relative to the value, of members
// that the text named twice (the parsed value no longer shows them); one of
// the three keys among them is an error. The error is the reader's message.
platform::Result<std::optional<UpdateConfig>> read_update_config(
    const nlohmann::json& value, const std::vector<std::string>& duplicates = {});

// The feed rule: the endpoint, when it begins with exactly "https://" (lower
// case) and the key holds at least one character that is not Unicode white
// space; otherwise none, and the build has no updates.
std::optional<std::string> usable_feed(const std::optional<UpdateConfig>& config);

// The person's choice from the text of updates.json: an object whose `auto`
// is true or false. Null, a missing `auto`, `auto` given twice, any other
// value or text that is not such an object leave the choice unset.
std::optional<bool> read_update_prefs(std::string_view bytes);

// updates.json as written: compact JSON with the one key `auto`.
std::string prefs_text(bool on);

// Shared record (key `up`), built once by the setup hook and kept until exit.
// The fixed fields are read from any thread without a lock; the choice and the
// busy flag each have a lock of their own, never held together.
class Updates {
 public:
  Updates(const std::optional<UpdateConfig>& config, std::optional<std::filesystem::path> prefs_path,
          std::optional<bool> prefs)
      : feed(usable_feed(config)),
        pubkey(config ? config->pubkey : std::string()),
        default_auto(config ? config->auto_ : false),
        prefs_path(std::move(prefs_path)),
        prefs_(prefs) {}

  const std::optional<std::string> feed;  // none: the build has no updates
  const std::string pubkey;               // as written; only used with a feed
  const bool default_auto;
  const std::optional<std::filesystem::path> prefs_path;  // updates.json, or none

  // Whether automatic checking is in force: never without a feed; otherwise
  // the person's choice when made, else the build's default. Any thread.
  bool effective_auto() const {
    if (!feed) return false;
    std::lock_guard lock(prefs_mutex_);
    return prefs_.value_or(default_auto);
  }

  std::optional<bool> prefs() const {
    std::lock_guard lock(prefs_mutex_);
    return prefs_;
  }
  // Runs fn(std::optional<bool>& choice) with the choice's lock held, so a
  // change and the rewrite of updates.json happen as one step. fn must not
  // take the busy flag.
  template <class F>
  decltype(auto) with_prefs(F&& fn) {
    std::lock_guard lock(prefs_mutex_);
    return std::forward<F>(fn)(prefs_);
  }

  // The busy flag of the update check: begin_check() sets it and returns true,
  // or returns false when a check already runs; end_check() clears it.
  bool begin_check() {
    std::lock_guard lock(checking_mutex_);
    if (checking_) return false;
    checking_ = true;
    return true;
  }
  void end_check() {
    std::lock_guard lock(checking_mutex_);
    checking_ = false;
  }
  bool checking() const {
    std::lock_guard lock(checking_mutex_);
    return checking_;
  }

 private:
  mutable std::mutex prefs_mutex_;
  std::optional<bool> prefs_;
  mutable std::mutex checking_mutex_;
  bool checking_ = false;
};

// The reply of pn_updates_status and pn_updates_set_auto: `available` (the
// build has a feed), then `auto` (effective_auto), in that order.
nlohmann::ordered_json updates_status(const Updates& record);

// pn_updates_set_auto: stores the choice, also in a build without a feed,
// and rewrites updates.json (its folder made first) with the atomic write
// while the choice's lock is held. File errors are ignored: the choice in
// memory stays. Takes effect at the next start.
nlohmann::ordered_json set_auto(Updates& record, bool on);

}  // namespace updates
