#pragma once

// ShellServices for tests: each folder (or its failure text) as set, every
// open call recorded (with a failure that can be switched on), and the main
// thread as a plain queue that the test thread runs, which refuses jobs once
// closed.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main_thread_queue.hpp"
#include "orvanel/app/shell_services.hpp"

namespace orvanel::testing {

class FakeShellServices final : public ShellServices {
 public:
  using Folder = std::expected<std::filesystem::path, std::string>;

  FakeShellServices(Folder data, Folder pictures, Folder resources);

  Folder app_data_dir() override;
  Folder pictures_dir() override;
  Folder resource_dir() override;
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override;
  // Refused while `refuse_posts` has posts left to refuse.
  bool post(Job job) override;

  void set_app_data_dir(Folder f);
  void set_pictures_dir(Folder f);
  void set_resource_dir(Folder f);
  // While set, open calls are still recorded and answer this text.
  void fail_open(std::optional<std::string> error);
  std::vector<std::filesystem::path> opened() const;
  // The next `count` jobs handed to the main thread are refused (as after
  // the start of shutdown); the ones after them run.
  void refuse_posts(std::size_t count);

  MainThreadQueue& main_thread() { return main_; }

 private:
  mutable std::mutex mutex_;
  Folder data_;
  Folder pictures_;
  Folder resources_;
  std::optional<std::string> open_error_;
  std::vector<std::filesystem::path> opened_;
  std::size_t posts_to_refuse_ = 0;
  MainThreadQueue main_;
};

}  // namespace orvanel::testing
