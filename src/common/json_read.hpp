// Strict JSON reading for the records the shell reads from files and command
// arguments. Below every subsystem: it depends on nothing but the platform's
// Result.
//
// Every record is read either as an object (members by name, any order,
// unknown members skipped, a member given twice an error) or as an array
// (members by position in declared order). A value of another kind fails with
// the reader's type message: "invalid type: {what was found}, expected
// {the record's expecting text}".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json_text.hpp"
#include "platform/result.hpp"

namespace common::json {

using nlohmann::json;

// Parses text as exactly one JSON value, nested at most
// platform::json_text::kMaxDepth levels, in time in proportion to its length.
// Only space, tab, line feed and carriage return may surround it (a
// byte-order mark is refused), and no object anywhere in it may name a
// member twice ("duplicate field `name`", the first such name).
platform::Result<json> parse_strict(std::string_view text);

// The JSON pointers ("/opts/title") of the object members that the text
// names a second time, each once, in the order first met; pointers longer
// than kLongestDuplicate bytes are left out. Empty for malformed text. Time
// and memory in proportion to the text's length, whatever its shape.
using platform::json_text::duplicate_members;
using platform::json_text::kLongestDuplicate;

// The reader's description of a value, for type messages: `string "x"`,
// `integer `5``, `floating point `1.5``, `boolean `true``, `null`,
// `sequence`, `map`.
std::string describe(const json& value);

// "invalid type: " + describe(value) + ", expected " + expected.
std::string type_error(const json& value, std::string_view expected);

}  // namespace common::json
