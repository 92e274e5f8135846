// The device-code sign-in and the sign-out. The shell asks the website for a
// short code, shows it (the "waiting" status), opens the approval page, and
// polls the website on a thread of its own until the person has approved the
// code; the token it then gets goes straight into the secret store and never
// reaches a page, nor does the device code.
//
// Attempts: each sign-in, cancel and sign-out takes a new attempt number.
// Once a newer one has begun, an older sign-in neither publishes a status
// nor stores a token: a sign-in cancelled while its code request was in
// flight shows no "waiting", and a poll answered after a sign-out drops its
// token.
//
// Threads: the commands run on task threads (they block for the website and
// the secret store); each poll on a plain thread of its own, which the
// platform's exit ends (sign_in_plugin).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "account/account.hpp"
#include "platform/app.hpp"
#include "platform/result.hpp"

namespace account {

inline constexpr const char* kOffText = "off: this build has no sign-in";
inline constexpr const char* kNoCodeWaitingText = "no code is waiting";
// Followed by the system's text, when no thread can be had for the poll.
inline constexpr const char* kNoPollMessage = "Could not start the sign-in: ";

// "This computer's credential store refused the sign-in ({inner})."
std::string store_refused_message(const std::string& inner);
// The sign-out's message when the website could not be told.
std::string sign_out_unreachable_message();

// pn_account_sign_in: a new attempt; POST site + "/api/v1/device/code".
// Without an answer: "network: " + the client's text, status unchanged.
// Without status 200 and a device code: publishes "signed_out" ("throttled"
// for 429, else "error") and fails with the website's message or
// kThrottledMessage. Otherwise publishes and replies "waiting", opens the
// approval address when it lies on the site, and starts the poll. When a
// newer attempt began while the request was in flight, nothing is
// published, opened or started, and the reply is the status as stored.
// When the poll's thread cannot be started, publishes "signed_out" with
// reason "error" and fails, both with kNoPollMessage + the system's text.
platform::Result<AccountStatus> pn_account_sign_in(platform::App& app, Account& account);

// The poll of one attempt (its own thread): sleeps `interval` seconds (never
// past the code's end), then asks POST site + "/api/v1/device/token" and acts
// on the answer (read_poll_answer) until the token is stored, the sign-in
// failed, the code ran out, or the attempt is no longer the latest, which
// ends it without a word. Transport failures are polled through.
void poll_device_token(platform::App& app, Account& account, std::string device_code, std::uint64_t attempt,
                       std::uint64_t interval, std::uint64_t expires_in);

// pn_account_open_device: opens site + "/device?code=" + the waiting code's
// letters, digits and hyphens in the default browser. Fails with kOffText,
// kNoCodeWaitingText, or the opener's own text.
platform::Status pn_account_open_device(platform::App& app, Account& account);

// pn_account_sign_out: with sign-in off, the "off" status. Otherwise a new
// attempt; ends the stored token's sign-in on the website, removes the
// token (unless a newer sign-in stored another meanwhile), and publishes
// "signed_out", with sign_out_unreachable_message() when there was a token
// and the website could not be told.
AccountStatus pn_account_sign_out(platform::App& app, Account& account);

// The plugin that ends the sign-ins when the event loop has ended: requests
// in flight are aborted and every poll thread is waited for, so none
// outlives the application.
std::shared_ptr<platform::Plugin> sign_in_plugin();

}  // namespace account
