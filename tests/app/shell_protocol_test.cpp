/*
 * Drives the protocol handler with method, target and body, as a web view would, and compares
 * whole responses. A GET is answered from a small compressed asset table, while a POST under /ipc/
 * goes through a real dispatcher or, for the open dialog, to a callback that the test controls.
 * Replies may arrive by way of the main-thread queue, so the fixture pumps that queue after each
 * request. Expected replies are mostly built with the same conversion functions as the real ones,
 * which leaves the tests to pin routing, name decoding and refusals.
 */
#include "orvanel/app/shell_protocol.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "main_thread_queue.hpp"
#include "orvanel/app/config.hpp"
#include "orvanel/app/tasks/async_mutex.hpp"
#include "orvanel/app/tasks/runtime.hpp"

namespace orvanel::shell_protocol {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

std::vector<std::uint8_t> compress(std::string_view in) {
  // The buffer is sized for the worst case, since the one-shot encoder fails when its output does
  // not fit. `size` carries the capacity in and the written length out, and the buffer is then cut
  // to that length.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(in.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                    reinterpret_cast<const std::uint8_t*>(in.data()), &size, out.data()));
  out.resize(size);
  return out;
}

constexpr std::string_view kPage = "<!doctype html><title>ORVANEL Studio</title><div id=\"root\"></div>";
constexpr std::string_view kScript = "export {}";
// The policy test spells this text out again inside its expected header, so the two have to change
// together.
constexpr std::string_view kHash = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";

// A handler over a two-file table and a real dispatcher; the dialog answers
// from `dialog_answer` and records its options.
struct Fixture {
  std::vector<std::uint8_t> page = compress(kPage);
  std::vector<std::uint8_t> script = compress(kScript);
  // Members are initialised in declaration order, so `page` and `script` must stay above the table
  // that is built from them.
  std::vector<assets::Asset> table = {{"/index.html", page}, {"/assets/index-0badc0de.js", script}};
  testing::MainThreadQueue main;
  tasks::Runtime runtime;
  // The lambda is called on the spot and stores the addresses of `runtime` and `main`. Both are
  // declared above the dispatcher, so they exist before it and are destroyed after it.
  commands::Dispatcher dispatcher{[this] {
    commands::DispatchEnvironment env;
    env.runtime = &runtime;
    env.main_thread = &main;
    env.operation_lock = std::make_shared<tasks::AsyncMutex>();
    return env;
  }()};
  std::vector<ipc::OpenDialogOptions> dialog_calls;
  std::optional<std::string> dialog_answer;
  // The callback reads `dialog_answer` when it is called, so a test can change the answer between
  // two requests. It answers before it returns, and an empty optional stands for a dialog closed
  // without a choice.
  Handler handler{table, config::content_security_policy(kHash, config::kWindowEndpoint),
                  [this](ipc::OpenDialogOptions options, DialogAnswer answer) {
                    dialog_calls.push_back(std::move(options));
                    answer(dialog_answer);
                  }};

  Fixture() {
    // The dispatcher is attached after construction, through a callback that captures `this`; the
    // fixture must therefore stay at one address while the handler is in use.
    handler.set_dispatch([this](std::string_view name, std::string_view body, commands::ReplySink sink) {
      dispatcher.dispatch(name, body, std::move(sink));
    });
  }

  // Sends one request and runs the main thread until its one response is in.
  ipc::Response request(std::string_view method, std::string_view target, std::string_view body = {}) {
    // The sink appends to a list instead of setting a flag, so that a second answer to the same
    // request shows up. run_pending() drains what is still queued after the first answer, and only
    // then is the count compared with 1.
    std::vector<ipc::Response> responses;
    handler.handle(method, target, body, [&](ipc::Response r) { responses.push_back(std::move(r)); });
    main.run_until([&] { return !responses.empty(); });
    main.run_pending();
    EXPECT_EQ(responses.size(), 1u);
    return responses.empty() ? ipc::Response{} : responses.front();
  }
};

// Builds the response expected for a plain text reply, through the same conversion that the
// commands use.
ipc::Response shell_text(std::string_view t) { return ipc::to_response(commands::ShellText{std::string(t)}); }

TEST(ShellProtocol, GetServesThePageAndItsFilesWithThePolicy) {
  Fixture f;
  const std::string policy =
      "default-src 'self' 'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='; img-src 'self' blob: data:; "
      "style-src 'self' 'unsafe-inline'; connect-src orvanel://app";
  struct Case {
    std::string target;
    std::string_view content;
    std::string content_type;
  };
  // The root and the client-side route "/settings" both get the page, and the query and fragment
  // play no part in the lookup. The table holds compressed bytes, so a body equal to the plain
  // text also proves that it was decompressed.
  const std::vector<Case> cases = {
      {"/index.html", kPage, "text/html; charset=utf-8"},
      {"/", kPage, "text/html; charset=utf-8"},
      {"/settings?tab=2#top", kPage, "text/html; charset=utf-8"},
      {"/assets/index-0badc0de.js", kScript, "text/javascript; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const ipc::Response r = f.request("GET", c.target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, c.content_type);
    EXPECT_EQ(r.headers, (Headers{{"Content-Security-Policy", policy}}));
    EXPECT_EQ(text(r.body), c.content);
  }
}

TEST(ShellProtocol, CommandsArePostsUnderIpcAnsweredThroughTheDispatcher) {
  Fixture f;
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    ipc::Response expected;
  };
  // The command name is what follows "/ipc/", without the query and with percent escapes decoded:
  // "get%20system%2Fstatus?x=1" is looked up as "get system/status". Case counts, so
  // "Get_system_status" is not found. The last two rows show that a method other than POST is
  // refused even with a command's path.
  const std::vector<Case> cases = {
      {"POST", "/ipc/list_historical_archives", "",
       ipc::to_response(commands::not_built_error("list_historical_archives"))},
      {"POST", "/ipc/list_workflow_run_history", "{}",
       ipc::to_response(commands::not_built_error("list_workflow_run_history"))},
      {"POST", "/ipc/start_batch", "[]",
       shell_text("invalid args `request` for command `start_batch`: command start_batch missing required key "
                  "request")},
      {"POST", "/ipc/Get_system_status", "", shell_text("Command Get_system_status not found")},
      {"POST", "/ipc/get%20system%2Fstatus?x=1", "", shell_text("Command get system/status not found")},
      {"POST", "/ipc/plugin%3Adialog%7Cmessage", "{}", shell_text("Command plugin:dialog|message not found")},
      {"POST", "/ipc/plugin:fs|read", "{}", shell_text("Command plugin:fs|read not found")},
      {"GET", "/ipc/get_system_status", "", ipc::method_not_allowed()},
      {"PUT", "/ipc/get_system_status", "{}", ipc::method_not_allowed()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    EXPECT_EQ(f.request(c.method, c.target, c.body), c.expected);
  }
  // The refusal works the other way round too: a page path takes GET, and the Allow header says
  // so.
  const ipc::Response post_page = f.request("POST", "/index.html", "{}");
  EXPECT_EQ(post_page.status, 405);
  EXPECT_EQ(post_page.headers, (Headers{{"Cache-Control", "no-store"}, {"Allow", "GET"}}));
}

TEST(ShellProtocol, TheOpenDialogReadsItsOptionsAndAnswersThePathOrNull) {
  Fixture f;
  f.dialog_answer = "/home/ada/Projects/a \"b\".json";
  // The escaped name here and the plain one below must reach the same dialog. The chosen path
  // contains quotes, so the reply has to be an escaped JSON string and not the raw path.
  EXPECT_EQ(f.request("POST", "/ipc/plugin%3Adialog%7Copen",
                      R"({"defaultPath":"/home/ada","filters":[{"name":"JSON","extensions":["json"]}],)"
                      R"("multiple":false,"directory":false})"),
            ipc::to_response(commands::JsonReply{R"("/home/ada/Projects/a \"b\".json")"}));
  f.dialog_answer.reset();
  // An empty body is accepted and gives default options, which the second recorded call confirms.
  EXPECT_EQ(f.request("POST", "/ipc/plugin:dialog|open", ""), ipc::to_response(commands::JsonReply{"null"}));
  ASSERT_EQ(f.dialog_calls.size(), 2u);
  EXPECT_EQ(f.dialog_calls[0], (ipc::OpenDialogOptions{"/home/ada", ipc::DialogFilter{"JSON", {"json"}}}));
  EXPECT_EQ(f.dialog_calls[1], ipc::OpenDialogOptions{});

  const ipc::Response refused = f.request("POST", "/ipc/plugin:dialog|open", R"({"multiple":true})");
  // The expected text comes from the option reader itself, so this pins that its error is passed
  // on and not how it is worded.
  EXPECT_EQ(refused, ipc::to_response(ipc::read_open_dialog_options(R"({"multiple":true})").error()));
  EXPECT_EQ(f.dialog_calls.size(), 2u) << "a refused body opens no dialog";
}

TEST(ShellProtocol, OnceShutdownBeganEveryRequestGetsTheShutdownText) {
  Fixture f;
  // Shutdown is checked ahead of routing: the page, a command and the dialog all get the same
  // text, and the dialog callback is not reached.
  f.handler.begin_shutdown();
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/index.html"}, {"POST", "/ipc/get_system_status"}, {"POST", "/ipc/plugin:dialog|open"}}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(f.request(method, target, "{}"), shell_text("ORVANEL Studio is shutting down."));
  }
  EXPECT_TRUE(f.dialog_calls.empty());
}

}  // namespace
}  // namespace orvanel::shell_protocol
