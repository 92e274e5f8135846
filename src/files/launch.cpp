/*
 * Finds the files named on a command line and hands them to the page of `main`. next_launch_file
 * is a resumable step: `LaunchArgs::next` keeps its place between calls, and collect_launch_files
 * drains it. deliver_launch_files grants each path, then evaluates the open hook at once or queues
 * the paths in `pending_`, depending on `ready_`. The first pn_launch_files call from `main` sets
 * that flag and empties the queue, so a path is queued only before that call and pushed only after
 * it.
 */
#include "files/launch.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "platform/text.hpp"

namespace files {

std::optional<std::string> next_launch_file(LaunchArgs& pass) {
  // Zero means the pass has not started. Later calls resume from `next`.
  if (pass.next == 0) pass.next = 1;  // the program's own path
  while (pass.next < pass.args.size()) {
    const std::string& arg = pass.args[pass.next++];
    if (!arg.empty() && arg.front() == '-') continue;
    std::string path = arg;
    // A relative argument is joined to the folder: "a.csv" with folder "/home/u" gives
    // "/home/u/a.csv".
    if (path.empty() || path.front() != '/') path = (std::filesystem::path(pass.folder) / arg).string();
    struct stat info {};
    // stat follows links. Missing paths, folders and devices are passed over.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (!grant_key(path)) continue;
    return path;
  }
  return std::nullopt;
}

std::vector<std::string> collect_launch_files(std::vector<std::string> args, std::string folder) {
  LaunchArgs pass(std::move(args), std::move(folder));
  std::vector<std::string> paths;
  while (auto path = next_launch_file(pass)) paths.push_back(std::move(*path));
  return paths;
}

std::string open_hook_script(const std::vector<std::string>& paths) {
  // ensure_ascii off with `replace` keeps names as UTF-8 and turns any invalid byte into U+FFFD
  // instead of throwing.
  const nlohmann::json array(paths);
  return "window.__pnDesktopOpen&&window.__pnDesktopOpen(" +
         array.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace) + ")";
}

void deliver_launch_files(platform::App& app, Launch& launch, Grants& grants,
                          std::vector<std::string> paths) {
  // A name that is not UTF-8 would reach the page repaired, naming another
  // file or none: it is neither granted nor handed on.
  std::erase_if(paths, [](const std::string& path) { return !platform::text::is_valid_utf8(path); });
  if (paths.empty()) return;
  // Grants are made before the lock, so they stay even when the hook is dropped for lack of a
  // `main` window.
  for (const auto& path : paths) grant_opened_file(grants, path);

  // Held from the test to the eval or append, so pn_launch_files cannot set the flag in between
  // and strand paths in `pending_`.
  std::lock_guard ready(launch.ready_mutex_);
  if (launch.ready_) {
    if (auto main = app.window("main")) main->eval(open_hook_script(paths));
    return;
  }
  std::lock_guard pending(launch.pending_mutex_);
  launch.pending_.insert(launch.pending_.end(), std::make_move_iterator(paths.begin()),
                         std::make_move_iterator(paths.end()));
}

nlohmann::json pn_launch_files(platform::Window& window, Launch& launch, std::vector<std::string> handed) {
  if (window.label() != "main") return nlohmann::json(handed);
  std::vector<std::string> taken;
  {
    std::lock_guard ready(launch.ready_mutex_);
    launch.ready_ = true;
    std::lock_guard pending(launch.pending_mutex_);
    // The swap leaves `pending_` empty. Since `ready_` is now set, later calls from `main` answer
    // [].
    taken.swap(launch.pending_);
  }
  return nlohmann::json(taken);
}

}  // namespace files
