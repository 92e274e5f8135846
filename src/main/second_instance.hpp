// What the running copy does when the program is started a second time.
#pragma once

#include <string>
#include <vector>

#include "platform/app.hpp"

namespace shell {

// Main thread, from the single-instance plugin: grants the files among the
// second start's arguments (the program path first, skipped; relative paths
// against its working folder) and hands them to the page of `main` (or
// queues them until it asks), then un-minimizes and focuses the window
// `main` when it exists. Failures of the window calls are ignored.
void handle_second_instance(platform::App& app, const std::vector<std::string>& args,
                            const std::string& working_folder);

}  // namespace shell
