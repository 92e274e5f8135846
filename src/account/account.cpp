/*
 * Keeps one shared sign-in status under a mutex and publishes each change to every open page by
 * evaluating a script on the main loop. Each stored status gets a number, and a queued push runs
 * only if its number is newer than any pushed so far, so late pushes are dropped. Attempts and
 * secret-store changes are counted together in a Moment. Conditional stores compare the Moment,
 * and sometimes the stored status, taken before slow work with the current ones, so a result
 * worked out from stale state is thrown away. The store turn serializes token changes and holds
 * off new attempts, and poll threads are tracked until end_sign_ins joins them.
 */
#include "account/account.hpp"

#include <cstdlib>
#include <utility>

#include "account/token_store.hpp"
#include "account/website.hpp"
#include "build_config.hpp"
#include "platform/credentials.hpp"

namespace account {
namespace {

using Ordered = nlohmann::ordered_json;

template <class T>
Ordered or_null(const std::optional<T>& value) {
  // An empty optional becomes JSON null, so every key of the status object is always present.
  return value ? Ordered(*value) : Ordered(nullptr);
}

Ordered status_object(const AccountStatus& s) {
  // ordered_json keeps insertion order, so the keys always come out in this sequence.
  Ordered o = Ordered::object();
  o["state"] = s.state;
  o["user"] = or_null(s.user);
  o["code"] = or_null(s.code);
  o["verificationUri"] = or_null(s.verification_uri);
  o["expiresAt"] = or_null(s.expires_at);
  o["reason"] = or_null(s.reason);
  o["message"] = or_null(s.message);
  return o;
}

// Posts the push of a stored status to the main loop. There the windows are
// taken as they are at that moment; a push that an even newer one overtook
// is dropped, so every page ends on the stored status.
void push(Account& account, platform::App& app, std::uint64_t number, std::string script) {
  (void)app.post([&account, &app, number, script = std::move(script)] {
    // Pushes 3 and 4 may reach the main loop as 4 then 3; here 3 finds 4 already taken and is
    // skipped.
    if (!account.take_push(number)) return;
    for (const auto& window : app.windows()) window->eval(script);
  });
}


}  // namespace

std::string revoked_message() {
  return std::string("This computer was signed out on ") + build_config::account_host +
         ". Sign in again to use your cloud drawings; nothing on this computer was lost.";
}

// ---- Account ------------------------------------------------------------------------

Account::Account(std::string site, std::string app_id, std::string client_name, bool enabled,
                 platform::ThreadStarter start_thread)
    : site(std::move(site)),
      app_id(std::move(app_id)),
      client_name(std::move(client_name)),
      enabled(enabled),
      start_thread_(std::move(start_thread)) {
  // With sign-in disabled, store() refuses every status, so "off" lasts for the object's whole
  // life.
  status_.state = enabled ? "unknown" : "off";
}

// Joins any poll thread still running, so no poll outlives the record it uses.
Account::~Account() { end_sign_ins(); }

AccountStatus Account::snapshot() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::optional<std::uint64_t> Account::store(AccountStatus status, const StoreTest& test) {
  std::lock_guard lock(mutex_);
  if (!enabled) return std::nullopt;  // "off" from start to exit
  // Only a tested store is refused after sign-ins end; an untested one, such as publish_status,
  // still replaces the status.
  if (test && (ended_ || !test(status_, Moment{attempt_, changes_}))) return std::nullopt;
  status_ = std::move(status);
  // The first stored status is 1, so a number 0 in pushed_ is older than any real push.
  return ++stored_;
}

bool Account::take_push(std::uint64_t number) {
  std::uint64_t seen = pushed_.load();
  // On failure compare_exchange_weak reloads `seen`. With 5 pushed and 7 winning, a racing 6 then
  // sees 7, leaves the loop and returns false.
  while (number > seen)
    if (pushed_.compare_exchange_weak(seen, number)) return true;
  return false;
}

Moment Account::begin_attempt() {
  Moment now;
  {
    std::unique_lock lock(mutex_);
    // Waits out a store turn in progress, so an attempt never begins while a token change runs.
    changed_.wait(lock, [this] { return !store_busy_; });
    now = Moment{++attempt_, changes_};
  }
  // Wakes sleep_until, where polls of the older attempt now fail the check and return false.
  changed_.notify_all();
  return now;
}

Moment Account::moment() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !store_busy_; });
  return Moment{attempt_, changes_};
}

bool Account::is_current(std::uint64_t attempt) const {
  std::lock_guard lock(mutex_);
  return !ended_ && attempt == attempt_;
}

bool Account::claim_store(std::optional<std::uint64_t> attempt) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !store_busy_; });
  // Without an attempt number the turn is taken even after sign-ins end, which lets
  // forget_token_if_unchanged still run.
  if (attempt && (ended_ || *attempt != attempt_)) return false;
  store_busy_ = true;
  return true;
}

Moment Account::release_store() {
  Moment after;
  {
    std::lock_guard lock(mutex_);
    store_busy_ = false;
    // The change count rises at release, so any Moment read before the change no longer equals the
    // one after it.
    after = Moment{attempt_, ++changes_};
  }
  changed_.notify_all();
  return after;
}

bool Account::sleep_until(std::uint64_t attempt, std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (ended_ || attempt != attempt_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    // In steps of at most an hour: a far-off end never overflows the wait.
    const auto step = now + std::chrono::hours(1);
    // The wait can wake early or spuriously; the loop rechecks the attempt and the clock each
    // time.
    changed_.wait_until(lock, until < step ? until : step);
  }
}

platform::Result<bool> Account::start_poll(std::function<void()> fn) {
  std::lock_guard lock(polls_mutex_);
  if (polls_ended_) return false;
  for (auto it = polls_.begin(); it != polls_.end();) {
    // Finished threads are joined and dropped here, so polls_ grows only with threads still
    // running.
    if (it->done->load()) {
      it->thread.join();
      it = polls_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto thread = start_thread_([fn = std::move(fn), done] {
    fn();
    done->store(true);
  });
  // If the thread fails to start, the error goes back and nothing is recorded.
  if (!thread) return std::move(thread).take_error();
  polls_.push_back(Poll{std::move(thread).value(), std::move(done)});
  return true;
}

void Account::end_sign_ins() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
  // Threads are joined outside polls_mutex_, so a finishing poll never blocks on that lock.
  std::vector<Poll> polls;
  {
    std::lock_guard lock(polls_mutex_);
    polls_ended_ = true;
    polls.swap(polls_);
  }
  for (auto& poll : polls) {
    // A poll thread that ends sign-ins itself cannot join its own thread, so it is detached
    // instead.
    if (poll.thread.get_id() == std::this_thread::get_id())
      poll.thread.detach();
    else if (poll.thread.joinable())
      poll.thread.join();
  }
}

std::size_t Account::running_polls() const {
  std::lock_guard lock(polls_mutex_);
  std::size_t running = 0;
  for (const auto& poll : polls_)
    if (!poll.done->load()) ++running;
  return running;
}

// ---- The operations -------------------------------------------------------------------

AccountStatus status_snapshot(const Account& account) { return account.snapshot(); }

std::string status_json(const AccountStatus& status) {
  // error_handler_t::replace writes invalid UTF-8 as a replacement character instead of throwing.
  return status_object(status).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

platform::CommandAnswer reply_with_status(const AccountStatus& status) {
  return platform::CommandAnswer::value(status_object(status));
}

std::string account_hook_script(const AccountStatus& status) {
  return "window.__pnDesktopAccount&&window.__pnDesktopAccount(" + status_json(status) + ")";
}

bool publish_status_if(Account& account, platform::App& app, AccountStatus status,
                       const Account::StoreTest& test) {
  // The script is built before the status is moved into store(), and only if the store succeeds is
  // it pushed.
  std::string script = account_hook_script(status);
  const auto number = account.store(std::move(status), test);
  if (!number) return false;
  push(account, app, *number, std::move(script));
  return true;
}

void publish_status(Account& account, platform::App& app, AccountStatus status) {
  (void)publish_status_if(account, app, std::move(status), nullptr);
}

bool publish_for_attempt(Account& account, platform::App& app, std::uint64_t attempt, AccountStatus status) {
  return publish_status_if(account, app, std::move(status),
                           [attempt](const AccountStatus&, const Moment& now) { return now.attempt == attempt; });
}

bool publish_if_unchanged(Account& account, platform::App& app, const Moment& since, AccountStatus status) {
  return publish_status_if(account, app, std::move(status),
                           [since](const AccountStatus&, const Moment& now) { return now == since; });
}

AccountStatus signed_out(std::optional<std::string> reason, std::optional<std::string> message) {
  AccountStatus status;
  status.state = "signed_out";
  status.reason = std::move(reason);
  status.message = std::move(message);
  return status;
}

void publish_signed_out(Account& account, platform::App& app, std::string reason, std::string message) {
  publish_status(account, app, signed_out(std::move(reason), std::move(message)));
}

std::uint64_t begin_attempt(Account& account) { return account.begin_attempt().attempt; }

bool is_current_attempt(const Account& account, std::uint64_t attempt) { return account.is_current(attempt); }

std::optional<Moment> forget_token_if_unchanged(Account& account, platform::CredentialStore& store,
                                                const std::string& token) {
  // Called with no attempt number, so the claim always succeeds; StoreTurn gives the turn back on
  // every return.
  account.claim_store();
  StoreTurn turn(account);
  const CredentialEntry entry = credential_entry(store, account.app_id);
  auto found = store.lookup(entry.service, entry.username);
  // A failed lookup, an empty store or another token returns none. The destructor still releases
  // the turn, which counts as a change.
  if (!found || !found.value() || *found.value() != token) return std::nullopt;
  delete_token(store, account.app_id);
  return turn.end();
}

// ---- The commands ------------------------------------------------------------------------

AccountStatus pn_account_status(platform::App& app, Account& account) {
  AccountStatus status = account.snapshot();
  if (status.state == "unknown") {
    // Taken before the store is read, so a sign-in or token change during load_token fails the
    // test below.
    const Moment before = account.moment();
    AccountStatus resolved;
    resolved.state = load_token(app.credentials(), account.app_id) ? "signed_in" : "signed_out";
    // Resolved only over "unknown", and only by what the store still holds:
    // a status another command stored meanwhile stands.
    const bool stored = account
                            .store(resolved,
                                   [&](const AccountStatus& s, const Moment& now) {
                                     return s.state == "unknown" && now == before;
                                   })
                            .has_value();
    // If the test failed, the reply is whatever now stands, not the resolution made here.
    status = stored ? resolved : account.snapshot();
  }
  if (status.state == "signed_in" && !status.user) {
    const Moment before = account.moment();
    // The user is fetched only when a token is still stored; otherwise the status goes back
    // without a user.
    if (auto token = load_token(app.credentials(), account.app_id)) {
      if (auto user = fetch_user(account.site, *token)) {
        AccountStatus with_user = status;
        with_user.user = std::move(user).value();
        // Only over the very status the user was fetched for: a sign-out,
        // cancel, sign-in or dead token meanwhile stands.
        const AccountStatus fetched_for = status;
        const bool published = publish_status_if(
            account, app, with_user,
            [&](const AccountStatus& stored, const Moment& now) { return now == before && stored == fetched_for; });
        // If the test failed, the reply is the status that replaced the one the user was fetched
        // for.
        status = published ? with_user : account.snapshot();
      }
    }
  }
  return status;
}

AccountStatus pn_account_cancel(platform::App& app, Account& account) {
  if (!account.enabled) return account.snapshot();
  // The new attempt makes every older one not current, so their polls stop and their publishes are
  // refused.
  const Moment begun = account.begin_attempt();
  AccountStatus status;
  status.state = load_token(app.credentials(), account.app_id) ? "signed_in" : "signed_out";
  // Overtaken by a newer attempt or a change of the store: what that
  // stored stands, and is the reply.
  if (!publish_if_unchanged(account, app, begun, status)) return account.snapshot();
  return status;
}

}  // namespace account
