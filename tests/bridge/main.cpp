// The loopback test bridge: the application's core behind the shell's
// protocol over HTTP on 127.0.0.1, for browser tests and other tests from
// outside. Built with the tests, never installed.
//
//   orvanel_test_bridge --root DIR [--fake-camera SCRIPT]
//
// With a camera script, POST /__test/camera-unplug (a listed camera id as a
// JSON string) unplugs that camera.

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "bridge_services.hpp"
#include "fake_camera_script.hpp"
#include "orvanel/app/assets.hpp"
#include "fake_camera.hpp"
#include "orvanel/app/composition/setup.hpp"
#include "orvanel/app/composition/studio_core.hpp"
#include "orvanel/app/embedded_assets.hpp"
#include "orvanel/app/file_system.hpp"
#include "orvanel/app/ipc.hpp"
#include "orvanel/app/shell_protocol.hpp"
#include "orvanel/app/tasks/runtime.hpp"
#include "orvanel/camera_device/native_camera.hpp"
#include "orvanel/json/reader.hpp"
#include "orvanel/json/writer.hpp"

namespace fs = std::filesystem;

namespace orvanel::bridge {
namespace {

constexpr std::string_view kUsage = "usage: orvanel_test_bridge --root DIR [--fake-camera SCRIPT]\n";
constexpr std::string_view kControlPrefix = "/__test/";

struct Options {
  fs::path root;
  std::optional<fs::path> fake_camera;
};

// An option takes the argument after it as its value, and the branch's ++i steps over that value.
// A last argument is refused before its name is looked at: with "--root /tmp/x --fake-camera",
// argc is 4, so i = 3 finds no value left. A second --root or --fake-camera falls through to the
// refusal, as does an unknown word.
std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    if (arg == "--root" && options.root.empty()) {
      options.root = argv[++i];
    } else if (arg == "--fake-camera" && !options.fake_camera) {
      options.fake_camera = fs::path(argv[++i]);
    } else {
      return std::nullopt;
    }
  }
  if (options.root.empty()) return std::nullopt;
  return options;
}

// DIR/data, DIR/Pictures and DIR/resources; resources filled from the build's
// share folder when empty.
std::expected<void, std::string> lay_out(const fs::path& root) {
  // The error_code overloads report failures here instead of throwing. A directory that already
  // exists is no error for create_directories, so a root from an earlier run can be used again.
  std::error_code ec;
  for (const char* sub : {"data", "Pictures", "resources"}) {
    fs::create_directories(root / sub, ec);
    if (ec) return std::unexpected("cannot create " + (root / sub).string() + ": " + ec.message());
  }
  const fs::path share = ORVANEL_SHARE_DIR;
  // The order matters: is_empty sets ec, which is tested before is_directory overwrites it. A
  // resources folder that already holds something is left as it is, so a test can bring its own.
  // When the share folder does not exist, resources stays empty and the layout still succeeds.
  if (fs::is_empty(root / "resources", ec) && !ec && fs::is_directory(share, ec)) {
    fs::copy(share, root / "resources", fs::copy_options::recursive, ec);
    if (ec) return std::unexpected("cannot fill " + (root / "resources").string() + ": " + ec.message());
  }
  return {};
}

// The state the soup handler gets through its user data. run() fills it in steps: the host and
// origin need the port, and the protocol needs the origin. Requests are served only once the main
// loop runs, when all of it is set.
struct Bridge {
  // Not owned; it points at the static object in run().
  BridgeServices* services = nullptr;
  // Unplugs a scripted camera; empty without `--fake-camera`.
  std::function<bool(const std::string&)> unplug_camera;
  // The window's protocol: the same serving, routing and reply mapping, with
  // this bridge's policy and its dialog answered from the queue.
  std::unique_ptr<shell_protocol::Handler> protocol;
  std::string host;    // "127.0.0.1:<port>"
  std::string origin;  // "http://127.0.0.1:<port>"
};

// Headers are replaced rather than appended, so of two equal names the last one wins. The body is
// copied because the response may be destroyed before libsoup has written it out. The null reason
// phrase lets libsoup pick the usual one for the status.
void respond(SoupServerMessage* msg, const ipc::Response& r) {
  soup_server_message_set_status(msg, static_cast<guint>(r.status), nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  for (const auto& [name, value] : r.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
  soup_server_message_set_response(msg, r.content_type.c_str(), SOUP_MEMORY_COPY,
                                   reinterpret_cast<const char*>(r.body.data()), r.body.size());
}

void respond_text(SoupServerMessage* msg, int status, std::string_view text) {
  ipc::Response r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body.assign(text.begin(), text.end());
  respond(msg, r);
}

// The status stays the one a fresh ipc::Response carries. no-store keeps a browser from answering
// a repeated query of the recorded calls out of its cache.
void respond_json(SoupServerMessage* msg, const std::string& json) {
  ipc::Response r;
  r.content_type = "application/json";
  r.headers.emplace_back("Cache-Control", "no-store");
  r.body.assign(json.begin(), json.end());
  respond(msg, r);
}

// Flattening hands over a reference that has to be released, so the bytes are copied out first. An
// empty body may come as a null pointer, which std::string must not be given. The explicit size
// keeps zero bytes inside the body.
std::string request_body(SoupServerMessage* msg) {
  GBytes* bytes = soup_message_body_flatten(soup_server_message_get_request_body(msg));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out = data == nullptr ? std::string() : std::string(data, size);
  g_bytes_unref(bytes);
  return out;
}

// One request whose answer may come later: the message stays paused
// until then, and is left alone once its client went away.
class Pending {
 public:
  // The reference keeps the message alive until a late answer comes. The signal handler holds a
  // raw pointer to this object, which is why it can be neither copied nor assigned.
  explicit Pending(SoupServerMessage* m) : msg_(SOUP_SERVER_MESSAGE(g_object_ref(m))) {
    disconnected_ = g_signal_connect(msg_, "disconnected", G_CALLBACK(on_disconnected), this);
  }
  ~Pending() {
    // The message may outlive this object, so the handler goes first; otherwise a later disconnect
    // would write gone_ into freed memory.
    g_signal_handler_disconnect(msg_, disconnected_);
    g_object_unref(msg_);
  }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  // On the main thread.
  void answer(const ipc::Response& response) {
    // Set even when the client is gone, so that pause_unless_answered does not pause a message
    // nobody will resume. An answer given during dispatch finds paused_ false and only fills in
    // the response; a later one must also unpause it.
    answered_ = true;
    if (gone_) return;
    respond(msg_, response);
    if (paused_) soup_server_message_unpause(msg_);
  }
  // After dispatch returned: the message waits for a later answer.
  void pause_unless_answered() {
    // The answer may already have come from inside the handler. Pausing after that would leave the
    // message waiting for good, as no second answer would unpause it.
    if (answered_) return;
    soup_server_message_pause(msg_);
    paused_ = true;
  }

 private:
  static void on_disconnected(SoupServerMessage*, gpointer self) { static_cast<Pending*>(self)->gone_ = true; }

  SoupServerMessage* msg_;
  gulong disconnected_ = 0;
  bool answered_ = false;
  bool paused_ = false;
  bool gone_ = false;
};

void handle_page_request(Bridge& bridge, SoupServerMessage* msg, const std::string& target) {
  // Shared with the reply callback, which may outlive this call. The local reference also keeps
  // the object alive for the pause check below if the callback has already been run and dropped.
  auto pending = std::make_shared<Pending>(msg);
  bridge.protocol->handle(soup_server_message_get_method(msg), target, request_body(msg),
                          [pending](ipc::Response response) { pending->answer(response); });
  pending->pause_unless_answered();
}

// Here `what` is the path after the control prefix. The two POST names are matched first and check
// their own method; whatever remains has to be a GET, so a POST to an unknown name gets 405 and
// only a GET gets 404.
void handle_control(Bridge& bridge, SoupServerMessage* msg, std::string_view what) {
  const std::string_view method = soup_server_message_get_method(msg);
  if (what == "dialog-answers") {
    if (method != "POST") return respond_text(msg, 405, "Method Not Allowed");
    const auto answer = json::parse(request_body(msg));
    // The parse result is tested before it is read. Null is a valid answer of its own and is
    // queued as an empty optional, distinct from an empty string.
    if (!answer || !(answer->is_null() || answer->kind() == json::Kind::String)) {
      return respond_text(msg, 400, "A dialog answer is a JSON string or null.");
    }
    bridge.services->queue_dialog_answer(answer->is_null() ? std::nullopt
                                                           : std::optional<std::string>(answer->as_string()));
    return respond_json(msg, "null");
  }
  if (what == "camera-unplug") {
    if (method != "POST") return respond_text(msg, 405, "Method Not Allowed");
    const auto id = json::parse(request_body(msg));
    // The call that unplugs stands last, so it runs only for a JSON string and only when a script
    // supplied the function; calling an empty std::function would throw. An unknown id gives the
    // same 400 as a malformed body.
    if (!id || id->kind() != json::Kind::String || !bridge.unplug_camera || !bridge.unplug_camera(std::string(id->as_string()))) {
      return respond_text(msg, 400, "The body is the id of a listed scripted camera, as a JSON string.");
    }
    return respond_json(msg, "null");
  }
  if (method != "GET") return respond_text(msg, 405, "Method Not Allowed");
  if (what == "dialog-calls") return respond_json(msg, bridge.services->dialog_calls_json());
  if (what == "open-calls") return respond_json(msg, bridge.services->open_calls_json());
  if (what == "operation-lock-trace") return respond_json(msg, bridge.services->operation_lock_trace_json());
  respond_text(msg, 404, "Not Found");
}

void handle(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  Bridge& bridge = *static_cast<Bridge*>(data);
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  const char* host = soup_message_headers_get_one(headers, "Host");
  const char* origin = soup_message_headers_get_one(headers, "Origin");
  // Host must match to the letter, so even "localhost" with the right port gets 403. Origin is
  // compared only when present, because browsers leave it out of ordinary page loads. The null
  // test comes first, as a std::string cannot be compared with a null pointer.
  if (host == nullptr || bridge.host != host || (origin != nullptr && bridge.origin != origin)) {
    return respond_text(msg, 403, "Forbidden");
  }
  // The path as sent, still percent-encoded.
  const std::string path = g_uri_get_path(soup_server_message_get_uri(msg));
  if (path.starts_with(kControlPrefix)) {
    // The view points into `path`, which lives until handle_control has returned.
    return handle_control(bridge, msg, std::string_view(path).substr(kControlPrefix.size()));
  }
  handle_page_request(bridge, msg, path);
}

// Standard input serves as a lifeline: whatever arrives is read and dropped, while end of file (n
// == 0) or a real error ends the loop. So the bridge stops when the process holding the other end
// of the pipe exits. An interrupted or empty read keeps the watch.
gboolean on_stdin(gint fd, GIOCondition, gpointer loop) {
  char buffer[256];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN))) return G_SOURCE_CONTINUE;
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

// GLib calls this from the main loop and not in signal context, so quitting the loop here is
// allowed.
gboolean on_sigterm(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

// Refuses new requests, stops the camera and the runtime with a bounded wait
// while the main loop still answers (each request now with the shutdown
// text), and ends the process with status 0 without the state's destructors
// (every durable file is crash-safe on its own).
[[noreturn]] void shut_down(BridgeServices& services, composition::StudioCore& core, shell_protocol::Handler* protocol) {
  // Both are told before the main context is run again below, so requests handled during the wait
  // already meet the shutdown state. The protocol is still null when run() fails before building
  // it.
  services.begin_shutdown();
  if (protocol != nullptr) protocol->begin_shutdown();
  static std::atomic<bool> stopped{false};
  // The core stops on a thread of its own because this one has to keep the main context running
  // meanwhile. The thread is detached since the wait is bounded and may end before it does.
  std::thread([&core] {
    core.shut_down();
    stopped.store(true);
  }).detach();
  // One second more than the runtime's own wait, so that wait can run out first and the core can
  // still report that it stopped.
  const auto deadline = std::chrono::steady_clock::now() + tasks::Runtime::kShutdownWait + std::chrono::seconds(1);
  while (!stopped.load() && std::chrono::steady_clock::now() < deadline) {
    // Handles everything that is ready without blocking, then sleeps 5 ms, so the flag and the
    // deadline are looked at again soon even when no event comes.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // _Exit does not flush the stdio buffers.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

// Returns 2 for bad arguments or a bad script, 1 when the root cannot be laid out, and the setup's
// own status when the core does not start. The script is read before the layout, so a bad one
// leaves DIR untouched. Once the core runs, every way out goes through shut_down.
int run(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  std::optional<FakeCameraScript> script;
  if (options->fake_camera) {
    auto read = read_fake_camera_script(*options->fake_camera);
    if (!read) {
      std::cerr << "orvanel_test_bridge: " << read.error() << "\n";
      return 2;
    }
    script = std::move(*read);
  }
  if (const auto laid = lay_out(options->root); !laid) {
    std::cerr << "orvanel_test_bridge: " << laid.error() << "\n";
    return 1;
  }
  // A client that goes away must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  // Lives to the end of the process: the core and its threads use it.
  static BridgeServices services(options->root);
  tasks::testing::install(&services);
  std::shared_ptr<camera::CameraProvider> camera;
  std::function<bool(const std::string&)> unplug_camera;
  if (script) {
    // Both halves come from one scripted camera, so unplugging acts on the very provider the core
    // is given.
    auto scripted = scripted_camera(*script);
    camera = std::move(scripted.provider);
    unplug_camera = std::move(scripted.unplug);
  } else {
    camera = std::make_shared<camera_device::NativeCameraProvider>();
  }
  auto outcome = composition::setup_core(services, std::move(camera), std::make_shared<PosixFileSystem>());
  if (std::holds_alternative<composition::InstanceLockHeld>(outcome)) return composition::InstanceLockHeld::kExitStatus;
  if (const auto* failure = std::get_if<composition::SetupFailure>(&outcome)) {
    std::cerr << failure->report() << "\n";
    return composition::SetupFailure::kExitStatus;
  }
  static composition::StudioCore core(std::move(std::get<composition::StartedCore>(outcome)), services);

  static Bridge bridge;
  bridge.services = &services;
  bridge.unplug_camera = std::move(unplug_camera);
  // With raw-paths libsoup does not decode the path before the handler sees it. The null path in
  // the next call makes `handle` the handler for every path.
  SoupServer* server = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "raw-paths", TRUE, nullptr));
  soup_server_add_handler(server, nullptr, handle, &bridge, nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  // Port 0 lets the system pick a free port, so several bridges can run side by side; the chosen
  // one is read back below.
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  g_object_unref(loopback);
  GError* error = nullptr;
  if (!soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), &error)) {
    std::cerr << "orvanel_test_bridge: cannot listen on 127.0.0.1: " << error->message << "\n";
    shut_down(services, core, bridge.protocol.get());
  }
  g_object_unref(address);
  int port = 0;
  GSList* uris = soup_server_get_uris(server);
  if (uris != nullptr) port = g_uri_get_port(static_cast<GUri*>(uris->data));
  // The caller owns both the list and the URIs in it.
  g_slist_free_full(uris, [](gpointer uri) { g_uri_unref(static_cast<GUri*>(uri)); });
  if (port <= 0) {
    std::cerr << "orvanel_test_bridge: the server has no port\n";
    shut_down(services, core, bridge.protocol.get());
  }
  bridge.host = "127.0.0.1:" + std::to_string(port);
  bridge.origin = "http://" + bridge.host;
  // Built only now because the page policy needs the origin, and so the port. The dialog callback
  // answers before it returns, as no window is ever shown.
  bridge.protocol = std::make_unique<shell_protocol::Handler>(
      assets::embedded_assets(), assets::page_policy(bridge.origin),
      [](ipc::OpenDialogOptions options, shell_protocol::DialogAnswer answer) {
        answer(services.answer_dialog(options));
      });
  // The lambda captures nothing: `core` is static and can be named directly.
  bridge.protocol->set_dispatch([](std::string_view name, std::string_view body, commands::ReplySink sink) {
    core.dispatch(name, body, std::move(sink));
  });

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, loop);
  g_unix_signal_add(SIGTERM, on_sigterm, loop);
  // Tells the starting process which port to use. The flush is needed because stdout is
  // block-buffered when it is a pipe, and the line would otherwise stay in the buffer while the
  // loop runs.
  std::printf("LISTENING %d\n", port);
  std::fflush(stdout);
  g_main_loop_run(loop);
  shut_down(services, core, bridge.protocol.get());
}

}  // namespace
}  // namespace orvanel::bridge

int main(int argc, char** argv) { return orvanel::bridge::run(argc, argv); }
