// The one PosixFileSystem the application state hands to its task and worker
// threads: listings opened, read and closed on several threads at once each
// see their own folder whole, and a closed listing stays closed.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "orvanel/app/file_system.hpp"

namespace orvanel {
namespace {

namespace fs = std::filesystem;

TEST(SharedFileSystem, ListingsOnManyThreadsAtOnceEachReadTheirOwnFolder) {
  const fs::path root = fs::path(::testing::TempDir()) / ("shared-fs-" + std::to_string(::getpid()));
  fs::remove_all(root);
  constexpr int kThreads = 6;
  // Folder t holds t + 1 files, so that a listing read through another
  // thread's handle shows.
  for (int t = 0; t < kThreads; ++t) {
    fs::create_directories(root / std::to_string(t));
    for (int f = 0; f <= t; ++f) std::ofstream(root / std::to_string(t) / ("f" + std::to_string(f)));
  }
  PosixFileSystem files;
  std::latch start(kThreads);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const fs::path folder = root / std::to_string(t);
      start.arrive_and_wait();
      for (int round = 0; round < 300; ++round) {
        // Several listings open at once on this thread too.
        std::vector<ListingHandle> open;
        for (int k = 0; k < 3; ++k) {
          auto listing = files.open_listing(folder);
          if (!listing) {
            ++wrong;
            return;
          }
          open.push_back(*listing);
        }
        for (const ListingHandle listing : open) {
          std::set<std::string> names;
          for (;;) {
            auto entry = files.next_entry(listing);
            if (!entry || !*entry) break;
            names.insert((*entry)->name);
          }
          files.close_listing(listing);
          if (names.size() != static_cast<std::size_t>(t + 1)) ++wrong;
          if (files.next_entry(listing).has_value()) ++wrong;  // closed
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvanel
