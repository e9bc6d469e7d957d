/*
 * Starts a bridge executable as a child process for tests, talks to it over loopback HTTP and
 * judges its replies, also under load and during shutdown. The BridgeProcess constructor reads the
 * port from the child's first output line; requests then go through http() to that port, and the
 * reply predicates classify what comes back. A background thread collects the child's standard
 * error under a mutex, and stop() joins it before the text is printed. The load helpers run
 * several client threads against one bridge, so callbacks passed to them must tolerate concurrent
 * calls.
 */
#include "bridge_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cctype>
#include <fstream>
#include <iostream>
#include <iterator>

#include "orvanel/json/mapping.hpp"
#include "orvanel/json/reader.hpp"
#include "orvanel/json/writer.hpp"
#include "orvanel/records/project.hpp"

// POSIX leaves this declaration to the program; posix_spawn gets it so that the bridge inherits
// the test's environment.
extern char** environ;

namespace orvanel::bridge {

namespace fs = std::filesystem;

// Opens a new connection for each request. When connecting fails or no complete header block
// arrives, the reply comes back unfilled, which stop_with_clients_in_flight reads as status 0.
HttpReply http(int port, const std::string& method, const std::string& target, const std::string& body) {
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
  // "Connection: close" makes the server end the stream after its answer, so the receive loop can
  // read to the end without looking at a length.
  const std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
  for (std::size_t sent = 0; sent < request.size();) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would kill the test process. A short send is continued from the offset in sent.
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
  // In "HTTP/1.1 200 OK" the three status digits start at offset 9.
  reply.status = std::stoi(raw.substr(9, 3));
  // line_end sits on the CRLF that closes the previous line. The CRLF of the last header is the
  // one found as end, so the loop stops there, and it does not run at all for a reply without
  // headers.
  while (line_end < end) {
    const std::size_t next = raw.find("\r\n", line_end + 2);
    const std::string line = raw.substr(line_end + 2, next - line_end - 2);
    const std::size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    // Header names ignore case, and the predicates below look them up in lower case.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    line_end = next;
  }
  return reply;
}

// Keeps the URL's unreserved characters and escapes the other bytes, so a name with a slash stays
// one path segment: '/' is 0x2F, giving hex[2] and hex[15], "%2F".
std::string percent_encoded(std::string_view name) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const char c : name) {
    // A plain char may be negative for bytes from 0x80 up, which would break both isalnum and the
    // table index.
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

// Blocks until the bridge ends its first output line or closes its output. The port is taken only
// from a line such as "LISTENING 40123"; with other text port_ keeps its initial value.
BridgeProcess::BridgeProcess(const fs::path& root, const std::optional<fs::path>& camera_script) {
  int in[2];
  int out[2];
  int err[2];
  // Close-on-exec keeps the parent's pipe ends out of the child; the dup2 copies on 0, 1 and 2
  // lose the flag and survive. If the child inherited the write end of its own input, closing
  // stdin_ would not give it end of file.
  EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // argv holds pointers into these strings, so they must live until posix_spawn returns.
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
  // The parent drops its copies of the child's ends; while it held the write ends, reads from the
  // output and error pipes would not reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  stdin_ = in[1];
  // Read to the end, so that a chatty process never blocks on a full pipe.
  error_reader_ = std::thread([this, fd = err[0]] {
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);) {
      if (n <= 0) continue;
      // Locked for the append and not for the blocking read, so error_output() can be called while
      // the bridge runs.
      const std::lock_guard lock(error_mutex_);
      error_output_.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
  });
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  if (line.starts_with("LISTENING ")) port_ = std::stoi(line.substr(10));
}

BridgeProcess::~BridgeProcess() {
  if (pid_ > 0) stop();
  if (error_reader_.joinable()) error_reader_.join();
}

int BridgeProcess::terminate() {
  kill(pid_, SIGTERM);
  return stop();
}

// Closes the bridge's input, then waits without a time limit for it to exit. Returns the raw wait
// status, to be taken apart with WIFEXITED and its relatives. Call it once per process: pid_ is -1
// afterwards, and waitpid would take that as any child.
int BridgeProcess::stop() {
  if (stdin_ >= 0) close(stdin_);
  stdin_ = -1;
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  // The pipe ends with the process.
  if (error_reader_.joinable()) error_reader_.join();
  // The output is also shown after a clean exit if the test has already failed, since it may
  // explain the failure.
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0) || ::testing::Test::HasFailure()) {
    std::cerr << "the bridge ended with " << (WIFEXITED(status) ? "status " : "signal ")
              << (WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status)) << "; its standard error:\n"
              << error_output() << "\n";
  }
  return status;
}

std::string BridgeProcess::error_output() const {
  const std::lock_guard lock(error_mutex_);
  return error_output_;
}

// Maps each path below root to a kind prefix plus content, so comparing two snapshots reveals
// added, removed and changed entries. The prefix keeps an empty file, "file:", distinct from a
// directory, "dir:".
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

std::vector<std::uint8_t> bytes_of_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool is_shell_text(const HttpReply& r) {
  return r.status == 200 && r.header("content-type") == "text/plain; charset=utf-8" &&
         r.header("x-orvanel-error") == "shell" && r.header("cache-control") == "no-store";
}

// Accepts three forms of answer: JSON that parses, unmarked or marked "app"; unmarked binary of at
// least 40 bytes with the expected prefix; and, for other content types, the shell's plain text. A
// reply with status 0 fails, so lost connections count as undocumented in run_load.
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

std::optional<std::string> app_error_code(const HttpReply& r) {
  if (r.status != 200 || r.header("x-orvanel-error") != "app" || r.header("content-type") != "application/json") {
    return std::nullopt;
  }
  const auto parsed = json::parse(r.body);
  if (!parsed || parsed->kind() != json::Kind::Object) return std::nullopt;
  const json::Value* code = parsed->find("code");
  if (code == nullptr || code->kind() != json::Kind::String) return std::nullopt;
  // Copied out because parsed, which owns the value, ends with this function.
  return std::string(code->as_string());
}

// An absent code compares unequal to any text, even an empty one.
bool is_app_error(const HttpReply& r, std::string_view code) { return app_error_code(r) == code; }

std::string quoted(const std::string& text) { return json::write_compact(text); }

HttpReply invoke(const BridgeProcess& bridge, std::string_view name, const std::string& body) {
  return http(bridge.port(), "POST", "/ipc/" + percent_encoded(name), body);
}

// Replays the lock trace: an acquire must find no holder, any other event must name the current
// holder, and none may remain at the end. Acquire A followed by acquire B fails at B. Call it once
// the operations have finished, or the last check finds a holder.
void expect_one_holder_at_a_time(const BridgeProcess& bridge) {
  const auto trace = json::parse(http(bridge.port(), "GET", "/__test/operation-lock-trace").body);
  ASSERT_TRUE(trace.has_value());
  std::string holder;
  for (const json::Value& e : trace->as_array()) {
    const std::string_view event = e.find("event")->as_string();
    const std::string_view command = e.find("command")->as_string();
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

// Mixes ordinary bodies with odd ones: 4294967295 is the largest unsigned 32-bit value, 1e308 is
// close to the limit of a double, and others are empty, null, an array or of another type.
// Refusals are acceptable to is_documented as long as they have a known form.
std::vector<Request> camera_load_requests() {
  return {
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
}

fs::path load_camera_script(const fs::path& root) {
  const fs::path script = root / "camera.json";
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // path is returned. The device and control ids match those in camera_load_requests.
  std::ofstream(script) << R"({"cameras":[{"id":"/dev/video0","name":"Load camera"}],
    "formats":[{"width":16,"height":8,"fps":60}],"frameSize":{"width":16,"height":8},"frameIntervalMs":5,
    "controls":[{"id":"gain","name":"Gain","maximum":10,"step":1}]})";
  return script;
}

// The deadline is checked before each step, so a step already begun runs to its end and the load
// can outlast duration. step is called from all client threads at once.
LoadOutcome run_load(int client_count, std::chrono::milliseconds duration,
                     const std::function<bool(int client, std::mt19937& random)>& step) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  std::atomic<int> sent{0};
  std::atomic<int> undocumented{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < client_count; ++c) {
    clients.emplace_back([&, c] {
      // Fixed seeds repeat each client's choices from run to run, while clients differ: client 0
      // gets 3, client 1 gets 104732.
      std::mt19937 random(static_cast<unsigned>(c) * 104729u + 3u);
      while (std::chrono::steady_clock::now() < deadline) {
        ++sent;
        if (!step(c, random)) ++undocumented;
      }
    });
  }
  for (auto& t : clients) t.join();
  return {sent.load(), undocumented.load()};
}

// requests must not be empty, as the pick is a remainder by its size. check sees only replies that
// passed is_documented, and pick tells it which request was sent.
LoadOutcome run_load(const BridgeProcess& bridge, const std::vector<Request>& requests, int client_count,
                     const std::function<bool(std::size_t pick, const HttpReply&)>& check) {
  return run_load(client_count, std::chrono::seconds(4), [&](int, std::mt19937& random) {
    const std::size_t pick = random() % requests.size();
    const HttpReply r = invoke(bridge, requests[pick].first, requests[pick].second);
    return is_documented(r) && check(pick, r);
  });
}

void stop_with_clients_in_flight(BridgeProcess& bridge, const std::vector<ClientStep>& steps, int wanted,
                                 bool by_signal, const std::function<bool()>& ready) {
  // Clients get the port by value and do not touch the bridge object, which this thread changes
  // while stopping it.
  const int port = bridge.port();
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (std::size_t c = 0; c < steps.size(); ++c) {
    clients.emplace_back([&, c] {
      while (!stop.load()) {
        const HttpReply r = steps[c](port);
        if (r.status == 0) return;  // the bridge is gone
        // Replies marked as errors do not count towards wanted.
        if (r.header("x-orvanel-error").empty()) ++answered;
      }
    });
  }
  auto due = [&] { return answered.load() >= wanted && (!ready || ready()); };
  // Waits up to about ten seconds, 2000 times 5 ms. If that runs out, the bridge is still stopped
  // and the clients joined.
  for (int i = 0; i < 2000 && !due(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(due()) << "stopped before the requests wanted in flight were answered";
  // The bridge stops before the flag is set, so clients keep sending throughout the shutdown. The
  // reverse order would let them finish first and leave nothing in flight.
  const int status = by_signal ? bridge.terminate() : bridge.stop();
  stop.store(true);
  for (auto& t : clients) t.join();
  // Exit status 0 is required after SIGTERM too, so the bridge has to handle the signal rather
  // than die from it.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

void stop_with_requests_in_flight(BridgeProcess& bridge, const std::vector<Request>& requests, int wanted,
                                  bool by_signal) {
  std::vector<ClientStep> steps;
  for (const Request& request : requests) {
    // Each step owns a copy of its request. Unlike invoke(), this puts the name into the path
    // unencoded, so it must already be fit for a URL.
    steps.push_back([request](int port) { return http(port, "POST", "/ipc/" + request.first, request.second); });
  }
  stop_with_clients_in_flight(bridge, steps, wanted, by_signal);
}

std::filesystem::path write_picked_project(const std::filesystem::path& dir) {
  ProjectDocument picked;
  picked.schema_version = 1;
  picked.project_id = "project-picked";
  picked.revision = 1;
  picked.draft.name = "Picked";
  picked.draft.frame_size = Size{640, 480};
  const std::filesystem::path file = dir / "picks" / "project.json";
  // An output stream does not create missing directories, so "picks" has to exist before the file
  // is opened.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << json::write_pretty(picked);
  return file;
}

}  // namespace orvanel::bridge
