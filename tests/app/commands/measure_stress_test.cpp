// The measurement and inspection commands under frame-source changes: camera
// starts, stops and control changes on a thread of their own while reference
// captures, inspections, ROI checks, exports and repeatability tests run as
// tasks and the manual measurements run on the main thread. Bounded in
// rounds; a request that gets no answer within its wait fails the test.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "command_harness.hpp"
#include "orvanel/app/runtime/frame_runtime.hpp"
#include "orvanel/domain/format.hpp"
#include "reply_printing.hpp"
#include "stress_requests.hpp"

namespace orvanel::testing {
namespace {

namespace fs = std::filesystem;
using commands::JsonReply;
using commands::Reply;
using namespace std::chrono_literals;

TEST(MeasurementCommandsUnderSourceChanges, AnswerEveryRequestOnceAndKeepNothingStale) {
  CommandHarness harness;
  test::FakeCameraProvider& fake = *harness.fake_camera();
  fake.frame_width = 40;
  fake.frame_height = 20;
  fake.frame_delay = 1ms;
  runtime::RuntimeFields fields = harness.state().runtime_fields();
  const std::string asset = std::get<JsonReply>(harness.invoke("capture_reference", std::string(kCapture))).json;
  std::vector<ReferenceAsset> captured = {
      json::read_tree<ReferenceAsset>(json::parse(asset).value()).value()};

  std::atomic<bool> stop{false};
  std::thread switcher([&] {
    CameraRequest request;
    request.camera_id = "fake:0";
    request.width = 40;
    request.height = 20;
    request.fps = 30;
    for (unsigned i = 0; !stop.load(); ++i) {
      switch (i % 3) {
        case 0: (void)runtime::start_camera(fields, request); break;
        case 1: (void)runtime::set_camera_control(fields, {"software:flip", static_cast<double>(i % 2)}); break;
        default: (void)runtime::stop_camera(fields); break;
      }
      std::this_thread::sleep_for(3ms);
    }
    (void)runtime::stop_camera(fields);
  });

  struct Registered {
    std::string id;
    std::uint64_t generation;
  };
  std::vector<Registered> previews;
  const auto started = std::chrono::steady_clock::now();
  for (int round = 0; round < 12 && std::chrono::steady_clock::now() - started < 20s; ++round) {
    harness.state().preview_running.store(round % 2 == 0);
    std::vector<std::pair<std::string, PendingReply>> pending;
    pending.emplace_back("capture_reference", harness.start("capture_reference", std::string(kCapture)));
    pending.emplace_back("inspect_reference", harness.start("inspect_reference", inspect_body(asset)));
    pending.emplace_back("evaluate_roi",
                         harness.start("evaluate_roi", R"({"roi":{"x":0,"y":0,"width":10,"height":10},"settings":)"
                                                       R"({"minimumBrightness":0,"maximumBrightness":200,)"
                                                       R"("maximumAffectedPercent":50.0}})"));
    pending.emplace_back("export_auto_measurement",
                         harness.start("export_auto_measurement", export_body(round % 2 ? "csv" : "json")));
    pending.emplace_back("run_auto_measurement_repeatability",
                         harness.start("run_auto_measurement_repeatability", repeatability_body()));
    // On the main thread meanwhile: a displayed frame, measured at once.
    // (Synthetic ones only: the scripted camera's frames do not decode.)
    auto preview = runtime::current_preview_evidence(fields);
    if (preview && !preview->native_camera) {
      const Size size = preview->size;
      const std::uint64_t generation = preview->source_generation;
      if (auto id = runtime::register_stored_preview_evidence(fields, std::move(*preview))) {
        previews.push_back({*id, generation});
        for (const std::string& body : {calibrate_body(*id, size), measure_body(*id, size)}) {
          const Reply reply = harness.invoke(body.find("definition") == std::string::npos ? "calibrate_measurement"
                                                                                          : "evaluate_manual_measurement",
                                             body);
          const auto* error = std::get_if<AppError>(&reply);
          EXPECT_TRUE(error == nullptr || error->code == "frame_source_changed" ||
                      error->code == "preview_evidence_expired")
              << ::testing::PrintToString(reply);
        }
      }
    }
    for (auto& [name, p] : pending) {
      SCOPED_TRACE(name);
      const auto reply = p.wait(20s);
      ASSERT_TRUE(reply.has_value()) << "no answer: a deadlock or a lost reply";
      const auto* error = std::get_if<AppError>(&*reply);
      if (error != nullptr) {
        EXPECT_TRUE(error->is_recoverable) << ::testing::PrintToString(*reply);
      } else if (name == "capture_reference") {
        captured.push_back(
            json::read_tree<ReferenceAsset>(json::parse(std::get<JsonReply>(*reply).json).value()).value());
      }
    }
  }
  stop.store(true);
  switcher.join();

  // Every answered reference is stored with its image, no refused one is
  // stored. (The scripted camera's frames are no JPEG: their captures are
  // refused at the annotation, which leaves the raw image alone.)
  EXPECT_EQ(stored_references(harness.folders().references), captured.size());
  for (const ReferenceAsset& a : captured) {
    EXPECT_TRUE(fs::is_regular_file(harness.folders().references / a.raw_image_relative_path)) << a.id;
  }
  EXPECT_EQ(harness.state().controls_in_flight.load(), 0u);
  // After the last selection no earlier preview resolves.
  const std::uint64_t now = runtime::active_source_snapshot(fields).generation;
  for (const Registered& r : previews) {
    if (r.generation != now) {
      EXPECT_FALSE(runtime::resolve_preview_evidence(fields, r.id).has_value()) << r.id;
    }
  }
  EXPECT_TRUE(fs::is_regular_file(harness.folders().results / "AutoMeasurements" / "stress" /
                                  "auto_measurement_result.json"));
}

}  // namespace
}  // namespace orvanel::testing
