// The HTTP layer in process: the request reader fed whole and byte by byte,
// and the server's stop with requests in flight.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "control/http_reader.hpp"
#include "control/http_server.hpp"

namespace {

using control::RequestReader;
using Event = RequestReader::Event;

// What the reader made of the bytes: "request METHOD TARGET body" lines,
// "continue", "refuse STATUS", "done", fed in pieces of `piece` bytes.
std::vector<std::string> read_all(const std::string& bytes, std::size_t piece) {
  // A fresh reader for every call, so no bytes or state from an earlier case carry over into this
  // one.
  RequestReader reader;
  std::vector<std::string> out;
  std::size_t offset = 0;
  // The reader drives the loop. Bytes are fed only when it answers NeedMore, so the piece size
  // changes how often it asks but should never change what it reports. The test below relies on
  // exactly that.
  for (;;) {
    const Event e = reader.next();
    if (e == Event::NeedMore) {
      // With every byte fed, end_of_input tells the reader the peer has gone. The next call to
      // next() then gives Done, a Refuse for a half-read request, or a request it could still
      // finish. Without it, NeedMore would come back forever.
      if (offset >= bytes.size()) {
        reader.end_of_input();
        continue;
      }
      // substr stops at the end of the string, so the last piece may be short. For example, 10
      // bytes in pieces of 4 feed 4, 4 and 2. offset then reaches 12, which the >= check above
      // still treats as finished.
      reader.receive(std::string_view(bytes).substr(offset, piece));
      offset += piece;
    } else if (e == Event::SendContinue) {
      out.push_back("continue");
    } else if (e == Event::Request) {
      auto r = reader.take_request();
      // One string holds the whole request: method, target, the version as an integer (11 for
      // HTTP/1.1 and 10 for HTTP/1.0 in the cases below), the body in brackets or too-large, and
      // keep or close.
      out.push_back("request " + r.method + " " + r.target + " " + std::to_string(r.version) +
                    (r.too_large ? " too-large" : " [" + r.body + "]") + (r.keep_alive ? " keep" : " close"));
      // After a too-large request exactly one more event is looked at and the read ends. The cases
      // expect Done, so nothing after such a request is read.
      if (r.too_large) out.push_back(reader.next() == Event::Done ? "done" : "more");
      if (r.too_large) return out;
    } else if (e == Event::Refuse) {
      out.push_back("refuse " + std::to_string(reader.refusal_status()) + " " +
                    std::to_string(reader.refusal_version()));
      return out;
    } else {
      out.push_back("done");
      return out;
    }
  }
}

// Concatenates text times times; zero gives an empty string.
std::string repeat(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Each case is read whole, byte by byte and in 4096-byte pieces, and all three readings must give
// the same events.
TEST(ControlRequestReader, WholeAndInPiecesAlike) {
  const std::string limit = std::to_string(control::kBodyLimit);
  const std::string over = std::to_string(control::kBodyLimit + 1);
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"two requests back to back, then the end",
       "POST /mcp HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}GET /control?x HTTP/1.0\r\n\r\n",
       {"request POST /mcp 11 [{}] keep", "request GET /control?x 10 [] close", "done"}},
      {"a chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\n\r\n",
       {"request POST / 11 [abcde] keep", "done"}},
      {"an empty chunked body with a trailer (Beast 1.74 asserted when its bytes came one by one)",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-Trailer: 1\r\n\r\n",
       {"request POST / 11 [] keep", "done"}},
      {"a method in lower case is kept", "get / HTTP/1.1\r\n\r\n", {"request get / 11 [] keep", "done"}},
      {"100-continue with a body to come",
       "POST / HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 1\r\n\r\nx",
       {"continue", "request POST / 11 [x] keep", "done"}},
      {"100-continue without a body", "POST / HTTP/1.1\r\nExpect: 100-continue\r\n\r\n", {"request POST / 11 [] keep", "done"}},
      {"100-continue from HTTP/1.0", "POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\nx",
       {"request POST / 10 [x] close", "done"}},
      {"another expectation", "POST / HTTP/1.1\r\nExpect: 200-ok\r\nContent-Length: 1\r\n\r\nx", {"refuse 417 11"}},
      {"HTTP/2.0", "POST / HTTP/2.0\r\n\r\n", {"refuse 505 11"}},
      {"HTTP/0.9", "GET / HTTP/0.9\r\n\r\n", {"refuse 505 11"}},
      {"HTTP/1.10", "GET / HTTP/1.10\r\n\r\n", {"refuse 400 11"}},
      {"a broken header of an HTTP/1.0 request", "GET / HTTP/1.0\r\nno colon\r\n\r\n", {"refuse 400 10"}},
      {"a length beside chunked coding", "POST / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
       {"refuse 400 11"}},
      {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx", {"refuse 400 11"}},
      {"a coding other than chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", {"refuse 400 11"}},
      {"a header past the limit", "GET / HTTP/1.1\r\nX: " + std::string(control::kHeaderLimit, 'a') + "\r\n\r\n",
       {"refuse 400 11"}},
      {"a broken chunk", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", {"refuse 500 11"}},
      {"the peer gone mid-body", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", {"refuse 500 11"}},
      {"the peer gone mid-header", "POST / HTTP/1.1\r\nHost:", {"refuse 400 11"}},
      {"exactly the limit by length", "POST / HTTP/1.1\r\nContent-Length: " + limit + "\r\n\r\n" +
                                          std::string(control::kBodyLimit, 'b'),
       {"request POST / 11 [" + std::string(control::kBodyLimit, 'b') + "] keep", "done"}},
      {"one byte more by length, told at once", "POST / HTTP/1.1\r\nContent-Length: " + over + "\r\n\r\n",
       {"request POST / 11 too-large close", "done"}},
      {"one byte more in chunks",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n400000\r\n" + std::string(control::kBodyLimit, 'c') +
           "\r\n1\r\nc\r\n0\r\n\r\n",
       {"request POST / 11 too-large close", "done"}},
      {"nothing at all", "", {"done"}},
      {"a trailer within the limit",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\nX-A: b\r\nX-B: c\r\n\r\n",
       {"request POST / 11 [ab] keep", "done"}},
      {"a trailer line on line, past the limit with the header",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n" + repeat("X-A: b\r\n", 2100),
       {"refuse 400 11"}},
      {"a trailer field over 64 KiB, whole",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-Long: " + std::string(70000, 'a') +
           "\r\n\r\n",
       {"refuse 400 11"}},
      {"a chunk-size line past the limit",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2;" + std::string(control::kHeaderLimit, 'e'),
       {"refuse 400 11"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A piece one byte longer than the input hands everything over in a single receive.
    auto whole = read_all(c.bytes, c.bytes.size() + 1);
    EXPECT_EQ(whole, c.events);
    // Byte-by-byte feeding costs one receive per byte, so inputs of 100000 bytes or more are read
    // only whole and in 4096-byte pieces.
    if (c.bytes.size() < 100000) {
      EXPECT_EQ(read_all(c.bytes, 1), whole);
    }
    // Pieces of 4096 bytes split the long bodies, headers and chunk lines across several receives.
    EXPECT_EQ(read_all(c.bytes, 4096), whole);
  }
}

TEST(ControlRequestReader, ABodyTheHeadFilterRefusesIsCountedNotKept) {
  RequestReader reader;
  std::vector<std::string> heads;
  // The filter is handed each request's head, and its result decides whether that body is kept. It
  // also records every target it is offered, for the check at the end.
  reader.set_head_filter([&](const control::HttpRequest& head) {
    heads.push_back(head.target);
    // false for /stranger asks for that body to be read past but dropped.
    return head.target != "/stranger";
  });
  const std::string over = std::to_string(control::kBodyLimit + 1);
  // Three requests arrive in one receive: a body to drop, a chunked body to keep, and a dropped
  // one whose declared length is past the limit.
  reader.receive("POST /stranger HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcde"
                 "POST /kept HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"
                 "POST /stranger HTTP/1.1\r\nContent-Length: " + over + "\r\n\r\n");
  ASSERT_EQ(reader.next(), Event::Request);
  auto stranger = reader.take_request();
  // The five bytes were consumed though not kept, since the next request parses right after them.
  EXPECT_EQ(stranger.body, "");
  EXPECT_TRUE(stranger.body_dropped);
  ASSERT_EQ(reader.next(), Event::Request);
  auto kept = reader.take_request();
  EXPECT_EQ(kept.body, "ok");
  EXPECT_FALSE(kept.body_dropped);
  // Counted all the same: past the limit it is too large.
  ASSERT_EQ(reader.next(), Event::Request);
  EXPECT_TRUE(reader.take_request().too_large);
  // The filter ran only twice. The third head, too large by its declared length, was never offered
  // to it.
  EXPECT_EQ(heads, (std::vector<std::string>{"/stranger", "/kept"}));
}

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Blocks until a read fails, which includes end of file once the peer closes. Bytes from the
// failing call are kept, so a close with nothing sent gives an empty string.
std::string read_to_end(tcp::socket& socket) {
  std::string out;
  boost::system::error_code ec;
  char buffer[4096];
  for (;;) {
    const std::size_t n = socket.read_some(net::buffer(buffer), ec);
    out.append(buffer, n);
    if (ec) return out;
  }
}

// The requests a server handed over, for the test to take.
struct Taken {
  // Guards exchanges. The handler runs on the server's I/O threads while wait_for runs on the test
  // thread.
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::shared_ptr<control::HttpExchange>> exchanges;

  // The returned handler keeps a pointer to this Taken. It queues each exchange and wakes any
  // waiter in wait_for.
  control::HttpServer::Handler handler() {
    return [this](std::shared_ptr<control::HttpExchange> exchange) {
      std::lock_guard lock(mutex);
      exchanges.push_back(std::move(exchange));
      arrived.notify_all();
    };
  }
  // Waits up to ten seconds for at least n exchanges, then takes everything queued and empties the
  // queue. On timeout it may return fewer than n, which the callers' size assertions catch.
  std::vector<std::shared_ptr<control::HttpExchange>> wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(10), [&] { return exchanges.size() >= n; });
    std::vector<std::shared_ptr<control::HttpExchange>> out(exchanges.begin(), exchanges.end());
    exchanges.clear();
    return out;
  }
};

TEST(ControlHttpServer, AStopClosesIdleConnectionsAndLetsRequestsHandedOverFinish) {
  // Port 0 lets the system choose a free port, which port() reports afterwards.
  auto server = control::HttpServer::listen(0).value();
  Taken taken;
  server->serve(taken.handler());
  net::io_context io;
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), server->port());
  tcp::socket idle(io), busy(io);
  // This connection never sends a request, so at the stop it has nothing in flight.
  idle.connect(endpoint);
  std::vector<std::unique_ptr<tcp::socket>> clients;
  // Each client sends one complete request with a two-byte body, so each one becomes an exchange.
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<tcp::socket>(io));
    clients.back()->connect(endpoint);
    net::write(*clients.back(), net::buffer("POST /" + std::to_string(i) + " HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"));
  }
  // All three are handed over before the stop, so they are in flight when it comes.
  auto exchanges = taken.wait_for(3);
  ASSERT_EQ(exchanges.size(), 3u);
  // In the order of the clients (the I/O threads hand them over in any order).
  std::sort(exchanges.begin(), exchanges.end(), [](const auto& a, const auto& b) {
    return a->request().target < b->request().target;
  });
  EXPECT_EQ(exchanges[0]->request().target, "/0");
  EXPECT_EQ(exchanges[0]->request().body, "{}");

  // After unblock, the idle connection reads as closed with no bytes and new connections fail, as
  // the checks below show.
  server->unblock();
  EXPECT_EQ(read_to_end(idle), "");  // closed without a word
  tcp::socket late(io);
  boost::system::error_code refused;
  late.connect(endpoint, refused);
  EXPECT_TRUE(refused);  // the listening socket is gone

  // Exchanges handed over before the stop can still be answered. The first reply must carry
  // Connection: close and the body, as checked below.
  exchanges[0]->respond({200, {{"Content-Type", "text/plain"}}, std::string("answer")});
  for (std::size_t i = 1; i < exchanges.size(); ++i) exchanges[i]->respond({204, {}, std::nullopt});
  std::vector<std::string> answers;
  for (auto& c : clients) answers.push_back(read_to_end(*c));
  // rfind with position 0 matches only at the start, so this is a prefix check.
  EXPECT_EQ(answers[0].rfind("HTTP/1.1 200 OK\r\nServer: plenwick-control/", 0), 0u) << answers[0];
  EXPECT_NE(answers[0].find("\r\nConnection: close\r\n\r\nanswer"), std::string::npos) << answers[0];
  for (std::size_t i = 1; i < answers.size(); ++i) EXPECT_EQ(answers[i].rfind("HTTP/1.1 204 No Content\r\n", 0), 0u);
  // Drops the test's references to the exchanges while the server still exists.
  exchanges.clear();
}

TEST(ControlHttpServer, AnExchangeDroppedUnansweredClosesItsConnection) {
  auto server = control::HttpServer::listen(0).value();
  Taken taken;
  server->serve(taken.handler());
  net::io_context io;
  tcp::socket client(io);
  client.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), server->port()));
  net::write(client, net::buffer(std::string("POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n")));
  auto exchanges = taken.wait_for(1);
  ASSERT_EQ(exchanges.size(), 1u);
  // Dropping the only reference without responding makes the server close the connection, so the
  // client reads nothing.
  exchanges.clear();
  EXPECT_EQ(read_to_end(client), "");
}

TEST(ControlHttpServer, TheLastHolderMayLetGoInsideTheHandler) {
  auto server = control::HttpServer::listen(0).value();
  std::promise<void> handled;
  // The handler holds the only other pointer to the server, inside this shared box.
  auto holder = std::make_shared<std::shared_ptr<control::HttpServer>>(server);
  server->serve([holder, &handled](std::shared_ptr<control::HttpExchange> exchange) {
    exchange->respond({204, {}, std::nullopt});
    holder->reset();  // the server goes on this I/O thread
    handled.set_value();
  });
  const auto port = server->port();
  // Once the test's own pointer is released, the copy in holder is the last one. The server then
  // ends inside the handler.
  server.reset();
  net::io_context io;
  tcp::socket client(io);
  client.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
  net::write(client, net::buffer(std::string("POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n")));
  // Waits until the handler has finished. The 204 written before the reset must still reach the
  // client.
  handled.get_future().wait();
  EXPECT_EQ(read_to_end(client).rfind("HTTP/1.1 204 No Content\r\n", 0), 0u);
}

TEST(ControlHttpServer, ADate) {
  // http_date turns seconds since the epoch into the fixed GMT form. The second case falls on a
  // leap day.
  EXPECT_EQ(control::http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(control::http_date(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
}

}  // namespace
