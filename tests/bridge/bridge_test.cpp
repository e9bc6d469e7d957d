// The bridge as a process, over HTTP: every malformed argument body of every
// command answers its exact shell text and leaves the root untouched, and a
// bounded load of concurrent clients gets exactly one documented reply per
// request with the operation lock never held twice.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hostile_requests.hpp"
#include "orvanel/app/commands/handler.hpp"
#include "orvanel/domain/format.hpp"
#include "orvanel/json/mapping.hpp"
#include "orvanel/json/reader.hpp"
#include "tool_builders.hpp"

extern char** environ;

namespace orvanel::bridge {
namespace {

namespace fs = std::filesystem;

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// One request on its own connection.
HttpReply http(int port, const std::string& method, const std::string& target, const std::string& body = "") {
  HttpReply reply;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return reply;
  }
  const std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string raw;
  char buffer[8192];
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) raw.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  const std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return reply;
  reply.body = raw.substr(end + 4);
  std::size_t line_end = raw.find("\r\n");
  reply.status = std::stoi(raw.substr(9, 3));
  while (line_end < end) {
    const std::size_t next = raw.find("\r\n", line_end + 2);
    const std::string line = raw.substr(line_end + 2, next - line_end - 2);
    const std::size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    line_end = next;
  }
  return reply;
}

std::string percent_encoded(std::string_view name) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '_' || c == '-' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 15];
    }
  }
  return out;
}

class BridgeProcess {
 public:
  explicit BridgeProcess(const fs::path& root) {
    int in[2];
    int out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string program = ORVANEL_TEST_BRIDGE;
    const std::string root_text = root.string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--root"),
                    const_cast<char*>(root_text.c_str()), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    if (line.starts_with("LISTENING ")) port_ = std::stoi(line.substr(10));
  }
  ~BridgeProcess() {
    if (pid_ > 0) stop();
  }
  int port() const { return port_; }
  // Closes stdin and returns the exit status.
  int stop() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

// Every file under `root` with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string content;
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    files[e.path().string()] = (e.is_directory() ? "dir:" : "file:") + content;
  }
  return files;
}

struct BridgeFixture : ::testing::Test {
  fs::path root = fs::path(::testing::TempDir()) /
                  ("bridge-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override {
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }
};

bool is_shell_text(const HttpReply& r) {
  return r.status == 200 && r.header("content-type") == "text/plain; charset=utf-8" &&
         r.header("x-orvanel-error") == "shell" && r.header("cache-control") == "no-store";
}

using BridgeHostileInput = BridgeFixture;

TEST_F(BridgeHostileInput, EveryRowAnswersItsShellTextAndNothingRuns) {
  BridgeProcess bridge(root);
  ASSERT_GT(bridge.port(), 0);
  const auto before = snapshot(root);
  for (const commands::CommandInfo& row : commands::command_table()) {
    const std::string target = "/ipc/" + percent_encoded(row.name);
    for (const auto& r : orvanel::testing::hostile_requests(row)) {
      SCOPED_TRACE(std::string(row.name) + ": " + r.what);
      const HttpReply reply = http(bridge.port(), "POST", target, r.body);
      ASSERT_TRUE(is_shell_text(reply)) << reply.status << " " << reply.body;
      if (r.whole) {
        EXPECT_EQ(reply.body, r.expected_prefix);
      } else {
        EXPECT_TRUE(reply.body.starts_with(r.expected_prefix)) << reply.body;
      }
    }
    for (const std::string& name : {std::string(row.name) + std::string(1, '\0'), "/" + std::string(row.name),
                                     std::string(row.name) + "%41", std::string(row.name) + "/x"}) {
      SCOPED_TRACE(percent_encoded(name));
      const HttpReply reply = http(bridge.port(), "POST", "/ipc/" + percent_encoded(name), "{}");
      ASSERT_TRUE(is_shell_text(reply));
      EXPECT_EQ(reply.body, "Command " + name + " not found");
    }
  }
  EXPECT_EQ(http(bridge.port(), "GET", "/__test/open-calls").body, "[]");
  EXPECT_EQ(http(bridge.port(), "GET", "/__test/operation-lock-trace").body, "[]");
  EXPECT_EQ(snapshot(root), before);
  const int status = bridge.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

using BridgeLoad = BridgeFixture;

TEST_F(BridgeLoad, ConcurrentClientsEachGetOneDocumentedReplyAndTheLockHasOneHolder) {
  BridgeProcess bridge(root);
  ASSERT_GT(bridge.port(), 0);
  const auto table = commands::command_table();
  constexpr int kClients = 8;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  std::atomic<int> requests{0};
  std::atomic<int> undocumented{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      std::mt19937 random(static_cast<unsigned>(c) * 7919u + 1u);
      const std::vector<std::string> bodies = {"", "{}", "[", "null", R"({"request":{},"runId":"x"})",
                                               std::string(300, '[')};
      while (std::chrono::steady_clock::now() < deadline) {
        const auto& row = table[random() % table.size()];
        const bool unknown = random() % 5 == 0;
        const std::string name = unknown ? std::string(row.name) + "_x" : std::string(row.name);
        HttpReply r = http(bridge.port(), "POST", "/ipc/" + percent_encoded(name), bodies[random() % bodies.size()]);
        ++requests;
        const std::string type = r.header("content-type");
        const std::string mark = r.header("x-orvanel-error");
        bool documented = r.status == 200 && r.header("cache-control") == "no-store";
        if (type == "application/json") {
          documented = documented && json::parse(r.body).has_value() && (mark.empty() || mark == "app");
        } else {
          documented = documented && is_shell_text(r);
        }
        if (unknown) documented = documented && r.body == "Command " + name + " not found";
        if (!documented) ++undocumented;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_GT(requests.load(), kClients);
  EXPECT_EQ(undocumented.load(), 0);

  const auto trace = json::parse(http(bridge.port(), "GET", "/__test/operation-lock-trace").body);
  ASSERT_TRUE(trace.has_value());
  std::string holder;
  for (const json::Value& e : trace->as_array()) {
    const std::string& event = e.find("event")->as_string();
    const std::string& command = e.find("command")->as_string();
    if (event == "acquire") {
      EXPECT_EQ(holder, "") << "acquired by " << command << " while " << holder << " held it";
      holder = command;
    } else {
      EXPECT_EQ(holder, command);
      holder.clear();
    }
  }
  EXPECT_EQ(holder, "");
  const HttpReply after = http(bridge.port(), "POST", "/ipc/nothing", "");
  EXPECT_EQ(after.body, "Command nothing not found");
  const int status = bridge.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}


// Values that read but are hostile, for the measurement, inspection and auto
// measurement families: each row gets its named error (or its normal answer
// where nothing is refused), nothing is written and nothing is opened.
struct HostileValue {
  std::string command;
  std::string body;
  std::string expected;  // the whole JSON answer
  bool app_error = true;
};

std::string quoted(const std::string& text) { return json::write_compact(text); }

std::string app_error(std::string_view code, std::string_view message) {
  return fmt::format(R"({{"code":"{}","message":{},"recoverable":true}})", code, quoted(std::string(message)));
}

// Ids with path parts, a NUL, blanks, great lengths, other letters, upper
// case and a digit too few or too many.
std::vector<std::string> hostile_ids() {
  return {"..",
          "a/b",
          "a\\b",
          std::string("ab\0cd", 5),
          " 0123456789abcdef0123456789abcdef ",
          std::string(1000, 'a'),
          std::string(100000, 'a'),
          "\xc3\xa9t\xc3\xa9-caf\xc3\xa9",
          "0123456789ABCDEF0123456789ABCDEF",
          "0123456789abcdef0123456789abcde",
          "0123456789abcdef0123456789abcdef0"};
}

void expect_hostile_rows(const fs::path& root, const std::vector<HostileValue>& rows) {
  BridgeProcess bridge(root);
  ASSERT_GT(bridge.port(), 0);
  // Created by the first request of a kind, never by a refused one.
  const auto before = snapshot(root);
  for (const HostileValue& row : rows) {
    SCOPED_TRACE(row.command + " " + row.body.substr(0, 200));
    const HttpReply reply = http(bridge.port(), "POST", "/ipc/" + percent_encoded(row.command), row.body);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(reply.header("x-orvanel-error"), row.app_error ? "app" : "");
    EXPECT_EQ(reply.body, row.expected);
  }
  EXPECT_EQ(http(bridge.port(), "GET", "/__test/open-calls").body, "[]");
  EXPECT_EQ(snapshot(root), before);
  const int status = bridge.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

using BridgeHostileValues = BridgeFixture;

TEST_F(BridgeHostileValues, ManualMeasurementRefusesEveryHostileFrameOrSize) {
  const std::string invalid = app_error("preview_evidence_invalid", "Wait for a displayed preview frame before measuring.");
  const std::string expired = app_error(
      "preview_evidence_expired",
      "The displayed preview frame is no longer available. Try the measurement again on the live preview.");
  auto calibrate = [](const std::string& id, std::string_view size) {
    return fmt::format(R"({{"request":{{"evidenceId":{},"point1":{{"x":1,"y":1}},"point2":{{"x":60,"y":1}},)"
                       R"("realDistanceMillimeters":5.0,"frameSize":{},"createdAtMs":1}}}})",
                       quoted(id), size);
  };
  auto measure = [](const std::string& id, std::string_view size) {
    return fmt::format(R"({{"request":{{"evidenceId":{},"definition":{{"id":"m","label":"M","geometry":)"
                       R"({{"type":"angle","pointA":{{"x":9,"y":1}},"vertex":{{"x":1,"y":1}},"pointC":{{"x":1,"y":9}}}}}},)"
                       R"("calibration":null,"frameSize":{}}}}})",
                       quoted(id), size);
  };
  const std::string full = R"({"width":1280,"height":720})";
  const std::string zero = R"({"width":0,"height":0})";
  const std::string huge = R"({"width":4294967295,"height":4294967295})";
  const std::string unknown = "0123456789abcdef0123456789abcdef";
  std::vector<HostileValue> rows;
  for (const std::string& id : hostile_ids()) {
    rows.push_back({"calibrate_measurement", calibrate(id, full), invalid});
    rows.push_back({"evaluate_manual_measurement", measure(id, full), invalid});
  }
  // The frame is resolved before the calibration is computed, after the
  // measurement is.
  rows.push_back({"calibrate_measurement", calibrate(unknown, zero), expired});
  rows.push_back({"calibrate_measurement", calibrate(unknown, huge), expired});
  rows.push_back({"evaluate_manual_measurement", measure(unknown, zero),
                  app_error("project_point_out_of_bounds", "Point (9, 1) must stay inside the 0 × 0 frame.")});
  rows.push_back({"evaluate_manual_measurement", measure(unknown, huge), expired});
  for (const std::string& size : {zero, huge}) {
    rows.push_back({"get_calibration_quality", fmt::format(R"({{"calibration":null,"currentFrameSize":{}}})", size),
                    fmt::format(R"({{"quality":"unknown","message":"Not calibrated.","reason":"Not calibrated.",)"
                                R"("pixelDistance":null,"millimetersPerPixel":null,"savedFrameSize":null,)"
                                R"("currentFrameSize":{},"isFrameSizeMatched":false}})",
                                size),
                    false});
  }
  expect_hostile_rows(root, rows);
}

TEST_F(BridgeHostileValues, InspectionRefusesHostileReferencesAndRois) {
  auto reference = [](const std::string& id, std::string_view size) {
    return fmt::format(
        R"({{"request":{{"reference":{{"id":{},"createdAtMs":1,"frameSize":{},"rawImageRelativePath":"x.jpg",)"
        R"("annotatedImageRelativePath":null,"metadataRelativePath":null}},"rois":[],"comparison":)"
        R"({{"differenceThresholdPercent":1.0,"pixelThreshold":30,"noiseReductionEnabled":false}},"alignment":)"
        R"({{"enabled":false,"alignmentRoiId":null,"maximumSearchRangePixels":0,"minimumScore":0.0,)"
        R"("localRefinementEnabled":false,"localSearchRangePixels":0,"minimumLocalMatchScore":0.0}}}}}})",
        quoted(id), size);
  };
  const std::string full = R"({"width":1280,"height":720})";
  std::vector<HostileValue> rows;
  for (const std::string& id : hostile_ids()) {
    // A valid document id (hex digits, at most 96) reaches the path check.
    const bool plain = id.size() <= 96 && id.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    rows.push_back({"inspect_reference", reference(id, full),
                    plain ? app_error("reference_path_invalid",
                                      fmt::format("Reference asset path 'x.jpg' does not belong to reference '{}'.", id))
                          : app_error("reference_id_invalid", "Reference id contains unsupported characters.")});
  }
  rows.push_back({"inspect_reference", reference("reference-1", R"({"width":0,"height":0})"),
                  app_error("reference_frame_mismatch", "Reference is 0 × 0, but the current frame is 1280 × 720.")});
  rows.push_back({"inspect_reference", reference("reference-1", R"({"width":4294967295,"height":4294967295})"),
                  app_error("reference_frame_mismatch",
                            "Reference is 4294967295 × 4294967295, but the current frame is 1280 × 720.")});
  struct BadRoi {
    std::string rect;
    std::string expected;
  };
  const std::vector<BadRoi> rois = {
      {R"({"x":0,"y":0,"width":0,"height":0})", app_error("roi_too_small", "ROI must be at least 5 × 5 pixels.")},
      {R"({"x":4294967295,"y":0,"width":5,"height":5})", app_error("roi_out_of_bounds", "ROI exceeds the frame bounds.")},
      {R"({"x":0,"y":0,"width":4294967295,"height":4294967295})",
       app_error("roi_out_of_bounds", "ROI must stay inside the 1280 × 720 frame.")},
      {R"({"x":1,"y":0,"width":4294967295,"height":5})", app_error("roi_out_of_bounds", "ROI exceeds the frame bounds.")},
      {R"({"x":1276,"y":0,"width":5,"height":5})",
       app_error("roi_out_of_bounds", "ROI must stay inside the 1280 × 720 frame.")},
  };
  for (const BadRoi& r : rois) {
    rows.push_back({"evaluate_roi",
                    fmt::format(R"({{"roi":{},"settings":{{"minimumBrightness":0,"maximumBrightness":255,)"
                                R"("maximumAffectedPercent":100.0}}}})",
                                r.rect),
                    r.expected});
    rows.push_back({"capture_reference",
                    fmt::format(R"({{"request":{{"cameraName":"c","requestedResolution":"r","rois":[{{"id":"..",)"
                                R"("name":"/","rect":{},"isAlignmentRoi":false}}]}}}})",
                                r.rect),
                    r.expected});
  }
  // Fitting ROIs refuses nothing: the sizes are answered as they are.
  const std::string one = R"([{"id":"a","name":"A","rect":{"x":0,"y":0,"width":10,"height":10},"isAlignmentRoi":false}])";
  rows.push_back({"update_rois_for_frame_size",
                  fmt::format(R"({{"request":{{"rois":{},"newFrameSize":{{"width":0,"height":0}}}}}})", one),
                  R"({"rois":[],"previousFrameSize":null,"newFrameSize":{"width":0,"height":0},"frameSizeChanged":false,)"
                  R"("clearedRoiCount":0,"removedRoiIds":["a"],"clampedRoiIds":[],"message":"0 ROI(s) clamped and 1 )"
                  R"(invalid ROI(s) removed for the current frame size."})",
                  false});
  rows.push_back({"update_rois_for_frame_size",
                  fmt::format(R"({{"request":{{"rois":{},"previousFrameSize":{{"width":0,"height":0}},)"
                              R"("newFrameSize":{{"width":4294967295,"height":4294967295}}}}}})",
                              one),
                  R"({"rois":[],"previousFrameSize":{"width":0,"height":0},"newFrameSize":{"width":4294967295,)"
                  R"("height":4294967295},"frameSizeChanged":true,"clearedRoiCount":1,"removedRoiIds":["a"],)"
                  R"("clampedRoiIds":[],"message":"Frame size changed to 4294967295 × 4294967295; 1 ROI(s) were )"
                  R"(cleared for safety."})",
                  false});
  expect_hostile_rows(root, rows);
}

TEST_F(BridgeHostileValues, AutoMeasurementRefusesHostileRunIdsAndCounts) {
  const std::string run_id_invalid = app_error("auto_measurement_run_id_invalid",
                                               "Auto Measurement run id may contain only letters, numbers, '-' and '_'.");
  auto export_body = [](const std::string& run_id, std::string_view format) {
    return fmt::format(
        R"({{"request":{{"recipeName":"r","frameSource":"Synthetic camera","result":{{"runId":{},"createdAtMs":1,)"
        R"("frameSize":{{"width":1280,"height":720}},"toolCount":0,"measuredCount":0,"okCount":0,"ngCount":0,)"
        R"("warningCount":0,"errorCount":0,"results":[]}}}},"format":"{}"}})",
        quoted(run_id), format);
  };
  std::vector<HostileValue> rows;
  // Ids that trim to a valid one (blanks) or are valid but long are written
  // as any other run: they are not refusals.
  for (const std::string& id : {std::string(".."), std::string("a/b"), std::string("a\\b"),
                                std::string("ab\0cd", 5), std::string("\xc3\xa9t\xc3\xa9"), std::string("   "),
                                std::string("")}) {
    rows.push_back({"export_auto_measurement", export_body(id, "json"), run_id_invalid});
    rows.push_back({"export_auto_measurement", export_body(id, "csv"), run_id_invalid});
  }
  // Opening refuses the same ids and finds no folder for the others.
  const std::string missing = app_error("auto_measurement_output_missing",
                                        "Export an Auto Measurement result before opening its output folder.");
  for (const std::string& id : hostile_ids()) {
    // Letters, digits, "-" and "_" once the blanks around are trimmed.
    const bool valid = std::all_of(id.begin(), id.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ' ';
    });
    rows.push_back({"open_auto_measurement_output", fmt::format(R"({{"runId":{}}})", quoted(id)),
                    valid ? missing : run_id_invalid});
  }
  const std::string runs_invalid =
      app_error("repeatability_runs_invalid", "Repeatability requires between 2 and 10 samples.");
  // The count is checked before the tool (disabled here) and the run id.
  AutoMeasurementTool tool = test::tool_with_search_roi(AutoMeasurementToolType::Width, Roi{0, 0, 40, 40});
  tool.enabled = false;
  for (const std::uint64_t runs : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{11}, std::uint64_t{4294967295}}) {
    rows.push_back({"run_auto_measurement_repeatability",
                    fmt::format(R"({{"request":{{"runId":"..","createdAtMs":18446744073709551615,"tool":{},)"
                                R"("calibration":null,"runsRequested":{}}}}})",
                                json::write_compact(tool), runs),
                    runs_invalid});
  }
  expect_hostile_rows(root, rows);
}

}  // namespace
}  // namespace orvanel::bridge
