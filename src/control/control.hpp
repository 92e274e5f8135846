// The local control server's shared record. Empty until the control server
// is built: no token, no server, no pending requests.
#pragma once

#include <atomic>
#include <cstdint>

namespace control {

class Control {
 public:
  std::atomic<std::uint64_t> next_request{0};
};

}  // namespace control
