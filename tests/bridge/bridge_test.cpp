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
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hostile_requests.hpp"
#include "orvanel/app/commands/handler.hpp"
#include "orvanel/json/reader.hpp"
#include "orvanel/json/text.hpp"
#include "orvanel/json/writer.hpp"
#include "orvanel/records/project.hpp"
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

// Values that read but are hostile, for the Project, Recipe and archive
// commands: each answers its named error, nothing under DIR changes and
// nothing is opened.
TEST_F(BridgeHostileInput, DocumentAndArchiveValuesAnswerTheirErrors) {
  const fs::path picks = root / "picks";
  fs::create_directories(picks / "folder");
  ASSERT_EQ(mkfifo((picks / "fifo").c_str(), 0600), 0);
  fs::create_symlink(picks / "gone.json", picks / "dangling");
  BridgeProcess bridge(root);
  ASSERT_GT(bridge.port(), 0);
  const auto before = snapshot(root);

  auto error = [](std::string code, std::string message) {
    return json::write_compact(AppError::recoverable(std::move(code), std::move(message)));
  };
  auto text = [](std::string_view value) { return json::write_compact(std::string(value)); };
  struct Row {
    std::string command;
    std::string body;
    std::string expected;
  };
  std::vector<Row> rows;
  const std::vector<std::string> ids = {"..", "a/b", "a\\b", std::string("a\0b", 3), " a ", "",
                                        std::string(97, 'a'), std::string(100000, 'a'), "r\xc3\xa9sultat"};
  const std::string project_invalid = error("project_id_invalid", "Project id contains unsupported characters.");
  const std::string recipe_invalid = error("recipe_id_invalid", "Recipe id contains unsupported characters.");
  const std::string run_id_invalid = error("auto_measurement_run_id_invalid",
                                           "Auto Measurement run id may contain only letters, numbers, '-' and '_'.");
  ProjectDraft project_draft;
  project_draft.name = "P";
  project_draft.frame_size = Size{640, 480};
  RecipeDraft recipe_draft;
  recipe_draft.name = "R";
  for (const std::string& id : ids) {
    rows.push_back({"load_project", R"({"projectId":)" + text(id) + "}", project_invalid});
    rows.push_back({"save_project", R"({"request":{"projectId":)" + text(id) + R"(,"expectedRevision":1,"draft":)" +
                                        json::write_compact(project_draft) + "}}",
                    project_invalid});
    rows.push_back({"load_recipe", R"({"recipeId":)" + text(id) + "}", recipe_invalid});
    rows.push_back({"save_recipe", R"({"request":{"recipeId":)" + text(id) + R"(,"expectedRevision":1,"draft":)" +
                                       json::write_compact(recipe_draft) + "}}",
                    recipe_invalid});
  }
  for (const std::string& id : {std::string(".."), std::string("a/b"), std::string("a\\b"),
                                std::string("a\0b", 3), std::string(""), std::string("r\xc3\xa9sultat")}) {
    rows.push_back({"archive_historical_result", R"({"kind":"workflow","id":)" + text(id) + "}", run_id_invalid});
  }
  for (const std::string& path : {std::string(""), (picks / "folder").string(), (picks / "fifo").string(),
                                  (picks / "dangling").string(), (picks / "folder").string() + '\0' + "/p.json"}) {
    const std::string shown = json::lossy_utf8(path);
    rows.push_back({"import_project_file", R"({"projectPath":)" + text(path) + "}",
                    error("project_import_not_file", "Selected Project file '" + shown + "' is not a regular file.")});
    rows.push_back({"import_recipe_file", R"({"recipePath":)" + text(path) + "}",
                    error("recipe_import_not_file", "Selected Recipe file '" + shown + "' is not a regular file.")});
  }
  RecipeDocument unnamed;
  unnamed.schema_version = 1;
  const std::string name_required = error("recipe_name_required", "Recipe name is required.");
  const std::string recipe = json::write_compact(unnamed);
  rows.push_back({"validate_recipe_setup", R"({"recipe":)" + recipe + "}", name_required});
  rows.push_back({"preview_recipe_execution", R"({"recipe":)" + recipe + "}", name_required});
  rows.push_back({"get_workflow_overview", R"({"recipe":)" + recipe + R"(,"latestResultIsStale":false})",
                  name_required});

  for (const Row& row : rows) {
    SCOPED_TRACE(row.command + " " + row.body.substr(0, 80));
    const HttpReply reply = http(bridge.port(), "POST", "/ipc/" + row.command, row.body);
    EXPECT_EQ(reply.header("x-orvanel-error"), "app");
    EXPECT_EQ(reply.body, row.expected);
  }
  // A kind in another case does not read.
  for (const std::string kind : {"Workflow", "JOB", "auto-measurement"}) {
    const HttpReply reply = http(bridge.port(), "POST", "/ipc/archive_historical_result",
                                 R"({"kind":")" + kind + R"(","id":"x"})");
    ASSERT_TRUE(is_shell_text(reply)) << reply.body;
    EXPECT_TRUE(reply.body.starts_with("invalid args `kind` for command `archive_historical_result`: "))
        << reply.body;
  }
  EXPECT_EQ(http(bridge.port(), "GET", "/__test/open-calls").body, "[]");
  EXPECT_EQ(snapshot(root), before);
  const int status = bridge.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace orvanel::bridge
