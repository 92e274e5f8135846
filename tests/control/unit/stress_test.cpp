// A few seconds of the hub starting, stopping, renewing the token and
// dropping sessions while clients send over real sockets and the hub answers
// through pn_control_reply from other threads: no deadlock, and each request
// gets one answer, its own (or none, when it came after a stop). Runs in a
// network namespace of its own, also under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <thread>

#include "control/commands.hpp"
#include "control/handoff.hpp"
#include "fake_app.hpp"
#include "support.hpp"

namespace {

using namespace control_test;
namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

// The hub page: answers each hand-off with the message's id, from a thread
// of its own, as the bridge would through pn_control_reply.
class AnsweringHub : public testing_support::StubWindow {
 public:
  explicit AnsweringHub(std::shared_ptr<control::Control> control) : StubWindow("main"), control_(std::move(control)) {}
  void eval(std::string script) override { eval(std::move(script), nullptr); }
  void eval(std::string script, std::function<void(bool)> done) override {
    const auto [id, text] = parse_hand_off(script);
    if (done) done(true);
    const Json message = Json::parse(text);
    std::thread([control = control_, id, message] {
      (void)control::control_reply(*control, "main", id, Json{{"echo", message.value("id", Json())}}, std::nullopt);
    }).detach();
  }

 private:
  std::shared_ptr<control::Control> control_;
};

struct Snapshot {
  std::mutex mutex;
  std::uint16_t port = 0;
  std::string token;
};

TEST(ControlStress, CommandsWhileClientsSend) {
  testing_support::FakeApp app;
  auto record = std::make_shared<control::Control>();
  app.manage(record);
  app.add_window(std::make_shared<AnsweringHub>(record));
  auto hand_off = [&app](const Json& m, const std::string& k, control::HandOffDone done) {
    return control::ask_hub_page(app, m, k, std::move(done));
  };

  Snapshot now;
  auto publish = [&](const Json& info) {
    std::lock_guard lock(now.mutex);
    now.port = info["port"].get<std::uint16_t>();
    now.token = info["token"].get<std::string>();
  };
  publish(control::control_start(*record, true, "main", hand_off).value());

  std::atomic<bool> stop{false};
  std::atomic<int> answered{0}, refused{0}, unanswered{0}, wrong{0};
  std::vector<std::thread> clients;
  for (int n = 0; n < 8; ++n) {
    clients.emplace_back([&, n] {
      net::io_context io;
      std::unique_ptr<tcp::socket> socket;
      boost::beast::flat_buffer buffer;
      for (int seq = 0; !stop; ++seq) {
        std::uint16_t port;
        std::string token;
        {
          std::lock_guard lock(now.mutex);
          port = now.port;
          token = now.token;
        }
        const std::string id = std::to_string(n) + "-" + std::to_string(seq);
        http::request<http::string_body> request{http::verb::post, "/control", 11};
        request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
        request.set(http::field::authorization, "Bearer " + token);
        request.set(http::field::content_type, "application/json");
        request.set("X-Plenwick-Session", "s" + std::to_string(seq % 4));
        request.body() = Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "m"}}.dump();
        request.prepare_payload();
        boost::system::error_code ec;
        if (!socket) {
          socket = std::make_unique<tcp::socket>(io);
          socket->connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), ec);
        }
        http::response<http::string_body> response;
        if (!ec) http::write(*socket, request, ec);
        if (!ec) http::read(*socket, buffer, response, ec);
        if (ec) {
          ++unanswered;
          socket.reset();
          buffer.clear();
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          continue;
        }
        if (response.result_int() == 200) {
          if (Json::parse(response.body()) == Json{{"echo", id}}) ++answered;
          else ++wrong;
        } else if (response.result_int() == 401) {
          ++refused;
        } else {
          ++wrong;
        }
        if (!response.keep_alive()) {
          socket.reset();
          buffer.clear();
        }
      }
    });
  }

  // Three seconds of rounds at least, and on a slow machine (a sanitizer
  // build among other tests) on until enough requests got through, within a
  // bound.
  const auto start = std::chrono::steady_clock::now();
  auto enough = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (now - start < std::chrono::seconds(3)) return false;
    return answered.load() > 50 || now - start > std::chrono::seconds(60);
  };
  for (int round = 0; !enough(); ++round) {
    switch (round % 5) {
      case 0: ASSERT_TRUE(control::control_stop(*record, true, "main").ok()); break;
      case 1: publish(control::control_start(*record, true, "main", hand_off).value()); break;
      case 2: {
        auto token = control::control_new_token(*record, true, "main").value();
        std::lock_guard lock(now.mutex);
        now.token = token;
        break;
      }
      case 3: (void)control::control_drop_session(*record, true, "main", "control:s" + std::to_string(round % 4)); break;
      default: (void)control::control_server(*record, true, "main"); break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop = true;
  for (auto& c : clients) c.join();
  ASSERT_TRUE(control::control_stop(*record, true, "main").ok());

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(answered.load(), 50) << "refused " << refused << ", unanswered " << unanswered;
  // Every hand-off left Control::pending (the last answers may still be on
  // their way for a moment).
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(record->pending_mutex);
      if (record->pending.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lock(record->pending_mutex);
  EXPECT_TRUE(record->pending.empty());
}

}  // namespace
