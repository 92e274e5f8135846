// Secrets and keys of the control server, from the system's random source.
#pragma once

#include <string>

namespace control {

// 32 random bytes in base64url without padding: always 43 characters of
// A-Z, a-z, 0-9, "-" and "_".
std::string new_control_token();

// An MCP session id: 16 random bytes as 32 lower-case hexadecimal digits.
std::string new_session_id();

}  // namespace control
