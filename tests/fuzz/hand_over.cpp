// The single-instance hand-over as the running copy reads it off the socket:
// the frame (tag, length, text) taken in as the bytes arrive, then the text
// split into the working folder and the arguments.
//
// Input: one byte, the most a single read gives (0: as much as is asked
// for), then the bytes the second copy sent.
//
// Properties: how the bytes arrive changes nothing; nothing past the message
// is read; the text is the `length` bytes after the header; the pieces are
// valid UTF-8 without "|" or NUL and joined give the repaired text; the
// handler gets only pieces the second copy sent as they were (a repaired
// argument left out, but the program path; a repaired folder as none);
// encoding the pieces and reading them back gives them again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "platform/single_instance.hpp"
#include "platform/text.hpp"

namespace {

using Kind = platform::HandOverFrame::Kind;

struct Outcome {
  enum class End { kText, kOtherTag, kRefused, kClosedEarly } end;
  std::string text;
  std::size_t consumed = 0;
  bool operator==(const Outcome&) const = default;
};

// The running copy's reading loop, with reads of at most `chunk` bytes.
Outcome receive(std::string_view stream, std::size_t chunk) {
  constexpr std::size_t kBuffer = 16384;  // the connection's read buffer
  std::string data;
  std::size_t at = 0;
  while (true) {
    const auto frame = platform::read_hand_over_frame(data);
    switch (frame.kind) {
      case Kind::kText:
        PN_FUZZ_CHECK(frame.text.data() >= data.data() &&
                          frame.text.data() + frame.text.size() <= data.data() + data.size(),
                      "the text lies inside what was received");
        return {Outcome::End::kText, std::string(frame.text), at};
      case Kind::kOtherTag:
        return {Outcome::End::kOtherTag, {}, at};
      case Kind::kRefused:
        return {Outcome::End::kRefused, {}, at};
      case Kind::kMore:
        break;
    }
    PN_FUZZ_CHECK(frame.more > 0, "more means at least one byte");
    std::size_t ask = std::min(kBuffer, frame.more);
    if (chunk) ask = std::min(ask, chunk);
    const std::size_t n = std::min(ask, stream.size() - at);
    if (n == 0) return {Outcome::End::kClosedEarly, {}, at};
    data.append(stream.substr(at, n));
    at += n;
  }
}

std::uint32_t u32_le(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

void check_pieces(const platform::HandOver& message, std::string_view text) {
  std::string joined = message.working_folder;
  for (const auto& arg : message.args) joined += "|" + arg;
  const std::string_view before_nul = text.substr(0, text.find('\0'));
  PN_FUZZ_CHECK(joined == platform::text::utf8_lossy(before_nul), fuzz::shown(joined));
  auto check_piece = [](const std::string& piece) {
    PN_FUZZ_CHECK(piece.find('|') == std::string::npos && piece.find('\0') == std::string::npos,
                  fuzz::shown(piece));
    PN_FUZZ_CHECK(platform::text::is_valid_utf8(piece), fuzz::shown(piece));
  };
  check_piece(message.working_folder);
  for (const auto& arg : message.args) check_piece(arg);
}

void check_handed(const platform::HandOver& handed, const platform::HandOver& message,
                  std::string_view text) {
  const auto raw = fuzz::split(text.substr(0, text.find('\0')), '|');
  PN_FUZZ_CHECK(raw.size() == message.args.size() + 1, "one piece per bar and one more");
  PN_FUZZ_CHECK(handed.working_folder == (platform::text::is_valid_utf8(raw[0]) ? raw[0] : ""),
                fuzz::shown(handed.working_folder));
  std::vector<std::string> expected;
  for (std::size_t i = 1; i < raw.size(); ++i) {
    if (i == 1)
      expected.push_back(message.args[0]);  // the program path, only ever passed over
    else if (platform::text::is_valid_utf8(raw[i]))
      expected.push_back(raw[i]);
  }
  PN_FUZZ_CHECK(handed.args == expected, fuzz::shown(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = data[0];
  const std::string_view stream = fuzz::text(data + 1, size - 1);

  const Outcome whole = receive(stream, 0);
  PN_FUZZ_CHECK(receive(stream, chunk) == whole, "the reading depends on how the bytes arrive");

  if (whole.end == Outcome::End::kOtherTag || whole.end == Outcome::End::kRefused) {
    PN_FUZZ_CHECK(whole.consumed == 8, "the header alone decides");
    return 0;
  }
  if (whole.end == Outcome::End::kClosedEarly) return 0;

  const std::uint32_t length = u32_le(stream, 4);
  PN_FUZZ_CHECK(u32_le(stream, 0) == platform::kHandOverTag, "a text only under the tag");
  PN_FUZZ_CHECK(length > 0 && length <= platform::kHandOverMaxLength, std::to_string(length));
  PN_FUZZ_CHECK(whole.consumed == 8 + length, "nothing past the message is read");
  PN_FUZZ_CHECK(whole.text == stream.substr(8, length), "the text is the bytes after the header");

  const auto message = platform::decode_hand_over(whole.text);
  check_pieces(message, whole.text);
  check_handed(platform::without_repaired(message), message, whole.text);

  const std::string encoded = platform::encode_hand_over(message.working_folder, message.args);
  const Outcome back = receive(encoded, 0);
  PN_FUZZ_CHECK(back.end == Outcome::End::kText && back.consumed == encoded.size(), fuzz::shown(encoded));
  const auto again = platform::decode_hand_over(back.text);
  PN_FUZZ_CHECK(again.working_folder == message.working_folder && again.args == message.args,
                fuzz::shown(encoded));
  return 0;
}
