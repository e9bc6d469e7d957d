// The camera and preview commands interleaved: frame-source changes, control
// changes and snapshots as tasks, preview frames and the system status on the
// main thread, bounded in count and time. Runs under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <variant>
#include <vector>

#include "command_harness.hpp"
#include "orvanel/app/runtime/frame_runtime.hpp"
#include "reply_printing.hpp"

namespace orvanel::testing {
namespace {

namespace fs = std::filesystem;
using commands::BytesReply;
using commands::JsonReply;
using commands::Reply;

struct Sent {
  std::string command;
  PendingReply reply;
};

TEST(CameraStress, InterleavedCommandsEndWithOneAnswerEachAndConsistentFiles) {
  CommandHarness h;
  h.fake_camera()->frame_delay = std::chrono::milliseconds(2);
  const std::vector<std::pair<std::string, std::string>> async_commands = {
      {"start_camera", R"({"request":{"cameraId":"fake:0","width":4,"height":2,"fps":30}})"},
      {"stop_camera", "{}"},
      {"use_synthetic_source", "{}"},
      {"set_camera_control", R"({"update":{"id":"gain","value":5}})"},
      {"save_snapshot", "{}"},
      {"save_snapshot", "{}"},
      {"list_camera_controls", "{}"},
  };
  std::mt19937 random(20261219);
  std::vector<Sent> sent;
  // Preview ids with the generation each was registered under.
  std::vector<std::pair<std::string, std::uint64_t>> previews;
  std::size_t sync_calls = 0;
  const auto watchdog = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  constexpr std::size_t kAsync = 48;
  for (std::size_t i = 0; i < kAsync; ++i) {
    const auto& [name, body] = async_commands[random() % async_commands.size()];
    sent.push_back({name, h.start(name, body)});
    for (int k = 0; k < 3; ++k) {
      h.main_thread().run_pending();
      const Reply frame = h.invoke("get_preview_frame");
      ++sync_calls;
      if (const auto* bytes = std::get_if<BytesReply>(&frame)) {
        ASSERT_GE(bytes->bytes.size(), 40u);
        const std::string id(bytes->bytes.begin() + 8, bytes->bytes.begin() + 40);
        const auto stored = runtime::mutex_lock(*h.state().preview_evidence)->resolve(id);
        // Registered and then dropped by a selection in between is possible.
        if (stored) previews.emplace_back(id, stored->source_generation);
      } else {
        ASSERT_TRUE(std::holds_alternative<AppError>(frame)) << ::testing::PrintToString(frame);
      }
      ASSERT_TRUE(std::holds_alternative<JsonReply>(h.invoke("get_system_status")));
      ++sync_calls;
    }
  }
  for (Sent& s : sent) {
    const auto left = watchdog - std::chrono::steady_clock::now();
    ASSERT_GT(left.count(), 0) << "watchdog: no end within the bound";
    ASSERT_TRUE(s.reply.wait(left).has_value()) << s.command << " got no answer: a deadlock?";
  }
  // Every request got exactly one answer (a second one is a fault of the
  // reply channel, which the runtime reports).
  EXPECT_EQ(h.main_thread().run_pending(), 0u);

  // Every successful snapshot has its file; every refused one left none.
  std::size_t snapshots = 0;
  for (const Sent& s : sent) {
    if (s.command != "save_snapshot") continue;
    if (const auto* json = std::get_if<JsonReply>(&s.reply.reply())) {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(json->json, m, std::regex(R"re("filename":"([^"]+)")re")));
      EXPECT_TRUE(fs::is_regular_file(h.folders().results / m[1].str())) << m[1].str();
      ++snapshots;
    } else {
      ASSERT_TRUE(std::holds_alternative<AppError>(s.reply.reply()));
    }
  }
  std::size_t files = 0;
  if (fs::exists(h.folders().results)) {
    for (const auto& e : fs::directory_iterator(h.folders().results)) files += e.path().extension() == ".jpg";
  }
  EXPECT_EQ(files, snapshots);

  // No preview id of an older generation resolves after a selection.
  const std::uint64_t now = runtime::active_source_snapshot(h.state().runtime_fields()).generation;
  const auto registry = runtime::mutex_lock(*h.state().preview_evidence);
  for (const auto& [id, generation] : previews) {
    if (generation != now) {
      EXPECT_FALSE(registry->resolve(id).has_value()) << id;
    }
  }
  EXPECT_EQ(h.state().controls_in_flight.load(), 0u);
  EXPECT_GT(sync_calls, kAsync);
}

}  // namespace
}  // namespace orvanel::testing
