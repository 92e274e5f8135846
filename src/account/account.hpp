// The account's shared record: whether sign-in is on, where the website is,
// the status every page sees, and the number of the latest sign-in attempt.
// Every change of the status goes through the operations below, which store
// it and push it to every open page through window.__pnDesktopAccount.
//
// Threads: everything here may be called from any thread. The record's lock
// (over the status, the attempt number and the store's turn) is held only to
// copy, replace, count or compare; never across a network request, a call
// of the secret store or a page evaluation.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/app.hpp"
#include "platform/command.hpp"
#include "platform/result.hpp"
#include "platform/threads.hpp"

namespace account {

// The status every page sees. An absent member is written as null.
struct AccountStatus {
  std::string state;                        // "unknown", "off", "signed_out", "waiting", "signed_in"
  std::optional<nlohmann::json> user;       // {"email": …, "name": …}, each as the website sent it
  std::optional<std::string> code;          // the user code to approve on the website
  std::optional<std::string> verification_uri;
  std::optional<std::uint64_t> expires_at;  // seconds since 1970-01-01 UTC
  std::optional<std::string> reason;        // "throttled", "error", "expired", "denied", "revoked"
  std::optional<std::string> message;

  bool operator==(const AccountStatus&) const = default;
};

// The messages that go with the reasons.
inline constexpr const char* kThrottledMessage = "The website did not give a code. Try again in a minute.";
inline constexpr const char* kExpiredMessage = "The code ran out before it was approved. Ask for a new one.";
inline constexpr const char* kDeniedMessage = "The sign-in was turned down on the website.";
// "This computer was signed out on {host}. …"
std::string revoked_message();

// Where the record stands: the latest attempt and the number of changes
// the secret store has seen. A status worked out from the store at one
// moment is published only while the moment is still the same.
struct Moment {
  std::uint64_t attempt = 0;
  std::uint64_t store = 0;
  bool operator==(const Moment&) const = default;
};

class Account {
 public:
  // `start_thread` starts the poll threads.
  Account(std::string site, std::string app_id, std::string client_name, bool enabled,
          platform::ThreadStarter start_thread = platform::start_thread);
  // Ends the sign-ins still polling (see end_sign_ins).
  ~Account();
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  const std::string site;         // "https://{host}"
  const std::string app_id;       // the application identifier: the token's service name
  const std::string client_name;  // how this computer is named to the website
  const bool enabled;             // sign-in is on

  // ---- The status --------------------------------------------------------------

  AccountStatus snapshot() const;
  // Replaces the status when `test` passes (given the stored status and the
  // moment; none passes every time). The number of the stored status (they
  // count up from 1, in store order), or none: the test failed, or it was
  // given and sign-ins have ended. With sign-in off nothing is ever stored.
  using StoreTest = std::function<bool(const AccountStatus& stored, const Moment& now)>;
  std::optional<std::uint64_t> store(AccountStatus status, const StoreTest& test = nullptr);
  // Main thread (the push): true when `number` is newer than every status
  // pushed so far, which it then becomes; an older one is not pushed at all.
  bool take_push(std::uint64_t number);

  // ---- Attempts ------------------------------------------------------------------

  // Takes the next attempt number and gives the moment it makes. Waits
  // first for a change of the secret store that is under way (see
  // claim_store), so that no older attempt touches the store once this one
  // has begun. Wakes the sleeping polls.
  Moment begin_attempt();
  // The moment, once no change of the store is under way.
  Moment moment() const;
  // The number is the latest, and sign-ins have not ended.
  bool is_current(std::uint64_t attempt) const;

  // ---- Changes of the secret store ------------------------------------------------

  // Every change of the stored token takes the store's turn first and gives
  // it back after its secret-store calls (StoreTurn), so changes never
  // overlap and no attempt begins while one runs; each counts as one more
  // change. With an attempt number the turn is taken only while that
  // attempt is current (false: it is not, or sign-ins have ended); without
  // one it is always taken. Never hold it across a network request.
  bool claim_store(std::optional<std::uint64_t> attempt = std::nullopt);
  // The moment after the change.
  Moment release_store();

  // ---- Poll threads -----------------------------------------------------------------

  // Sleeps until `until`, or until the attempt is no longer current or
  // sign-ins end. True when the attempt is still current.
  bool sleep_until(std::uint64_t attempt, std::chrono::steady_clock::time_point until);
  // Runs fn on a plain thread of its own: true. False, and nothing runs,
  // once sign-ins have ended; the system's text, and nothing runs, when no
  // thread can be had.
  platform::Result<bool> start_poll(std::function<void()> fn);
  // Sign-ins end: every attempt stops being current, sleeping polls wake,
  // no store is claimed for an attempt and no poll starts any more; then
  // waits for every poll thread. A poll inside a request ends when the
  // request does: platform::http::abort_all_requests() first makes that
  // quick. Called by the platform's exit (sign_in_plugin) and by the
  // destructor.
  void end_sign_ins();
  // Poll threads that have not finished yet (for tests).
  std::size_t running_polls() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;  // attempt, store turn or end
  AccountStatus status_;
  std::uint64_t stored_ = 0;   // number of the stored status
  std::uint64_t attempt_ = 0;  // the latest attempt
  std::uint64_t changes_ = 0;  // changes of the secret store
  bool store_busy_ = false;
  bool ended_ = false;
  std::atomic<std::uint64_t> pushed_{0};

  struct Poll {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  const platform::ThreadStarter start_thread_;
  mutable std::mutex polls_mutex_;
  bool polls_ended_ = false;  // no poll starts any more
  std::vector<Poll> polls_;
};

// The store's turn once claimed: given back by end(), or at the end of the
// scope.
class StoreTurn {
 public:
  explicit StoreTurn(Account& account) : account_(&account) {}
  ~StoreTurn() {
    if (account_) account_->release_store();
  }
  StoreTurn(const StoreTurn&) = delete;
  StoreTurn& operator=(const StoreTurn&) = delete;
  Moment end() {
    Moment after = account_->release_store();
    account_ = nullptr;
    return after;
  }

 private:
  Account* account_;
};

// ---- The operations ---------------------------------------------------------------

// A copy of the status.
AccountStatus status_snapshot(const Account& account);

// The compact JSON form: all seven keys, in the order of AccountStatus, with
// null for what is absent.
std::string status_json(const AccountStatus& status);

// The reply of an account command: the status as a JSON object, its keys in
// the order of status_json.
platform::CommandAnswer reply_with_status(const AccountStatus& status);

// The script that pushes a status into a page:
// window.__pnDesktopAccount&&window.__pnDesktopAccount({...}).
std::string account_hook_script(const AccountStatus& status);

// Stores the status and pushes it to every window open when the push runs
// (on the main thread, in store order: a page's last push is the stored
// status). A page that fails to evaluate it is passed over.
void publish_status(Account& account, platform::App& app, AccountStatus status);
// The same when `test` passes (see Account::store); true when it did.
bool publish_status_if(Account& account, platform::App& app, AccountStatus status,
                       const Account::StoreTest& test);
// The same only while the attempt is the latest: once a newer attempt has
// begun, an older one changes nothing.
bool publish_for_attempt(Account& account, platform::App& app, std::uint64_t attempt, AccountStatus status);
// The same only while neither a newer attempt has begun nor the secret store
// changed since `since`: for a status worked out from the store.
bool publish_if_unchanged(Account& account, platform::App& app, const Moment& since, AccountStatus status);

// "signed_out" with that reason and message, everything else absent.
AccountStatus signed_out(std::optional<std::string> reason = std::nullopt,
                         std::optional<std::string> message = std::nullopt);
void publish_signed_out(Account& account, platform::App& app, std::string reason, std::string message);

std::uint64_t begin_attempt(Account& account);
bool is_current_attempt(const Account& account, std::uint64_t attempt);

// Removes the stored token only while it is still `token` (the one a request
// carried), in the store's turn: the moment after the removal (publish what
// follows from it with publish_if_unchanged), or none when the store held
// something else.
std::optional<Moment> forget_token_if_unchanged(Account& account, platform::CredentialStore& store,
                                                const std::string& token);

// ---- The commands that read or reset the status (task threads) --------------------

// pn_account_status: the status; "unknown" is first resolved by the stored
// token (stored, not pushed), and a "signed_in" without user fetches the
// user and, when that works, publishes the status with it.
AccountStatus pn_account_status(platform::App& app, Account& account);

// pn_account_cancel: with sign-in off, the "off" status. Otherwise stops
// every sign-in (a new attempt) and publishes "signed_in" or "signed_out" by
// the stored token, everything else absent.
AccountStatus pn_account_cancel(platform::App& app, Account& account);

}  // namespace account
