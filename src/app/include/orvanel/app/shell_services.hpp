#pragma once

// The shell's handle as the core sees it, callable from any thread: the
// standard folders, the system's open program, and the main thread. The
// desktop shell implements it over its toolkit; tests use a fake.

#include <expected>
#include <filesystem>
#include <string>

#include "orvanel/app/tasks/main_thread.hpp"

namespace orvanel {

class ShellServices : public tasks::MainThread {
 public:
  // Each folder, or the shell's error text when it cannot be resolved.
  virtual std::expected<std::filesystem::path, std::string> app_data_dir() = 0;
  virtual std::expected<std::filesystem::path, std::string> pictures_dir() = 0;
  virtual std::expected<std::filesystem::path, std::string> resource_dir() = 0;

  // Starts the system's open program on `path` and answers once it started,
  // or the operating system's error text when it could not start.
  virtual std::expected<void, std::string> open_path(const std::filesystem::path& path) = 0;

  // post(job), from MainThread: hands a job to the main thread; false once
  // shutdown began.
};

}  // namespace orvanel
