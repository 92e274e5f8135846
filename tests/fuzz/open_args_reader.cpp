// The `args` of pn_windows_open as the command reads them: any JSON text,
// with the members it names twice, gives OpenArgs or the reader's error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json_read.hpp"
#include "windows/suite.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
  auto args = windows::read_open_args(value, common::json::duplicate_members(text));
  if (args) (void)windows::app_of_label("app-" + args.value().app + "-1");
  return 0;
}
