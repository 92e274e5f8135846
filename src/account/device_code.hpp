// The device-code sign-in's bodies and how the shell reads the website's
// answers to them: pure rules, no I/O. Every number the website sends is
// taken as it is and every sum saturates, so no answer makes a count wrap.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace account {

inline constexpr std::uint64_t kDefaultExpiresIn = 600;  // seconds a code lives when the website says nothing
inline constexpr std::uint64_t kDefaultInterval = 5;     // seconds between polls when it says nothing

inline constexpr const char* kNoTokenMessage = "The website's answer had no token.";
inline constexpr const char* kSignInFailedMessage = "The sign-in did not work. Try again.";

// a + b, or the largest number when that does not fit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// A JSON number that is a whole number from 0 to 2^64 - 1 (not 1.0, not
// -1, not a string).
std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& value);

// The top-level "message" of an answer body when it is a string.
std::optional<std::string> answer_message(const nlohmann::json& body);

// What POST /api/v1/device/code sends: {"client_name": …, "platform": "linux"}.
nlohmann::json device_code_request(const std::string& client_name);
// What each poll sends: {"device_code": …}.
nlohmann::json device_token_request(const std::string& device_code);

// What the shell takes from a device-code answer's body.
struct DeviceCode {
  std::string device_code;  // never leaves the shell
  std::optional<std::string> user_code;
  std::optional<std::string> verification_uri;
  std::optional<std::string> verification_uri_complete;
  std::uint64_t expires_in = kDefaultExpiresIn;  // data.expires_in, else 600
  std::uint64_t interval = kDefaultInterval;     // data.interval (0 becomes 1), else 5
};

// The reply inside a body (as read_json_body gives it): none unless
// data.device_code is a string. The other members count only when they have
// their type.
std::optional<DeviceCode> read_device_code(const nlohmann::json& body);

// When the code runs out, in seconds since 1970: now + expires_in, saturated.
std::uint64_t expires_at(std::uint64_t now_seconds, std::uint64_t expires_in);

// Whether the approval address the website gave may go to the browser: it
// is the site itself or lies beneath it ("https://{host}" followed by "/" or
// nothing); "https://{host}.other.example/" merely begins with it.
bool opens_verification_page(const std::string& site, const std::string& uri);

// site + "/device?code=" + the user code's ASCII letters, digits and hyphens.
std::string device_page_url(const std::string& site, const std::string& user_code);

// What one poll answer asks the poll to do.
struct PollStep {
  enum class Kind {
    Token,    // status 200 with a token the shell can keep: `token`
    NoToken,  // status 200 without one: `token` is the text it had instead (revoke it when not empty)
    Again,    // poll again after `interval` seconds
    Denied,   // access_denied
    Expired,  // expired_token
    Failed,   // any other answer: `message`
  };
  Kind kind = Kind::Failed;
  std::string token;
  std::uint64_t interval = 0;
  std::string message;
};

// The answer of a poll made `interval` seconds after the previous one:
// status 200 takes data.access_token (a token is the build's prefix followed
// only by bytes "!".."~"); any other status acts on the top-level "code":
// slow_down waits the larger of interval + 1 and the answer's "interval"
// (else interval + 5), authorization_pending keeps the interval, another
// code with status 429 adds 5 seconds, and anything else fails with the
// answer's "message" or kSignInFailedMessage.
PollStep read_poll_answer(int status, const nlohmann::json& body, std::uint64_t interval);

}  // namespace account
