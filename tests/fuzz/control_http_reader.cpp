// The control server's HTTP request reader, fed bytes as they come off a
// socket. Layout: the first byte sets the size of the pieces the rest
// arrives in (1 to 256 bytes); the rest is what the client sent, then the
// end of input.
//
// Properties: the reading ends; how the bytes arrive changes nothing (the
// pieces, the whole at once and, for small inputs, byte by byte give the same
// events); every request handed over is 1.0 or 1.1 with a body within the
// limit, and nothing follows a request too large or a refusal; a body whose
// head the filter refuses (a target beginning "/drop") is counted, not kept.
//
// Inputs reach 128 KiB (-max_len unless given), so trailers and header
// fields pass the 64 KiB a field of the parser can hold.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "control/http_reader.hpp"
#include "fuzz_support.hpp"

namespace {

using control::RequestReader;
using Event = RequestReader::Event;

std::vector<std::string> read_all(std::string_view bytes, std::size_t piece) {
  RequestReader reader;
  reader.set_head_filter([](const control::HttpRequest& head) { return head.target.rfind("/drop", 0) != 0; });
  std::vector<std::string> events;
  std::size_t offset = 0;
  bool ended = false;
  // Each round consumes input or gives an event; more rounds mean a loop.
  for (std::size_t rounds = 0;; ++rounds) {
    PN_FUZZ_CHECK(rounds < 4 * bytes.size() + 100, "the reader does not finish");
    const Event event = reader.next();
    if (event == Event::NeedMore) {
      PN_FUZZ_CHECK(!ended, "more wanted after the end of input");
      if (offset >= bytes.size()) {
        reader.end_of_input();
        ended = true;
      } else {
        reader.receive(bytes.substr(offset, piece));
        offset += piece;
      }
      continue;
    }
    if (event == Event::SendContinue) {
      events.push_back("100");
      continue;
    }
    if (event == Event::Request) {
      control::HttpRequest request = reader.take_request();
      PN_FUZZ_CHECK(request.version == 10 || request.version == 11, std::to_string(request.version));
      PN_FUZZ_CHECK(request.body.size() <= control::kBodyLimit, std::to_string(request.body.size()));
      const bool refused_head = request.target.rfind("/drop", 0) == 0;
      PN_FUZZ_CHECK(!request.body_dropped || refused_head, "a body dropped by a head the filter took");
      PN_FUZZ_CHECK(!refused_head || request.body.empty(), "a body kept of a head the filter refused");
      std::string shown = request.method + " " + request.target + " " + std::to_string(request.version) + " " +
                          std::to_string(request.headers.entries().size()) + " " + request.body;
      if (request.too_large) {
        PN_FUZZ_CHECK(request.body.empty() && !request.keep_alive, "a request too large keeps something");
        PN_FUZZ_CHECK(reader.next() == Event::Done, "reading goes on after a request too large");
        events.push_back("413 " + shown);
        return events;
      }
      events.push_back(shown);
      continue;
    }
    if (event == Event::Refuse) {
      const unsigned status = reader.refusal_status();
      PN_FUZZ_CHECK(status == 400 || status == 417 || status == 500 || status == 505, std::to_string(status));
      PN_FUZZ_CHECK(reader.next() == Event::Done, "reading goes on after a refusal");
      events.push_back("refuse " + std::to_string(status) + " " + std::to_string(reader.refusal_version()));
      return events;
    }
    events.push_back("done");
    return events;
  }
}

std::string joined(const std::vector<std::string>& events) {
  std::string out;
  for (const auto& e : events) out += "[" + e + "]";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i)
    if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) return 0;
  static std::vector<char*> args;
  static char max_len[] = "-max_len=131072";
  args.assign(*argv, *argv + *argc);
  args.push_back(max_len);
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto in_pieces = read_all(bytes, piece);
  const auto whole = read_all(bytes, bytes.size() + 1);
  PN_FUZZ_CHECK(in_pieces == whole, "pieces of " + std::to_string(piece) + " read " + joined(in_pieces) +
                                        ", the whole " + joined(whole));
  if (bytes.size() <= 4096) {
    const auto by_byte = read_all(bytes, 1);
    PN_FUZZ_CHECK(by_byte == whole, "byte by byte read " + joined(by_byte) + ", the whole " + joined(whole));
  }
  return 0;
}
