// Reading a command's named arguments from its request.
//
// Every failure is the text the page receives: "invalid args `{key}` for
// command `{name}`: {reason}", where the reason says the key is missing, the
// body was raw bytes, or the value had the wrong type or shape. Members of
// the body that no reader asks for are ignored.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/command.hpp"
#include "platform/result.hpp"

namespace shell {

class CommandArgs {
 public:
  // Keeps a reference: the request must outlive the reader.
  explicit CommandArgs(const platform::CommandRequest& request) : request_(request) {}

  // A JSON string.
  platform::Result<std::string> string(std::string_view key) const;
  // true or false.
  platform::Result<bool> boolean(std::string_view key) const;
  // A JSON number written as a whole number without fraction or exponent,
  // 0 to 2^64 - 1: 1.0, 1e3 and -1 are refused.
  platform::Result<std::uint64_t> unsigned_integer(std::string_view key) const;
  // Any JSON value; an absent member counts as null.
  platform::Result<nlohmann::json> any(std::string_view key) const;
  // A boolean that may be left out: absent or null give none.
  platform::Result<std::optional<bool>> optional_boolean(std::string_view key) const;

  // A record read by its owner's reader, which gets the member's value and
  // the JSON pointers (relative to that value) of object members that the
  // page's text named twice (sorted, each once, none longer than
  // common::json::kLongestDuplicate: look one up with std::binary_search),
  // and fails with its own message.
  template <class Reader>
  auto record(std::string_view key, Reader&& reader) const
      -> decltype(reader(std::declval<const nlohmann::json&>(),
                         std::declval<const std::vector<std::string>&>())) {
    auto value = member(key);
    if (!value) return std::move(value).take_error();
    auto read = reader(*value.value(), duplicates_under(key));
    if (!read) return failure(key, read.error());
    return read;
  }

 private:
  // The member's value, or the missing-key / bytes-payload failure.
  platform::Result<const nlohmann::json*> member(std::string_view key) const;
  platform::Error failure(std::string_view key, std::string_view reason) const;
  std::vector<std::string> duplicates_under(std::string_view key) const;

  const platform::CommandRequest& request_;
};

}  // namespace shell
