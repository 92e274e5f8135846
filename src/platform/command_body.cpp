/*
 * Command bodies are parsed by handing them wholly to json_text::parse.
 */
#include "platform/command_body.hpp"

namespace platform {

Result<nlohmann::json> parse_command_body(std::string_view text) { return json_text::parse(text); }

}  // namespace platform
