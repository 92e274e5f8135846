/*
 * Builds and reads the message a second copy sends to the running copy: a header of tag and text
 * length, each a four-byte little-endian number, then the text. read_hand_over_frame looks only at
 * the bytes received so far and tells how many more it needs, or what the header rules out.
 * decode_hand_over splits the text and marks each piece that was not UTF-8. without_repaired then
 * drops those pieces before the handler sees them.
 */
#include "platform/single_instance.hpp"

#include "platform/text.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {

constexpr std::size_t kHeaderSize = 8;

// Least significant byte first: a length of 300 (0x12C) becomes the bytes 2C 01 00 00.
void put_u32_le(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t u32_le(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  // Walks from the highest byte down, shifting each earlier one left, so the byte at `at` lands
  // lowest; the caller must hold four bytes from `at`.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

}  // namespace

std::string encode_hand_over(std::string_view working_folder, const std::vector<std::string>& args) {
  std::string text(working_folder);
  for (const auto& arg : args) {
    text += '|';
    text += arg;
  }
  // The NUL is part of the text and so counted in the length.
  text += '\0';
  std::string message;
  put_u32_le(message, kHandOverTag);
  put_u32_le(message, static_cast<std::uint32_t>(text.size()));
  return message + text;
}

HandOverFrame read_hand_over_frame(std::string_view received) {
  using Kind = HandOverFrame::Kind;
  // With 3 bytes received this asks for 5 more, just enough to read the header.
  if (received.size() < kHeaderSize) return {Kind::kMore, kHeaderSize - received.size(), {}};
  const std::uint32_t tag = u32_le(received, 0);
  const std::uint32_t length = u32_le(received, 4);
  // The tag is checked before the length, so a message of another tag is ignored whatever length
  // it gives.
  if (tag != kHandOverTag) return {Kind::kOtherTag, 0, {}};
  if (length == 0 || length > kHandOverMaxLength) return {Kind::kRefused, 0, {}};
  const std::size_t whole = kHeaderSize + length;
  // Length 20 with 10 bytes received wants 18 more (8 + 20 - 10).
  if (received.size() < whole) return {Kind::kMore, whole - received.size(), {}};
  return {Kind::kText, 0, received.substr(kHeaderSize, length)};
}

HandOver decode_hand_over(std::string_view text) {
  const auto nul = text.find('\0');
  // Anything after the first NUL is dropped.
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  // Split before the repair: "|" is ASCII, which the repair never takes
  // into a replaced sequence, so the pieces are the same, and each piece
  // can tell whether it was repaired.
  HandOver out;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const auto bar = text.find('|', start);
    const std::string_view raw =
        text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    const bool repaired = !text::is_valid_utf8(raw);
    std::string piece = repaired ? text::utf8_lossy(raw) : std::string(raw);
    if (first) {
      out.working_folder = std::move(piece);
      out.folder_repaired = repaired;
      first = false;
    } else {
      out.args.push_back(std::move(piece));
      out.arg_repaired.push_back(repaired);
    }
    // Text "a|" gives folder "a" and one empty argument; an empty text gives an empty folder and
    // no arguments.
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return out;
}

HandOver without_repaired(HandOver message) {
  HandOver out;
  if (!message.folder_repaired) out.working_folder = std::move(message.working_folder);
  for (std::size_t i = 0; i < message.args.size(); ++i) {
    const bool repaired = i < message.arg_repaired.size() && message.arg_repaired[i];
    // The first argument is kept even when repaired.
    if (repaired && i > 0) continue;
    out.args.push_back(std::move(message.args[i]));
    out.arg_repaired.push_back(repaired);
  }
  return out;
}

std::optional<std::filesystem::path> single_instance_folder(std::string_view identifier) {
  // The runtime folder is used as it is, without the checks below.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return std::filesystem::path(runtime);

  const uid_t uid = ::getuid();
  std::filesystem::path folder =
      std::filesystem::path("/tmp") / (std::string(identifier) + "-" + std::to_string(uid));
  // An existing entry is allowed here; the lstat below decides whether it may be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  // Someone else may have made the folder first: use it only when it is a
  // real folder (not a link) of ours that no one else may enter.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0) return std::nullopt;
  return folder;
}

}  // namespace platform
