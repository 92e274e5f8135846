// Fixtures of the updater's tests: gzip tar archives built entry by entry
// (libarchive's writer, so any crafted entry can be made), and a snapshot of
// a folder tree to compare byte for byte.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// One entry to write into a test archive. `kind` picks the tar file type. `data` holds a file's
// bytes for File, and the link's target for Symlink and HardLink; other kinds ignore it. `mode`
// becomes the entry's permission bits.
struct ArchiveItem {
  enum Kind { File, Dir, Symlink, HardLink, Fifo, CharDevice };
  std::string path;
  Kind kind = File;
  std::string data;  // a file's bytes, a link's target
  unsigned mode = 0644;
};

// Builds the whole archive in memory: the write callback appends each block libarchive produces to
// `out`, which is passed as the client data. Passing false for `gzip` gives a plain tar with the
// same entries, which the install tests use as a signed package that is not a tar.gz.
inline std::string make_tar_gz(const std::vector<ArchiveItem>& items, bool gzip = true) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  if (gzip) {
    archive_write_add_filter_gzip(a);
    archive_write_set_options(a, "gzip:!timestamp");  // the same items give the same bytes
  }
  archive_write_set_bytes_in_last_block(a, 1);  // no padding after the stream
  // The open and close callbacks are left null; only the write callback is needed to collect the
  // bytes.
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* data, const void* buffer, size_t length) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
        // Returning the full length reports every byte as consumed, so libarchive never retries a
        // partial write.
        return static_cast<la_ssize_t>(length);
      },
      nullptr);
  for (const auto& item : items) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, item.path.c_str());
    // Only the permission bits are set here; the file type is set separately in the switch below.
    archive_entry_set_perm(e, item.mode);
    switch (item.kind) {
      case ArchiveItem::File:
        archive_entry_set_filetype(e, AE_IFREG);
        // The size must be in the header before data can follow it; only File entries carry data.
        archive_entry_set_size(e, static_cast<la_int64_t>(item.data.size()));
        break;
      case ArchiveItem::Dir:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case ArchiveItem::Symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, item.data.c_str());
        break;
      // A hard link entry is a regular-file entry whose hardlink field names another path in the
      // archive, taken from `data`.
      case ArchiveItem::HardLink:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, item.data.c_str());
        break;
      case ArchiveItem::Fifo:
        archive_entry_set_filetype(e, AE_IFIFO);
        break;
      case ArchiveItem::CharDevice:
        archive_entry_set_filetype(e, AE_IFCHR);
        // A fixed device number, so the entry is a character device node rather than an empty
        // device.
        archive_entry_set_rdev(e, makedev(1, 3));
        break;
    }
    archive_write_header(a, e);
    // Data is written only for File entries, matching the size set in their header; every other
    // kind has a header alone.
    if (item.kind == ArchiveItem::File) archive_write_data(a, item.data.data(), item.data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Every entry under `root` (links not followed): its type and mode, and a
// file's content or a link's target.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // The error_code overloads end the walk instead of throwing, so a missing root gives an empty
  // map.
  for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    // Each value is the raw st_mode number, a colon, then the content; tests take the text after
    // the first ':' to compare content alone.
    std::string value = std::to_string(st.st_mode) + ":";
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(it->path(), std::ios::binary);
      value += std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } else if (S_ISLNK(st.st_mode)) {
      value += std::filesystem::read_symlink(it->path(), ec).string();
    }
    // Keys are relative to the root, e.g. "app/index.html"; std::map keeps them sorted, so two
    // snapshots compare with ==.
    out[it->path().lexically_relative(root).string()] = value;
  }
  return out;
}

}  // namespace testing_support

// ---- An application with the updater plugin and scripted fetches ---------------

#include <mutex>

#include "fake_app.hpp"
#include "platform/updater.hpp"

namespace testing_support {

// Answers the updater's requests by address; records every request.
class ScriptedFetch {
 public:
  // Replaces any earlier answer for the same address; the body is copied into the response bytes.
  void answer(const std::string& url, long status, std::string body = "") {
    std::lock_guard lock(mutex_);
    answers_.insert_or_assign(url, platform::Result<platform::UpdateFetched>(platform::UpdateFetched{
                                       status, platform::Bytes(body.begin(), body.end())}));
  }
  // Every later request for `url` fails with `text` instead of returning a response.
  void fail(const std::string& url, std::string text) {
    std::lock_guard lock(mutex_);
    answers_.insert_or_assign(url,
                              platform::Result<platform::UpdateFetched>(platform::fail(std::move(text))));
  }
  // Returns a copy taken under the lock, so the caller can inspect it while fetches continue.
  std::vector<platform::UpdateFetch> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The returned function captures `this`, so this object must outlive every use of the fetcher.
  // Each request is recorded before the lookup, so unanswered requests are counted too; an address
  // with no answer fails with "Couldn't connect to server".
  platform::UpdateFetcher fetcher() {
    return [this](const platform::UpdateFetch& request) -> platform::Result<platform::UpdateFetched> {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      auto it = answers_.find(request.url);
      if (it == answers_.end()) return platform::fail("Couldn't connect to server");
      return it->second;
    };
  }

 private:
  // Guards answers_ and requests_ in every accessor and inside the fetcher.
  std::mutex mutex_;
  std::map<std::string, platform::Result<platform::UpdateFetched>> answers_;
  std::vector<platform::UpdateFetch> requests_;
};

// What the updater's exit hook throws in place of ending the process.
struct ProcessEnded {};

// A FakeApp whose only plugin is the updater built from `settings`, with a fixed product name and
// the current version 0.4.0 that feeds and packages in the tests are compared against.
class UpdaterApp : public FakeApp {
 public:
  UpdaterApp(std::shared_ptr<ScriptedDialogs> dialogs, platform::UpdaterSettings settings)
      : FakeApp(dialogs), dialogs_(std::move(dialogs)) {
    context_.product_name = "Brindlemoss";
    context_.version = "0.4.0";
    // When no exit hook is given, the updater's exit throws ProcessEnded, so a test catches the
    // point where an installed update would end the process.
    if (!settings.exit) settings.exit = [] { throw ProcessEnded{}; };
    updater_ = platform::make_updater_plugin(std::move(settings));
    // The updater is added to plugins_ before init runs, so it is already listed when init reaches
    // the app.
    plugins_.push_back(updater_);
    (void)updater_->init(*this);
  }
  const platform::Context& context() const override { return context_; }
  const std::vector<std::shared_ptr<platform::Plugin>>& plugins() const override { return plugins_; }
  const std::vector<std::string>& args() const override { return args_; }
  ScriptedDialogs& scripted_dialogs() { return *dialogs_; }
  platform::Updater& updater() { return *updater_; }

  // Public so a test can set the arguments the restarted program should receive.
  std::vector<std::string> args_ = {"brindlemoss"};

 private:
  std::shared_ptr<ScriptedDialogs> dialogs_;
  platform::Context context_;
  std::shared_ptr<platform::Updater> updater_;
  std::vector<std::shared_ptr<platform::Plugin>> plugins_;
};

}  // namespace testing_support
