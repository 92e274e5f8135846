/*
 * Checks and unpacks an update package, a gzip tar held in memory, by reading it twice with
 * libarchive. The first pass turns each header into an Entry for EntryChecks, which keeps entries
 * in archive order with a path-to-index map, reads VERSION's content and skips each entry's data
 * to its end. Only when finish and the version pass does the second pass write to disk, comparing
 * each entry in order with the first pass's list.
 */
#include "platform/updater_package.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <deque>
#include <memory>

namespace platform::updater {
namespace {

constexpr int kMaxLinkHops = 40;
constexpr std::size_t kMaxVersionBytes = 256;

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

// Splits on "/" and drops empty parts: "a//b/" gives a and b, and "" gives none.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto at = path.find('/', start);
    if (at == std::string_view::npos) at = path.size();
    if (at > start) out.emplace_back(path.substr(start, at - start));
    start = at + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

std::string error_of(archive* a, std::string_view what) {
  const char* text = archive_error_string(a);
  return "the package cannot be read (" + std::string(what) + "): " + (text ? text : "unknown error");
}

std::string write_error(archive* w, const std::string& path) {
  const char* text = archive_error_string(w);
  return "the package cannot be unpacked (" + path + "): " + (text ? text : "unknown error");
}

Result<Reader> open_reader(std::span<const std::uint8_t> bytes) {
  Reader r(archive_read_new(), archive_read_free);
  if (!r) return fail("the package cannot be read: out of memory");
  archive_read_support_filter_gzip(r.get());
  // Only tar, plain or gzip-compressed, is enabled; other formats fail at opening or at the first
  // header.
  archive_read_support_format_tar(r.get());
  if (archive_read_open_memory(r.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return fail(error_of(r.get(), "open"));
  return r;
}

EntryKind kind_of(archive_entry* e) {
  // Checked before the file type, so a hard-link entry is classed as one whatever type its header
  // carries.
  if (archive_entry_hardlink(e)) return EntryKind::HardLink;
  switch (archive_entry_filetype(e)) {
    case AE_IFREG:
      return EntryKind::File;
    case AE_IFDIR:
      return EntryKind::Directory;
    case AE_IFLNK:
      return EntryKind::Symlink;
    default:
      return EntryKind::Other;
  }
}

// The next header as an Entry, none at the end of the archive.
Result<std::optional<Entry>> next_entry(archive* a, archive_entry*& e) {
  // The caller reuses e after this returns, to read the entry's data and, in the second pass, to
  // write it.
  const int rc = archive_read_next_header(a, &e);
  if (rc == ARCHIVE_EOF) return std::optional<Entry>();
  if (rc != ARCHIVE_OK) return fail(error_of(a, "header"));
  const char* raw = archive_entry_pathname(e);
  if (!raw || !*raw) return fail("the package holds an entry without a name");
  // "./" normalizes to "", the package's top; "../x" and "/x" are refused here.
  const auto path = normal_entry_path(raw);
  if (!path) return fail(std::string("the package holds an entry outside its top: ") + raw);
  Entry entry;
  entry.path = *path;
  entry.kind = kind_of(e);
  if (entry.kind == EntryKind::Symlink) {
    const char* target = archive_entry_symlink(e);
    entry.link = target ? target : "";
  }
  entry.mode = static_cast<unsigned>(archive_entry_perm(e));
  return std::optional<Entry>(std::move(entry));
}

}  // namespace

bool is_gzip(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

std::optional<std::string> normal_entry_path(std::string_view path) {
  // ".." is refused anywhere, even where it would stay inside, as in "a/../b".
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::string out;
  for (const auto& part : components(path)) {
    if (part == ".") continue;
    if (part == "..") return std::nullopt;
    out += (out.empty() ? "" : "/") + part;
  }
  return out;
}

Status EntryChecks::add(Entry entry) {
  switch (entry.kind) {
    case EntryKind::HardLink:
      return fail("the package holds a hard link: " + entry.path);
    case EntryKind::Other:
      return fail("the package holds a device, FIFO or socket: " + entry.path);
    default:
      break;
  }
  // The top is not stored, so only the named entries make up the list the second pass compares
  // against, each at its place in archive order.
  if (entry.path.empty()) {
    if (entry.kind != EntryKind::Directory) return fail("the package's top is not a folder");
    return ok();  // the top itself: the folder the package is unpacked into
  }
  if (by_path_.count(entry.path)) return fail("the package names an entry twice: " + entry.path);
  by_path_[entry.path] = entries_.size();
  entries_.push_back(std::move(entry));
  return ok();
}

bool EntryChecks::leads_out(const Entry& link) const {
  std::vector<std::string> at = components(link.path);
  // add never stores the top, so every stored path has at least one component; at then holds the
  // folder the target is resolved from.
  at.pop_back();  // the link's own folder
  std::deque<std::string> pending;
  if (link.link.empty() || link.link.front() == '/') return true;
  for (auto& part : components(link.link)) pending.push_back(std::move(part));
  int hops = 0;
  // Resolves the target component by component: "." is skipped, ".." climbs, anything else
  // descends; a component naming one of the package's links is replaced by that link's target,
  // read from the link's folder. Example: app/lib/x -> ../../y climbs to the top and ends at y, so
  // it stays in; x -> ../y at the top climbs above it.
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (at.empty()) return true;
      at.pop_back();
      continue;
    }
    at.push_back(std::move(part));
    const auto it = by_path_.find(joined(at, at.size()));
    if (it == by_path_.end() || entries_[it->second].kind != EntryKind::Symlink) continue;
    const std::string& target = entries_[it->second].link;
    // More than 40 links in a chain counts as leading out, which also ends cycles such as a -> b,
    // b -> a.
    if (++hops > kMaxLinkHops || target.empty() || target.front() == '/') return true;
    at.pop_back();
    auto parts = components(target);
    pending.insert(pending.begin(), parts.begin(), parts.end());
  }
  return false;
}

Status EntryChecks::finish() const {
  for (const auto& entry : entries_) {
    const auto parts = components(entry.path);
    // Each proper prefix of the path that the package itself holds must be a folder; prefixes it
    // does not hold are not checked here.
    for (std::size_t n = 1; n < parts.size(); ++n) {
      const auto it = by_path_.find(joined(parts, n));
      if (it != by_path_.end() && entries_[it->second].kind != EntryKind::Directory)
        return fail("the package holds an entry inside a link or file: " + entry.path);
    }
    if (entry.kind == EntryKind::Symlink && leads_out(entry))
      return fail("the package holds a link that leads out of it: " + entry.path + " -> " + entry.link);
  }
  // Looked up by the exact rule string, so the program's normalized path must equal it; only the
  // owner's execute bit is tested.
  const auto program = by_path_.find(program_);
  if (program == by_path_.end()) return fail("the package holds no program file `" + program_ + "`");
  const Entry& p = entries_[program->second];
  if (p.kind != EntryKind::File || !(p.mode & S_IXUSR))
    return fail("the package's `" + program_ + "` is not an executable file");
  const auto version = by_path_.find("VERSION");
  if (version == by_path_.end() || entries_[version->second].kind != EntryKind::File)
    return fail("the package holds no file `VERSION`");
  return ok();
}

Status unpack_package(std::span<const std::uint8_t> bytes, const std::filesystem::path& into,
                      const PackageRules& rules) {
  // First pass: the headers, and what VERSION says.
  EntryChecks checks(rules.program);
  std::optional<std::string> version;
  {
    auto reader = open_reader(bytes);
    if (!reader) return std::move(reader).take_error();
    archive* a = reader.value().get();
    archive_entry* e = nullptr;
    while (true) {
      auto entry = next_entry(a, e);
      if (!entry) return std::move(entry).take_error();
      if (!entry.value()) break;
      const bool is_version = entry.value()->path == "VERSION" && entry.value()->kind == EntryKind::File;
      auto added = checks.add(std::move(*entry.value()));
      if (!added) return added;
      if (is_version) {
        // At most 257 bytes are read: a VERSION over 256 bytes is cut but still differs from any
        // rules.version of 256 bytes or fewer, so it fails.
        std::string text(kMaxVersionBytes + 1, '\0');
        std::size_t got = 0;
        while (got < text.size()) {
          const la_ssize_t n = archive_read_data(a, text.data() + got, text.size() - got);
          if (n < 0) return fail(error_of(a, "data"));
          if (n == 0) break;
          got += static_cast<std::size_t>(n);
        }
        text.resize(got);
        version = std::move(text);
      }
      // Reading every entry's data to its end also proves the archive whole.
      if (archive_read_data_skip(a) != ARCHIVE_OK) return fail(error_of(a, "data"));
    }
  }
  if (auto done = checks.finish(); !done) return done;
  // An exact byte match with nothing trimmed: "1.2.3\n" does not equal "1.2.3".
  if (version != rules.version)
    return fail("the package's VERSION is not " + rules.version + " (the release's version)");

  // Second pass: the same entries, written.
  auto reader = open_reader(bytes);
  if (!reader) return std::move(reader).take_error();
  archive* a = reader.value().get();
  Writer writer(archive_write_disk_new(), archive_write_free);
  if (!writer) return fail("the package cannot be unpacked: out of memory");
  archive* w = writer.get();
  // Times and permission bits are restored, owners are not; the disk writer refuses to write
  // through a symbolic link or to a path with "..".
  archive_write_disk_set_options(w, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                        ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  const auto& expected = checks.entries();
  std::size_t index = 0;
  archive_entry* e = nullptr;
  while (true) {
    auto entry = next_entry(a, e);
    if (!entry) return std::move(entry).take_error();
    if (!entry.value()) break;
    const Entry& got = *entry.value();
    // The top is not written: into already exists.
    if (got.path.empty()) continue;
    // Each written entry must match, in order, the one that passed the checks, by path, kind and
    // link target.
    if (index >= expected.size() || expected[index].path != got.path || expected[index].kind != got.kind ||
        expected[index].link != got.link)
      return fail("the package changed between its two readings");
    ++index;
    // The normalized path goes under into: "./app//x" becomes into/app/x.
    const std::string target = (into / got.path).string();
    archive_entry_set_pathname(e, target.c_str());
    archive_entry_set_perm(e, got.mode & 0777);
    if (archive_write_header(w, e) != ARCHIVE_OK) return fail(write_error(w, got.path));
    // Only regular files carry data; folders and links are complete once their header is written.
    if (got.kind == EntryKind::File) {
      const void* block;
      size_t size;
      la_int64_t offset;
      int rc;
      while ((rc = archive_read_data_block(a, &block, &size, &offset)) == ARCHIVE_OK)
        if (archive_write_data_block(w, block, size, offset) != ARCHIVE_OK)
          return fail(write_error(w, got.path));
      // The loop stops on anything but ARCHIVE_OK; only ARCHIVE_EOF means the file's data was read
      // whole.
      if (rc != ARCHIVE_EOF) return fail(error_of(a, "data"));
    }
    if (archive_write_finish_entry(w) != ARCHIVE_OK) return fail(write_error(w, got.path));
  }
  if (index != expected.size()) return fail("the package changed between its two readings");
  // Closing applies what the disk writer defers to the end, such as folders' times and modes, so
  // its failure fails the unpacking too.
  if (archive_write_close(w) != ARCHIVE_OK) return fail(write_error(w, into.string()));
  return ok();
}

}  // namespace platform::updater
