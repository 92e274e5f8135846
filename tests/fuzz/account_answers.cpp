// The account website's answers as the shell reads them: any bytes as the
// body of an answer, through read_json_body and the readers after it (the
// user, the device-code answer, a poll's answer).
//
// Layout: the first byte, then the body. Bit 0: the body did not come whole;
// bits 1-2: the answer's status (200, 400, 429, 500); bit 3: the poll's
// interval so far is near the largest number (else 5 seconds).
#include <cstddef>
#include <cstdint>
#include <limits>

#include "account/device_code.hpp"
#include "account/token_store.hpp"
#include "account/website.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  static constexpr int kStatuses[] = {200, 400, 429, 500};
  platform::http::Response answer;
  answer.status = kStatuses[(data[0] >> 1) & 3];
  if (data[0] & 1) answer.body_error = "the connection was lost";
  const std::uint64_t interval = (data[0] & 8) ? kMax - 2 : 5;
  answer.body.assign(data + 1, data + size);
  const std::string shown = fuzz::shown(fuzz::text(data + 1, size - 1));

  const nlohmann::json body = account::read_json_body(answer);
  PN_FUZZ_CHECK(!answer.body_error || body.is_null(), shown);
  const nlohmann::json user = account::user_from_answer(body);
  PN_FUZZ_CHECK(user.is_object() && user.size() == 2 && user.contains("email") && user.contains("name"), shown);
  (void)user.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  // A device code read is a string; its interval is at least one second and
  // its end never wraps.
  if (const auto code = account::read_device_code(body)) {
    PN_FUZZ_CHECK(code->interval >= 1, shown);
    PN_FUZZ_CHECK(account::expires_at(1'700'000'000, code->expires_in) >= 1'700'000'000, shown);
  }

  // A poll's answer: only status 200 hands over a token, and only one that
  // can go into a header; waiting again never shortens the interval (no sum
  // wraps).
  using Kind = account::PollStep::Kind;
  const account::PollStep step = account::read_poll_answer(answer.status, body, interval);
  switch (step.kind) {
    case Kind::Token:
      PN_FUZZ_CHECK(answer.status == 200 && account::is_valid_token(step.token), shown);
      break;
    case Kind::NoToken:
      PN_FUZZ_CHECK(answer.status == 200 && !account::is_valid_token(step.token), shown);
      break;
    case Kind::Again:
      PN_FUZZ_CHECK(answer.status != 200 && step.interval >= interval, shown);
      break;
    case Kind::Failed:
    case Kind::Denied:
    case Kind::Expired:
      PN_FUZZ_CHECK(answer.status != 200, shown);
      break;
  }
  return 0;
}
