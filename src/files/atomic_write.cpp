#include "files/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "files/grants.hpp"
#include "main/text.hpp"

namespace files {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;  // 100 ns ticks
constexpr std::int64_t kNanosPerTick = 100;
constexpr int kNameAttempts = 1000;

struct Target {
  std::string folder;  // never empty: "." for a bare name
  std::string name;
};

// The parent folder and the last component, with trailing "/" and "."
// components passed over ("/a/b/." and "/a/b/" both name b in /a).
platform::Result<Target> split_target(std::string_view path) {
  std::string_view s = path;
  for (;;) {
    if (s.size() > 1 && s.back() == '/') {
      s.remove_suffix(1);
    } else if (s.size() >= 2 && s.substr(s.size() - 2) == "/.") {
      s.remove_suffix(1);
    } else {
      break;
    }
  }
  if (s.empty() || s == "/") return platform::fail("no folder");
  const auto slash = s.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
  std::string_view folder = slash == std::string_view::npos ? std::string_view(".") : s.substr(0, slash);
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (folder.empty()) folder = "/";
  if (name == ".." || name == ".") return platform::fail("no file name");
  return Target{std::string(folder), std::string(name)};
}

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

std::string join(const std::string& folder, const std::string& name) {
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

std::string temp_file_name(std::string_view file_name, std::int64_t pid, std::int64_t nanos) {
  std::string out = ".";
  out += shell::text::utf8_lossy(file_name);
  out += ".pn-";
  out += std::to_string(pid);
  out += '-';
  out += std::to_string(nanos);
  out += ".tmp";
  return out;
}

std::int64_t clock_nanos() {
  using namespace std::chrono;
  const auto since_epoch = system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  const auto ticks =
      duration_cast<duration<std::int64_t, std::ratio<1, kTicksPerSecond>>>(since_epoch).count();
  return (ticks % kTicksPerSecond) * kNanosPerTick;
}

platform::Status atomic_write(const std::string& path, std::string_view bytes) {
  return atomic_write(path, bytes, clock_nanos());
}

platform::Status atomic_write(const std::string& path, std::string_view bytes, std::int64_t first_nanos) {
  auto target = split_target(path);
  if (!target) return std::move(target).take_error();
  const std::string final_path = join(target->folder, target->name);

  std::int64_t nanos = first_nanos;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    temp = join(target->folder, temp_file_name(target->name, ::getpid(), nanos));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) break;
    nanos = (nanos + kNanosPerTick) % (kTicksPerSecond * kNanosPerTick);
  }
  if (fd < 0) return platform::fail(io_error_text(errno));

  // A replaced file keeps who may read it: a private file must not come back
  // readable by everyone because it was saved.
  struct stat old {};
  if (::stat(final_path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 0777);

  int failure = write_all(fd, bytes);
  if (!failure && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && !failure && errno != EINTR) failure = errno;
  if (!failure && ::rename(temp.c_str(), final_path.c_str()) != 0) failure = errno;
  if (failure) {
    ::unlink(temp.c_str());
    return platform::fail(io_error_text(failure));
  }

  const int dir = ::open(target->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return platform::ok();
}

}  // namespace files
