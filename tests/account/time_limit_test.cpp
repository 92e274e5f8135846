// The account client's time limit of 60 s for the whole request, on the
// clock: each case is a CTest entry of its own (about a minute each).
#include <gtest/gtest.h>

#include <chrono>

#include "account/website.hpp"
#include "website_fixture.hpp"

namespace {

using testing_support::json;
using Clock = std::chrono::steady_clock;

class AccountTimeLimit : public testing_support::WebsiteTest {
 protected:
  // Sends GET /slow with the account client; the seconds it took.
  double timed(platform::Result<platform::http::Response>& out) {
    auto client = account::account_agent();
    const auto start = Clock::now();
    out = client.send(testing_support::get(site().site() + "/slow"));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    RecordProperty("seconds", std::to_string(seconds));
    std::printf("took %.2f s\n", seconds);
    return seconds;
  }
  platform::Result<platform::http::Response> result = platform::fail("not sent");
};

TEST_F(AccountTimeLimit, AStalledAnswerFailsAt60Seconds) {
  site().script("/slow", json::array({{{"delay", 80}, {"body", "late"}}}));
  const double seconds = timed(result);
  EXPECT_FALSE(result.ok());
  EXPECT_GE(seconds, 59.9);
  EXPECT_LT(seconds, 70);
}

TEST_F(AccountTimeLimit, AnAnswerTricklingAByteEveryFourSecondsFailsAt60Seconds) {
  site().script("/slow", json::array({{{"fill", testing_support::json_of_size(40)}, {"trickle", 4}}}));
  const double seconds = timed(result);
  // The head came at once; the body never came whole, so it reads as no JSON.
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result->body_error);
  EXPECT_TRUE(account::read_json_body(*result).is_null());
  EXPECT_GE(seconds, 59.9);
  EXPECT_LT(seconds, 70);
}

TEST_F(AccountTimeLimit, AnAnswerAfter45SecondsSucceeds) {
  site().script("/slow", json::array({{{"delay", 45}, {"json", {{"data", 1}}}}}));
  const double seconds = timed(result);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_FALSE(result->body_error);
  EXPECT_EQ(account::read_json_body(*result), json({{"data", 1}}));
  EXPECT_GE(seconds, 45);
}

}  // namespace
