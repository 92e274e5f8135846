#include "control/http_reader.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>

namespace control {

namespace beast = boost::beast;
namespace http = beast::http;

struct RequestReader::Impl {
  beast::flat_buffer input;  // received, not yet parsed
  std::optional<http::request_parser<http::string_body>> parser;
  bool header_checked = false;
  bool ended = false;     // end of input
  bool finished = false;  // nothing more is read: a refusal or a request too large
  unsigned refusal = 0;
  unsigned version = 11;
  HttpRequest ready;

  void start() {
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(kHeaderLimit));
    parser->body_limit(static_cast<std::uint64_t>(kBodyLimit));
    parser->eager(false);  // stop after the header, so it is checked before the body is read
    header_checked = false;
  }

  Event refuse(unsigned status) {
    if (parser && parser->got_some()) {
      const unsigned v = parser->get().version();
      if (v == 10 || v == 11) version = v;
    }
    finished = true;
    refusal = status;
    parser.reset();
    return Event::Refuse;
  }

  // The request line and fields as parsed so far.
  HttpRequest header_of(const http::request<http::string_body>& message) {
    HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.version = message.version();
    for (const auto& field : message) request.headers.add(std::string(field.name_string()), std::string(field.value()));
    return request;
  }

  Event hand_over(bool too_large) {
    auto& message = parser->get();
    ready = header_of(message);
    ready.keep_alive = message.keep_alive();
    if (too_large) {
      ready.too_large = true;
      ready.keep_alive = false;
      finished = true;
    } else {
      ready.body = std::move(message.body());
    }
    parser.reset();
    return Event::Request;
  }

  // Beast refuses every version but 1.0 and 1.1 as it reads the request
  // line. True when that line is well formed but names another version
  // ("HTTP/" digit "." digit at its end).
  bool names_other_version() const {
    const std::string_view text(static_cast<const char*>(input.data().data()), input.size());
    const auto end = text.find("\r\n");
    if (end == std::string_view::npos) return false;
    const std::string_view line = text.substr(0, end);
    if (line.size() < 9) return false;
    const std::string_view version = line.substr(line.size() - 9);
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return version.substr(0, 6) == " HTTP/" && digit(version[6]) && version[7] == '.' && digit(version[8]) &&
           std::count(line.begin(), line.end(), ' ') == 2;
  }

  // The checks once the header is complete. None when the request may go on.
  std::optional<Event> check_header() {
    header_checked = true;
    auto& message = parser->get();
    if (message.version() != 10 && message.version() != 11) return refuse(505);
    version = message.version();
    // Framing must be plain: one Content-Length of one value, or chunked
    // coding alone (Beast refuses a length beside chunked coding itself).
    const auto lengths = message.equal_range(http::field::content_length);
    const auto count = std::distance(lengths.first, lengths.second);
    if (count > 1) return refuse(400);
    if (count == 1 && lengths.first->value().find(',') != beast::string_view::npos) return refuse(400);
    if (message.find(http::field::transfer_encoding) != message.end() && !parser->chunked()) return refuse(400);
    auto expect = message.find(http::field::expect);
    if (expect != message.end()) {
      if (!beast::iequals(expect->value(), "100-continue")) return refuse(417);
      // Only an HTTP/1.1 client waits for the interim answer, and only a body
      // still to come is worth it.
      const bool body_expected = parser->chunked() || parser->content_length().value_or(0) > 0;
      if (version == 11 && body_expected && !parser->is_done()) return Event::SendContinue;
    }
    return std::nullopt;
  }

  Event next() {
    if (finished) return Event::Done;
    for (;;) {
      if (!parser) {
        if (input.size() == 0) return ended ? Event::Done : Event::NeedMore;
        start();
      }
      if (parser->is_header_done() && !header_checked) {
        if (auto event = check_header()) return *event;
      }
      if (parser->is_done()) return hand_over(false);

      beast::error_code ec;
      std::size_t used = 0;
      if (input.size() > 0) {
        used = parser->put(input.data(), ec);
        input.consume(used);
      } else {
        ec = http::error::need_more;
      }
      if (ec == http::error::need_more) {
        if (!ended) return Event::NeedMore;
        // The peer ended inside a request. Inside the body: it could not be
        // read; before it: a request line or header that never ended.
        return refuse(parser->is_header_done() ? 500 : 400);
      }
      if (ec == http::error::body_limit) return hand_over(true);
      if (ec == http::error::bad_version && names_other_version()) return refuse(505);
      if (ec) {
        // A header refused while it was read is malformed; a body whose
        // framing breaks (a bad chunk) could not be read.
        return refuse(parser->is_header_done() ? 500 : 400);
      }
    }
  }
};

RequestReader::RequestReader() : impl_(std::make_unique<Impl>()) {}
RequestReader::~RequestReader() = default;

void RequestReader::receive(std::string_view bytes) {
  if (impl_->finished || bytes.empty()) return;
  auto target = impl_->input.prepare(bytes.size());
  std::memcpy(target.data(), bytes.data(), bytes.size());
  impl_->input.commit(bytes.size());
}

void RequestReader::end_of_input() { impl_->ended = true; }

RequestReader::Event RequestReader::next() { return impl_->next(); }

HttpRequest RequestReader::take_request() { return std::move(impl_->ready); }

unsigned RequestReader::refusal_status() const { return impl_->refusal; }

unsigned RequestReader::refusal_version() const { return impl_->version; }

}  // namespace control
