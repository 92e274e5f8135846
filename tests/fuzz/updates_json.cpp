// updates.json: the person's automatic-update choice.
//
// Properties: a choice read is the `auto` member of an object that names it
// once; reading what the writer writes ({"auto":true} or {"auto":false})
// gives the choice back.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "updates/updates.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text(data, size);
  const auto choice = updates::read_update_prefs(text);
  if (!choice) return 0;
  const auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  PN_FUZZ_CHECK(value.is_object() && value.contains("auto") && value["auto"].is_boolean(), fuzz::shown(text));
  PN_FUZZ_CHECK(value["auto"].get<bool>() == *choice, fuzz::shown(text));
  const std::string written = nlohmann::json{{"auto", *choice}}.dump();
  PN_FUZZ_CHECK(updates::read_update_prefs(written) == choice, written);
  return 0;
}
