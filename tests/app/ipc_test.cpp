/*
 * These tests cover the command channel in both directions: how a reply becomes an HTTP response,
 * how a request path yields a command name, and how the body of an open-dialog call becomes either
 * options or a refusal. Each test holds a table of inputs with their expected outcomes and walks
 * it under a trace that names the row, so a failure points to its case. The tests share no state,
 * and a new case needs only a new row.
 */
#include "orvanel/app/ipc.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvanel::ipc {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A literal passed here ends at its first zero byte, because string_view measures it as a C
// string. The binary row below therefore lists its bytes one by one.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(IpcResponse, EveryReplyShapeMapsToItsStatusTypeHeadersAndBody) {
  struct Case {
    const char* name;
    commands::Reply reply;
    Response expected;
  };
  const Headers plain = {{"Cache-Control", "no-store"}};
  // Both error replies keep status 200, so the caller tells them from a success by
  // X-Orvanel-Error: app comes with a JSON object, shell with plain text.
  const std::vector<Case> cases = {
      {"nothing", commands::JsonReply{"null"}, {200, "application/json", plain, bytes("null")}},
      {"a record", commands::JsonReply{R"({"running":false,"lastSequence":3})"},
       {200, "application/json", plain, bytes(R"({"running":false,"lastSequence":3})")}},
      {"bytes", commands::BytesReply{{'O', 'R', 'V', 0, 0xff}},
       {200, "application/octet-stream", plain, {'O', 'R', 'V', 0, 0xff}}},
      {"an AppError", AppError::fatal("camera_task_failed", "The camera task stopped unexpectedly: lost"),
       {200, "application/json", {{"Cache-Control", "no-store"}, {"X-Orvanel-Error", "app"}},
        bytes(R"({"code":"camera_task_failed","message":"The camera task stopped unexpectedly: lost",)"
              R"("recoverable":false})")}},
      {"a shell text", commands::ShellText{"Command Run_workflow not found"},
       {200, "text/plain; charset=utf-8", {{"Cache-Control", "no-store"}, {"X-Orvanel-Error", "shell"}},
        bytes("Command Run_workflow not found")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_response(c.reply), c.expected);
  }
  const Response refused = method_not_allowed();
  EXPECT_EQ(refused.status, 405);
  // The pair must be the first header, since only the front of the list is compared.
  EXPECT_EQ(refused.headers.front(), (std::pair<std::string, std::string>{"Allow", "POST"}));
}

TEST(IpcRequest, TheNameIsThePathAfterTheCommandPrefixDecodedToBytes) {
  // Decoding runs once, so %2541 gives %41 and not A, and an escape that is cut short or not
  // hexadecimal stays as written. The zero-byte row passes its length of 3, or the expected string
  // would stop after a. The prefix is case-sensitive and includes its closing slash; a path that
  // ends right there has an empty name, which differs from having none.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/ipc/get_system_status", "get_system_status"},
      {"/ipc/plugin%3Adialog%7Copen", "plugin:dialog|open"},
      {"/ipc/run%5fworkflow", "run_workflow"},
      {"/ipc/a%00b", std::string("a\0b", 3)},
      {"/ipc/a%2Fb", "a/b"},
      {"/ipc/a/b", "a/b"},
      {"/ipc/%2541", "%41"},
      {"/ipc/%zz", "%zz"},
      {"/ipc/%4", "%4"},
      {"/ipc/x%", "x%"},
      {"/ipc/%C3%A9", "\xc3\xa9"},
      {"/ipc/", ""},
      {"/index.html", std::nullopt},
      {"/ipcx/get_system_status", std::nullopt},
      {"/IPC/get_system_status", std::nullopt},
  };
  for (const auto& [path, name] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(command_name(path), name);
  }
}

TEST(OpenDialog, ReadsTheOptionsOfOneExistingFileAndRefusesTheRest) {
  struct Case {
    const char* body;
    std::expected<OpenDialogOptions, std::string> expected;
  };
  const std::string prefix = "invalid options for plugin:dialog|open: ";
  auto refused = [&](std::string reason) { return std::unexpected(prefix + reason); };
  // An empty body counts as an empty object, but a null defaultPath is refused rather than treated
  // as absent. The last body is 15 characters long, which is the column its parse error reports.
  const std::vector<Case> cases = {
      {R"({"defaultPath":"/home/op/recipes","filters":[{"name":"Recipe","extensions":["json"]}],"multiple":false,)"
       R"("directory":false})",
       OpenDialogOptions{"/home/op/recipes", DialogFilter{"Recipe", {"json"}}}},
      {"{}", OpenDialogOptions{}},
      {"", OpenDialogOptions{}},
      {R"({"filters":[]})", OpenDialogOptions{}},
      {R"({"multiple":true})", refused("multiple must be false: one existing file is chosen")},
      {R"({"directory":true})", refused("directory must be false: one existing file is chosen")},
      {R"({"directory":"no"})", refused("directory must be false: one existing file is chosen")},
      {R"({"filters":[{"name":"a","extensions":["json"]},{"name":"b","extensions":["csv"]}]})",
       refused("at most one filter is supported")},
      {R"({"filters":{"name":"a"}})", refused("filters must be a list")},
      {R"({"filters":[{"name":"a"}]})", refused("a filter holds exactly a name and its extensions")},
      {R"({"filters":[{"name":"a","extensions":[1]}]})", refused("an extension must be a string")},
      {R"({"defaultPath":null})", refused("defaultPath must be a string")},
      {R"({"title":"Open"})", refused("unknown option `title`")},
      {R"(["defaultPath"])", refused("the options must be an object")},
      {R"({"defaultPath":)", refused("EOF while parsing a value at line 1 column 15")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto read = read_open_dialog_options(c.body);
    if (c.expected) {
      // The ASSERT lines end the test before a result of the wrong kind is dereferenced.
      ASSERT_TRUE(read.has_value()) << read.error().text;
      EXPECT_EQ(*read, *c.expected);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().text, c.expected.error());
    }
  }
}

}  // namespace
}  // namespace orvanel::ipc
