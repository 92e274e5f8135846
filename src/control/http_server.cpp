#include "control/http_server.hpp"

#include <fcntl.h>
#include <sys/resource.h>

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
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include "build_config.hpp"

namespace control {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

const std::string& server_token() {
  // Never destroyed: an I/O thread may still write an answer while the
  // program's exit handlers run.
  static const std::string* const token = new std::string(std::string("plenwick-control/") + build_config::version);
  return *token;
}

platform::Result<std::size_t> connection_bound() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMostConnections;
  const auto soft = static_cast<std::size_t>(limit.rlim_cur);
  const std::size_t bound = std::min({soft / 2, soft > kDescriptorReserve ? soft - kDescriptorReserve : 0,
                                      kMostConnections});
  if (bound < kLeastConnections) {
    return platform::fail("the open-file limit (" + std::to_string(soft) +
                          ") is too low for the control server");
  }
  return bound;
}

namespace {

// From this size on, a body to an HTTP/1.1 client goes chunked.
constexpr std::size_t kChunkedFrom = 32768;
constexpr std::size_t kChunkSize = 8192;
// After a refusal: how long, and how much, the connection reads what the
// client still sends before it closes.
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr std::size_t kDrainLimit = 16 * 1024 * 1024;
// Pause before accepting again after a failed accept (out of descriptors),
// or while every connection is busy at the bound.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
// While a request waits for its answer, the connection reads on (to see its
// client reset it) until this much of what follows is buffered.
constexpr std::size_t kWaitingBuffer = 64 * 1024;
// The size of a connection's own read buffer.
constexpr std::size_t kFirstRead = 1024;
// The size of each I/O thread's read buffer.
constexpr std::size_t kReadSize = 64 * 1024;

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
  // What a connection reaches when it closes. Declared before the I/O
  // context, so it is still there while the context's end destroys the
  // connections its handlers held.
  std::atomic<bool> stopped{false};
  // Sockets held, from the start of an accept to the close: never more
  // than max_connections.
  std::atomic<std::size_t> open{0};
  // At the bound: accepting waits for a socket to close.
  std::atomic<bool> paused{false};
  std::mutex mutex;  // over the list of open connections and the count of running threads
  std::list<std::weak_ptr<Connection>> connections;
  std::size_t running = 0;
  std::condition_variable ended;  // a thread ended, or a connection closed

  net::io_context io;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work{net::make_work_guard(io)};
  net::strand<net::io_context::executor_type> accept_strand{net::make_strand(io)};
  tcp::acceptor acceptor{accept_strand};
  net::steady_timer retry{accept_strand};
  std::vector<std::thread> threads;
  std::vector<std::thread::id> thread_ids;  // written before any thread runs a handler
  std::mutex start_mutex;  // held by serve() while it starts the threads

  unsigned io_threads = 2;
  std::size_t max_connections = kLeastConnections;
  HttpServer::Handler handler;  // set once by serve(), before any thread runs
  RequestReader::HeadFilter keep_body;

  // On the accept strand.
  void accept();
  void wait_for_room();
  void retry_accept();
  // Any thread: a socket closed (its place is free), or a connection asked
  // to make room could not; accepting goes on if it waited.
  void release();
  void resume();
  // Asks the connection that can best spare its place to close: one
  // draining after its answer, else the reading one idle longest. False
  // when every connection is busy.
  bool make_room();
  bool on_own_thread() const {
    for (const auto& id : thread_ids)
      if (id == std::this_thread::get_id()) return true;
    return false;
  }
  void join() {
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }
};

namespace {

// Runs once, when the client of a waiting request closes its connection.
class GoneSignal {
 public:
  void set(std::function<void()> fn) {
    std::unique_lock lock(mutex_);
    if (fired_) {
      lock.unlock();
      if (fn) fn();
      return;
    }
    fn_ = std::move(fn);
  }
  void fire() {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (fired_) return;
      fired_ = true;
      fn = std::move(fn_);
    }
    if (fn) fn();
  }
  // The answer went out: the client closing from now on ends nothing.
  void disarm() {
    std::function<void()> dropped;
    std::lock_guard lock(mutex_);
    fired_ = true;
    dropped.swap(fn_);
  }

 private:
  std::mutex mutex_;
  bool fired_ = false;
  std::function<void()> fn_;
};

// The read buffer of the I/O thread that reads, shared by its connections.
std::vector<char>& read_buffer() {
  thread_local std::vector<char> buffer(kReadSize);
  return buffer;
}

// One accepted connection. Every member is used on the connection's strand
// only (the atomics also by the accept loop); the exchange reaches it by
// posting there.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Clock = std::chrono::steady_clock;

  // What the accept loop may close at the bound.
  enum class Spare { No, Reading, Draining };

  Connection(HttpServer::Core& core, tcp::socket socket)
      : core_(core), socket_(std::move(socket)), timer_(socket_.get_executor()) {
    reader_.set_head_filter(core_.keep_body);
  }
  ~Connection() { retire(); }

  auto executor() { return socket_.get_executor(); }

  // Once, by the accept loop, before the connection runs.
  void enlist(std::list<std::weak_ptr<Connection>>::iterator entry) { entry_ = entry; }

  void start() {
    beast::error_code ignored;
    socket_.non_blocking(true, ignored);
    step();
  }

  // The server stopped: a connection waiting for a request ends now; one
  // being answered ends after its answer.
  void server_stopped() {
    if (state_ == State::Reading) close_now();
  }

  // Chosen to make room at the bound: ends unless it has got busy since,
  // and then lets the accept loop choose again.
  void close_to_make_room() {
    if (state_ == State::Reading || state_ == State::Draining) return close_now();
    core_.resume();
  }

  void answer(HttpResponse response) {
    if (state_ != State::Waiting) return;
    if (gone_) gone_->disarm();
    gone_.reset();
    // A client that has ended its side gets its answer, then the close.
    bool close = !keep_alive_ || input_ended_ || core_.stopped.load();
    for (const auto& [name, value] : response.headers)
      if (beast::iequals(name, "Connection") && beast::iequals(value, "close")) close = true;
    write(std::move(response), version_, head_, close);
  }

  // The request's exchange went away unanswered.
  void abandon() {
    if (state_ == State::Waiting) close_now();
  }

  // For the accept loop, under its lock.
  Spare spare() const { return spare_.load(); }
  std::int64_t last_active() const { return last_active_.load(); }
  void claim_for_closing() { spare_ = Spare::No; }

 private:
  enum class State { Reading, Waiting, Writing, Draining, Closed };

  void set_state(State state) {
    state_ = state;
    spare_ = state == State::Reading ? Spare::Reading : state == State::Draining ? Spare::Draining : Spare::No;
    ++epoch_;  // a wait issued before this is stale
  }

  // Runs a step of the connection; an exception (from the parser, or out of
  // memory) answers the request as one the HTTP layer cannot take, or, when
  // even that fails, closes.
  template <class F>
  void guarded(F&& fn) {
    try {
      fn();
    } catch (const std::exception&) {
      if (state_ == State::Closed) return;
      try {
        if (state_ == State::Reading) return refuse(400, 11);
      } catch (const std::exception&) {
      }
      close_now();
    }
  }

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

  // The connection's one timer. Each state sets the deadline it has (none
  // while the request waits for its answer: that wait is the handler's);
  // the timer fires no later than the deadline and closes the connection
  // when the deadline in force then has passed. A deadline later than the
  // armed one re-arms nothing (the timer, when it fires early, waits on for
  // the rest), so in the usual run of requests the timer costs nothing.
  void set_deadline(std::optional<Clock::time_point> at) {
    deadline_ = at;
    if (!at || (timer_at_ && *timer_at_ <= *at)) return;
    timer_at_ = *at;
    timer_.expires_at(*at);
    timer_.async_wait([self = shared_from_this(), armed = ++timer_armed_](beast::error_code ec) {
      if (armed != self->timer_armed_) return;  // armed again since
      self->timer_at_.reset();
      if (ec || self->state_ == State::Closed || !self->deadline_) return;
      if (Clock::now() >= *self->deadline_) return self->close_now();
      self->set_deadline(self->deadline_);
    });
  }

  void read() {
    set_state(State::Reading);
    const auto now = Clock::now();
    last_active_ = now.time_since_epoch().count();
    if (reader_.between_requests()) {
      request_deadline_.reset();
      set_deadline(now + kIdleTime);
    } else {
      if (!request_deadline_) request_deadline_ = now + kRequestTime;
      set_deadline(request_deadline_);
    }
    // A read, not a wait for readiness: it is tried at once (the next
    // request is often there already) and costs the reactor nothing more.
    socket_.async_read_some(net::buffer(first_), [self = shared_from_this(), epoch = epoch_](beast::error_code ec,
                                                                                            std::size_t n) {
      if (self->epoch_ != epoch || self->state_ != State::Reading) return;
      self->guarded([&] {
        if (!self->took(ec, std::string_view(self->first_.data(), n))) return;
        // More may have come than the first read holds.
        if (!ec && n == self->first_.size() && !self->take_rest()) return;
        self->step();
      });
    });
  }

  // Reads what else has arrived through the I/O thread's buffer. False when
  // the connection closed.
  bool take_rest() {
    auto& buffer = read_buffer();
    beast::error_code ec;
    const std::size_t n = socket_.read_some(net::buffer(buffer), ec);
    if (ec == net::error::would_block || ec == net::error::try_again) return true;
    return took(ec, std::string_view(buffer.data(), n));
  }

  // What one read gave goes to the reader (the end of input too). False
  // when it failed: the connection closed.
  bool took(const beast::error_code& ec, std::string_view bytes) {
    if (ec == net::error::eof) {
      input_ended_ = true;
      reader_.end_of_input();
      return true;
    }
    if (ec) {
      close_now();
      return false;
    }
    reader_.receive(bytes);
    return true;
  }

  void send_continue() {
    static const std::string* const kContinue = new std::string("HTTP/1.1 100 Continue\r\n\r\n");
    set_state(State::Writing);
    set_deadline(Clock::now() + kWriteTime);
    net::async_write(socket_, net::buffer(*kContinue), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (self->state_ != State::Writing) return;
      if (ec) return self->close_now();
      self->guarded([&] { self->step(); });
    });
  }

  void hand_over(HttpRequest request);

  // While the request waits for its answer: reads on, to see the client
  // reset the connection; bytes of later requests are kept for then, up to
  // a bound. The end of the client's input is not its going: it still
  // reads, and gets its answer (no request after it is read).
  void watch_client() {
    if (input_ended_ || reader_.buffered() >= kWaitingBuffer) return;
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this(), epoch = epoch_](beast::error_code ec) {
      if (self->epoch_ != epoch || self->state_ != State::Waiting || ec) return;
      self->guarded([&] {
        auto& buffer = read_buffer();
        beast::error_code read_ec;
        const std::size_t n = self->socket_.read_some(net::buffer(buffer), read_ec);
        if (read_ec == net::error::would_block || read_ec == net::error::try_again) return self->watch_client();
        if (read_ec == net::error::eof) {
          self->input_ended_ = true;
          return;
        }
        if (read_ec) return self->client_gone();  // a reset: no answer can reach it
        self->reader_.receive(std::string_view(buffer.data(), n));
        self->watch_client();
      });
    });
  }

  void client_gone() {
    auto gone = std::move(gone_);
    close_now();
    if (gone) gone->fire();
  }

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
    set_state(State::Writing);
    set_deadline(Clock::now() + kWriteTime);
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
                        if (self->state_ != State::Writing) return;
                        if (ec) return self->close_now();
                        if (close) return self->drain();
                        self->guarded([&] { self->step(); });  // the next request may be buffered already
                      });
  }

  // Half-closes, then reads and drops what the client still sends until it
  // closes, for a bounded time and amount, so the answer is not reset away.
  void drain() {
    set_state(State::Draining);
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    if (input_ended_) return close_now();  // nothing more can come
    set_deadline(Clock::now() + kDrainTime);
    drain_read();
  }

  void drain_read() {
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      if (self->state_ != State::Draining) return;
      if (ec) return self->close_now();
      auto& buffer = read_buffer();
      beast::error_code read_ec;
      const std::size_t n = self->socket_.read_some(net::buffer(buffer), read_ec);
      if (read_ec == net::error::would_block || read_ec == net::error::try_again) return self->drain_read();
      self->drained_ += n;
      if (read_ec || self->drained_ > kDrainLimit) return self->close_now();
      self->drain_read();
    });
  }

  void close_now() {
    if (state_ == State::Closed) return;
    set_state(State::Closed);
    deadline_.reset();
    beast::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
    retire();
  }

  // The socket is closed (or about to be, with the connection): its place
  // under the bound is free.
  void retire() {
    if (retired_) return;
    retired_ = true;
    {
      std::lock_guard lock(core_.mutex);
      if (entry_) core_.connections.erase(*entry_);
      entry_.reset();
    }
    core_.ended.notify_all();
    core_.release();
  }

  HttpServer::Core& core_;
  tcp::socket socket_;
  // Where a read begins: a whole small request fits, larger ones go on in
  // the I/O thread's buffer, so a connection keeps no more than this.
  std::array<char, kFirstRead> first_;
  net::steady_timer timer_;
  RequestReader reader_;
  State state_ = State::Reading;
  std::uint64_t epoch_ = 0;
  std::size_t drained_ = 0;
  std::optional<Clock::time_point> request_deadline_;
  std::optional<Clock::time_point> deadline_;  // of the state the connection is in
  std::optional<Clock::time_point> timer_at_;  // when the timer fires, if it is armed
  std::uint64_t timer_armed_ = 0;
  // The client will send nothing more.
  bool input_ended_ = false;
  bool retired_ = false;
  std::optional<std::list<std::weak_ptr<Connection>>::iterator> entry_;  // under core_.mutex
  std::atomic<Spare> spare_{Spare::Reading};
  std::atomic<std::int64_t> last_active_{Clock::now().time_since_epoch().count()};
  std::shared_ptr<GoneSignal> gone_;
  // Of the request being answered.
  unsigned version_ = 11;
  bool head_ = false;
  bool keep_alive_ = false;
};

class Exchange final : public HttpExchange {
 public:
  Exchange(std::shared_ptr<Connection> connection, HttpRequest request, std::shared_ptr<GoneSignal> gone)
      : connection_(std::move(connection)), request_(std::move(request)), gone_(std::move(gone)) {}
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
  void on_client_gone(std::function<void()> gone) override { gone_->set(std::move(gone)); }

 private:
  std::shared_ptr<Connection> connection_;
  HttpRequest request_;
  std::shared_ptr<GoneSignal> gone_;
  std::atomic<bool> answered_{false};
};

void Connection::hand_over(HttpRequest request) {
  set_state(State::Waiting);
  request_deadline_.reset();
  set_deadline(std::nullopt);  // the answer's wait is the handler's
  version_ = request.version;
  head_ = beast::iequals(request.method, "HEAD");
  keep_alive_ = request.keep_alive;
  gone_ = std::make_shared<GoneSignal>();
  // Once stopped, nothing more is handed over: the exchange goes unanswered
  // and closes the connection.
  auto exchange = std::make_shared<Exchange>(shared_from_this(), std::move(request), gone_);
  if (core_.stopped.load()) return;
  try {
    core_.handler(std::move(exchange));
  } catch (const std::exception&) {
    // Out of memory: this request goes unanswered, its connection closes.
  }
  // Still waiting (not refused at once, on this strand): watch the client.
  if (state_ == State::Waiting) watch_client();
}

}  // namespace

void HttpServer::Core::release() {
  open.fetch_sub(1);
  resume();
}

void HttpServer::Core::resume() {
  if (!stopped.load() && paused.exchange(false)) net::post(accept_strand, [this] { accept(); });
}

bool HttpServer::Core::make_room() {
  // Let go of after the lock: the last holder of a connection takes it.
  std::vector<std::shared_ptr<Connection>> held;
  std::shared_ptr<Connection> chosen;
  {
    std::lock_guard lock(mutex);
    held.reserve(connections.size());
    bool draining = false;
    for (const auto& weak : connections) {
      auto c = weak.lock();
      if (!c) continue;
      const auto spare = c->spare();
      if (spare == Connection::Spare::Draining) {
        if (!draining) {
          chosen = c;
          draining = true;
        }
      } else if (spare == Connection::Spare::Reading && !draining &&
                 (!chosen || c->last_active() < chosen->last_active())) {
        chosen = c;
      }
      held.push_back(std::move(c));
    }
    if (!chosen) return false;
    chosen->claim_for_closing();
  }
  net::post(chosen->executor(), [chosen] { chosen->close_to_make_room(); });
  return true;
}

void HttpServer::Core::retry_accept() {
  retry.expires_after(kAcceptRetry);
  retry.async_wait([this](beast::error_code wait_ec) {
    if (!wait_ec && acceptor.is_open()) accept();
  });
}

void HttpServer::Core::wait_for_room() {
  // At the bound nothing is accepted: connections wait in the listen
  // backlog. When one does, the connection that can best spare its place is
  // asked to close, and accepting goes on once a place is free (when every
  // connection is busy, at the next close).
  acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
    if (ec || !acceptor.is_open()) return;
    if (open.load() < max_connections) return accept();
    make_room();
    paused.store(true);
    // A place freed meanwhile: take it back from the close that found no one waiting.
    if (open.load() < max_connections && paused.exchange(false)) accept();
  });
}

void HttpServer::Core::accept() {
  if (!acceptor.is_open()) return;
  if (open.load() >= max_connections) return wait_for_room();
  open.fetch_add(1);  // the socket being accepted has its place
  acceptor.async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      open.fetch_sub(1);
      if (!acceptor.is_open() || ec == net::error::operation_aborted) return;
      // Out of descriptors or memory, or a connection gone before it was
      // taken: try again shortly, the listening socket stays.
      return retry_accept();
    }
    bool made = false;
    try {
      close_on_exec(socket.native_handle());
      auto connection = std::make_shared<Connection>(*this, std::move(socket));
      made = true;
      {
        std::lock_guard lock(mutex);
        connection->enlist(connections.insert(connections.end(), connection));
      }
      net::post(connection->executor(), [connection] { connection->start(); });
    } catch (const std::exception&) {
      // Out of memory: this connection closes untaken (one made gives its
      // place back as it goes).
      if (!made) release();
    }
    accept();
  });
}

platform::Result<std::shared_ptr<HttpServer>> HttpServer::listen(std::uint16_t port, unsigned io_threads) {
  auto core = std::make_shared<Core>();
  core->io_threads = std::max(1u, io_threads);
  auto most = connection_bound();
  if (!most) return std::move(most).take_error();
  core->max_connections = most.value();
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

boost::asio::any_io_executor HttpServer::executor() const { return core_->io.get_executor(); }

platform::Status HttpServer::serve(Handler handler, RequestReader::HeadFilter keep_body) {
  if (!core_->threads.empty()) return platform::ok();
  core_->handler = std::move(handler);
  core_->keep_body = std::move(keep_body);
  // The threads wait on this until all are started, so the list of their
  // ids is complete before any of them runs a handler.
  std::unique_lock started(core_->start_mutex);
  for (unsigned i = 0; i < core_->io_threads; ++i) {
    try {
      // Each holds the core, so a server let go of on its own thread (the
      // threads are then let go of, not waited for) stays whole until its
      // last thread ends.
      core_->threads.emplace_back([core = core_] {
        { std::lock_guard wait_for_start(core->start_mutex); }
        for (;;) {
          try {
            core->io.run();
            break;
          } catch (...) {
            // A handler that throws loses its own connection only.
          }
        }
        std::lock_guard lock(core->mutex);
        --core->running;
        core->ended.notify_all();
      });
    } catch (const std::system_error&) {
      break;  // no more threads: serve with those started
    }
    core_->thread_ids.push_back(core_->threads.back().get_id());
    std::lock_guard lock(core_->mutex);
    ++core_->running;
  }
  if (core_->threads.empty()) {
    core_->handler = nullptr;
    core_->keep_body = nullptr;
    return platform::fail("the control server could not start a thread");
  }
  net::post(core_->accept_strand, [c = core_.get()] { c->accept(); });
  return platform::ok();
}

HttpServer::~HttpServer() {
  unblock();
  core_->work.reset();
  if (core_->on_own_thread()) {
    // The last holder let go inside a handler: this thread cannot wait for
    // itself. The threads hold the core and end once their work is done.
    for (auto& t : core_->threads)
      if (t.joinable()) t.detach();
    return;
  }
  core_->join();
}

void HttpServer::finish(std::chrono::milliseconds limit) {
  unblock();
  if (core_->on_own_thread()) return;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  {
    std::unique_lock lock(core_->mutex);
    for (;;) {
      if (core_->connections.empty() || core_->running == 0 || std::chrono::steady_clock::now() >= deadline) break;
      core_->ended.wait_for(lock, std::chrono::milliseconds(20));
    }
  }
  core_->work.reset();
  core_->io.stop();
  {
    std::unique_lock lock(core_->mutex);
    core_->ended.wait(lock, [&] { return core_->running == 0; });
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
