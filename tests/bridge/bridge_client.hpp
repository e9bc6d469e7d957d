#pragma once

// The bridge as a process seen from a test: plain HTTP requests on their own
// connections, the process with its standard error kept, the shapes of the
// shell protocol's replies, the operation lock's trace, and the loops that
// load the bridge or stop it with requests in flight.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "inspection_requests.hpp"

namespace orvanel::bridge {

struct HttpReply {
  int status = 0;  // 0 when the bridge could not be reached or went away
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// One request on its own connection.
HttpReply http(int port, const std::string& method, const std::string& target, const std::string& body = "");

std::string percent_encoded(std::string_view name);

// The bridge over DIR, started and waited for until it listens. Its standard
// error is kept and printed when it does not end with status 0 or the test
// has failed by then.
class BridgeProcess {
 public:
  explicit BridgeProcess(const std::filesystem::path& root,
                         const std::optional<std::filesystem::path>& camera_script = std::nullopt);
  ~BridgeProcess();
  BridgeProcess(const BridgeProcess&) = delete;
  BridgeProcess& operator=(const BridgeProcess&) = delete;

  int port() const { return port_; }
  // Sends SIGTERM and returns the exit status.
  int terminate();
  // Closes stdin and returns the exit status.
  int stop();
  // What the process wrote to its standard error so far.
  std::string error_output() const;

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
  std::thread error_reader_;
  mutable std::mutex error_mutex_;
  std::string error_output_;
};

// Every file under `root` with its bytes.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

std::vector<std::uint8_t> bytes_of_file(const std::filesystem::path& file);

struct BridgeFixture : ::testing::Test {
  std::filesystem::path root = std::filesystem::path(::testing::TempDir()) /
                               ("bridge-" + std::to_string(getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
  }
  void TearDown() override { std::filesystem::remove_all(root); }
};

bool is_shell_text(const HttpReply& r);
// One of the shapes of the shell protocol: JSON (a result or an AppError),
// the preview frame's bytes, or the shell's text.
bool is_documented(const HttpReply& r);
bool is_app_error(const HttpReply& r, std::string_view code);
// The code of an AppError reply, or none for any other reply.
std::optional<std::string> app_error_code(const HttpReply& r);

// The text as a JSON string, by the application's own writer.
std::string quoted(const std::string& text);

HttpReply invoke(const BridgeProcess& bridge, std::string_view name, const std::string& body = "{}");

// The operation lock's trace never shows two holders at once, and ends free.
void expect_one_holder_at_a_time(const BridgeProcess& bridge);

// A capture of the synthetic frame with one ROI, as the front end asks it.
using orvanel::testing::kCaptureRequest;
using orvanel::testing::inspect_request;

using Request = std::pair<std::string, std::string>;  // the command and its body

// A Project file "picks/project.json" under `dir` for import requests; gives
// its path.
std::filesystem::path write_picked_project(const std::filesystem::path& dir);

// The camera, preview and system commands with valid and hostile arguments
// for the scripted camera of `load_camera_script`.
std::vector<Request> camera_load_requests();
std::filesystem::path load_camera_script(const std::filesystem::path& root);

// Concurrent clients, each calling `step` over and over for `duration`; a
// step sends its requests and answers whether every reply was as it should
// be. The steps that answered false are counted.
struct LoadOutcome {
  int sent = 0;
  int undocumented = 0;
};
LoadOutcome run_load(int client_count, std::chrono::milliseconds duration,
                     const std::function<bool(int client, std::mt19937& random)>& step);
// Requests picked at random from `requests` for four seconds; a reply counts
// when it is of a documented shape and `check(pick, reply)` holds.
LoadOutcome run_load(const BridgeProcess& bridge, const std::vector<Request>& requests, int client_count,
                     const std::function<bool(std::size_t pick, const HttpReply&)>& check);

// One client per step calls it over and over; once `wanted` steps were
// answered without an error and `ready` holds, the bridge is told to stop
// (stdin closed, or SIGTERM), and it must end with status 0 within the
// bounded wait. A step answers the reply that counts; one with status 0 ends
// its client.
using ClientStep = std::function<HttpReply(int port)>;
void stop_with_clients_in_flight(BridgeProcess& bridge, const std::vector<ClientStep>& steps, int wanted,
                                 bool by_signal, const std::function<bool()>& ready = {});
// The same with one client per request, sending it as it stands.
void stop_with_requests_in_flight(BridgeProcess& bridge, const std::vector<Request>& requests, int wanted,
                                  bool by_signal);

}  // namespace orvanel::bridge
