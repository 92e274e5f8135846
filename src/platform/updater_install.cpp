/*
 * Filesystem and process steps of an installation. Work folders are made beside the program's
 * folder under a hidden prefix, so remove_leftovers can find them again. Swaps use renameat2 with
 * RENAME_EXCHANGE, which check_replaceable first tries on two empty probe folders. seal_staging
 * copies the folder's mode and fsyncs the new tree before the swap, and start_program spawns the
 * new program in its own session.
 */
#include "platform/updater_install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>

extern char** environ;

namespace platform::updater {
namespace fs = std::filesystem;

namespace {

std::string system_text(int error) {
  return std::strerror(error) + std::string(" (os error ") + std::to_string(error) + ")";
}

std::string work_prefix(const Installation& installation, const char* kind) {
  // For the folder /opt/app this gives ".app.pn-update-" or ".app.pn-probe-", so work folders are
  // hidden beside it.
  return "." + installation.folder.filename().string() + ".pn-" + kind + "-";
}

Result<fs::path> make_work_folder(const Installation& installation, const char* kind) {
  std::string pattern =
      (installation.folder.parent_path() / (work_prefix(installation, kind) + "XXXXXX")).string();
  // mkdtemp replaces the trailing XXXXXX in place in pattern, which is why pattern is returned
  // afterwards.
  if (!::mkdtemp(pattern.data()))
    return fail("cannot make a folder beside " + installation.folder.string() + ": " + system_text(errno));
  return fs::path(pattern);
}

int exchange(const fs::path& a, const fs::path& b) {
  // Returns 0 or the errno value, so callers can put the system's text into their own message.
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

Status flush(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail("cannot open " + path.string() + ": " + system_text(errno));
  const int rc = ::fsync(fd);
  // errno is saved before close, which could overwrite it.
  const int error = errno;
  ::close(fd);
  if (rc != 0) return fail("cannot flush " + path.string() + " to disk: " + system_text(error));
  return ok();
}

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<Installation> installation_of(const fs::path& program) {
  if (!program.is_absolute()) return fail("the program's path is not absolute: " + program.string());
  // The folder is the normalized program's parent. A program at /app has "/" as its folder, which
  // has no relative path and cannot be replaced.
  Installation installation{program.lexically_normal(), program.lexically_normal().parent_path()};
  if (!installation.folder.has_relative_path()) return fail("a program in the top folder cannot be updated");
  return installation;
}

void remove_leftovers(const Installation& installation) {
  const std::string update = work_prefix(installation, "update");
  const std::string probe = work_prefix(installation, "probe");
  std::error_code ec;
  for (fs::directory_iterator it(installation.folder.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(update, 0) != 0 && name.rfind(probe, 0) != 0) continue;
    struct stat st {};
    // lstat keeps symlinks from being followed. Only real folders owned by the effective user are
    // removed.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    remove_tree(it->path());
  }
}

Status check_replaceable(const Installation& installation) {
  const fs::path parent = installation.folder.parent_path();
  struct stat st {};
  if (::lstat(installation.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail("the program's folder is not a folder: " + installation.folder.string());
  if (::access(parent.c_str(), W_OK | X_OK) != 0)
    return fail("the program's folder cannot be replaced: " + parent.string() + ": " + system_text(errno));
  auto a = make_work_folder(installation, "probe");
  if (!a) return fail("the program's folder cannot be replaced: " + a.error());
  auto b = make_work_folder(installation, "probe");
  if (!b) {
    ::rmdir(a->c_str());
    return fail("the program's folder cannot be replaced: " + b.error());
  }
  // The two empty probe folders trade names, so both rmdir calls still remove them whatever the
  // result.
  const int error = exchange(*a, *b);
  ::rmdir(a->c_str());
  ::rmdir(b->c_str());
  if (error != 0)
    return fail("the file system of " + installation.folder.string() +
                " cannot exchange folders: " + system_text(error));
  return ok();
}

Result<fs::path> make_staging(const Installation& installation) {
  auto folder = make_work_folder(installation, "update");
  if (!folder) return folder;
  std::error_code ec;
  // The canonical path is returned, so later steps work on the resolved folder rather than through
  // symlinks in its path.
  fs::path real = fs::canonical(*folder, ec);
  if (ec) {
    ::rmdir(folder->c_str());
    return fail("cannot resolve " + folder->string() + ": " + ec.message());
  }
  return real;
}

Status seal_staging(const Installation& installation, const fs::path& staging) {
  struct stat st {};
  if (::stat(installation.folder.c_str(), &st) != 0)
    return fail("cannot read the mode of " + installation.folder.string() + ": " + system_text(errno));
  // Only the permission bits, including setuid, setgid and sticky, are copied, so the new folder
  // gets the old one's access.
  if (::chmod(staging.c_str(), st.st_mode & 07777) != 0)
    return fail("cannot set the mode of " + staging.string() + ": " + system_text(errno));
  // Every file and folder of it reaches the disk before the exchange makes
  // it the program's folder.
  std::error_code ec;
  std::vector<fs::path> folders{staging};
  for (fs::recursive_directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
    // symlink_status keeps symlinks unfollowed. They are neither flushed nor descended into; only
    // regular files and folders are synced.
    const auto type = it->symlink_status(ec).type();
    if (type == fs::file_type::directory) {
      folders.push_back(it->path());
    } else if (type == fs::file_type::regular) {
      if (auto flushed = flush(it->path(), O_RDONLY); !flushed) return flushed;
    }
  }
  if (ec) return fail("cannot read " + staging.string() + ": " + ec.message());
  // Folders are flushed after the files, so each directory's entries are on disk too.
  for (const auto& folder : folders)
    if (auto flushed = flush(folder, O_RDONLY | O_DIRECTORY); !flushed) return flushed;
  return ok();
}

Status exchange_folders(const fs::path& a, const fs::path& b) {
  if (const int error = exchange(a, b); error != 0)
    return fail("cannot exchange " + a.string() + " and " + b.string() + ": " + system_text(error));
  // Syncing the parent makes the swap itself durable; a second parent is synced only when the two
  // differ.
  sync_folder(a.parent_path());
  if (b.parent_path() != a.parent_path()) sync_folder(b.parent_path());
  return ok();
}

Status start_program(const fs::path& program, const std::vector<std::string>& args,
                     const std::string& working_folder) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // The child gets an empty signal mask, every signal at its default and a new session, so it
  // inherits none of this process's signal setup.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!working_folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
  // Descriptors from 3 up are closed in the child, so only stdin, stdout and stderr are passed on.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // With no arguments, the program's own path becomes argv[0].
  if (argv.empty()) argv.push_back(const_cast<char*>(program.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error code rather than setting errno, so rc is used for the message.
  if (rc != 0) return fail("cannot start " + program.string() + ": " + system_text(rc));
  return ok();
}

void remove_tree(const fs::path& path) {
  std::error_code ec;
  // Errors are ignored; a tree that cannot be removed is left behind for a later remove_leftovers.
  fs::remove_all(path, ec);
}

}  // namespace platform::updater
