#include "control/http_reader.hpp"

#include <algorithm>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstring>
#include <exception>
#include <iterator>
#include <optional>
#include <utility>

namespace control {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// A string body that can stop keeping what it reads: the parser still counts
// every byte against the body limit.
struct DroppableBody {
  struct value_type {
    std::string data;
    bool keep = true;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      ec = {};
      if (body_.keep && length) body_.data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, kBodyLimit)));
    }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      std::size_t n = 0;
      for (const auto piece : beast::buffers_range_ref(buffers)) {
        if (body_.keep) body_.data.append(static_cast<const char*>(piece.data()), piece.size());
        n += piece.size();
      }
      return n;
    }
    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

using Parser = http::request_parser<DroppableBody>;
using Message = http::request<DroppableBody>;

// The fewest bytes a chunk-size line or a trailer may always take, however
// long the header was: room for "0" CRLF CRLF and a short line.
constexpr std::size_t kFramingFloor = 64;

void limit(Parser& parser) {
  parser.header_limit(static_cast<std::uint32_t>(kHeaderLimit));
  parser.body_limit(static_cast<std::uint64_t>(kBodyLimit));
  parser.eager(false);  // stop after the header, so it is checked before the body is read
}

// Whether the request line, once it has ended, is well formed but names a
// version other than 1.0 and 1.1: "HTTP/" digit "." digit at its end, after
// the second of its two blanks. None while the line has not ended.
std::optional<bool> names_other_version(std::string_view head) {
  const auto end = head.find("\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view line = head.substr(0, end);
  if (line.size() < 9) return false;
  const std::string_view version = line.substr(line.size() - 9);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return version.substr(0, 6) == " HTTP/" && digit(version[6]) && version[7] == '.' && digit(version[8]) &&
         std::count(line.begin(), line.end(), ' ') == 2;
}

}  // namespace

struct RequestReader::Impl {
  beast::flat_buffer input;  // received, not yet parsed
  std::optional<Parser> parser;
  // Every byte of the current request up to the end of its header (or the
  // header limit), kept whole: Beast consumes a header in steps that depend
  // on how the bytes came, so a refusal of the header is decided on all of
  // it at once.
  std::string head;
  bool header_checked = false;
  // Bytes of the current request the parser has taken, and of them its
  // header: a chunked body's framing may hold what the header left of the
  // limit.
  std::size_t taken = 0;
  std::size_t header_size = 0;
  HeadFilter keep_body;
  bool ended = false;     // end of input
  bool finished = false;  // nothing more is read: a refusal or a request too large
  unsigned refusal = 0;
  unsigned version = 11;
  HttpRequest ready;

  void start() {
    parser.emplace();
    limit(*parser);
    header_checked = false;
    taken = 0;
    header_size = 0;
    head.assign(static_cast<const char*>(input.data().data()), std::min(input.size(), kHeaderLimit + 1));
  }

  Event refuse(unsigned status, unsigned with_version) {
    finished = true;
    refusal = status;
    version = with_version;
    parser.reset();
    release(head);
    return Event::Refuse;
  }

  static void release(std::string& text) { std::string().swap(text); }

  // Between requests nothing is kept beyond what is buffered.
  void release_idle() {
    if (input.size() == 0) input.shrink_to_fit();
  }

  // A chunk-size line, or the last chunk with the trailer, may take this
  // many bytes: what the header left of the limit.
  std::size_t framing_limit() const {
    return std::max(kFramingFloor, header_size < kHeaderLimit ? kHeaderLimit - header_size : 0);
  }

  // A header refused before it was complete, read again in one piece: 505
  // for a well-formed request line of another version, else 400; answered in
  // the request's version when its line was read.
  Event refuse_header() {
    Parser whole;
    limit(whole);
    beast::error_code ec;
    try {
      whole.put(net_buffer(head), ec);
    } catch (const std::exception&) {
      ec = http::error::bad_value;
    }
    const unsigned status =
        ec == http::error::bad_version && names_other_version(head).value_or(false) ? 505 : 400;
    const bool line_read = !whole.get().method_string().empty();
    const unsigned v = whole.get().version();
    return refuse(status, line_read && (v == 10 || v == 11) ? v : 11);
  }

  static boost::asio::const_buffer net_buffer(const std::string& text) { return {text.data(), text.size()}; }

  // The request line and fields as parsed.
  static HttpRequest header_of(const Message& message) {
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
      ready.body = std::move(message.body().data);
      ready.body_dropped = !message.body().keep;
    }
    parser.reset();
    release(head);
    return Event::Request;
  }

  // The checks once the header is complete. None when the request may go on.
  std::optional<Event> check_header() {
    header_checked = true;
    header_size = taken;
    release(head);
    auto& message = parser->get();
    const unsigned v = message.version();  // 10 or 11: Beast reads no other
    // Framing must be plain: one Content-Length of one value, or chunked
    // coding alone (Beast refuses a length beside chunked coding itself).
    const auto lengths = message.equal_range(http::field::content_length);
    const auto count = std::distance(lengths.first, lengths.second);
    if (count > 1) return refuse(400, v);
    if (count == 1 && lengths.first->value().find(',') != beast::string_view::npos) return refuse(400, v);
    if (message.find(http::field::transfer_encoding) != message.end() && !parser->chunked()) return refuse(400, v);
    auto expect = message.find(http::field::expect);
    if (expect != message.end()) {
      if (!beast::iequals(expect->value(), "100-continue")) return refuse(417, v);
      // Only an HTTP/1.1 client waits for the interim answer, and only a body
      // still to come is worth it.
      const bool body_expected = parser->chunked() || parser->content_length().value_or(0) > 0;
      if (v == 11 && body_expected && !parser->is_done()) {
        filter_body();
        return Event::SendContinue;
      }
    }
    filter_body();
    return std::nullopt;
  }

  // Whether the body still to come is kept, by the head filter.
  void filter_body() {
    if (!keep_body || parser->is_done()) return;
    HttpRequest head_only = header_of(parser->get());
    head_only.keep_alive = parser->get().keep_alive();
    bool keep = true;
    try {
      keep = keep_body(head_only);
    } catch (const std::exception&) {
      keep = false;
    }
    parser->get().body().keep = keep;
  }

  Event next() {
    if (finished) return Event::Done;
    for (;;) {
      if (!parser) {
        if (input.size() == 0) {
          if (ended) return Event::Done;
          release_idle();
          return Event::NeedMore;
        }
        start();
      }
      if (parser->is_header_done() && !header_checked) {
        if (auto event = check_header()) return *event;
      }
      if (parser->is_done()) return hand_over(false);

      // Beast 1.74's chunk reader asserts when the line of the last chunk is
      // followed by less than the shortest end ("0\r\n" then one byte): a
      // chunked body goes to it 5 bytes at least, the least that can still
      // end it.
      if (parser->is_header_done() && parser->chunked() && input.size() > 0 && input.size() < 5) {
        if (!ended) return Event::NeedMore;
        return refuse(500, parser->get().version());
      }
      const bool framing = parser->is_header_done() && parser->chunked();
      // In a chunked body the parser waits for a whole chunk-size line, or
      // for the last chunk with its whole trailer, before it takes any of
      // it: it is offered no more than such a line may hold.
      const std::size_t offered = framing ? std::min(input.size(), framing_limit()) : input.size();
      beast::error_code ec;
      std::size_t consumed = 0;
      if (offered > 0) {
        try {
          consumed = parser->put(boost::asio::const_buffer(input.data().data(), offered), ec);
        } catch (const std::exception&) {
          // Beast throws for a field it cannot store (one over 64 KiB) and
          // when memory runs out: a request it cannot take.
          return parser->is_header_done() ? refuse(400, parser->get().version()) : refuse_header();
        }
        input.consume(consumed);
        taken += consumed;
      } else {
        ec = http::error::need_more;
      }
      const bool in_body = parser->is_header_done();
      if (ec == http::error::need_more) {
        if (framing && offered - consumed >= framing_limit()) return refuse(400, parser->get().version());
        if (consumed > 0 && offered < input.size() + consumed) continue;  // more was held back than offered
        if (!ended) return Event::NeedMore;
        // The peer ended inside a request: a body that could not be read, or
        // a header that never ended.
        return in_body ? refuse(500, parser->get().version()) : refuse_header();
      }
      if (ec == http::error::body_limit) return hand_over(true);
      if (ec == http::error::bad_version && !ended && !names_other_version(head) && head.size() <= kHeaderLimit) {
        // Beast refuses a version other than 1.0 and 1.1 as soon as it has
        // read it; whether the line is well formed shows once it ends. Nothing
        // of it is consumed: read on, parse it again.
        parser.reset();
        return Event::NeedMore;
      }
      // A header refused while it was read; a body whose framing breaks (a
      // bad chunk) could not be read.
      if (ec) return in_body ? refuse(500, parser->get().version()) : refuse_header();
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
  // The header being read keeps its own copy, up to the limit and one byte.
  if (impl_->parser && !impl_->header_checked && impl_->head.size() <= kHeaderLimit)
    impl_->head.append(bytes.substr(0, kHeaderLimit + 1 - impl_->head.size()));
}

void RequestReader::end_of_input() { impl_->ended = true; }

std::size_t RequestReader::buffered() const { return impl_->input.size(); }

bool RequestReader::between_requests() const { return !impl_->parser && impl_->input.size() == 0; }

void RequestReader::set_head_filter(HeadFilter keep_body) { impl_->keep_body = std::move(keep_body); }

RequestReader::Event RequestReader::next() { return impl_->next(); }

HttpRequest RequestReader::take_request() { return std::move(impl_->ready); }

unsigned RequestReader::refusal_status() const { return impl_->refusal; }

unsigned RequestReader::refusal_version() const { return impl_->version; }

}  // namespace control
