#include "protocol/site.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/numbers.hpp"

namespace resources {
extern const std::string_view account_html;
}

namespace protocol {
namespace {

namespace fs = std::filesystem;

// RFC 9110 token characters.
bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name)
    if (!is_token_char(static_cast<unsigned char>(c))) return false;
  return true;
}

// Bytes 0x80 and above pass (obs-text); control characters other than tab do not.
bool is_header_value(std::string_view value) {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::optional<platform::Bytes> read_whole_file_within(const fs::path& path, std::uint64_t limit) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > limit) return std::nullopt;

  platform::Bytes bytes(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0));
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      // The expected size is reached: one more read confirms the end, and
      // takes whatever was appended meanwhile.
      std::uint8_t more[64 * 1024];
      const ssize_t n = ::read(fd.get(), more, sizeof more);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (n == 0) break;
      if (bytes.size() + static_cast<std::size_t>(n) > limit) return std::nullopt;
      bytes.insert(bytes.end(), more, more + n);
      filled = bytes.size();
      continue;
    }
    const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) {  // shorter than it was
      bytes.resize(filled);
      break;
    }
    filled += static_cast<std::size_t>(n);
  }
  return bytes;
}

// The whole file, read into one buffer sized from fstat so the bytes are not
// copied again. Refuses what is no longer a regular file (it may have been
// replaced since it was resolved); O_NONBLOCK keeps a FIFO put in its place
// from blocking the open. A file larger than the machine's memory, or an
// allocation the system refuses, is no file either.
std::optional<platform::Bytes> read_whole_file(const fs::path& path) {
  try {
    return read_whole_file_within(path, platform::numbers::physical_memory());
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

platform::Bytes text_bytes(std::string_view text) { return platform::Bytes(text.begin(), text.end()); }

}  // namespace

Site make_site(fs::path root, const std::map<std::string, std::string>& headers) {
  Site site;
  site.root = std::move(root);
  for (const auto& [name, value] : headers)
    if (is_header_name(name) && is_header_value(value)) site.headers.emplace_back(name, value);
  return site;
}

void site_protocol_handler(platform::App& app, platform::SchemeRequest request,
                           platform::SchemeResponder responder) {
  std::shared_ptr<Site> site = app.shared_state<Site>();
  if (!site) std::abort();  // registered by the setup hook before any window exists
  try {
    std::thread([site = std::move(site), request = std::move(request),
                 responder = std::move(responder)]() mutable {
      serve_site_request(*site, std::move(request), std::move(responder));
    }).detach();
  } catch (const std::system_error&) {
    std::abort();
  }
}

void serve_site_request(const Site& site, platform::SchemeRequest request,
                        platform::SchemeResponder responder) {
  platform::SchemeResponse response;
  response.status = 200;
  // The configured headers go first; later ones never replace them, so a name
  // in both is sent twice.
  for (const auto& [name, value] : site.headers) response.headers.add(name, value);

  // The built-in sign-in page: the still-encoded path compared byte for byte,
  // so an encoded form of it is looked up under the root like any other path.
  // The whole page for every method, HEAD included.
  if (request.path == kAccountPagePath) {
    response.headers.add("Content-Type", "text/html; charset=utf-8");
    response.body.assign(resources::account_html.begin(), resources::account_html.end());
    responder.respond(std::move(response));
    return;
  }

  const auto file = resolve_site_path(site.root, request.path);
  if (!file) {
    response.status = 404;
    response.headers.add("Content-Type", "text/plain; charset=utf-8");
    response.body = text_bytes("Not found");
    responder.respond(std::move(response));
    return;
  }

  auto bytes = read_whole_file(*file);
  if (!bytes) {
    response.status = 500;
    responder.respond(std::move(response));
    return;
  }

  response.headers.add("Content-Type", std::string(content_type(*file)));
  response.headers.add("X-Content-Type-Options", "nosniff");
  response.headers.add("Cache-Control", "no-cache");
  if (request.method != "HEAD") response.body = std::move(*bytes);
  responder.respond(std::move(response));
}

}  // namespace protocol
