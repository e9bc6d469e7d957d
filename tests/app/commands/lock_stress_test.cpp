// Every command that takes the operation lock, the camera gate, the active
// source or the preview registry, all at once: frame-source selections,
// control changes, snapshots, reference captures and inspections, ROI checks,
// exports and repeatability runs as tasks, while the main thread takes preview
// frames, measures on them and reads the system status. Bounded in rounds;
// a watchdog ends the program when anything hangs. Runs under
// ThreadSanitizer too.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "command_harness.hpp"
#include "operation_lock_trace.hpp"
#include "orvanel/app/historical_archive.hpp"
#include "orvanel/app/runtime/frame_runtime.hpp"
#include "reply_printing.hpp"
#include "stress_requests.hpp"
#include "watchdog.hpp"

namespace orvanel::testing {
namespace {

namespace fs = std::filesystem;
using commands::BytesReply;
using commands::JsonReply;
using commands::Reply;
using namespace std::chrono_literals;

struct Request {
  std::string command;
  std::string body;
};

struct Sent {
  std::string command;
  PendingReply reply;
};

struct Preview {
  std::string id;
  std::uint64_t generation = 0;
  Size size;
};

std::string reply_text(const Reply& reply) { return ::testing::PrintToString(reply); }

// The "filename" of a receipt answered as JSON.
std::string receipt_filename(const JsonReply& reply) {
  std::smatch m;
  if (!std::regex_search(reply.json, m, std::regex(R"re("filename":"([^"]+)")re"))) return {};
  return m[1].str();
}

const AppError* error_of(const Reply& reply) { return std::get_if<AppError>(&reply); }

// The directory entries below `folder`, as paths relative to it.
std::set<std::string> entries_below(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder)) names.insert(fs::relative(e.path(), folder));
  return names;
}

TEST(CameraAndMeasurementCommandsTogether, EndWithOneAnswerEachNoStalePreviewAndConsistentFiles) {
  // Declared first: it also covers the harness's shutdown.
  test::Watchdog watchdog("camera and measurement lock stress test", 150s);
  FaultRecordingTrace hooks;
  tasks::testing::ScopedHooks installed(hooks);
  CommandHarness h;
  test::FakeCameraProvider& fake = *h.fake_camera();
  fake.frame_width = 40;
  fake.frame_height = 20;
  fake.frame_delay = 1ms;
  const runtime::RuntimeFields fields = h.state().runtime_fields();
  h.state().preview_running.store(true);

  // A reference of the synthetic source's size to inspect against.
  const Reply first = h.invoke("capture_reference", std::string(kCapture));
  ASSERT_TRUE(std::holds_alternative<JsonReply>(first)) << reply_text(first);
  const std::string asset = std::get<JsonReply>(first).json;

  // The selections and control changes: none, one or two of them per round,
  // so that some rounds change the source under the other commands and some
  // leave them to succeed.
  const std::vector<Request> selections = {
      {"start_camera", R"({"request":{"cameraId":"fake:0","width":40,"height":20,"fps":30}})"},
      {"set_camera_control", R"({"update":{"id":"software:flip","value":1}})"},
      {"stop_camera", "{}"},
      {"set_camera_control", R"({"update":{"id":"software:flip","value":0}})"},
      {"use_synthetic_source", "{}"},
  };
  const std::vector<Request> work = {
      {"save_snapshot", "{}"},
      {"save_snapshot", "{}"},
      {"capture_reference", std::string(kCapture)},
      {"inspect_reference", inspect_body(asset)},
      {"evaluate_roi", R"({"roi":{"x":0,"y":0,"width":10,"height":10},"settings":)"
                       R"({"minimumBrightness":0,"maximumBrightness":200,"maximumAffectedPercent":50.0}})"},
      {"export_auto_measurement", export_body("json")},
      {"export_auto_measurement", export_body("csv")},
      {"run_auto_measurement_repeatability", repeatability_body()},
  };
  std::mt19937 random(20261219);
  std::vector<Sent> sent;
  std::vector<Preview> previews;
  std::map<std::string, std::size_t> main_thread_answers;

  // On the main thread while the tasks run: a preview frame, measured at once
  // when it is a synthetic one (the scripted camera's frames do not decode),
  // and the system status.
  const auto main_thread_round = [&] {
    h.main_thread().run_pending();
    const Reply frame = h.invoke("get_preview_frame");
    ++main_thread_answers["get_preview_frame"];
    if (const auto* bytes = std::get_if<BytesReply>(&frame)) {
      ASSERT_GE(bytes->bytes.size(), 8 + runtime::preview_evidence_id_length);
      const std::string id(bytes->bytes.begin() + 8, bytes->bytes.begin() + 8 + runtime::preview_evidence_id_length);
      const auto stored = runtime::mutex_lock(*h.state().preview_evidence)->resolve(id);
      // Dropped by a selection in between is possible.
      if (stored) {
        previews.push_back({id, stored->source_generation, stored->size});
        if (!stored->native_camera) {
          for (const auto& [command, body] : {std::pair{"calibrate_measurement", calibrate_body(id, stored->size)},
                                              std::pair{"evaluate_manual_measurement", measure_body(id, stored->size)}}) {
            const Reply reply = h.invoke(command, body);
            ++main_thread_answers[command];
            const AppError* error = error_of(reply);
            EXPECT_TRUE(std::holds_alternative<JsonReply>(reply) ||
                        (error != nullptr && (error->code == "frame_source_changed" ||
                                              error->code == "preview_evidence_expired")))
                << command << ": " << reply_text(reply);
          }
        }
      }
    } else {
      const AppError* error = error_of(frame);
      ASSERT_TRUE(error != nullptr && error->is_recoverable) << reply_text(frame);
    }
    const Reply status = h.invoke("get_system_status");
    ++main_thread_answers["get_system_status"];
    ASSERT_TRUE(std::holds_alternative<JsonReply>(status)) << reply_text(status);
  };

  // With nothing in flight: no preview of an older generation resolves, in
  // the registry or through a measurement, and no control is counted. A
  // preview found stale stays so (the generation only rises) and is not
  // looked at again.
  const auto check_quiet_state = [&] {
    EXPECT_EQ(h.state().controls_in_flight.load(), 0u);
    const std::uint64_t now = runtime::active_source_snapshot(fields).generation;
    for (const Preview& p : previews) {
      if (p.generation == now) continue;
      EXPECT_FALSE(runtime::mutex_lock(*h.state().preview_evidence)->resolve(p.id).has_value()) << p.id;
      const Reply reply = h.invoke("calibrate_measurement", calibrate_body(p.id, p.size));
      const AppError* error = error_of(reply);
      EXPECT_TRUE(error != nullptr &&
                  (error->code == "frame_source_changed" || error->code == "preview_evidence_expired"))
          << p.id << ": " << reply_text(reply);
    }
    std::erase_if(previews, [&](const Preview& p) { return p.generation != now; });
  };

  constexpr std::size_t kRounds = 15;
  constexpr int kMainThreadRoundsAtMost = 12;
  for (std::size_t round = 0; round < kRounds; ++round) {
    std::vector<Request> order = work;
    for (std::size_t j = 0; j < round % 3; ++j) order.push_back(selections[(round + 2 * j) % selections.size()]);
    std::shuffle(order.begin(), order.end(), random);
    const std::size_t begin = sent.size();
    for (const Request& r : order) {
      sent.push_back({r.command, h.start(r.command, r.body)});
      ASSERT_TRUE(sent.back().reply.handled()) << r.command;
    }
    for (int k = 0; k < kMainThreadRoundsAtMost; ++k) {
      const bool all_in = std::all_of(sent.begin() + static_cast<std::ptrdiff_t>(begin), sent.end(),
                                      [](const Sent& s) { return s.reply.ready(); });
      if (all_in) break;
      main_thread_round();
      if (::testing::Test::HasFatalFailure()) return;
    }
    for (std::size_t i = begin; i < sent.size(); ++i) {
      const auto reply = sent[i].reply.wait(60s);
      ASSERT_TRUE(reply.has_value()) << sent[i].command << " got no answer: a deadlock or a lost reply";
      const AppError* error = error_of(*reply);
      EXPECT_TRUE(error == nullptr || error->is_recoverable) << sent[i].command << ": " << reply_text(*reply);
    }
    check_quiet_state();
  }
  // Nothing answers twice, and nothing is left to answer.
  EXPECT_EQ(h.main_thread().run_pending(), 0u);
  EXPECT_EQ(hooks.faults(), std::vector<std::string>{});
  for (const char* command : {"get_preview_frame", "get_system_status"}) {
    EXPECT_GT(main_thread_answers[command], 0u) << command;
  }

  // The operation lock was held by one command at a time, once per request
  // of the four commands that take it.
  std::map<std::string, std::size_t> locked;
  std::string holder;
  for (const std::string& event : hooks.take()) {
    if (event.starts_with("acquire ")) {
      EXPECT_EQ(holder, "") << event << " while " << holder << " holds the operation lock";
      holder = event.substr(8);
      ++locked[holder];
    } else {
      EXPECT_EQ(event, "release " + holder);
      holder.clear();
    }
  }
  EXPECT_EQ(holder, "");
  std::map<std::string, std::size_t> lock_takers;
  for (const Sent& s : sent) {
    if (s.command == "start_camera" || s.command == "stop_camera" || s.command == "use_synthetic_source" ||
        s.command == "set_camera_control") {
      ++lock_takers[s.command];
    }
  }
  EXPECT_EQ(locked, lock_takers);

  // Every successful snapshot has its file; a refused one left none.
  std::set<std::string> snapshots;
  std::set<std::string> stored_ids = {json::read_tree<ReferenceAsset>(json::parse(asset).value()).value().id};
  std::size_t refused_at_annotation = 0;
  std::set<std::string> exported;
  for (const Sent& s : sent) {
    const Reply& reply = s.reply.reply();
    const auto* json = std::get_if<JsonReply>(&reply);
    if (s.command == "save_snapshot" && json != nullptr) {
      const std::string name = receipt_filename(*json);
      EXPECT_TRUE(!name.empty() && fs::is_regular_file(h.folders().results / name)) << json->json;
      snapshots.insert(name);
    } else if (s.command == "capture_reference" && json != nullptr) {
      stored_ids.insert(json::read_tree<ReferenceAsset>(json::parse(json->json).value()).value().id);
    } else if (s.command == "capture_reference" && error_of(reply) != nullptr &&
               error_of(reply)->code == "reference_image_invalid") {
      ++refused_at_annotation;
    } else if (s.command == "export_auto_measurement" && json != nullptr) {
      exported.insert(receipt_filename(*json));
    }
  }
  std::set<std::string> jpegs;
  if (fs::exists(h.folders().results)) {
    for (const auto& e : fs::directory_iterator(h.folders().results)) {
      if (e.path().extension() == ".jpg") jpegs.insert(e.path().filename());
    }
  }
  EXPECT_EQ(jpegs, snapshots);

  // Every successful reference is stored whole. A capture refused before the
  // store wrote nothing; one refused at the annotation (the scripted camera's
  // frames are no JPEG) leaves its raw image only, and no metadata.
  std::size_t raw_only = 0;
  for (const auto& e : fs::directory_iterator(h.folders().references)) {
    const std::string id = e.path().filename();
    const std::set<std::string> files = entries_below(e.path());
    if (stored_ids.contains(id)) {
      EXPECT_EQ(files, (std::set<std::string>{"reference_annotated.jpg", "reference_meta.json", "reference_raw.jpg"}))
          << id;
    } else {
      EXPECT_EQ(files, std::set<std::string>{"reference_raw.jpg"}) << id;
      ++raw_only;
    }
  }
  EXPECT_EQ(stored_references(h.folders().references), stored_ids.size());
  EXPECT_EQ(raw_only, refused_at_annotation);

  // Every export of the run stays in its folder's manifest, which verifies.
  const fs::path run_folder = h.folders().results / "AutoMeasurements" / "stress";
  ASSERT_FALSE(exported.empty());
  const auto manifest = historical_archive::read_manifest(h.file_system(), run_folder, true);
  ASSERT_TRUE(manifest.has_value()) << manifest.error().message;
  std::set<std::string> recorded;
  for (const auto& artifact : manifest->files) recorded.insert(artifact.name);
  for (const std::string& name : exported) EXPECT_TRUE(recorded.contains(name)) << name;
}

}  // namespace
}  // namespace orvanel::testing
