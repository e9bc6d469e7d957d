/*
 * Answers shell calls from values that a test sets and can change while other threads are calling.
 * One mutex guards the folders, the record of opened paths, the open error and the count of posts
 * to refuse. Accepted jobs go on to the main thread queue.
 */
#include "fake_shell_services.hpp"

namespace orvanel::testing {

FakeShellServices::FakeShellServices(Folder data, Folder pictures, Folder resources)
    : data_(std::move(data)), pictures_(std::move(pictures)), resources_(std::move(resources)) {}

FakeShellServices::Folder FakeShellServices::app_data_dir() {
  std::lock_guard lock(mutex_);
  return data_;
}
FakeShellServices::Folder FakeShellServices::pictures_dir() {
  std::lock_guard lock(mutex_);
  return pictures_;
}
FakeShellServices::Folder FakeShellServices::resource_dir() {
  std::lock_guard lock(mutex_);
  return resources_;
}

std::expected<void, std::string> FakeShellServices::open_path(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  // Recorded before the error check, so failed opens show up too.
  opened_.push_back(path);
  if (open_error_) return std::unexpected(*open_error_);
  return {};
}

bool FakeShellServices::post(Job job) {
  {
    // The lock ends with this block, so the queue is entered without holding the mutex, which is
    // not recursive.
    std::lock_guard lock(mutex_);
    if (posts_to_refuse_ > 0) {
      --posts_to_refuse_;
      return false;
    }
  }
  return main_.post(std::move(job));
}

void FakeShellServices::refuse_posts(std::size_t count) {
  std::lock_guard lock(mutex_);
  // Replaces the remaining count instead of adding to it: 2 followed by 1 leaves one refusal.
  posts_to_refuse_ = count;
}

void FakeShellServices::set_app_data_dir(Folder f) {
  std::lock_guard lock(mutex_);
  data_ = std::move(f);
}
void FakeShellServices::set_pictures_dir(Folder f) {
  std::lock_guard lock(mutex_);
  pictures_ = std::move(f);
}
void FakeShellServices::set_resource_dir(Folder f) {
  std::lock_guard lock(mutex_);
  resources_ = std::move(f);
}
void FakeShellServices::fail_open(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  open_error_ = std::move(error);
}
std::vector<std::filesystem::path> FakeShellServices::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace orvanel::testing
