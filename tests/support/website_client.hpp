// The test website (tests/support/website.py) from C++ tests: starts it as a
// child process, reads its ports, and sends it control commands. See
// README.md for the commands and the answers they script.
//
// Needs PN_PYTHON and PN_WEBSITE_PY defined (the build gives them). Any
// failure to start or to talk to it throws std::runtime_error.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace testing_support {

// Owns one running test website: the constructor blocks until the child prints its port line, and
// the destructor closes the control socket and the child's input, then waits for the child to
// exit. Copying is deleted because the pid and the file descriptors belong to one object.
class TestWebsite {
 public:
  using json = nlohmann::json;

  TestWebsite() {
    // in is the child's stdin pipe and out its stdout pipe; index 0 is the read end and 1 the
    // write end.
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets in's read end as fd 0 and out's write end as fd 1.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Spawn file actions run in order, so the four originals are closed only after the dup2 calls.
    // Without this, the child would hold the write end of its own stdin, and closing stdin_ would
    // never give it end of input.
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    // argv points into the strings in args, so args must outlive the posix_spawn call.
    std::vector<std::string> args = {PN_PYTHON, PN_WEBSITE_PY};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn does not search PATH, so PN_PYTHON must be a path to the interpreter. Its result
    // is an error number, not -1 with errno.
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends. With out[1] closed, the read loop below sees end of file
    // if the child exits before it writes a line.
    close(in[0]);
    close(out[1]);
    // stdin_ stays open for the child's whole life; the destructor closes it to end the child.
    stdin_ = in[1];
    if (rc != 0) {
      close(out[0]);
      throw std::runtime_error(std::string("cannot start the test website: ") + std::strerror(rc));
    }
    // Bytes are read one at a time, stopping at the first newline or at end of file, so nothing
    // past the port line is read. The pipe is closed right after.
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    // Parsing without exceptions turns bad text into a discarded value that is_object rejects. An
    // empty line from a child that died therefore becomes a runtime_error that carries the text.
    const json ports = json::parse(line, nullptr, false);
    if (!ports.is_object()) throw std::runtime_error("the test website did not start: " + line);
    // The port line is an object with the keys site, site2, proxy, ca and control.
    site_port = ports["site"];
    site2_port = ports["site2"];
    proxy_port = ports["proxy"];
    ca_file = ports["ca"];
    // The control connection is opened last, once every port is known.
    control_ = connect_loopback(ports["control"]);
  }

  // Order matters: closing stdin_ before waitpid lets the child see end of input and exit. Waiting
  // first would block forever.
  ~TestWebsite() {
    if (control_ >= 0) close(control_);
    if (stdin_ >= 0) close(stdin_);  // the website ends when its input closes
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  TestWebsite(const TestWebsite&) = delete;
  TestWebsite& operator=(const TestWebsite&) = delete;

  // https://127.0.0.1:{site port}, or the second listener's.
  std::string site() const { return "https://127.0.0.1:" + std::to_string(site_port); }
  std::string site2() const { return "https://127.0.0.1:" + std::to_string(site2_port); }
  // A port of 0 means the default proxy. A port returned by add_proxy selects that extra proxy
  // instead.
  std::string proxy_url(int port = 0) const {
    return "http://127.0.0.1:" + std::to_string(port ? port : proxy_port);
  }

  // One command; its answer (throws when the website says it failed).
  json command(const json& c) {
    // Commands use one JSON object per line in each direction. The send loop handles partial
    // writes.
    const std::string line = c.dump() + "\n";
    for (std::size_t sent = 0; sent < line.size();) {
      // MSG_NOSIGNAL makes a closed socket return an error instead of raising SIGPIPE in the test
      // process.
      const ssize_t n = ::send(control_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("the test website went away");
      sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    // buffer_ may already hold a full answer, so it is checked before each recv. Bytes after the
    // first newline stay in buffer_ for the next command.
    for (;;) {
      auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        answer = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        break;
      }
      char chunk[65536];
      const ssize_t n = ::recv(control_, chunk, sizeof chunk, 0);
      if (n <= 0) throw std::runtime_error("the test website went away");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    // A malformed answer makes parse throw, because exceptions are on here.
    json value = json::parse(answer);
    // A missing or false "ok" counts as failure. The message is the answer's "error" member or,
    // without one, the whole answer line.
    if (!value.value("ok", false)) throw std::runtime_error("test website: " + value.value("error", answer));
    return value;
  }

  // A null method is sent when none is given. The answers and the repeat flag are passed through
  // unchanged.
  void script(const std::string& path, json answers, const char* method = nullptr, bool repeat = false) {
    command({{"cmd", "script"},
             {"path", path},
             {"method", method ? json(method) : json(nullptr)},
             {"answers", std::move(answers)},
             {"repeat", repeat}});
  }
  // Empty strings leave out the path and listener filters entirely instead of sending empty
  // values.
  json requests(const std::string& path = "", const std::string& listener = "") {
    json c = {{"cmd", "requests"}};
    if (!path.empty()) c["path"] = path;
    if (!listener.empty()) c["listener"] = listener;
    return command(c)["requests"];
  }
  // The website does the waiting, so this call blocks until it answers; the timeout is only passed
  // along.
  json wait(const std::string& path, int count = 1, double timeout = 30) {
    return command({{"cmd", "wait"}, {"path", path}, {"count", count}, {"timeout", timeout}})["requests"];
  }
  void release(const std::string& key) { command({{"cmd", "release"}, {"key", key}}); }
  // The returned port is the one to give to proxy_url to reach this proxy.
  int add_proxy(const std::string& name) { return command({{"cmd", "proxy"}, {"name", name}})["port"]; }
  void reset() { command({{"cmd", "reset"}}); }

  // The first value of a header in a record, or null.
  static json header(const json& record, const std::string& name) {
    // Each header is a [name, value] pair, and names match without regard to case. The size check
    // rejects most names before strcasecmp runs.
    for (const auto& h : record["headers"]) {
      std::string n = h[0];
      if (n.size() == name.size() && strcasecmp(n.c_str(), name.c_str()) == 0) return h[1];
    }
    return nullptr;
  }

  int site_port = 0;
  int site2_port = 0;
  int proxy_port = 0;
  std::string ca_file;

 private:
  // Connects over IPv4 to 127.0.0.1. fd is tested first, so connect is never called with -1.
  static int connect_loopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is cast to 16 bits, so values outside 0–65535 wrap.
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot reach the test website's control port");
    return fd;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int control_ = -1;
  // Holds the bytes received after the last answer's newline.
  std::string buffer_;
};

}  // namespace testing_support
