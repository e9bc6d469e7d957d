#pragma once

// What the test bridge gives the core in place of the desktop shell: the three
// folders under its root, the open calls and dialog calls recorded for the
// controls, the dialog answered from a queue, the operation lock's trace, and
// the GLib main loop as the main thread.

#include <atomic>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvanel/app/ipc.hpp"
#include "orvanel/app/shell_services.hpp"
#include "orvanel/app/tasks/test_hooks.hpp"

namespace orvanel::bridge {

class BridgeServices final : public ShellServices, public tasks::testing::Hooks {
 public:
  explicit BridgeServices(const std::filesystem::path& root);

  std::expected<std::filesystem::path, std::string> app_data_dir() override { return data_; }
  std::expected<std::filesystem::path, std::string> pictures_dir() override { return pictures_; }
  std::expected<std::filesystem::path, std::string> resource_dir() override { return resources_; }
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override;

  // Queues the job on the GLib main context; false once shutdown began.
  bool post(Job job) override;
  void begin_shutdown() { shutting_down_.store(true); }
  bool shutting_down() const { return shutting_down_.load(); }

  // The operation lock's trace, from the task threads.
  void operation_lock_acquired(std::string_view command) override;
  void operation_lock_released(std::string_view command) override;

  // The dialog: records the options and answers the next queued answer (a
  // path, or none as a cancelled dialog), or none when the queue is empty.
  std::optional<std::string> answer_dialog(const ipc::OpenDialogOptions& options);
  void queue_dialog_answer(std::optional<std::string> answer);

  // The controls' JSON arrays.
  std::string dialog_calls_json() const;
  std::string open_calls_json() const;
  std::string operation_lock_trace_json() const;

 private:
  std::filesystem::path data_;
  std::filesystem::path pictures_;
  std::filesystem::path resources_;
  std::atomic<bool> shutting_down_{false};

  mutable std::mutex mutex_;
  std::deque<std::optional<std::string>> dialog_answers_;
  std::vector<std::string> dialog_calls_;  // compact JSON objects
  std::vector<std::string> open_calls_;
  std::vector<std::pair<bool, std::string>> lock_trace_;  // acquired?, command
};

}  // namespace orvanel::bridge
