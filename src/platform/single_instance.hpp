// The single-instance plugin: one running copy of the program per user. A
// second start hands its working folder and arguments to the running copy and
// ends with exit code 0, inside this plugin's init, before any later plugin
// has read a file and before any window exists.
//
// On Linux the claim is an exclusive flock on "{identifier}-sim" in the
// runtime folder, held for the life of the process, and the hand-over goes
// through the Unix stream socket "{identifier}-siw" beside it, which the
// running copy binds and serves on the main loop. A second copy that finds
// the lock taken but cannot connect runs as an ordinary copy.
//
// The hand-over message, the same on every platform: the tag 1542 and the
// length of the text in bytes (its final NUL included), each a 32-bit
// little-endian number, then the text "{working folder}|{arguments joined by
// |}" and one NUL byte. The running copy answers one byte once it has handled
// the message (1), or refused it (0; a message of another tag is answered 1
// and otherwise ignored).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"

namespace platform {

// Main thread of the running copy, once per second start: its arguments (the
// program path first) and working folder (empty when it could not be read).
using SecondInstanceHandler =
    std::function<void(App& app, std::vector<std::string> args, std::string working_folder)>;

inline constexpr std::uint32_t kHandOverTag = 1542;
// The longest text (NUL included) the running copy accepts.
inline constexpr std::uint32_t kHandOverMaxLength = 1u << 20;
// How long a second copy waits for the answer, and how long the running copy
// waits for a message to arrive in full.
inline constexpr int kHandOverTimeoutMs = 10'000;

// The whole message a second copy sends: header and text.
std::string encode_hand_over(std::string_view working_folder, const std::vector<std::string>& args);

// The running copy's reading of one connection: what the bytes that have
// arrived so far (never more than it asked for) tell. The 8-byte header
// first; a tag other than kHandOverTag is answered 1 and ignored, a length of
// 0 or above kHandOverMaxLength refused (answered 0); otherwise the message
// is complete once the header and `length` bytes of text have arrived.
struct HandOverFrame {
  enum class Kind { kMore, kText, kOtherTag, kRefused };
  Kind kind = Kind::kMore;
  std::size_t more = 0;   // kMore: the bytes still wanted before it can tell more
  std::string_view text;  // kText: the `length` bytes after the header, inside `received`
};
HandOverFrame read_hand_over_frame(std::string_view received);

struct HandOver {
  std::string working_folder;
  std::vector<std::string> args;
  // The pieces that held bytes that are not UTF-8 and were repaired: such a
  // piece names another file than the second copy meant, or none.
  bool folder_repaired = false;
  std::vector<bool> arg_repaired;  // one for each argument
};
// The message's text (the bytes after the header): read up to its first NUL,
// every invalid UTF-8 sequence replaced by U+FFFD, split at every "|"; the
// first piece is the working folder, the others are the arguments.
HandOver decode_hand_over(std::string_view text);

// What the running copy hands its handler: every repaired argument left out
// but the first (the program path, which is only passed over), and a
// repaired working folder as the empty text, as for a folder the second copy
// could not read (its relative arguments then name no launch file). So a
// repaired name never becomes a launch file naming another file.
HandOver without_repaired(HandOver message);

// Where the lock and the socket live: $XDG_RUNTIME_DIR when set (and not
// empty), else "/tmp/{identifier}-{uid}", created with mode 0700 and refused
// when it is a link, not a folder, not ours or open to others. None when
// there is no usable folder (the program then runs as an ordinary copy).
std::optional<std::filesystem::path> single_instance_folder(std::string_view identifier);

// Handing the claim to a new copy of the program (an update's restart). The
// backend's plugin implements it; main thread.
class SingleInstanceClaim {
 public:
  virtual ~SingleInstanceClaim() = default;
  // Stops serving hand-overs and lets go of the lock, so that a copy started
  // now runs as the single instance. False when this copy held no claim.
  virtual bool release_claim() = 0;
  // Takes back a claim that release_claim let go of: the lock, then the
  // socket, served as before. False when there is none to take back or
  // another copy has taken the lock meanwhile.
  virtual bool retake_claim() = 0;
};

// The backend's plugin (src/platform/<backend>). Register it first.
std::shared_ptr<Plugin> make_single_instance_plugin(SecondInstanceHandler handler);

}  // namespace platform
