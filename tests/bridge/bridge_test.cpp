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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hostile_requests.hpp"
#include "orvanel/app/commands/handler.hpp"
#include "orvanel/application/jpeg.hpp"
#include "orvanel/json/reader.hpp"
#include "orvanel/records/recipe.hpp"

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
  explicit BridgeProcess(const fs::path& root, const std::optional<fs::path>& camera_script = std::nullopt) {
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
    const std::string script_text = camera_script ? camera_script->string() : std::string();
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("--root"),
                               const_cast<char*>(root_text.c_str())};
    if (camera_script) {
      argv.push_back(const_cast<char*>("--fake-camera"));
      argv.push_back(const_cast<char*>(script_text.c_str()));
    }
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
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
  // Sends SIGTERM and returns the exit status.
  int terminate() {
    kill(pid_, SIGTERM);
    return stop();
  }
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

// One of the shapes of the shell protocol: JSON (a result or an AppError),
// the preview frame's bytes, or the shell's text.
bool is_documented(const HttpReply& r) {
  const std::string type = r.header("content-type");
  const std::string mark = r.header("x-orvanel-error");
  const bool answered = r.status == 200 && r.header("cache-control") == "no-store";
  if (type == "application/json") return answered && json::parse(r.body).has_value() && (mark.empty() || mark == "app");
  if (type == "application/octet-stream") {
    return answered && mark.empty() && r.body.size() >= 40 && r.body.starts_with("ORVXPF01");
  }
  return is_shell_text(r);
}

// The operation lock's trace never shows two holders at once, and ends free.
void expect_one_holder_at_a_time(const BridgeProcess& bridge);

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
        bool documented = is_documented(r);
        if (unknown) documented = documented && r.body == "Command " + name + " not found";
        if (!documented) ++undocumented;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_GT(requests.load(), kClients);
  EXPECT_EQ(undocumented.load(), 0);

  expect_one_holder_at_a_time(bridge);
  const HttpReply after = http(bridge.port(), "POST", "/ipc/nothing", "");
  EXPECT_EQ(after.body, "Command nothing not found");
  const int status = bridge.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}


void expect_one_holder_at_a_time(const BridgeProcess& bridge) {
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
}

bool is_app_error(const HttpReply& r, std::string_view code) {
  if (r.status != 200 || r.header("x-orvanel-error") != "app" || r.header("content-type") != "application/json") {
    return false;
  }
  const auto parsed = json::parse(r.body);
  return parsed && parsed->find("code") != nullptr && parsed->find("code")->as_string() == code;
}

HttpReply invoke(const BridgeProcess& bridge, std::string_view name, const std::string& body = "{}") {
  return http(bridge.port(), "POST", "/ipc/" + percent_encoded(name), body);
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      static const char* hex = "0123456789abcdef";
      out += "\\u00";
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

using BridgeFakeCamera = BridgeFixture;

// The script's cameras, formats, controls, failing format, control time-out
// and permission answer reach the commands.
TEST_F(BridgeFakeCamera, TheScriptDrivesTheCameraCommands) {
  const fs::path script = root / "camera.json";
  std::ofstream(script) << R"({
    "cameras": [{"id": "/dev/video4", "name": "Bench camera", "description": "USB"}],
    "formats": [{"width": 32, "height": 16, "fps": 20}],
    "controls": [{"id": "exposure", "name": "Exposure", "value": 100, "minimum": 1, "maximum": 1000, "step": 1},
                 {"id": "focus", "name": "Focus", "value": 5, "maximum": 10, "step": 1}],
    "frameSize": {"width": 32, "height": 16},
    "frameIntervalMs": 10,
    "controlTimeout": "focus",
    "failingFormat": {"width": 1920, "height": 1080, "fps": 30},
    "permission": "denied"
  })";
  BridgeProcess bridge(root / "dir", script);
  ASSERT_GT(bridge.port(), 0);
  EXPECT_EQ(invoke(bridge, "list_cameras").body,
            R"([{"id":"/dev/video4","name":"Bench camera","description":"USB","backend":"v4l2"}])");
  EXPECT_EQ(invoke(bridge, "list_camera_formats", R"({"cameraId":"/dev/video4"})").body,
            R"([{"width":32,"height":16,"fps":20,"sourceFormat":"MJPEG"}])");
  EXPECT_EQ(invoke(bridge, "initialize_camera_access").body, "false");

  const HttpReply refused =
      invoke(bridge, "start_camera", R"({"request":{"cameraId":"/dev/video4","width":1920,"height":1080,"fps":30}})");
  EXPECT_EQ(refused.body,
            R"({"code":"camera_format_unsupported","message":"The camera cannot open this format.","recoverable":true})");
  const HttpReply started =
      invoke(bridge, "start_camera", R"({"request":{"cameraId":"/dev/video4","width":32,"height":16,"fps":20}})");
  EXPECT_TRUE(started.body.starts_with(R"({"lifecycle":"running","activeCamera":{"id":"/dev/video4","name":"Bench camera")"))
      << started.body;
  EXPECT_EQ(invoke(bridge, "get_system_status").body,
            R"({"appVersion":"1.0.4","frameSource":"native-camera","frameWidth":32,"frameHeight":16,"targetFps":20,)"
            R"("transport":"binary-ipc"})");
  const HttpReply frame = invoke(bridge, "get_preview_frame");
  EXPECT_EQ(frame.header("content-type"), "application/octet-stream");
  EXPECT_TRUE(frame.body.starts_with("ORVXPF01")) << frame.body.size();

  const HttpReply exposure = invoke(bridge, "set_camera_control", R"({"update":{"id":"exposure","value":250}})");
  EXPECT_TRUE(exposure.body.starts_with(R"({"id":"exposure","name":"Exposure","scope":"hardware","valueKind":"integer","value":250.0,)"))
      << exposure.body;
  const HttpReply focus = invoke(bridge, "set_camera_control", R"({"update":{"id":"focus","value":7}})");
  EXPECT_TRUE(is_app_error(focus, "camera_control_timeout")) << focus.body;
  EXPECT_TRUE(invoke(bridge, "stop_camera").body.starts_with(R"({"lifecycle":"idle")"));
  const int status = bridge.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(BridgeFakeCamera, AnUnreadableScriptEndsTheBridgeWithStatus2) {
  const fs::path script = root / "camera.json";
  std::ofstream(script) << R"({"permission": "maybe"})";
  BridgeProcess bridge(root / "dir", script);
  EXPECT_EQ(bridge.port(), 0);
  const int status = bridge.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
}

// Values that read but are hostile, through the bridge on the system's
// camera layer: each gets its named error, DIR stays byte-identical and
// nothing is opened.
TEST_F(BridgeHostileInput, CameraSystemAndPreviewValuesAreRefusedByName) {
  const fs::path fifo = root / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(root / "plain") << "x";
  BridgeProcess bridge(root / "dir");
  ASSERT_GT(bridge.port(), 0);
  const std::vector<std::string> ids = {
      "..", "../../etc/passwd", "/etc/passwd", "a\\b", std::string("index:0\0x", 9), " index:0 ",
      std::string(1000, 'i'), std::string(100000, 'i'), "caméra", "string:" + (root / "plain").string(),
      "string:" + fifo.string(), "string:/tmp", "string:/dev/null", "index:4294967295", "index:-1"};
  struct Case {
    std::string command, body;
    std::vector<std::string> codes;  // any of these
  };
  std::vector<Case> cases;
  const std::vector<std::string> device_refusals = {"invalid_camera_id", "camera_format_enumeration_failed",
                                                    "camera_format_failed"};
  for (const std::string& id : ids) {
    cases.push_back({"list_camera_formats", R"({"cameraId":)" + quoted(id) + "}", device_refusals});
    cases.push_back({"start_camera", R"({"request":{"cameraId":)" + quoted(id) + R"(,"width":640,"height":480,"fps":30}})",
                     device_refusals});
    cases.push_back({"set_camera_control", R"({"update":{"id":)" + quoted(id) + R"(,"value":1}})",
                     {"camera_not_running"}});
  }
  for (const std::string& size : {std::string("0"), std::string("4294967295")}) {
    cases.push_back({"start_camera",
                     R"({"request":{"cameraId":"index:0","width":)" + size + R"(,"height":)" + size + R"(,"fps":30}})",
                     {"invalid_camera_request", "camera_format_failed"}});
  }
  const auto before = snapshot(root / "dir");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.body.substr(0, 120));
    const HttpReply reply = invoke(bridge, c.command, c.body);
    bool named = false;
    for (const std::string& code : c.codes) named = named || is_app_error(reply, code);
    EXPECT_TRUE(named) << reply.body.substr(0, 300);
    EXPECT_EQ(snapshot(root / "dir"), before);
  }
  EXPECT_EQ(http(bridge.port(), "GET", "/__test/open-calls").body, "[]");
  const int status = bridge.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Batch and report folder values that read but are hostile: each gets its
// named error, DIR stays byte-identical and nothing is opened.
TEST_F(BridgeHostileInput, BatchAndReportValuesAreRefusedByName) {
  BridgeProcess bridge(root / "dir");
  ASSERT_GT(bridge.port(), 0);
  RecipeDocument recipe;
  recipe.schema_version = 1;
  recipe.recipe_id = "recipe-1";
  recipe.revision = 1;
  recipe.software_version = "1.0";
  recipe.draft.name = "Line";
  const HttpReply started =
      invoke(bridge, "start_batch", R"({"request":{"recipe":)" + json::write_compact(recipe) + "}}");
  const auto session = json::parse(started.body);
  ASSERT_TRUE(session && session->find("batchId") != nullptr) << started.body;
  const std::string batch_id(session->find("batchId")->as_string());

  const std::vector<std::string> unsafe = {"..",       "a/b",       "a\\b",   std::string("a\0b", 3),
                                           " " + batch_id, batch_id + " ", "",  "caméra",
                                           "../" + batch_id, std::string(97, '.'), std::string(100000, '/')};
  struct Case {
    std::string command, body, code;
  };
  std::vector<Case> cases;
  for (const std::string& id : unsafe) {
    cases.push_back({"open_batch_output", R"({"batchId":)" + quoted(id) + "}", "invalid_batch_id"});
    cases.push_back({"open_batch_run_output", R"({"batchId":)" + quoted(id) + R"(,"runId":"run-1"})",
                     "invalid_batch_id"});
    cases.push_back({"open_batch_run_output",
                     R"({"batchId":)" + quoted(batch_id) + R"(,"runId":)" + quoted(id) + "}", "batch_run_not_found"});
    cases.push_back({"open_report_output", R"({"reportKind":"inspection","reportId":)" + quoted(id) + "}",
                     "report_id_invalid"});
  }
  for (const std::string kind : {"Inspection", "JOB", " measurement", "inspections"}) {
    cases.push_back({"open_report_output", R"({"reportKind":)" + quoted(kind) + R"(,"reportId":"job-1-abcdef12"})",
                     "report_kind_invalid"});
  }
  const auto before = snapshot(root / "dir");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.body.substr(0, 120));
    const HttpReply reply = invoke(bridge, c.command, c.body);
    EXPECT_TRUE(is_app_error(reply, c.code)) << reply.body.substr(0, 300);
    EXPECT_EQ(snapshot(root / "dir"), before);
  }
  EXPECT_EQ(http(bridge.port(), "GET", "/__test/open-calls").body, "[]");
  const int status = bridge.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The camera, preview and system commands with valid and hostile arguments
// from concurrent clients on the scripted camera.
TEST_F(BridgeLoad, CameraCommandsUnderLoadOnTheScriptedCamera) {
  const fs::path script = root / "camera.json";
  std::ofstream(script) << R"({"cameras":[{"id":"/dev/video0","name":"Load camera"}],
    "formats":[{"width":16,"height":8,"fps":60}],"frameSize":{"width":16,"height":8},"frameIntervalMs":5,
    "controls":[{"id":"gain","name":"Gain","maximum":10,"step":1}]})";
  BridgeProcess bridge(root / "dir", script);
  ASSERT_GT(bridge.port(), 0);
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"start_camera", R"({"request":{"cameraId":"/dev/video0","width":16,"height":8,"fps":60}})"},
      {"start_camera", R"({"request":{"cameraId":"/dev/video0","width":0,"height":4294967295,"fps":60}})"},
      {"start_camera", R"({"request":{"cameraId":"/dev/video0"}})"},
      {"stop_camera", ""},
      {"use_synthetic_source", "{}"},
      {"set_camera_control", R"({"update":{"id":"gain","value":3}})"},
      {"set_camera_control", R"({"update":{"id":"../gain","value":1e308}})"},
      {"list_camera_controls", "{}"},
      {"list_cameras", "{}"},
      {"list_camera_formats", R"({"cameraId":"/dev/video0"})"},
      {"list_camera_formats", R"({"cameraId":null})"},
      {"initialize_camera_access", "{}"},
      {"get_camera_status", "{}"},
      {"save_snapshot", "{}"},
      {"get_preview_frame", "{}"},
      {"set_preview_running", R"({"running":true})"},
      {"set_preview_running", R"({"running":"no"})"},
      {"get_system_status", "{}"},
      {"open_user_manual", "[]"},
  };
  constexpr int kClients = 6;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  std::atomic<int> sent{0};
  std::atomic<int> undocumented{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      std::mt19937 random(static_cast<unsigned>(c) * 104729u + 3u);
      while (std::chrono::steady_clock::now() < deadline) {
        const auto& [name, body] = requests[random() % requests.size()];
        const HttpReply r = invoke(bridge, name, body);
        ++sent;
        if (!is_documented(r)) ++undocumented;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_GT(sent.load(), kClients);
  EXPECT_EQ(undocumented.load(), 0);
  expect_one_holder_at_a_time(bridge);
  EXPECT_TRUE(invoke(bridge, "get_system_status").body.starts_with(R"({"appVersion":"1.0.4")"));
  const int status = bridge.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

using BridgeShutdown = BridgeFixture;

// Told to stop while snapshots are being written, the bridge ends with 0
// within its bounded wait, every snapshot left under its name is whole, and
// a bridge started again on the same folder works.
TEST_F(BridgeShutdown, StopsWithSnapshotsInFlightAndLeavesOnlyWholeFiles) {
  for (const bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "stdin closed");
    const fs::path dir = root / (by_signal ? "signal" : "stdin");
    auto bridge = std::make_unique<BridgeProcess>(dir);
    ASSERT_GT(bridge->port(), 0);
    const int port = bridge->port();
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
      clients.emplace_back([&] {
        while (!stop.load()) {
          const HttpReply r = http(port, "POST", "/ipc/save_snapshot", "{}");
          if (r.status == 0) return;  // the bridge is gone
          if (r.body.starts_with(R"({"path":)")) ++written;
          (void)http(port, "POST", "/ipc/get_preview_frame", "{}");
        }
      });
    }
    for (int i = 0; i < 2000 && written.load() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto asked = std::chrono::steady_clock::now();
    const int status = by_signal ? bridge->terminate() : bridge->stop();
    const auto took = std::chrono::steady_clock::now() - asked;
    stop.store(true);
    for (auto& t : clients) t.join();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_LT(took, std::chrono::seconds(10));

    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir / "Pictures" / "ORVANEL Studio")) {
      if (e.path().extension() != ".jpg") continue;
      ++files;
      std::ifstream in(e.path(), std::ios::binary);
      const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
      const auto decoded = jpeg::decode_rgb(bytes);
      ASSERT_TRUE(decoded.has_value()) << e.path();
      EXPECT_EQ(decoded->width, 1280u);
      EXPECT_EQ(decoded->height, 720u);
    }
    EXPECT_GE(files, 4u);

    bridge = std::make_unique<BridgeProcess>(dir);
    ASSERT_GT(bridge->port(), 0);
    EXPECT_TRUE(invoke(*bridge, "save_snapshot").body.starts_with(R"({"path":)"));
    const int again = bridge->stop();
    EXPECT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0) << again;
  }
}
}  // namespace
}  // namespace orvanel::bridge
