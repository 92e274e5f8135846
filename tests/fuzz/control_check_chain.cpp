// The control server's chain of checks behind its request reader: the bytes
// a client sent (one or more requests back to back), each request read as
// the HTTP layer reads it, then checked and answered by a server with the
// token below on port 47615, whose scripted hub answers with the message's
// "params"."answer" (no answer when there is none, a null answer for null).
//
// Properties: nothing reaches the hub without the right Host, without the
// exact "Bearer" token, with an Origin, or but a POST of one JSON object to
// /mcp or /control; every request is answered exactly once, with a status of
// the server's list; every body is compact JSON with its keys in byte order;
// /mcp answers of the hand-off name their session, /control answers none.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "control/control.hpp"
#include "control/http_reader.hpp"
#include "control/http_server.hpp"
#include "control/requests.hpp"
#include "fuzz_support.hpp"

namespace {

using Json = nlohmann::json;

const std::string kToken = "tok-tok-tok-tok-tok-tok-tok-tok-tok-tok-tok";

class Exchange : public control::HttpExchange {
 public:
  explicit Exchange(control::HttpRequest request) : request_(std::move(request)) {}
  control::HttpRequest& request() override { return request_; }
  void respond(control::HttpResponse response) override {
    ++answers;
    this->response = std::move(response);
  }
  int answers = 0;
  control::HttpResponse response;

 private:
  control::HttpRequest request_;
};

std::string lower(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::optional<std::string> header_of(const control::HttpResponse& r, const std::string& name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const control::HttpRequest* current = nullptr;
  bool reached = false;
  auto answer_of = [&](const Json& message, const std::string& key) {
    reached = true;
    const auto& r = *current;
    PN_FUZZ_CHECK(!r.too_large, "a request too large reached the hub");
    PN_FUZZ_CHECK(r.headers.find("Authorization") == std::optional<std::string_view>("Bearer " + kToken),
                  "reached the hub without the token");
    PN_FUZZ_CHECK(!r.headers.find("Origin"), "a request with an Origin reached the hub");
    const std::string host = lower(std::string(r.headers.find("Host").value_or("")));
    PN_FUZZ_CHECK(host == "127.0.0.1:47615" || host == "localhost:47615", "a foreign Host reached the hub: " + host);
    PN_FUZZ_CHECK(r.target == "/mcp" || r.target == "/control", "the target " + r.target + " reached the hub");
    PN_FUZZ_CHECK(lower(r.method) == "post", "the method " + r.method + " reached the hub");
    PN_FUZZ_CHECK(message.is_object(), "a message that is not an object reached the hub");
    PN_FUZZ_CHECK(!key.empty(), "a hand-off without a session key");
    const auto params = message.find("params");
    if (params == message.end() || !params->is_object() || !params->contains("answer")) return control::HubAnswer::none();
    const Json& answer = (*params)["answer"];
    return answer.is_null() ? control::HubAnswer::null() : control::HubAnswer::answer(answer);
  };
  auto hand_off = [&](const Json& message, const std::string& key, control::HandOffDone done) {
    done(answer_of(message, key));
    return control::HandOffCancel([] {});
  };
  auto server = std::make_shared<control::ControlServer>(nullptr, kToken, 47615, hand_off);

  static const std::set<unsigned> kStatuses = {200, 202, 204, 400, 401, 403, 404, 405, 413, 415};
  control::RequestReader reader;
  reader.receive(std::string_view(reinterpret_cast<const char*>(data), size));
  reader.end_of_input();
  for (int requests = 0; requests < 64; ++requests) {
    auto event = reader.next();
    if (event == control::RequestReader::Event::SendContinue) continue;
    if (event != control::RequestReader::Event::Request) break;
    auto exchange = std::make_shared<Exchange>(reader.take_request());
    current = &exchange->request();
    const control::HttpRequest request = exchange->request();
    reached = false;
    control::handle_control_request(exchange, server);
    PN_FUZZ_CHECK(exchange->answers == 1, std::to_string(exchange->answers) + " answers");
    const auto& response = exchange->response;
    PN_FUZZ_CHECK(kStatuses.count(response.status), std::to_string(response.status));
    if (response.body) {
      const Json body = Json::parse(*response.body, nullptr, false);
      PN_FUZZ_CHECK(!body.is_discarded(), "a body that is not JSON: " + *response.body);
      PN_FUZZ_CHECK(body.dump(-1, ' ', false, Json::error_handler_t::replace) == *response.body,
                    "a body not compact or not sorted: " + *response.body);
      PN_FUZZ_CHECK(header_of(response, "Content-Type") == "application/json", "a body without its type");
    }
    const bool mcp = request.target == "/mcp";
    if (reached) {
      PN_FUZZ_CHECK(response.status == 200 || response.status == 202, std::to_string(response.status));
      PN_FUZZ_CHECK(header_of(response, "Mcp-Session-Id").has_value() == mcp, "the session header");
    }
    if (response.status == 413) PN_FUZZ_CHECK(header_of(response, "Connection") == "close", "413 without close");
    if (request.too_large) break;
  }
  return 0;
}
