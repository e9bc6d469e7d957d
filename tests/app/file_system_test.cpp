// The POSIX file system is shared by every command of the application: its
// listings must work from several threads at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fault_file_system.hpp"
#include "orvanel/app/file_system.hpp"

namespace orvanel {
namespace {

namespace fs = std::filesystem;

// Each thread lists its own folder over and over through one shared
// instance and must always see exactly that folder's entries.
TEST(PosixFileSystem, ListingsFromSeveralThreadsEachSeeTheirOwnFolder) {
  test::TemporaryFolder root;
  constexpr int kThreads = 4;
  constexpr int kEntries = 3;
  std::vector<std::vector<std::string>> expected(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    const fs::path folder = root.path() / std::to_string(t);
    fs::create_directories(folder);
    for (int e = 0; e < kEntries; ++e) {
      const std::string name = std::to_string(t) + "-" + std::to_string(e);
      test::write_text(folder / name, name);
      expected[t].push_back(name);
    }
  }
  PosixFileSystem posix;
  std::vector<std::vector<std::string>> wrong(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 400; ++round) {
        auto listing = posix.open_listing(root.path() / std::to_string(t));
        if (!listing) {
          wrong[t].push_back("open failed");
          continue;
        }
        std::vector<std::string> names;
        for (;;) {
          auto entry = posix.next_entry(*listing);
          if (!entry) {
            names.push_back("read failed");
            break;
          }
          if (!*entry) break;
          names.push_back((*entry)->name);
        }
        posix.close_listing(*listing);
        std::sort(names.begin(), names.end());
        if (names != expected[t]) wrong[t].push_back(::testing::PrintToString(names));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], std::vector<std::string>{}) << "thread " << t;
}

}  // namespace
}  // namespace orvanel
