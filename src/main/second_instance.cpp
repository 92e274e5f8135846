/*
 * A second start delivers its files first, so they are handed over or queued even when the window
 * `main` no longer exists.
 */
#include "main/second_instance.hpp"

#include "files/grants.hpp"
#include "files/launch.hpp"

namespace shell {

void handle_second_instance(platform::App& app, const std::vector<std::string>& args,
                            const std::string& working_folder) {
  files::deliver_launch_files(app, app.state<files::Launch>(), app.state<files::Grants>(),
                              files::collect_launch_files(args, working_folder));
  if (auto main = app.window("main")) {
    (void)main->unminimize();
    (void)main->focus();
  }
}

}  // namespace shell
