// The auto measurement, edge preview, export and repeatability commands
// through the dispatcher.

#include "orvanel/app/commands/auto_measurement.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "command_harness.hpp"
#include "orvanel/app/file_system.hpp"
#include "orvanel/app/historical_archive.hpp"
#include "orvanel/app/runtime/frame_runtime.hpp"
#include "orvanel/app/tasks/test_hooks.hpp"
#include "orvanel/domain/auto_measurement.hpp"
#include "orvanel/domain/auto_measurement/preview.hpp"
#include "orvanel/domain/format.hpp"
#include "reply_printing.hpp"
#include "scripted_camera.hpp"
#include "step_hooks.hpp"
#include "tool_builders.hpp"

namespace orvanel::testing {
namespace {

namespace fs = std::filesystem;
using commands::JsonReply;
using commands::Reply;
using tasks::TaskArea;
using namespace std::chrono_literals;

// Shared expectation for the three commands that work on a frame. Replies are compared as whole
// values, so the kind, code and text must all match, and the commands must answer with exactly the
// same words.
const AppError kSourceChanged = AppError::recoverable(
    "frame_source_changed",
    "The camera source or its controls changed while this operation was running. Run it again on the current frame "
    "source.");
// Both the export and the open command must answer this for an ill-formed run id, so the rule
// stays the same whether a run is written or only looked up.
const AppError kRunIdInvalid = AppError::recoverable(
    "auto_measurement_run_id_invalid", "Auto Measurement run id may contain only letters, numbers, '-' and '_'.");

// A reply that is not JSON is recorded as a failure with its printed value. The text "null" is
// then returned instead of throwing, so tree_of still has valid JSON to parse and the printed
// reply stays the first thing to read in the log.
std::string json_of(const Reply& reply) {
  const auto* json = std::get_if<JsonReply>(&reply);
  if (json == nullptr) {
    ADD_FAILURE() << ::testing::PrintToString(reply);
    return "null";
  }
  return json->json;
}

json::Value tree_of(const Reply& reply) { return json::parse(json_of(reply)).value(); }

// An absent key and a value of another kind both give "<missing>", so a comparison fails with a
// readable text instead of dereferencing a null pointer.
std::string text_at(const json::Value& v, std::string_view key) {
  const json::Value* found = v.find(key);
  if (found == nullptr || found->kind() != json::Kind::String) return "<missing>";
  return std::string(found->as_string());
}

// Zero stands for an absent key or a value that is not a number. The numbers checked through this
// helper are all above zero, so a missing field cannot pass; a check for an expected 0 would not
// notice one.
std::uint64_t number_at(const json::Value& v, std::string_view key) {
  const json::Value* found = v.find(key);
  return found != nullptr && found->kind() == json::Kind::Number ? found->as_number().u : 0;
}

// An edge-distance tool over the synthetic frame's disc, and a width tool.
AutoMeasurementTool disc_tool(std::string id) {
  // Both the request builders and the directly computed expectations use this tool, so the two
  // sides of a comparison work with the same search region.
  AutoMeasurementTool tool =
      test::tool_with_search_roi(AutoMeasurementToolType::EdgeDistance, Roi{760, 300, 120, 110});
  tool.id = std::move(id);
  return tool;
}

// Builds a run of two tools over one region, with ids "tool-1" and "tool-2" so their results can
// be told apart. The creation time is a constant, which lets the same request be evaluated twice
// and give identical JSON.
std::string run_request(std::string_view run_id = "run-1") {
  AutoMeasurementTool width = test::tool_with_search_roi(AutoMeasurementToolType::Width, Roi{760, 300, 120, 110});
  width.id = "tool-2";
  // The text is a format string, so a doubled brace yields one literal brace and a single pair
  // takes an argument. The run id is inserted without escaping and must not contain quotes or
  // backslashes.
  return fmt::format(R"({{"request":{{"runId":"{}","createdAtMs":1700000000000,"tools":[{},{}],"calibration":null}}}})",
                     run_id, json::write_compact(disc_tool("tool-1")), json::write_compact(width));
}

std::string preview_request() {
  return fmt::format(R"({{"request":{{"tool":{}}}}})", json::write_compact(disc_tool("tool-1")));
}

// The run count is 64 bits wide and is not checked here, so that a test can send values far
// outside the accepted range, such as 4294967295.
std::string repeatability_request(std::uint64_t runs, bool enabled = true, std::string_view run_id = "rep") {
  AutoMeasurementTool tool = disc_tool("tool-1");
  tool.enabled = enabled;
  return fmt::format(
      R"({{"request":{{"runId":"{}","createdAtMs":1700000000000,"tool":{},"calibration":null,"runsRequested":{}}}}})",
      run_id, json::write_compact(tool), runs);
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own harness,
// and changes to the preview flag, the source or the shell do not leak into the next test.
class AutoMeasurementCommands : public ::testing::Test {
 protected:
  runtime::FrameEvidence current() {
    return runtime::current_frame_evidence(harness.state().runtime_fields(), "checking").value();
  }
  // Selects the source directly in the shared state instead of through a command, so it can run
  // from inside a step hook while another command is still being answered. The source change test
  // relies on this selection alone to make the work in progress out of date.
  void switch_source() {
    runtime::select_frame_source_shared(*harness.state().active_source, *harness.state().preview_evidence,
                                        FrameSourceKind::Synthetic);
  }
  // Exports go into one subfolder per run below this one. Nothing in the fixture creates it, so
  // its absence shows that a refused export wrote nothing.
  fs::path exports() { return harness.folders().results / "AutoMeasurements"; }
  // A measured result of `run_id`, as the front end hands it back.
  std::string export_request(std::string_view run_id) {
    // The measurement always runs as "run-1", and the id under test is put into the finished
    // result afterwards. An ill-formed id therefore meets only the export command's own check.
    const std::string result = json_of(harness.invoke("run_auto_measurement", run_request("run-1")));
    std::string with_id = result;
    // 15 is the length of the replaced text: seven characters for the quoted key, one colon and
    // seven for the quoted "run-1". If the compact writer put a space after the colon, find would
    // return npos and replace would throw.
    with_id.replace(with_id.find(R"("runId":"run-1")"), 15, fmt::format(R"("runId":{})", json_string(run_id)));
    return fmt::format(R"({{"recipeName":"Caps","frameSource":"Synthetic camera","result":{}}})", with_id);
  }
  // Escapes only quotes and backslashes, so "run\1" travels as "run\\1" and multi-byte letters
  // pass through unchanged. A control character such as a tab would give invalid JSON; a test that
  // needs one must use the JSON writer instead.
  static std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }
  // Returns the names in the order the manifest holds them, so callers check the order as well as
  // the content. A manifest that cannot be read is recorded as a failure and gives an empty list.
  std::vector<std::string> manifest_names(const fs::path& folder) {
    auto manifest = historical_archive::read_manifest(harness.file_system(), folder, true);
    EXPECT_TRUE(manifest.has_value()) << (manifest ? "" : manifest.error().message);
    std::vector<std::string> names;
    if (manifest) {
      for (const auto& f : manifest->files) names.push_back(f.name);
    }
    return names;
  }

  CommandHarness harness;
};

TEST_F(AutoMeasurementCommands, MeasuresEveryToolOnTheCurrentFrame) {
  // The expected result is computed from this frame before the command runs. The comparison holds
  // only because the command then measures the same pixels, so nothing between the two may produce
  // a new frame.
  const runtime::FrameEvidence frame = current();
  // The request is read back from the very JSON text that is sent, so the direct evaluation and
  // the command start from the same tools and the same creation time.
  AutoMeasurementRunRequest request = json::read_tree<AutoMeasurementRunRequest>(
                                          *json::parse(run_request())->find("request"))
                                          .value();
  const auto expected = ::orvanel::auto_measurement::evaluate_auto_measurements(frame.rgb, 1280, 720, request);
  ASSERT_TRUE(expected.has_value());
  const Reply reply = harness.invoke("run_auto_measurement", run_request());
  // Compares the serialized text, so field order and number formatting count too. The checks below
  // guard against both sides agreeing on a result that lacks one of the two tools.
  EXPECT_EQ(reply, Reply(JsonReply{json::write_compact(*expected)}));
  const json::Value tree = tree_of(reply);
  EXPECT_EQ(number_at(tree, "toolCount"), 2u);
  EXPECT_EQ(tree.find("results")->as_array().size(), 2u);
}

TEST_F(AutoMeasurementCommands, PreviewsTheEdgesOfOneTool) {
  const runtime::FrameEvidence frame = current();
  // Calls the domain function on the current frame with the tool from preview_request. The command
  // may add nothing to its answer: the reply must be the compact JSON of this value.
  const auto expected =
      ::orvanel::auto_measurement::preview::preview_auto_measurement_edges(frame.rgb, 1280, 720, disc_tool("tool-1"));
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(harness.invoke("preview_auto_measurement_edge", preview_request()),
            Reply(JsonReply{json::write_compact(*expected)}));
}

TEST_F(AutoMeasurementCommands, AnswersASourceChangeDuringTheWork) {
  struct Case {
    std::string command;
    TaskArea area;
    std::string body;
  };
  // Each command is paired with the area of the step it runs. The hook acts on that area, so a
  // wrong pairing would let the command finish without the source ever changing under it.
  const std::vector<Case> cases = {
      {"run_auto_measurement", TaskArea::AutoMeasurement, run_request()},
      {"preview_auto_measurement_edge", TaskArea::AutoMeasurementEdgePreview, preview_request()},
      {"run_auto_measurement_repeatability", TaskArea::AutoMeasurementRepeatability, repeatability_request(2)},
  };
  // With the preview paused, the repeatability command samples the current frame. Left running, it
  // would wait for fresh synthetic frames that nobody serves here, and could answer the timeout
  // instead of the source change.
  harness.state().preview_running.store(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(reply_with_change_during_step(harness, c.command, c.body, c.area, [&] { switch_source(); }), std::optional<Reply>(kSourceChanged));
  }
}

TEST_F(AutoMeasurementCommands, ADeadStepAnswersItsAreaAndTheNextCallWorks) {
  // The export body is built before any step is made to fail, because export_request itself runs a
  // measurement and needs that step alive.
  const std::string exported = fmt::format(R"({{"request":{},"format":"json"}})", export_request("run-9"));
  harness.state().preview_running.store(false);
  struct Case {
    std::string command;
    TaskArea area;
    std::string body;
    AppError expected;
  };
  // The expected errors are fatal, unlike the recoverable refusals in the other tests, and each
  // names its own task. The trailing "lost" is the reason given to the dead step, so the original
  // cause must reach the caller.
  const std::vector<Case> cases = {
      {"run_auto_measurement", TaskArea::AutoMeasurement, run_request(),
       AppError::fatal("auto_measurement_task_failed", "The Auto Measurement task stopped unexpectedly: lost")},
      {"preview_auto_measurement_edge", TaskArea::AutoMeasurementEdgePreview, preview_request(),
       AppError::fatal("auto_measurement_edge_preview_task_failed", "The Edge Preview task stopped unexpectedly: lost")},
      {"export_auto_measurement", TaskArea::AutoMeasurementExport, exported,
       AppError::fatal("auto_measurement_export_task_failed",
                       "The Auto Measurement export task stopped unexpectedly: lost")},
      {"run_auto_measurement_repeatability", TaskArea::AutoMeasurementRepeatability, repeatability_request(3),
       AppError::fatal("auto_measurement_repeatability_task_failed", "A Repeatability sample stopped unexpectedly: lost")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(reply_with_dead_step(harness, c.command, c.body, c.area, "lost"), Reply(c.expected));
    // Sends the same body again. A JSON answer shows that the dead step left behind no lock or
    // busy flag that would block the command from then on.
    EXPECT_TRUE(std::holds_alternative<JsonReply>(harness.invoke(c.command, c.body)));
  }
}

TEST_F(AutoMeasurementCommands, ExportsBothFormatsOfARunIntoOneFolderAndItsManifest) {
  // The blanks around the id are deliberate. The folder, the receipt and the manifest lookup below
  // all use "run-7", so the id must be trimmed before it is checked and used in a path.
  const std::string request = export_request("  run-7 ");
  for (std::string_view format : {"json", "csv"}) {
    SCOPED_TRACE(format);
    const json::Value receipt =
        tree_of(harness.invoke("export_auto_measurement", fmt::format(R"({{"request":{},"format":"{}"}})", request, format)));
    const std::string filename = fmt::format("auto_measurement_result.{}", format);
    const fs::path file = exports() / "run-7" / filename;
    EXPECT_EQ(text_at(receipt, "format"), format);
    EXPECT_EQ(text_at(receipt, "path"), display_path(file));
    EXPECT_EQ(text_at(receipt, "filename"), filename);
    EXPECT_EQ(text_at(receipt, "runId"), "run-7");
    // The run itself carries 1700000000000 as its creation time. A strictly greater value shows
    // that the receipt states the time of the export, not that of the measurement.
    EXPECT_GT(number_at(receipt, "createdAtMs"), 1700000000000u);
    EXPECT_TRUE(fs::is_regular_file(file));
  }
  // The second export must add to the manifest of the first instead of replacing it. The csv entry
  // comes first although json was exported first, so the order is not that of the exports.
  EXPECT_EQ(manifest_names(exports() / "run-7"),
            (std::vector<std::string>{"auto_measurement_result.csv", "auto_measurement_result.json"}));
}

TEST_F(AutoMeasurementCommands, RefusesAnIllFormedRunIdOrMissingPicturesAndWritesNothing) {
  struct Case {
    std::string run_id;
    std::string format;
    AppError expected;
  };
  // Separators and dots could lead a path out of the export folder. Three blanks trim down to
  // nothing and are refused like the empty id, and "laufé" shows that a letter outside ASCII does
  // not count as a letter here.
  const std::vector<Case> cases = {
      {"run/1", "json", kRunIdInvalid},   {"run.1", "csv", kRunIdInvalid}, {"..", "json", kRunIdInvalid},
      {"run\\1", "csv", kRunIdInvalid},   {"   ", "json", kRunIdInvalid},  {"", "csv", kRunIdInvalid},
      {"laufé", "json", kRunIdInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run_id);
    EXPECT_EQ(harness.invoke("export_auto_measurement",
                             fmt::format(R"({{"request":{},"format":"{}"}})", export_request(c.run_id), c.format)),
              Reply(c.expected));
  }
  // Not even the parent folder may exist, so the id has to be checked before any directory is
  // created. The measurements made for these requests leave no trace there either.
  EXPECT_FALSE(fs::exists(exports()));

  const std::string good = fmt::format(R"({{"request":{},"format":"json"}})", export_request("run-1"));
  // From here on the folder lookup fails with this reason, which must appear at the end of the
  // error text. The export must stop at that point and not fall back to another place.
  harness.shell().set_pictures_dir(std::unexpected(std::string("no home")));
  EXPECT_EQ(harness.invoke("export_auto_measurement", good),
            Reply(AppError::recoverable("pictures_directory_unavailable",
                                        "Unable to locate the Pictures directory: no home")));
  EXPECT_FALSE(fs::exists(exports()));
  // The Pictures folder is still unavailable, yet the answer is the fourth alternative of Reply
  // and not the folder error. An unknown format is thus refused before the command looks for a
  // folder.
  EXPECT_EQ(harness.invoke("export_auto_measurement", fmt::format(R"({{"request":{},"format":"pdf"}})",
                                                                   export_request("run-1")))
                .index(),
            3u);  // the shell's argument text
}

TEST_F(AutoMeasurementCommands, OpensTheExportFolderOfARunOnlyOnceItExists) {
  ASSERT_TRUE(std::holds_alternative<JsonReply>(harness.invoke(
      "export_auto_measurement", fmt::format(R"({{"request":{},"format":"csv"}})", export_request("run-7")))));
  fs::create_directories(exports());
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // first call. Its name is a valid run id, which makes the open command tell a folder from a mere
  // existing path.
  std::ofstream(exports() / "run-file") << "not a folder";
  const fs::path folder = exports() / "run-7";
  const AppError missing = AppError::recoverable("auto_measurement_output_missing",
                                                 "Export an Auto Measurement result before opening its output folder.");
  struct Case {
    std::string run_id;
    Reply expected;
  };
  // A trailing tab is trimmed just like a leading blank, so the first two ids name the same
  // folder. "../run-7" would resolve to something outside the export folder and must fail on its
  // characters, not on a missing folder.
  const std::vector<Case> cases = {
      {"run-7", JsonReply{"null"}},  {" run-7\t", JsonReply{"null"}}, {"run-8", missing}, {"run-file", missing},
      {"../run-7", kRunIdInvalid},   {"", kRunIdInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run_id);
    // The JSON writer escapes the id, which the tab in the second case needs in order to arrive as
    // valid JSON.
    EXPECT_EQ(harness.invoke("open_auto_measurement_output",
                             fmt::format(R"({{"runId":{}}})", json::write_compact(c.run_id))),
              c.expected);
  }
  // Both spellings of the run open its one folder.
  EXPECT_EQ(harness.shell().opened(), (std::vector<fs::path>{folder, folder}));

  // The folder exists, so only the shell can fail now. The error must name the folder in its
  // displayed form and carry the shell's own reason.
  harness.shell().fail_open(std::string("no open program"));
  EXPECT_EQ(harness.invoke("open_auto_measurement_output", R"({"runId":"run-7"})"),
            Reply(AppError::recoverable("open_output_failed", fmt::format("Unable to open output folder '{}': no open "
                                                                          "program",
                                                                          display_path(folder)))));
  harness.shell().set_pictures_dir(std::unexpected(std::string("no home")));
  EXPECT_EQ(harness.invoke("open_auto_measurement_output", R"({"runId":"run-7"})"),
            Reply(AppError::recoverable("pictures_directory_unavailable",
                                        "Unable to locate the Pictures directory: no home")));
}

// Many exports of one run at once: every one goes through the locked
// sequence, so neither format's manifest entry is ever lost.
TEST_F(AutoMeasurementCommands, ConcurrentExportsOfOneRunKeepBothFilesAndEntries) {
  const std::string request = export_request("run-c");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Each round starts without the folder, so the exports also compete to create the folder and
    // the first manifest, not only to update an existing one.
    fs::remove_all(exports());
    std::vector<PendingReply> pending;
    // Even numbers export json and odd ones csv, six of each. All are started before the first
    // wait, so they can overlap.
    for (int i = 0; i < 12; ++i) {
      pending.push_back(harness.start("export_auto_measurement",
                                      fmt::format(R"({{"request":{},"format":"{}"}})", request, i % 2 ? "csv" : "json")));
    }
    for (PendingReply& p : pending) {
      const auto reply = p.wait();
      // An empty optional means that no answer arrived. Stopping here keeps the next line from
      // dereferencing it.
      ASSERT_TRUE(reply.has_value());
      EXPECT_TRUE(std::holds_alternative<JsonReply>(*reply)) << ::testing::PrintToString(*reply);
    }
    EXPECT_TRUE(fs::is_regular_file(exports() / "run-c" / "auto_measurement_result.json"));
    EXPECT_TRUE(fs::is_regular_file(exports() / "run-c" / "auto_measurement_result.csv"));
    // Six exports of each format must still leave one entry per file: a repeated export replaces
    // its entry and does not add a duplicate.
    EXPECT_EQ(manifest_names(exports() / "run-c"),
              (std::vector<std::string>{"auto_measurement_result.csv", "auto_measurement_result.json"}));
  }
}

TEST_F(AutoMeasurementCommands, ChecksTheSampleCountThenTheToolBeforeAnyFrame) {
  // No frame is needed for these answers: the camera is running without one.
  const AppError runs = AppError::recoverable("repeatability_runs_invalid",
                                              "Repeatability requires between 2 and 10 samples.");
  const AppError disabled = AppError::recoverable(
      "repeatability_tool_disabled", "Enable the selected automatic measurement tool before testing repeatability.");
  struct Case {
    std::uint64_t runs;
    bool enabled;
    AppError expected;
  };
  // The ends of the accepted range are 2 and 10. A disabled tool with 1 or 11 samples gets the
  // count error, which fixes the order of the two checks; with 2 or 10 samples the count passes
  // and the tool is refused.
  const std::vector<Case> cases = {
      {0, true, runs},    {1, true, runs},       {11, true, runs},     {4294967295u, true, runs},
      {1, false, runs},   {11, false, runs},     {2, false, disabled}, {10, false, disabled},
  };
  // Every request for a frame comes back empty. If the command asked for a frame before its
  // checks, its answer would depend on the camera and not on the request.
  harness.fake_camera()->frame_script = [](std::uint64_t) { return test::FrameStep{test::NoFrame{}}; };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.runs, c.enabled));
    EXPECT_EQ(harness.invoke("run_auto_measurement_repeatability", repeatability_request(c.runs, c.enabled)),
              Reply(c.expected));
  }
}

TEST_F(AutoMeasurementCommands, SamplesOneFrameWhileThePreviewIsPaused) {
  harness.state().preview_running.store(false);
  // Covers both ends of the accepted range and a value between them. The source label must tell
  // the reader that these samples did not come from live frames.
  for (std::uint64_t runs : {2u, 5u, 10u}) {
    SCOPED_TRACE(runs);
    const json::Value answer = tree_of(harness.invoke("run_auto_measurement_repeatability", repeatability_request(runs)));
    EXPECT_EQ(text_at(answer, "runId"), "rep");
    EXPECT_EQ(number_at(answer, "createdAtMs"), 1700000000000u);
    EXPECT_EQ(number_at(*answer.find("frameSize"), "width"), 1280u);
    EXPECT_EQ(number_at(*answer.find("frameSize"), "height"), 720u);
    const json::Value& summary = *answer.find("summary");
    EXPECT_EQ(text_at(summary, "source"), "Current frame fallback");
    EXPECT_EQ(number_at(summary, "runsRequested"), runs);
    EXPECT_EQ(text_at(*answer.find("latestResult"), "toolId"), "tool-1");
  }
  // The synthetic counter did not move: every sample was the one frame.
  EXPECT_EQ(harness.state().synthetic_sequence.load(), 0u);
}

// Live on the synthetic source: new frames only while previews are served.
TEST_F(AutoMeasurementCommands, SamplesFreshSyntheticFramesOnlyWhilePreviewsAreServed) {
  // Asking for preview evidence is what advances the synthetic source, so this thread plays the
  // part of a front end polling every 5 ms. The flag is atomic because both threads use it.
  std::atomic<bool> serving{true};
  std::thread previews([&] {
    while (serving.load()) {
      (void)runtime::current_preview_evidence(harness.state().runtime_fields());
      std::this_thread::sleep_for(5ms);
    }
  });
  const Reply served = harness.invoke("run_auto_measurement_repeatability", repeatability_request(4));
  serving.store(false);
  // Joining before the second half guarantees that no late poll can supply the fresh frame whose
  // absence is tested there.
  previews.join();
  EXPECT_EQ(text_at(*tree_of(served).find("summary"), "source"), "Live frames");

  // Nothing serves previews now: the second sample waits for 2 s in vain.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(harness.invoke("run_auto_measurement_repeatability", repeatability_request(2)),
            Reply(AppError::recoverable("repeatability_fresh_frame_timeout",
                                        "The camera did not produce enough fresh frames for repeatability measurement.")));
  // Only a lower bound is checked, so a slow machine cannot fail the test. The steady clock keeps
  // adjustments of the system time out of the measurement.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
}

class CameraRepeatability : public ::testing::Test {
 protected:
  // The scripted camera's frames are 40 by 20, so the search region has to be much smaller than
  // the one used for the synthetic frame.
  std::string request(std::uint64_t runs) {
    AutoMeasurementTool tool = test::tool_with_search_roi(AutoMeasurementToolType::EdgeDistance, Roi{5, 5, 30, 10});
    return fmt::format(
        R"({{"request":{{"runId":"cam","createdAtMs":5,"tool":{},"calibration":null,"runsRequested":{}}}}})",
        json::write_compact(tool), runs);
  }
  CommandHarness harness;
};

// Before a frame newer than the last control change, and while a change is
// still in flight, on the camera source.
TEST_F(CameraRepeatability, NamesThePurposeOrThePendingControlChange) {
  start_camera_without_fresh_frame(harness);
  struct Case {
    std::string command;
    std::string body;
    std::string purpose;
  };
  // The last column is the phrase each command puts into the shared message, so the user reads
  // which action has to wait. The large search region in the first two requests does not matter,
  // because no frame gets as far as being measured.
  const std::vector<Case> cases = {
      {"run_auto_measurement", run_request(), "running Auto Measurement"},
      {"preview_auto_measurement_edge", preview_request(), "previewing Auto Measurement edges"},
      {"run_auto_measurement_repeatability", request(2), "testing Auto Measurement repeatability"},
  };
  // Pausing the preview must not open a way round the rule: the repeatability command may fall
  // back to the current frame, but not to one older than the last control change.
  for (const bool paused : {false, true}) {
    harness.state().preview_running.store(!paused);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.command);
      EXPECT_EQ(harness.invoke(c.command, c.body),
                Reply(AppError::recoverable("camera_frame_pending",
                                            fmt::format("Wait for the first camera frame before {}.", c.purpose))));
    }
  }
  // There is still no fresh frame, yet the answer changes. A control change in flight is therefore
  // reported ahead of the missing frame.
  harness.state().controls_in_flight.store(1);
  EXPECT_EQ(harness.invoke("run_auto_measurement", run_request()),
            Reply(AppError::recoverable("camera_control_pending",
                                        "Wait for the camera control outcome and a strictly newer frame before using "
                                        "camera evidence.")));
  // No real control change stands behind the count, so nothing else would bring it back to zero.
  harness.state().controls_in_flight.store(0);
}

TEST_F(CameraRepeatability, TakesEverySampleOnANewerCameraFrame) {
  start_scripted_camera(harness);
  // Read after the camera has started, so frames delivered before the command are left out of the
  // difference. The camera may deliver more than the command uses, hence the lower bound below.
  const std::uint64_t before = harness.fake_camera()->delivered.load();
  const json::Value answer = tree_of(harness.invoke("run_auto_measurement_repeatability", request(10)));
  EXPECT_EQ(text_at(*answer.find("summary"), "source"), "Live frames");
  EXPECT_EQ(number_at(*answer.find("frameSize"), "width"), 40u);
  EXPECT_EQ(number_at(*answer.find("frameSize"), "height"), 20u);
  // Ten strictly newer frames: the first is current at the start, nine
  // more arrived meanwhile.
  EXPECT_GE(harness.fake_camera()->delivered.load() - before, 9u);
}

TEST_F(CameraRepeatability, TimesOutOnAStalledCameraAfterTwoSeconds) {
  ScriptedCamera camera;
  // Calls are counted from zero. The first delivers the frame that serves as the first sample; the
  // second blocks, so the wait for sample two runs into its limit.
  camera.frames = [](std::uint64_t call) {
    return call == 0 ? test::FrameStep{test::DeliverFrame{}} : test::FrameStep{test::BlockUntilReleased{}};
  };
  start_scripted_camera(harness, camera);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(harness.invoke("run_auto_measurement_repeatability", request(3)),
            Reply(AppError::recoverable("repeatability_fresh_frame_timeout",
                                        "The camera did not produce enough fresh frames for repeatability measurement.")));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
  // The camera is still held in its blocked call. It has to be let go before the harness is torn
  // down.
  harness.fake_camera()->release_blocked();
}

TEST_F(CameraRepeatability, DropsSamplesWhoseEvaluationFails) {
  // Every frame is one byte short: every evaluation fails, none is retried.
  ScriptedCamera camera;
  camera.short_rgb = true;
  start_scripted_camera(harness, camera);
  // While paused, the samples use the current frame, so the outcome cannot be the fresh frame
  // timeout. With all three samples dropped, the command answers an error and not a summary of
  // nothing.
  harness.state().preview_running.store(false);
  EXPECT_EQ(harness.invoke("run_auto_measurement_repeatability", request(3)),
            Reply(AppError::recoverable("repeatability_samples_unavailable",
                                        "No Auto Measurement samples could be collected under the current setup.")));
}

}  // namespace
}  // namespace orvanel::testing
