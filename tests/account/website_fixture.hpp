// One test website per test program, reset before each test, and what the
// tests read from its records.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "platform/http_client.hpp"
#include "website_client.hpp"

namespace testing_support {

using json = nlohmann::json;

class WebsiteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = std::make_unique<TestWebsite>();
    platform::http::set_default_ca_file(site_->ca_file);
  }
  static void TearDownTestSuite() {
    platform::http::set_default_ca_file("");
    site_.reset();
  }
  void SetUp() override { site_->reset(); }

  static TestWebsite& site() { return *site_; }

  // A client that trusts the website's CA, with short limits unless changed.
  static platform::http::Options options() {
    platform::http::Options o;
    o.user_agent = "test-agent/1";
    o.time_limit = std::chrono::seconds(20);
    return o;
  }

  static inline std::unique_ptr<TestWebsite> site_;
};

// A record's headers as (lower-case name, value), sorted: what the server
// got, whatever the order.
inline std::vector<std::pair<std::string, std::string>> header_set(const json& record) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : record["headers"]) {
    std::string name = h[0];
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    out.emplace_back(name, h[1]);
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::vector<std::pair<std::string, std::string>> sorted(
    std::vector<std::pair<std::string, std::string>> v) {
  std::sort(v.begin(), v.end());
  return v;
}

inline platform::http::Request get(const std::string& url) {
  platform::http::Request r;
  r.url = url;
  return r;
}

inline std::string body_text(const platform::http::Response& r) {
  return std::string(r.body.begin(), r.body.end());
}

// A JSON document of exactly `size` bytes: {"a":"xxx…"}.
inline json json_of_size(std::size_t size) {
  return {{"size", size}, {"head", "{\"a\":\""}, {"tail", "\"}"}};
}

}  // namespace testing_support
