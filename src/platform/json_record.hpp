// Reading the small fixed records the shell keeps in its own JSON files: a
// record is either an object holding every one of its keys or an array of
// exactly its values in key order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace platform::json_record {

// An integer that fits Int; floating point and other values fail.
template <class Int>
bool read_int(const nlohmann::json& v, Int& out) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return false;
    out = static_cast<Int>(u);
    return true;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
        i > static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
      return false;
    out = static_cast<Int>(i);
    return true;
  }
  return false;
}

// The record's values in key order, from either form; none when a key is
// missing, the array has another length, or the value is neither.
template <std::size_t N>
std::optional<std::array<const nlohmann::json*, N>> fields(const nlohmann::json& value,
                                                           const char* const (&keys)[N]) {
  std::array<const nlohmann::json*, N> out{};
  if (value.is_object()) {
    for (std::size_t i = 0; i < N; ++i) {
      auto it = value.find(keys[i]);
      if (it == value.end()) return std::nullopt;
      out[i] = &*it;
    }
  } else if (value.is_array()) {
    if (value.size() != N) return std::nullopt;
    for (std::size_t i = 0; i < N; ++i) out[i] = &value[i];
  } else {
    return std::nullopt;
  }
  return out;
}

}  // namespace platform::json_record
