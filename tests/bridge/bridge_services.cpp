/*
 * Records what the core asks of its shell and hands scripted answers back. Opened paths, dialog
 * options and lock events go into lists under one mutex, since task threads report the lock while
 * the controls read, and the `_json` methods serialise those same lists. An answer has to be
 * queued before its dialog is asked for, or the dialog counts as cancelled. Jobs take another way:
 * `post` hands them to the default GLib main context until shutdown begins.
 */
#include "bridge_services.hpp"

#include <glib.h>

#include <memory>

#include "orvanel/json/value.hpp"
#include "orvanel/json/writer.hpp"

namespace orvanel::bridge {

BridgeServices::BridgeServices(const std::filesystem::path& root)
    : data_(root / "data"), pictures_(root / "Pictures"), resources_(root / "resources") {}

std::expected<void, std::string> BridgeServices::open_path(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  open_calls_.push_back(path.string());
  return {};
}

bool BridgeServices::post(Job job) {
  if (shutting_down_.load()) return false;
  // GLib carries one untyped pointer, so the job moves to the heap; the destroy notify deletes it
  // once the source is done with.
  auto* heap = new Job(std::move(job));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Job*>(data))();
        // Also ends the call when GLib runs the job directly, as it does if the calling thread
        // owns the context; the job has then finished before `post` returns.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<Job*>(data); });
  return true;
}

void BridgeServices::operation_lock_acquired(std::string_view command) {
  std::lock_guard lock(mutex_);
  lock_trace_.emplace_back(true, std::string(command));
}

void BridgeServices::operation_lock_released(std::string_view command) {
  std::lock_guard lock(mutex_);
  lock_trace_.emplace_back(false, std::string(command));
}

std::optional<std::string> BridgeServices::answer_dialog(const ipc::OpenDialogOptions& options) {
  json::Array filters;
  if (options.filter) {
    json::Array extensions;
    for (const std::string& e : options.filter->extensions) extensions.emplace_back(e);
    filters.emplace_back(json::Value::object_in_order(
        {{"name", json::Value(options.filter->name)}, {"extensions", json::Value(std::move(extensions))}}));
  }
  const json::Value call = json::Value::object_in_order(
      {{"defaultPath", options.default_path ? json::Value(*options.default_path) : json::Value(nullptr)},
       {"filters", json::Value(std::move(filters))}});
  std::lock_guard lock(mutex_);
  dialog_calls_.push_back(json::to_compact(call));
  // A queued none and an empty queue look the same to the caller.
  if (dialog_answers_.empty()) return std::nullopt;
  std::optional<std::string> answer = std::move(dialog_answers_.front());
  dialog_answers_.pop_front();
  return answer;
}

void BridgeServices::queue_dialog_answer(std::optional<std::string> answer) {
  std::lock_guard lock(mutex_);
  dialog_answers_.push_back(std::move(answer));
}

namespace {

// Joins items that are compact JSON already, without escaping them; no items give `[]`.
std::string array_of(const std::vector<std::string>& compact_items) {
  std::string out = "[";
  for (std::size_t i = 0; i < compact_items.size(); ++i) {
    if (i != 0) out += ',';
    out += compact_items[i];
  }
  return out + "]";
}

}  // namespace

std::string BridgeServices::dialog_calls_json() const {
  std::lock_guard lock(mutex_);
  return array_of(dialog_calls_);
}

std::string BridgeServices::open_calls_json() const {
  std::lock_guard lock(mutex_);
  json::Array paths;
  for (const std::string& p : open_calls_) paths.emplace_back(p);
  return json::to_compact(json::Value(std::move(paths)));
}

std::string BridgeServices::operation_lock_trace_json() const {
  std::lock_guard lock(mutex_);
  json::Array events;
  for (const auto& [acquired, command] : lock_trace_) {
    events.push_back(json::Value::object_in_order(
        {{"event", json::Value(acquired ? "acquire" : "release")}, {"command", json::Value(command)}}));
  }
  return json::to_compact(json::Value(std::move(events)));
}

}  // namespace orvanel::bridge
