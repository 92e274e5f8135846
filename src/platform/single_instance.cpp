#include "platform/single_instance.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {

void put_u32_le(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Appends the bytes as UTF-8, each maximal invalid subpart replaced by one
// U+FFFD (the replacement practice of the Unicode standard).
void append_utf8_lossy(std::string& out, std::string_view s) {
  static constexpr const char* kReplacement = "\xEF\xBF\xBD";
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
      out += static_cast<char>(b0);
      ++i;
      continue;
    }
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
      if (i + k >= s.size()) break;
      const unsigned char b = byte(i + k);
      const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      if (b < min || b > max) break;
    }
    if (k > need) {
      out.append(s.substr(i, need + 1));
    } else {
      out += kReplacement;
    }
    i += k;
  }
}

}  // namespace

std::string encode_hand_over(std::string_view working_folder, const std::vector<std::string>& args) {
  std::string text(working_folder);
  for (const auto& arg : args) {
    text += '|';
    text += arg;
  }
  text += '\0';
  std::string message;
  put_u32_le(message, kHandOverTag);
  put_u32_le(message, static_cast<std::uint32_t>(text.size()));
  return message + text;
}

HandOver decode_hand_over(std::string_view text) {
  const auto nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  std::string clean;
  append_utf8_lossy(clean, text);
  HandOver out;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const auto bar = clean.find('|', start);
    std::string piece = clean.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (first) {
      out.working_folder = std::move(piece);
      first = false;
    } else {
      out.args.push_back(std::move(piece));
    }
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

std::optional<std::filesystem::path> single_instance_folder(std::string_view identifier) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return std::filesystem::path(runtime);

  const uid_t uid = ::getuid();
  std::filesystem::path folder =
      std::filesystem::path("/tmp") / (std::string(identifier) + "-" + std::to_string(uid));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  // Someone else may have made the folder first: use it only when it is a
  // real folder (not a link) of ours that no one else may enter.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0) return std::nullopt;
  return folder;
}

}  // namespace platform
