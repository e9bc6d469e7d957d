// The preview frame commands through the dispatcher.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "command_harness.hpp"
#include "orvanel/app/runtime/frame_runtime.hpp"
#include "reply_printing.hpp"

namespace orvanel::testing {
namespace {

using commands::BytesReply;
using commands::JsonReply;
using commands::Reply;

const AppError kStopped =
    AppError::recoverable("preview_stopped", "Preview is stopped. Start it before requesting a frame.");

struct Frame {
  std::string magic, id;
  std::vector<std::uint8_t> jpeg;
};

Frame frame_of(const Reply& reply) {
  const auto* bytes = std::get_if<BytesReply>(&reply);
  EXPECT_NE(bytes, nullptr) << ::testing::PrintToString(reply);
  Frame f;
  if (bytes == nullptr || bytes->bytes.size() < 40) return f;
  f.magic.assign(bytes->bytes.begin(), bytes->bytes.begin() + 8);
  f.id.assign(bytes->bytes.begin() + 8, bytes->bytes.begin() + 40);
  f.jpeg.assign(bytes->bytes.begin() + 40, bytes->bytes.end());
  return f;
}

bool lower_hex(const std::string& id) {
  return id.size() == 32 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Each reply is "ORVXPF01", a fresh id and the next of the 8 synthetic
// frames unchanged, its sequence the new counter value; after 8 more
// replies the first id is gone from the registry.
TEST(PreviewFrame, CyclesTheSyntheticFramesUnderConsecutiveSequences) {
  CommandHarness h;
  const auto& frames = h.state().synthetic_frames.frames;
  std::vector<std::string> ids;
  for (std::uint64_t sequence = 1; sequence <= 10; ++sequence) {
    SCOPED_TRACE(sequence);
    const Frame f = frame_of(h.invoke("get_preview_frame"));
    EXPECT_EQ(f.magic, "ORVXPF01");
    EXPECT_TRUE(lower_hex(f.id)) << f.id;
    EXPECT_EQ(f.jpeg, frames[sequence % 8]);
    const auto stored = runtime::mutex_lock(*h.state().preview_evidence)->resolve(f.id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->sequence, sequence);
    EXPECT_EQ(stored->jpeg, f.jpeg);
    EXPECT_FALSE(stored->native_camera);
    ids.push_back(f.id);
  }
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  const auto registry = runtime::mutex_lock(*h.state().preview_evidence);
  EXPECT_EQ(registry->size(), 8u);
  EXPECT_FALSE(registry->resolve(ids[0]).has_value());
  EXPECT_FALSE(registry->resolve(ids[1]).has_value());
  EXPECT_TRUE(registry->resolve(ids[2]).has_value());
}

// Stopped: refused first, nothing registered and the counter stays; the
// status answers the stored flag and the current sequence, and the other
// frame consumers ignore the flag.
TEST(PreviewFrame, TheStoppedPreviewRefusesAndAdvancesNothing) {
  CommandHarness h;
  frame_of(h.invoke("get_preview_frame"));
  frame_of(h.invoke("get_preview_frame"));
  EXPECT_EQ(h.invoke("set_preview_running", R"({"running":false})"),
            Reply(JsonReply{R"({"running":false,"lastSequence":2})"}));
  EXPECT_EQ(h.invoke("set_preview_running", R"({"running":false,"extra":[1]})"),
            Reply(JsonReply{R"({"running":false,"lastSequence":2})"}));
  EXPECT_EQ(h.invoke("get_preview_frame"), Reply(kStopped));
  EXPECT_EQ(h.invoke("get_preview_frame"), Reply(kStopped));
  EXPECT_EQ(h.state().synthetic_sequence.load(), 2u);
  EXPECT_EQ(runtime::mutex_lock(*h.state().preview_evidence)->size(), 2u);
  EXPECT_TRUE(std::holds_alternative<JsonReply>(h.invoke("save_snapshot")));

  EXPECT_EQ(h.invoke("set_preview_running", R"({"running":true})"),
            Reply(JsonReply{R"({"running":true,"lastSequence":2})"}));
  EXPECT_EQ(frame_of(h.invoke("get_preview_frame")).jpeg, h.state().synthetic_frames.frames[3]);
}

// On the camera the sequence is the camera's; a selection empties the
// registry, so ids shown before it resolve no more.
TEST(PreviewFrame, ServesTheCamerasNewestFrameAndASelectionDropsTheShownIds) {
  CommandHarness h;
  // One frame, then none: the camera's sequence stays 1.
  h.fake_camera()->frame_script = [](std::uint64_t call) {
    return call == 0 ? test::FrameStep{test::DeliverFrame{}} : test::FrameStep{test::NoFrame{}};
  };
  const Frame synthetic = frame_of(h.invoke("get_preview_frame"));
  ASSERT_TRUE(std::holds_alternative<JsonReply>(
      h.invoke("start_camera", R"({"request":{"cameraId":"fake:0","width":4,"height":2,"fps":30}})")));
  EXPECT_FALSE(runtime::mutex_lock(*h.state().preview_evidence)->resolve(synthetic.id).has_value());
  const Frame native = frame_of(h.invoke("get_preview_frame"));
  ASSERT_EQ(native.jpeg.size(), 8u);  // the fake's tagged bytes, unchanged
  const auto stored = runtime::mutex_lock(*h.state().preview_evidence)->resolve(native.id);
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->native_camera);
  EXPECT_EQ(stored->size, (Size{4, 2}));
  EXPECT_EQ(h.invoke("set_preview_running", R"({"running":true})"),
            Reply(JsonReply{R"({"running":true,"lastSequence":1})"}));
  ASSERT_TRUE(std::holds_alternative<JsonReply>(h.invoke("use_synthetic_source")));
  EXPECT_EQ(runtime::mutex_lock(*h.state().preview_evidence)->size(), 0u);
}

}  // namespace
}  // namespace orvanel::testing
