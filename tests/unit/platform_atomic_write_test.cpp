/*
 * Tests platform::atomic_write, which replaces a file's whole content through a temporary file
 * beside it, and atomic_temp_name, which builds that temporary's name. Each test runs in its own
 * fresh folder and checks afterwards that no temporary is left next to the target.
 */
#include "platform/atomic_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

namespace {

namespace fs = std::filesystem;

class PlatformAtomicWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and tests from sharing a folder; a folder
    // left by an earlier run is removed first.
    dir = fs::temp_directory_path() / ("pn-atomic-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Sorted so the listing compares equal whatever order the directory yields.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir;
};

TEST_F(PlatformAtomicWrite, ReplacesTheWholeFileAndKeepsItsPermissions) {
  const fs::path target = dir / "state.json";
  std::ofstream(target) << "the former content, longer than the new one";
  ::chmod(target.c_str(), 0640);
  // An empty error_code means success.
  ASSERT_FALSE(platform::atomic_write(target, "{}"));
  EXPECT_EQ(read(target), "{}");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(entries(), std::vector<std::string>{"state.json"});  // no temporary file left
}

TEST_F(PlatformAtomicWrite, AFailureLeavesTheFormerStateAndNoTemporaryFile) {
  // The rename cannot replace a folder that holds something.
  const fs::path folder_target = dir / "taken";
  fs::create_directories(folder_target / "inside");
  // A failed write returns a non-empty error_code and leaves the folder and its content in place.
  EXPECT_TRUE(platform::atomic_write(folder_target, "new"));
  EXPECT_TRUE(fs::is_directory(folder_target / "inside"));
  EXPECT_EQ(entries(), std::vector<std::string>{"taken"});

  // A folder that does not exist: nothing is created.
  const auto missing = platform::atomic_write(dir / "no" / "state.json", "new");
  EXPECT_EQ(missing, std::error_code(ENOENT, std::generic_category()));
  EXPECT_EQ(entries(), std::vector<std::string>{"taken"});
}

TEST_F(PlatformAtomicWrite, TheTemporaryNameLiesBesideTheTarget) {
  const std::string name = platform::atomic_temp_name(".window-state.json");
  std::smatch m;
  // The name is the target's name with a dot before it, then .pn-, the process id, a nanosecond
  // count and .tmp.
  ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(^\.\.window-state\.json\.pn-(\d+)-(\d+)\.tmp$)"))) << name;
  EXPECT_EQ(std::stol(m[1]), static_cast<long>(::getpid()));
  const long long nanos = std::stoll(m[2]);
  // The count is below one second, a multiple of 100, and has no leading zero unless it is 0.
  EXPECT_EQ(nanos % 100, 0);
  EXPECT_LT(nanos, 1'000'000'000);
  EXPECT_TRUE(m[2].str() == "0" || m[2].str()[0] != '0');
}

}  // namespace
