#include "control/http_server.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <future>
#include <mutex>
#include <thread>

#include "build_config.hpp"

namespace control {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

const std::string& server_token() {
  static const std::string token = std::string("plenwick-control/") + build_config::version;
  return token;
}

namespace {

// From this size on, a body to an HTTP/1.1 client goes chunked.
constexpr std::size_t kChunkedFrom = 32768;
constexpr std::size_t kChunkSize = 8192;
// After a refusal: how long, and how much, the connection reads what the
// client still sends before it closes.
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr std::size_t kDrainLimit = 16 * 1024 * 1024;
// Pause before accepting again after a failed accept (out of descriptors).
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);

// A string body that the serializer takes in pieces of 8192 bytes: in
// chunked coding each piece is one chunk.
struct SlicedBody {
  using value_type = std::string;
  static std::uint64_t size(const value_type& body) { return body.size(); }

  class writer {
   public:
    using const_buffers_type = net::const_buffer;
    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}
    void init(beast::error_code& ec) { ec = {}; }
    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (offset_ >= body_.size()) return boost::none;
      const std::size_t n = std::min(kChunkSize, body_.size() - offset_);
      net::const_buffer piece(body_.data() + offset_, n);
      offset_ += n;
      return std::make_pair(piece, offset_ < body_.size());
    }

   private:
    const value_type& body_;
    std::size_t offset_ = 0;
  };
};

using Response = http::response<SlicedBody>;

void close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

class Connection;

}  // namespace

std::string http_date(std::int64_t unix_seconds) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7], tm.tm_mday,
                kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

namespace {

// The Date of an answer made now (written once a second per thread).
const std::string& date_now() {
  thread_local std::int64_t second = -1;
  thread_local std::string text;
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  if (now != second) {
    second = now;
    text = http_date(now);
  }
  return text;
}

}  // namespace

struct HttpServer::Core {
  // First member: it outlives the sockets and timers below.
  net::io_context io;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work{net::make_work_guard(io)};
  net::strand<net::io_context::executor_type> accept_strand{net::make_strand(io)};
  tcp::acceptor acceptor{accept_strand};
  net::steady_timer retry{accept_strand};
  std::vector<std::thread> threads;

  unsigned io_threads = 2;
  HttpServer::Handler handler;  // set once by serve(), before any thread runs

  std::atomic<bool> stopped{false};
  std::mutex mutex;  // over the list of connections
  std::vector<std::weak_ptr<Connection>> connections;

  void accept();
  bool on_own_thread() const {
    for (const auto& t : threads)
      if (t.get_id() == std::this_thread::get_id()) return true;
    return false;
  }
  void join() {
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }
};

namespace {

// One accepted connection. Every member is used on the connection's strand
// only; the exchange reaches it by posting there.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(HttpServer::Core& core, tcp::socket socket)
      : core_(core), socket_(std::move(socket)), drain_timer_(socket_.get_executor()), buffer_(64 * 1024) {}

  auto executor() { return socket_.get_executor(); }

  void start() { step(); }

  // The server stopped: a connection waiting for a request ends now; one
  // being answered ends after its answer.
  void server_stopped() {
    if (state_ == State::Reading) close_now();
  }

  void answer(HttpResponse response) {
    if (state_ != State::Waiting) return;
    bool close = !keep_alive_ || core_.stopped.load();
    for (const auto& [name, value] : response.headers)
      if (beast::iequals(name, "Connection") && beast::iequals(value, "close")) close = true;
    write(std::move(response), version_, head_, close);
  }

  // The request's exchange went away unanswered.
  void abandon() {
    if (state_ == State::Waiting) close_now();
  }

 private:
  enum class State { Reading, Waiting, Writing, Draining, Closed };

  void step() {
    using Event = RequestReader::Event;
    switch (reader_.next()) {
      case Event::NeedMore:
        if (core_.stopped.load()) return close_now();
        return read();
      case Event::SendContinue:
        return send_continue();
      case Event::Request:
        return hand_over(reader_.take_request());
      case Event::Refuse:
        return refuse(reader_.refusal_status(), reader_.refusal_version());
      case Event::Done:
        return close_now();
    }
  }

  void read() {
    state_ = State::Reading;
    socket_.async_read_some(net::buffer(buffer_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (self->state_ != State::Reading) return;
      if (ec == net::error::eof) {
        self->reader_.end_of_input();
      } else if (ec) {
        return self->close_now();
      } else {
        self->reader_.receive(std::string_view(self->buffer_.data(), n));
      }
      self->step();
    });
  }

  void send_continue() {
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    state_ = State::Writing;
    net::async_write(socket_, net::buffer(kContinue), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close_now();
      self->state_ = State::Reading;
      self->step();
    });
  }

  void hand_over(HttpRequest request);

  void refuse(unsigned status, unsigned version) {
    HttpResponse response;
    response.status = status;
    response.headers = {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
    if (status == 505) {
      response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
      response.body = "This server only supports HTTP versions 1.0 and 1.1";
    }
    write(std::move(response), version, /*head=*/false, /*close=*/true);
  }

  void write(HttpResponse response, unsigned version, bool head, bool close) {
    state_ = State::Writing;
    auto res = std::make_unique<Response>(static_cast<http::status>(response.status), version);
    res->set(http::field::server, server_token());
    res->set(http::field::date, date_now());
    for (auto& [name, value] : response.headers)
      if (!beast::iequals(name, "Connection")) res->insert(name, value);
    if (response.body) {
      const std::size_t size = response.body->size();
      if (!head && version == 11 && size >= kChunkedFrom) {
        res->chunked(true);
      } else {
        res->content_length(size);
      }
      if (!head) res->body() = std::move(*response.body);
    } else if (response.status != 204) {
      res->content_length(0);
    }
    if (close) {
      res->set(http::field::connection, "close");
    } else if (version == 10) {
      res->set(http::field::connection, "keep-alive");
    }
    auto& message = *res;
    http::async_write(socket_, message,
                      [self = shared_from_this(), res = std::move(res), close](beast::error_code ec, std::size_t) {
                        if (ec) return self->close_now();
                        if (close) return self->drain();
                        self->step();  // the next request may be buffered already
                      });
  }

  // Half-closes, then reads and drops what the client still sends until it
  // closes, for a bounded time and amount, so the answer is not reset away.
  void drain() {
    state_ = State::Draining;
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    drain_timer_.expires_after(kDrainTime);
    drain_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->close_now();
    });
    drain_read();
  }

  void drain_read() {
    socket_.async_read_some(net::buffer(buffer_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (self->state_ != State::Draining) return;
      self->drained_ += n;
      if (ec || self->drained_ > kDrainLimit) return self->close_now();
      self->drain_read();
    });
  }

  void close_now() {
    if (state_ == State::Closed) return;
    state_ = State::Closed;
    beast::error_code ignored;
    drain_timer_.cancel();
    socket_.close(ignored);
  }

  HttpServer::Core& core_;
  tcp::socket socket_;
  net::steady_timer drain_timer_;
  std::vector<char> buffer_;
  RequestReader reader_;
  State state_ = State::Reading;
  std::size_t drained_ = 0;
  // Of the request being answered.
  unsigned version_ = 11;
  bool head_ = false;
  bool keep_alive_ = false;
};

class Exchange final : public HttpExchange {
 public:
  Exchange(std::shared_ptr<Connection> connection, HttpRequest request)
      : connection_(std::move(connection)), request_(std::move(request)) {}
  ~Exchange() override {
    if (answered_.exchange(true)) return;
    net::post(connection_->executor(), [c = connection_] { c->abandon(); });
  }
  HttpRequest& request() override { return request_; }
  void respond(HttpResponse response) override {
    if (answered_.exchange(true)) return;
    // At once when answered on the connection's own strand (a refusal made
    // while the request was handed over), else queued there.
    net::dispatch(connection_->executor(),
                  [c = connection_, r = std::move(response)]() mutable { c->answer(std::move(r)); });
  }

 private:
  std::shared_ptr<Connection> connection_;
  HttpRequest request_;
  std::atomic<bool> answered_{false};
};

void Connection::hand_over(HttpRequest request) {
  state_ = State::Waiting;
  version_ = request.version;
  head_ = beast::iequals(request.method, "HEAD");
  keep_alive_ = request.keep_alive;
  // Once stopped, nothing more is handed over: the exchange goes unanswered
  // and closes the connection.
  auto exchange = std::make_shared<Exchange>(shared_from_this(), std::move(request));
  if (core_.stopped.load()) return;
  try {
    core_.handler(std::move(exchange));
  } catch (const std::exception&) {
    // Out of memory: this request goes unanswered, its connection closes.
  }
}

}  // namespace

void HttpServer::Core::accept() {
  acceptor.async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    if (!acceptor.is_open() || ec == net::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors or memory, or a connection gone before it was
      // taken: try again shortly, the listening socket stays.
      retry.expires_after(kAcceptRetry);
      retry.async_wait([this](beast::error_code wait_ec) {
        if (!wait_ec && acceptor.is_open()) accept();
      });
      return;
    }
    close_on_exec(socket.native_handle());
    auto connection = std::make_shared<Connection>(*this, std::move(socket));
    {
      std::lock_guard lock(mutex);
      connections.erase(std::remove_if(connections.begin(), connections.end(),
                                       [](const std::weak_ptr<Connection>& c) { return c.expired(); }),
                        connections.end());
      connections.push_back(connection);
    }
    net::post(connection->executor(), [connection] { connection->start(); });
    accept();
  });
}

platform::Result<std::shared_ptr<HttpServer>> HttpServer::listen(std::uint16_t port, unsigned io_threads) {
  auto core = std::make_shared<Core>();
  core->io_threads = std::max(1u, io_threads);
  beast::error_code ec;
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
  core->acceptor.open(endpoint.protocol(), ec);
  if (ec) return platform::fail(ec.message());
  close_on_exec(core->acceptor.native_handle());
  core->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) core->acceptor.bind(endpoint, ec);
  if (!ec) core->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return platform::fail(ec.message());
  const std::uint16_t bound = core->acceptor.local_endpoint(ec).port();
  if (ec) return platform::fail(ec.message());
  return std::shared_ptr<HttpServer>(new HttpServer(std::move(core), bound));
}

HttpServer::HttpServer(std::shared_ptr<Core> core, std::uint16_t port) : core_(std::move(core)), port_(port) {}

void HttpServer::serve(Handler handler) {
  if (!core_->threads.empty()) return;
  core_->handler = std::move(handler);
  net::post(core_->accept_strand, [c = core_.get()] { c->accept(); });
  try {
    for (unsigned i = 0; i < core_->io_threads; ++i) {
      core_->threads.emplace_back([c = core_.get()] {
        for (;;) {
          try {
            c->io.run();
            return;
          } catch (...) {
            // A handler that throws loses its own connection only.
          }
        }
      });
    }
  } catch (const std::system_error&) {
    std::abort();  // a thread that cannot be started is a broken invariant
  }
}

HttpServer::~HttpServer() {
  unblock();
  core_->work.reset();
  if (core_->on_own_thread()) {
    // The last holder let go inside the handler: this thread cannot wait for
    // itself, another one waits for all of them and then frees the server.
    std::thread([core = core_] { core->join(); }).detach();
    return;
  }
  core_->join();
}

void HttpServer::unblock() {
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->stopped.exchange(true)) return;
    for (const auto& weak : core_->connections)
      if (auto c = weak.lock()) live.push_back(std::move(c));
  }
  // The listening socket is closed when this returns, so a new server can
  // bind the same port at once (not waited for on the server's own thread,
  // which would wait for itself).
  auto closed = std::make_shared<std::promise<void>>();
  auto done = closed->get_future();
  net::post(core_->accept_strand, [c = core_.get(), closed] {
    beast::error_code ignored;
    c->acceptor.close(ignored);
    c->retry.cancel();
    closed->set_value();
  });
  if (!core_->threads.empty() && !core_->on_own_thread()) done.wait();
  for (auto& connection : live) net::post(connection->executor(), [connection] { connection->server_stopped(); });
}

}  // namespace control
