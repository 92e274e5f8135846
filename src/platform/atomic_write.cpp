#include "platform/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "platform/text.hpp"

namespace platform {
namespace {

std::error_code errno_code(int e) { return {e, std::generic_category()}; }

// Writes all of `bytes`, retrying short writes and interruptions.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

std::string temp_file_name(std::string_view file_name, std::int64_t pid, std::int64_t nanos) {
  std::string name = ".";
  name += text::utf8_lossy(file_name);
  name += ".pn-" + std::to_string(pid) + "-" + std::to_string(nanos) + ".tmp";
  return name;
}

std::int64_t clock_nanos() {
  using namespace std::chrono;
  const auto since_epoch = system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  const auto ticks = duration_cast<duration<std::int64_t, std::ratio<1, 10'000'000>>>(since_epoch).count();
  return (ticks % 10'000'000) * 100;
}

std::error_code atomic_write(const std::filesystem::path& target, std::string_view bytes,
                             std::optional<std::int64_t> first_nanos) {
  const std::filesystem::path file_name = target.filename();
  if (file_name.empty() || file_name == "." || file_name == "..") return errno_code(EISDIR);
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  // An existing target's permission bits carry over to the new file.
  struct stat target_st {};
  const bool keep_mode = ::stat(target.c_str(), &target_st) == 0 && S_ISREG(target_st.st_mode);

  // The temporary file is created exclusively: a name that is taken (a write
  // of the same target in the same 100 ns tick, or a crash's leftover) moves
  // the time part on by one tick.
  std::int64_t nanos = first_nanos ? *first_nanos : clock_nanos();
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    temp = folder / temp_file_name(file_name.native(), ::getpid(), nanos);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) break;
    nanos = (nanos + 100) % 1'000'000'000;
  }
  if (fd < 0) return errno_code(errno);
  if (keep_mode) ::fchmod(fd, target_st.st_mode & 07777);
  int failure = write_all(fd, bytes);
  if (!failure && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && !failure && errno != EINTR) failure = errno;
  if (!failure && ::rename(temp.c_str(), target.c_str()) != 0) failure = errno;
  if (failure) {
    ::unlink(temp.c_str());
    return errno_code(failure);
  }

  // The new content is in place. Flushing the folder makes the rename itself
  // durable; a file system that cannot flush a folder changes nothing about
  // the content, so its failure is not the write's.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace platform
