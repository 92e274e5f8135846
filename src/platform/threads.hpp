// Plain threads of the shell's own. The system may refuse a new thread (too
// many threads or processes, no memory for its stack, a limit another
// program ran us into): that fails the work that asked for it, never the
// process.
#pragma once

#include <functional>
#include <thread>

#include "platform/result.hpp"

namespace platform {

// Starts `fn` on a new thread with the default stack size. Any thread.
using ThreadStarter = std::function<Result<std::thread>(std::function<void()> fn)>;

// The system's ThreadStarter: the thread, or the system's text for its
// refusal ("Resource temporarily unavailable"); `fn` then never runs.
Result<std::thread> start_thread(std::function<void()> fn);

}  // namespace platform
