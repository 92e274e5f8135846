/*
 * Reads the update settings from parsed JSON, decides whether a feed is usable, reads and writes
 * the person's choice, and builds the status reply. read_update_config fills three slots, by key
 * from an object or by position from an array, then checks each slot's type. set_auto changes the
 * choice through the Updates record's lock and rewrites the file, then reports through
 * updates_status.
 */
#include "updates/updates.hpp"

#include <algorithm>
#include <cstdint>

#include "common/json_read.hpp"
#include "files/atomic_write.hpp"
#include "platform/json_text.hpp"

namespace updates {
namespace {

using nlohmann::json;
using platform::fail;

// The order is shared by both forms: index 0, 1, 2 is endpoint, pubkey, auto, both as object keys
// and as array positions.
constexpr const char* kKeys[] = {"endpoint", "pubkey", "auto"};

bool starts_with_bom(std::string_view text) {
  return text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
         static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF;
}

// Unicode White_Space: the characters that trimming a text removes.
bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// True when every character of the UTF-8 text is white space (so also for the
// empty text). A byte that starts no valid sequence counts as a character
// that is not white space.
bool is_blank(std::string_view text) {
  // Decodes one UTF-8 sequence per step, then tests its code point; for the bytes C2 A0, cp starts
  // as 0x02 and becomes (0x02 << 6) | 0x20 = 0xA0, which is white space.
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<std::uint8_t>(text[i]);
    std::size_t len = 1;
    std::uint32_t cp = b0;
    if (b0 >= 0x80) {
      if ((b0 & 0xE0) == 0xC0)
        len = 2, cp = b0 & 0x1F;
      else if ((b0 & 0xF0) == 0xE0)
        len = 3, cp = b0 & 0x0F;
      else if ((b0 & 0xF8) == 0xF0)
        len = 4, cp = b0 & 0x07;
      else
        return false;
      // A sequence cut off by the end of the text makes the text count as not blank.
      if (i + len > text.size()) return false;
      for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<std::uint8_t>(text[i + k]);
        // A byte that is not a continuation byte ends the scan with false.
        if ((b & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (b & 0x3F);
      }
    }
    if (!is_white_space(cp)) return false;
    i += len;
  }
  return true;
}

platform::Result<std::string> read_text(const json& v) {
  if (!v.is_string()) return fail(common::json::type_error(v, "a string"));
  return v.get<std::string>();
}

}  // namespace

platform::Result<std::optional<UpdateConfig>> read_update_config(const json& value,
                                                                 const std::vector<std::string>& duplicates) {
  // Null means no updates, which is a success with no config, not an error.
  if (value.is_null()) return std::optional<UpdateConfig>();
  const json* slots[3] = {nullptr, nullptr, nullptr};
  if (value.is_object()) {
    for (std::size_t i = 0; i < 3; ++i) {
      // Builds "/endpoint", "/pubkey" or "/auto" to match the pointers in `duplicates`.
      const std::string pointer = std::string("/") + kKeys[i];
      if (std::find(duplicates.begin(), duplicates.end(), pointer) != duplicates.end())
        return fail(std::string("duplicate field `") + kKeys[i] + "`");
      // A missing key leaves its slot null, so the field keeps its default: empty text or false.
      if (auto it = value.find(kKeys[i]); it != value.end()) slots[i] = &*it;
    }
  } else if (value.is_array()) {
    // A shorter array fills only the leading slots; [] gives all defaults.
    if (value.size() > 3)
      return fail("invalid length " + std::to_string(value.size()) +
                  ", expected struct UpdateConfig with 3 elements");
    for (std::size_t i = 0; i < value.size(); ++i) slots[i] = &value[i];
  } else {
    return fail(common::json::type_error(value, "struct UpdateConfig"));
  }

  UpdateConfig config;
  // Fields are checked in order, so the first wrong one gives the error.
  if (slots[0]) {
    auto endpoint = read_text(*slots[0]);
    if (!endpoint) return std::move(endpoint).take_error();
    config.endpoint = std::move(endpoint).value();
  }
  if (slots[1]) {
    auto pubkey = read_text(*slots[1]);
    if (!pubkey) return std::move(pubkey).take_error();
    config.pubkey = std::move(pubkey).value();
  }
  if (slots[2]) {
    if (!slots[2]->is_boolean()) return fail(common::json::type_error(*slots[2], "a boolean"));
    config.auto_ = slots[2]->get<bool>();
  }
  return std::optional<UpdateConfig>(std::move(config));
}

std::optional<std::string> usable_feed(const std::optional<UpdateConfig>& config) {
  if (!config) return std::nullopt;
  if (config->endpoint.compare(0, 8, "https://") != 0) return std::nullopt;
  // An empty key is blank too, so it also leaves the build without updates.
  if (is_blank(config->pubkey)) return std::nullopt;
  return config->endpoint;
}

std::optional<bool> read_update_prefs(std::string_view bytes) {
  if (starts_with_bom(bytes)) return std::nullopt;
  const auto parsed = platform::json_text::parse(bytes);
  if (!parsed || !parsed.value().is_object()) return std::nullopt;
  const json& value = parsed.value();
  // The parsed value keeps only one of two same-named members, so duplicates are looked for in the
  // raw text.
  const auto duplicates = common::json::duplicate_members(bytes);
  if (std::find(duplicates.begin(), duplicates.end(), "/auto") != duplicates.end()) return std::nullopt;
  const auto it = value.find("auto");
  if (it == value.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::string prefs_text(bool on) { return on ? R"({"auto":true})" : R"({"auto":false})"; }

nlohmann::ordered_json updates_status(const Updates& record) {
  nlohmann::ordered_json status;
  status["available"] = record.feed.has_value();
  status["auto"] = record.effective_auto();
  return status;
}

nlohmann::ordered_json set_auto(Updates& record, bool on) {
  // The change and the file rewrite both run under the choice's lock, so concurrent calls write
  // the file in the same order as they change the choice.
  record.with_prefs([&](std::optional<bool>& choice) {
    choice = on;
    // Without a path the choice lives only in memory.
    if (!record.prefs_path) return;
    std::error_code ignored;
    std::filesystem::create_directories(record.prefs_path->parent_path(), ignored);
    (void)files::atomic_write(record.prefs_path->string(), prefs_text(on));
  });
  // Called after with_prefs returns: effective_auto takes the same non-recursive mutex, so calling
  // it inside the lambda would deadlock.
  return updates_status(record);
}

}  // namespace updates
