// The single-instance plugin on Linux: the claim is a flock, the hand-over a
// Unix stream socket served on the GLib main loop. Everything but the main
// loop's watches is plain POSIX.
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib-unix.h>
#include <glib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace platform::gtk {
namespace {

using Clock = std::chrono::steady_clock;

// At most this many hand-overs are read at once; more are turned away.
constexpr std::size_t kMaxConnections = 16;

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof(addr.sun_path)) return std::nullopt;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

std::string working_folder() {
  std::string buf(4096, '\0');
  while (true) {
    if (::getcwd(buf.data(), buf.size())) return std::string(buf.c_str());
    if (errno != ERANGE || buf.size() > (1u << 20)) return {};
    buf.resize(buf.size() * 2);
  }
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

void set_timeout(int fd, int option, int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// The second copy's side. False when no running copy could be reached (the
// caller then runs as an ordinary copy). Once connected the copy has found
// the running one: whatever happens to the message after that, it is done.
bool connect_and_hand_over(const std::filesystem::path& socket_path, const std::vector<std::string>& args) {
  auto addr = socket_address(socket_path);
  if (!addr) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kHandOverTimeoutMs);
  set_timeout(fd, SO_SNDTIMEO, kHandOverTimeoutMs);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return false;
  }

  const std::string message = encode_hand_over(working_folder(), args);
  std::string_view rest = message;
  while (!rest.empty() && remaining_ms(deadline) > 0) {
    set_timeout(fd, SO_SNDTIMEO, std::max(1, remaining_ms(deadline)));
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (rest.empty()) {
    // The one-byte answer says the running copy is done with it; its value
    // changes nothing here.
    pollfd p{fd, POLLIN, 0};
    while (true) {
      const int ready = ::poll(&p, 1, remaining_ms(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready > 0) {
        char answer;
        (void)!::recv(fd, &answer, 1, 0);
      }
      break;
    }
  }
  ::close(fd);
  return true;
}

class SingleInstancePlugin final : public Plugin, public SingleInstanceClaim {
 public:
  explicit SingleInstancePlugin(SecondInstanceHandler handler) : handler_(std::move(handler)) {}
  ~SingleInstancePlugin() override { release(); }
  SingleInstancePlugin(const SingleInstancePlugin&) = delete;
  SingleInstancePlugin& operator=(const SingleInstancePlugin&) = delete;

  std::string name() const override { return "single-instance"; }

  Status init(App& app) override {
    app_ = &app;
    const std::string& id = app.context().identifier;
    auto folder = single_instance_folder(id);
    if (!folder) return ok();  // no place to meet: an ordinary copy

    const auto lock_path = *folder / (id + "-sim");
    lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd_ < 0) return ok();
    int rc;
    do {
      rc = ::flock(lock_fd_, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    const auto socket_path = *folder / (id + "-siw");
    if (rc != 0) {
      const bool taken = errno == EWOULDBLOCK;
      ::close(lock_fd_);
      lock_fd_ = -1;
      if (taken && connect_and_hand_over(socket_path, app.args())) {
        std::fflush(nullptr);
        std::_Exit(0);
      }
      return ok();  // the running copy has no socket (yet, or any more)
    }
    bind_socket(socket_path);
    claim_lock_path_ = lock_path;
    claim_socket_path_ = socket_path;
    return ok();
  }

  // The shared records that the handler needs exist once the setup hook has
  // built its first window, so the socket is served from then on. A second
  // copy that connects earlier waits in the listen queue.
  void on_window_ready(App&, Window&) override {
    if (listen_fd_ >= 0 && listen_source_ == 0) listen_source_ = g_unix_fd_add(listen_fd_, G_IO_IN, on_accept, this);
    serving_ = true;
  }

  void on_exit(App&) override { release(); }

  bool release_claim() override {
    if (lock_fd_ < 0) return false;
    released_ = true;
    release();
    return true;
  }

  bool retake_claim() override {
    if (!released_ || lock_fd_ >= 0) return false;
    const int fd = ::open(claim_lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    int rc;
    do {
      rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      ::close(fd);
      return false;
    }
    released_ = false;
    lock_fd_ = fd;
    bind_socket(claim_socket_path_);
    if (listen_fd_ >= 0 && serving_) listen_source_ = g_unix_fd_add(listen_fd_, G_IO_IN, on_accept, this);
    return true;
  }

 private:
  struct Connection {
    SingleInstancePlugin* owner = nullptr;
    int fd = -1;
    std::string data;
    guint io_source = 0;
    guint timeout_source = 0;
  };

  void bind_socket(const std::filesystem::path& path) {
    auto addr = socket_address(path);
    if (!addr) return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    // Whoever holds the lock owns the socket's name, so a socket left there
    // is a dead copy's.
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
      ::close(fd);
      return;
    }
    ::chmod(path.c_str(), 0600);
    struct stat st {};
    if (::listen(fd, SOMAXCONN) != 0 || ::lstat(path.c_str(), &st) != 0) {
      ::close(fd);
      return;
    }
    listen_fd_ = fd;
    socket_path_ = path;
    socket_dev_ = st.st_dev;
    socket_ino_ = st.st_ino;
  }

  void release() {
    if (listen_source_) g_source_remove(listen_source_);
    listen_source_ = 0;
    while (!connections_.empty()) drop(*connections_.begin()->second);
    if (listen_fd_ >= 0) {
      ::close(listen_fd_);
      listen_fd_ = -1;
      // Remove the name only while it is still the socket this copy bound.
      struct stat st {};
      if (::lstat(socket_path_.c_str(), &st) == 0 && st.st_dev == socket_dev_ && st.st_ino == socket_ino_)
        ::unlink(socket_path_.c_str());
    }
    if (lock_fd_ >= 0) {
      ::close(lock_fd_);  // drops the flock
      lock_fd_ = -1;
    }
  }

  static gboolean on_accept(gint, GIOCondition, gpointer self) {
    static_cast<SingleInstancePlugin*>(self)->accept_all();
    return G_SOURCE_CONTINUE;
  }

  void accept_all() {
    while (true) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // EAGAIN: nothing more queued; anything else: try again on the next wake
      }
      ucred peer{};
      socklen_t len = sizeof peer;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid() ||
          connections_.size() >= kMaxConnections) {
        ::close(fd);
        continue;
      }
      auto conn = std::make_unique<Connection>();
      conn->owner = this;
      conn->fd = fd;
      conn->io_source = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable,
                                      conn.get());
      conn->timeout_source = g_timeout_add(kHandOverTimeoutMs, on_timeout, conn.get());
      connections_.emplace(fd, std::move(conn));
    }
  }

  static gboolean on_timeout(gpointer data) {
    auto& conn = *static_cast<Connection*>(data);
    conn.timeout_source = 0;  // this source ends by returning REMOVE
    conn.owner->drop(conn);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_readable(gint, GIOCondition, gpointer data) {
    auto& conn = *static_cast<Connection*>(data);
    return conn.owner->read_some(conn) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  // Reads what has arrived, never waiting. False when the connection is done
  // (it has been dropped, its watch with it).
  bool read_some(Connection& conn) {
    char buf[16384];
    while (true) {
      const HandOverFrame frame = read_hand_over_frame(conn.data);
      switch (frame.kind) {
        case HandOverFrame::Kind::kOtherTag:
          return finish(conn, 1);
        case HandOverFrame::Kind::kRefused:
          return finish(conn, 0);
        case HandOverFrame::Kind::kText:
          return hand_over(conn, std::string(frame.text));
        case HandOverFrame::Kind::kMore:
          break;
      }
      const std::size_t ask = std::min(sizeof buf, frame.more);
      const ssize_t n = ::recv(conn.fd, buf, ask, 0);
      if (n > 0) {
        conn.data.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      return finish(conn, -1);  // closed early, or failed
    }
  }

  bool hand_over(Connection& conn, const std::string& text) {
    HandOver message = without_repaired(decode_hand_over(text));
    bool handled = false;
    try {
      if (handler_ && app_) handler_(*app_, std::move(message.args), std::move(message.working_folder));
      handled = true;
    } catch (...) {
      // Nothing escapes into the main loop; the second copy hears 0.
    }
    return finish(conn, handled ? 1 : 0);
  }

  // Answers (unless `answer` is negative) and drops the connection. Always
  // false: the connection's read watch ends with it.
  bool finish(Connection& conn, int answer) {
    if (answer >= 0) {
      const char byte = static_cast<char>(answer);
      (void)!::send(conn.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    conn.io_source = 0;  // removed by the caller's return value
    drop(conn);
    return false;
  }

  void drop(Connection& conn) {
    if (conn.io_source) g_source_remove(conn.io_source);
    if (conn.timeout_source) g_source_remove(conn.timeout_source);
    ::close(conn.fd);
    connections_.erase(conn.fd);  // destroys conn
  }

  SecondInstanceHandler handler_;
  App* app_ = nullptr;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
  dev_t socket_dev_ = 0;
  ino_t socket_ino_ = 0;
  guint listen_source_ = 0;
  std::map<int, std::unique_ptr<Connection>> connections_;
  // For handing the claim over and taking it back (release_claim).
  std::filesystem::path claim_lock_path_;
  std::filesystem::path claim_socket_path_;
  bool serving_ = false;   // windows exist: the socket is served
  bool released_ = false;  // let go of by release_claim
};

}  // namespace
}  // namespace platform::gtk

namespace platform {

std::shared_ptr<Plugin> make_single_instance_plugin(SecondInstanceHandler handler) {
  return std::make_shared<gtk::SingleInstancePlugin>(std::move(handler));
}

}  // namespace platform
