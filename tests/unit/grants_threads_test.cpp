// The one Grants record used from several threads at once, as the task
// commands, the dialogs and the launch files use it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_app.hpp"
#include "files/grants.hpp"

namespace {

using files::GrantList;
using files::Grants;

// Each thread grants files and folders of its own and checks each at once,
// while the others write grants.json and read the lists. No grant is lost,
// from the record or the file, and every rewrite of the file is whole.
TEST(GrantsThreads, GrantsFromSeveralThreadsAreAllKeptAndSaved) {
  testing_support::TempDir dir("pn-grants-threads");
  const auto file = dir.path / "config" / "grants.json";
  Grants grants(file, GrantList{});

  constexpr int kThreads = 6;
  constexpr int kFiles = 16;
  constexpr int kFolders = 2;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  std::vector<int> misses(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      const std::string base = "/t" + std::to_string(t);
      for (int i = 0; i < kFiles; ++i) {
        const std::string path = base + "/file" + std::to_string(i) + ".txt";
        files::grant_file(grants, path);
        if (!files::is_granted(grants, path)) ++misses[t];
        if (i % (kFiles / kFolders) == 0) {
          const std::string folder = base + "/folder" + std::to_string(i);
          files::grant_folder(grants, folder);
          if (!files::is_granted(grants, folder + "/inside.txt")) ++misses[t];
        }
        // A reader beside the writers: the file on disk is always one whole
        // JSON text (the atomic write never shows a part).
        if (i % 4 == 0) {
          std::ifstream in(file, std::ios::binary);
          const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
          if (!text.empty() && files::read_grants(text) == GrantList{}) ++misses[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(misses, std::vector<int>(kThreads, 0));

  const GrantList list = grants.snapshot();
  EXPECT_EQ(list.files.size(), static_cast<std::size_t>(kThreads * kFiles));
  EXPECT_EQ(list.dirs.size(), static_cast<std::size_t>(kThreads * kFolders));
  EXPECT_EQ(std::set<std::string>(list.files.begin(), list.files.end()).size(), list.files.size());
  for (int t = 0; t < kThreads; ++t)
    EXPECT_TRUE(files::is_granted(grants, "/t" + std::to_string(t) + "/file" + std::to_string(kFiles - 1) + ".txt"));

  // The last rewrite holds the record as it ended.
  std::ifstream in(file, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(files::read_grants(text), list);
}

}  // namespace
