#include "account/sign_in.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "account/device_code.hpp"
#include "account/token_store.hpp"
#include "account/website.hpp"
#include "build_config.hpp"
#include "platform/credentials.hpp"
#include "platform/http_client.hpp"
#include "platform/opener.hpp"

namespace account {
namespace {

using Clock = std::chrono::steady_clock;

// Seconds since 1970 by the system clock; 0 before 1970.
std::uint64_t now_seconds() {
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  return since > 0 ? static_cast<std::uint64_t>(since) : 0;
}

// from + seconds on the monotonic clock, or its last moment when that is
// further off than the clock can count.
Clock::time_point later(Clock::time_point from, std::uint64_t seconds) {
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - from).count();
  if (room <= 0 || seconds >= static_cast<std::uint64_t>(room)) return Clock::time_point::max();
  return from + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

// The end of a poll whose website handed over a token the shell can keep.
void finish_sign_in(platform::App& app, Account& account, std::uint64_t attempt, const std::string& token) {
  // Dropped when a cancel, sign-out or newer sign-in has begun.
  if (!account.claim_store(attempt)) return;
  StoreTurn turn(account);
  const platform::Status stored = store_token(credential_entry(app.credentials(), account.app_id), token);
  const Moment after = turn.end();
  if (!stored) {
    (void)revoke_token(account.site, token);
    (void)publish_for_attempt(account, app, attempt,
                              signed_out("error", store_refused_message("credential store: " + stored.error())));
    return;
  }
  AccountStatus status;
  status.state = "signed_in";
  if (auto user = fetch_user(account.site, token)) status.user = std::move(user).value();
  // Not after a cancel, sign-out or newer sign-in, nor once the token was
  // found dead meanwhile.
  (void)publish_if_unchanged(account, app, after, std::move(status));
}

class SignInPlugin final : public platform::Plugin {
 public:
  std::string name() const override { return "sign-in"; }
  platform::Status init(platform::App&) override { return platform::ok(); }
  void on_exit(platform::App& app) override {
    auto* account = app.try_state<Account>();
    if (!account) return;
    platform::http::abort_all_requests();
    account->end_sign_ins();
  }
};

}  // namespace

std::string store_refused_message(const std::string& inner) {
  return "This computer's credential store refused the sign-in (" + inner + ").";
}

std::string sign_out_unreachable_message() {
  return std::string("Signed out on this computer. The website could not be reached: the sign-in is also listed on ") +
         build_config::account_host + "/account/security, where you can remove it.";
}

platform::Result<AccountStatus> pn_account_sign_in(platform::App& app, Account& account) {
  if (!account.enabled) return platform::fail(kOffText);
  const std::uint64_t attempt = begin_attempt(account);
  auto client = account_agent();
  auto answer =
      post_json(client, account.site + "/api/v1/device/code", device_code_request(account.client_name));
  if (!answer) return platform::fail("network: " + answer.error());
  const nlohmann::json body = read_json_body(*answer);
  std::optional<DeviceCode> code = answer->status == 200 ? read_device_code(body) : std::nullopt;
  if (!code) {
    std::string message = answer_message(body).value_or(kThrottledMessage);
    (void)publish_for_attempt(account, app, attempt,
                              signed_out(answer->status == 429 ? "throttled" : "error", message));
    return platform::fail(std::move(message));
  }

  AccountStatus waiting;
  waiting.state = "waiting";
  waiting.code = code->user_code;
  waiting.verification_uri = code->verification_uri;
  waiting.expires_at = expires_at(now_seconds(), code->expires_in);
  // A cancel, sign-out or newer sign-in answered while the request was in
  // flight: this one is over.
  if (!publish_for_attempt(account, app, attempt, waiting)) return account.snapshot();

  if (code->verification_uri_complete && opens_verification_page(account.site, *code->verification_uri_complete))
    (void)app.opener().open_url(*code->verification_uri_complete);
  auto started = account.start_poll([&app, &account, attempt, device_code = std::move(code->device_code),
                                     interval = code->interval, expires_in = code->expires_in]() mutable {
    poll_device_token(app, account, std::move(device_code), attempt, interval, expires_in);
  });
  if (!started) {
    // No thread to poll with: this sign-in is over, the shell goes on.
    std::string message = std::string(kNoPollMessage) + started.error();
    (void)publish_for_attempt(account, app, attempt, signed_out("error", message));
    return platform::fail(std::move(message));
  }
  return waiting;
}

void poll_device_token(platform::App& app, Account& account, std::string device_code, std::uint64_t attempt,
                       std::uint64_t interval, std::uint64_t expires_in) {
  auto client = account_agent();
  const Clock::time_point deadline = later(Clock::now(), expires_in);
  const nlohmann::json request = device_token_request(device_code);
  for (;;) {
    // The next poll could not come before the code runs out: the end is
    // known at that moment.
    const Clock::time_point wake = std::min(later(Clock::now(), interval), deadline);
    if (!account.sleep_until(attempt, wake)) return;
    if (Clock::now() >= deadline) {
      (void)publish_for_attempt(account, app, attempt, signed_out("expired", kExpiredMessage));
      return;
    }
    auto answer = post_json(client, account.site + "/api/v1/device/token", request);
    if (!answer) continue;
    const nlohmann::json body = read_json_body(*answer);
    if (!account.is_current(attempt)) return;
    PollStep step = read_poll_answer(answer->status, body, interval);
    switch (step.kind) {
      case PollStep::Kind::Again:
        interval = step.interval;
        continue;
      case PollStep::Kind::Denied:
        (void)publish_for_attempt(account, app, attempt, signed_out("denied", kDeniedMessage));
        return;
      case PollStep::Kind::Expired:
        (void)publish_for_attempt(account, app, attempt, signed_out("expired", kExpiredMessage));
        return;
      case PollStep::Kind::Failed:
        (void)publish_for_attempt(account, app, attempt, signed_out("error", std::move(step.message)));
        return;
      case PollStep::Kind::NoToken:
        // A text that is no token is never stored; the website's sign-in
        // is ended all the same, when the text can go into a header.
        if (!step.token.empty()) (void)revoke_token(account.site, step.token);
        (void)publish_for_attempt(account, app, attempt, signed_out("error", kNoTokenMessage));
        return;
      case PollStep::Kind::Token:
        finish_sign_in(app, account, attempt, step.token);
        return;
    }
  }
}

platform::Status pn_account_open_device(platform::App& app, Account& account) {
  if (!account.enabled) return platform::fail(kOffText);
  const AccountStatus status = status_snapshot(account);
  if (status.state != "waiting" || !status.code) return platform::fail(kNoCodeWaitingText);
  return app.opener().open_url(device_page_url(account.site, *status.code));
}

AccountStatus pn_account_sign_out(platform::App& app, Account& account) {
  if (!account.enabled) return status_snapshot(account);
  const Moment begun = account.begin_attempt();
  // The token goes first, in the store's turn, so that nothing this
  // sign-out does to the store can follow a newer cancel or sign-in. One
  // that has already begun has overtaken this sign-out, which then leaves
  // everything to it.
  if (!account.claim_store(begun.attempt)) return status_snapshot(account);
  StoreTurn turn(account);
  platform::CredentialStore& store = app.credentials();
  const CredentialEntry entry = credential_entry(store, account.app_id);
  auto found = store.lookup(entry.service, entry.username);
  std::optional<std::string> token;
  if (found && found.value() && is_valid_token(*found.value())) token = *found.value();
  delete_token(store, account.app_id);  // a text that is no token goes too
  const Moment after = turn.end();

  const bool told = token ? revoke_token(account.site, *token) : true;
  AccountStatus status =
      signed_out(std::nullopt, token && !told ? std::optional(sign_out_unreachable_message()) : std::nullopt);
  if (!publish_if_unchanged(account, app, after, status)) return status_snapshot(account);
  return status;
}

std::shared_ptr<platform::Plugin> sign_in_plugin() { return std::make_shared<SignInPlugin>(); }

}  // namespace account
