// The cloud proxy's body limit against the test website, with the real
// client: 200 MiB pass, one byte more fails, with and without a
// Content-Length (to the close, or chunked).
#include "account/cloud.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "account/website.hpp"
#include "website_fixture.hpp"

namespace {

using testing_support::json;

// Each test runs the whole proxy path: the test website is scripted to fill a body, and
// cloud_request sends the proxied GET through the real account agent's client.
class CloudBodyLimit : public testing_support::WebsiteTest {
 protected:
  // A GET of a body of `size` bytes "<zzz…>", sent with or without a length.
  static platform::Result<platform::Bytes> get(std::size_t size, const char* length) {
    // The fill is `size` bytes in all: '<', then size − 2 bytes 'z', then '>'. `length` chooses
    // how the website frames the body: "auto" (a Content-Length), "none" (the body ends at the
    // close) or "chunked".
    site().script("/api/v1/sync/big",
                  json::array({{{"fill", {{"size", size}, {"byte", "z"}, {"head", "<"}, {"tail", ">"}}},
                                {"length", length}}}));
    auto client = account::account_agent();
    account::CloudDeps deps;
    deps.load_token = [] { return std::optional<std::string>("bmu_limit"); };
    deps.send = [&](platform::http::Request r) { return client.send(std::move(r)); };
    // A body over the limit must fail as a network error and never be taken for a rejected token,
    // so any call here fails the test.
    deps.dead_token = [](const std::string&) { ADD_FAILURE() << "not a dead token"; };
    platform::CommandRequest request;
    // The x-pn-path header names the website path the proxy asks for, here the scripted one. The
    // request's own body is empty.
    request.headers.add("x-pn-path", "/api/v1/sync/big");
    request.body = platform::Bytes{};
    return account::cloud_request(site().site(), request, deps);
  }

  static void expect_whole(const platform::Result<platform::Bytes>& reply) {
    ASSERT_TRUE(reply.ok()) << reply.error();
    const auto& bytes = reply.value();
    // The reply is an 8-byte prefix followed by the whole body, so a body of exactly the limit
    // gives 8 + kCloudBodyLimit bytes.
    ASSERT_EQ(bytes.size(), 8 + account::kCloudBodyLimit);
    // Checks the prefix and the body's first byte '<' together. The explicit length 9 keeps the
    // zero bytes inside the literal.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 9), std::string("\x00\xC8\x00\x00\x00\x02{}<", 9));
    EXPECT_EQ(bytes.back(), '>');
    const std::string middle(account::kCloudBodyLimit - 2, 'z');
    // Checks the limit − 2 'z' bytes between '<' and '>' in place, without copying the reply into
    // a string.
    EXPECT_EQ(std::memcmp(bytes.data() + 9, middle.data(), middle.size()), 0);
  }

  static void expect_refused(const platform::Result<platform::Bytes>& reply) {
    ASSERT_FALSE(reply.ok());
    // The text names the limit in bytes, 200 × 1024 × 1024, behind the "network: " prefix that the
    // proxy adds.
    EXPECT_EQ(reply.error(), "network: the answer's body is over 209715200 bytes");
  }
};

TEST_F(CloudBodyLimit, TwoHundredMebibytesWithALengthPass) { expect_whole(get(account::kCloudBodyLimit, "auto")); }

TEST_F(CloudBodyLimit, TwoHundredMebibytesWithoutALengthPass) {
  expect_whole(get(account::kCloudBodyLimit, "none"));
}

TEST_F(CloudBodyLimit, TwoHundredMebibytesChunkedPass) { expect_whole(get(account::kCloudBodyLimit, "chunked")); }

TEST_F(CloudBodyLimit, OneByteMoreWithALengthFailsAtTheHead) {
  expect_refused(get(account::kCloudBodyLimit + 1, "auto"));
}

TEST_F(CloudBodyLimit, OneByteMoreWithoutALengthFails) { expect_refused(get(account::kCloudBodyLimit + 1, "none")); }

}  // namespace
