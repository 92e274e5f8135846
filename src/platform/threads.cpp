/*
 * Turns the system's refusal of a new thread into a failed Result instead of an exception.
 */
#include "platform/threads.hpp"

#include <system_error>

namespace platform {

Result<std::thread> start_thread(std::function<void()> fn) {
  try {
    return std::thread(std::move(fn));
  } catch (const std::system_error& e) {
    return fail(e.code().message());
  }
}

}  // namespace platform
