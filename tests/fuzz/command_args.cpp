// The dispatcher's argument readers over a command's raw body, read as the
// command channel reads it (JSON unless the page sent octet-stream), and
// also as a raw body; and the reading of members given twice.
//
// Input: the body's bytes.
//
// Properties: no reader throws; every refusal names its key and command; a
// raw body is refused by every reader; what a reader gives is the body's
// member; the two duplicate finders (the strict parse and the pointer list)
// agree, and each pointer names a member of the parsed body unless a member
// above it was given twice as well; a dialog field given twice inside `opts`
// refuses `opts`.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/json_read.hpp"
#include "files/dialogs.hpp"
#include "fuzz_support.hpp"
#include "main/commands.hpp"
#include "platform/command_body.hpp"

namespace {

// A record reader that takes any value, so what record() itself refuses
// shows on its own.
platform::Result<nlohmann::json> any_value(const nlohmann::json& value, const std::vector<std::string>&) {
  return value;
}

using nlohmann::json;
constexpr const char* kCommand = "pn_fuzz";

template <class T>
void check_refusal(const platform::Result<T>& r, std::string_view key) {
  if (r) return;
  const std::string prefix = "invalid args `" + std::string(key) + "` for command `" + kCommand + "`: ";
  PN_FUZZ_CHECK(r.error().compare(0, prefix.size(), prefix) == 0, r.error());
}

// Every reader the commands use, over one request.
void read_all(const platform::CommandRequest& request, bool raw) {
  const shell::CommandArgs args(request);
  const json* body = request.json();
  auto member = [&](const char* key) -> const json* {
    if (!body || !body->is_object()) return nullptr;
    auto it = body->find(key);
    return it == body->end() ? nullptr : &*it;
  };

  for (const char* key : {"path", "id"}) {
    const auto r = args.string(key);
    check_refusal(r, key);
    if (r)
      PN_FUZZ_CHECK(member(key) && member(key)->is_string() && member(key)->get<std::string>() == r.value(),
                    key);
    if (raw) PN_FUZZ_CHECK(!r && r.error().find("bytes payload") != std::string::npos, r ? key : r.error());
  }
  {
    const auto r = args.boolean("on");
    check_refusal(r, "on");
    if (r)
      PN_FUZZ_CHECK(member("on") && member("on")->is_boolean() && member("on")->get<bool>() == r.value(),
                    "on");
    if (raw) PN_FUZZ_CHECK(!r, "on");
  }
  {
    const auto r = args.unsigned_integer("id");
    check_refusal(r, "id");
    const json* v = member("id");
    if (r)
      PN_FUZZ_CHECK(
          v && (v->is_number_unsigned() || v->is_number_integer()) && v->get<std::uint64_t>() == r.value(),
          "id");
    if (v && v->is_number_unsigned()) PN_FUZZ_CHECK(r.ok(), v->dump());
    if (raw) PN_FUZZ_CHECK(!r, "id");
  }
  {
    const auto r = args.any("answer");
    check_refusal(r, "answer");
    if (r) PN_FUZZ_CHECK(member("answer") ? r.value() == *member("answer") : r.value().is_null(), "answer");
    if (raw) PN_FUZZ_CHECK(!r, "answer");
  }
  {
    const auto r = args.optional_boolean("missing");
    check_refusal(r, "missing");
    if (raw) PN_FUZZ_CHECK(!r, "missing");
  }
  {
    const auto r = args.record("opts", files::read_dialog_opts);
    check_refusal(r, "opts");
    if (raw) PN_FUZZ_CHECK(!r, "opts");
    for (const auto& pointer : common::json::duplicate_members(request.json_text))
      for (const char* field : {"/opts/title", "/opts/filters", "/opts/multiple", "/opts/defaultPath"})
        if (pointer == field) PN_FUZZ_CHECK(!r, pointer);
  }
  {
    const auto r = args.record("args", any_value);
    check_refusal(r, "args");
    if (r) PN_FUZZ_CHECK(member("args") && r.value() == *member("args"), "args");
    if (raw) PN_FUZZ_CHECK(!r, "args");
  }
}

void check_duplicates(std::string_view text, const json& body) {
  const auto pointers = common::json::duplicate_members(text);
  const auto strict = common::json::parse_strict(text);
  // Pointers longer than kLongestDuplicate are left out, so the strict parse
  // may find a duplicate the list does not show, in a text long enough to
  // nest it that far.
  if (!pointers.empty()) PN_FUZZ_CHECK(!strict.ok(), fuzz::shown(text));
  if (!strict.ok() && pointers.empty()) PN_FUZZ_CHECK(text.size() > 60, fuzz::shown(text));
  if (strict) PN_FUZZ_CHECK(strict.value() == body, fuzz::shown(text));
  for (std::size_t i = 0; i < pointers.size(); ++i) {
    const std::string& pointer = pointers[i];
    PN_FUZZ_CHECK(pointer.size() <= common::json::kLongestDuplicate, pointer);
    PN_FUZZ_CHECK(std::find(pointers.begin() + i + 1, pointers.end(), pointer) == pointers.end(),
                  "reported twice: " + pointer);
    bool resolves = false;
    try {
      resolves = body.contains(json::json_pointer(pointer));
    } catch (const json::exception& e) {
      PN_FUZZ_CHECK(false, pointer + ": " + e.what());
    }
    if (resolves) continue;  // the later of the two is the parsed member
    bool above = false;
    for (const auto& other : pointers)
      above = above || (other.size() < pointer.size() && pointer.compare(0, other.size(), other) == 0 &&
                        pointer[other.size()] == '/');
    PN_FUZZ_CHECK(above, pointer + " in " + fuzz::shown(text));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text(data, size);

  // As the channel reads a JSON body: the parsed value beside its text.
  platform::CommandRequest request;
  request.name = kCommand;
  request.json_text.assign(text);
  auto parsed = platform::parse_command_body(request.json_text);
  if (parsed) {
    request.body = std::move(parsed).value();
    read_all(request, false);
    check_duplicates(text, *request.json());
  } else {
    PN_FUZZ_CHECK(parsed.error().size() < 400, "a refusal never echoes the body whole");
    if (json::accept(text)) {
      PN_FUZZ_CHECK(parsed.error().find("nested more than") != std::string::npos, parsed.error());
    } else {
      PN_FUZZ_CHECK(common::json::duplicate_members(text).empty(), "pointers into text that does not parse");
    }
  }

  // The same bytes as a raw body.
  platform::CommandRequest raw;
  raw.name = kCommand;
  raw.body = platform::Bytes(data, data + size);
  read_all(raw, true);
  return 0;
}
