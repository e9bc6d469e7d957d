// Malformed arguments through the dispatcher, over every row of the command
// table and its keys: each request is refused with the shell's argument text
// for the right key, no body runs and the operation lock is never taken.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "main_thread_queue.hpp"
#include "orvanel/app/commands/handler.hpp"
#include "orvanel/app/tasks/test_hooks.hpp"
#include "reply_printing.hpp"

namespace orvanel::commands {
namespace {

struct LockTrace : tasks::testing::Hooks {
  std::mutex mutex;
  std::vector<std::string> events;
  void operation_lock_acquired(std::string_view command) override {
    std::lock_guard lock(mutex);
    events.push_back(std::string(command));
  }
};

// A value that reads as its type, for the types a later key can follow.
std::optional<std::string> valid_value(std::string_view type) {
  static const std::map<std::string_view, std::string> values = {
      {"string", R"("x")"},
      {"boolean", "true"},
      {"Roi", R"({"x":0,"y":0,"width":1,"height":1})"},
      {"HistoricalResultKind", R"("workflow")"},
  };
  const auto it = values.find(type);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

// A JSON value of another type than `type` reads.
std::string wrong_type_value(std::string_view type) { return type == "boolean" ? R"("yes")" : "true"; }

struct Request {
  std::string what;
  std::string body;
  std::string expected_prefix;  // the whole text when `whole`
  bool whole = false;
};

std::vector<Request> hostile_requests(const CommandInfo& c) {
  std::vector<Request> out;
  const auto args = c.arguments();
  const std::string name(c.name);
  auto prefix = [&](std::string_view key) { return "invalid args `" + std::string(key) + "` for command `" + name + "`: "; };
  // The parser's refusals are met at the first key.
  const std::string first = prefix(args[0].key);
  const std::string key0 = "\"" + std::string(args[0].key) + "\":";
  out.push_back({"not JSON", "{" + key0, first + "EOF while parsing a value", false});
  out.push_back({"nesting beyond 128", "{" + key0 + std::string(200, '[') + std::string(200, ']') + "}",
                 first + "recursion limit exceeded", false});
  out.push_back({"number out of range", "{" + key0 + "1e400}", first + "number out of range", false});
  out.push_back({"invalid UTF-8", "{" + key0 + "\"\xc3\x28\"}", first + "invalid unicode code point", false});
  out.push_back({"unpaired surrogate", "{" + key0 + R"("\ud83d")" + "}", first + "lone leading surrogate", false});

  // Each key in turn, the keys before it valid.
  std::string before;
  for (const ArgumentInfo& a : args) {
    const std::string key(a.key);
    const std::string p = prefix(key);
    const std::string open = "{" + before;
    if (!a.optional) {
      const std::string missing = p + "command " + name + " missing required key " + key;
      out.push_back({key + " missing", open + R"("unrelated":1})", missing, true});
      out.push_back({key + " null", open + "\"" + key + "\":null}", p + "invalid type: null, expected ", false});
      if (before.empty()) {
        out.push_back({"empty body", "", missing, true});
        out.push_back({"an array body", "[{\"" + key + "\":1}]", missing, true});
        out.push_back({"a string body", "\"" + key + "\"", missing, true});
      }
    }
    out.push_back({key + " of a wrong type", open + "\"" + key + "\":" + wrong_type_value(a.type) + "}",
                   p + "invalid type: ", false});
    const auto valid = valid_value(a.type);
    if (!valid) break;  // later keys need a valid document here
    before += "\"" + key + "\":" + *valid + ",";
  }
  return out;
}

TEST(HostileArguments, EveryRowRefusesWithTheShellsTextBeforeAnyBodyOrLock) {
  LockTrace trace;
  tasks::testing::ScopedHooks installed(trace);
  orvanel::testing::MainThreadQueue main;
  tasks::Runtime runtime;
  DispatchEnvironment env;
  env.runtime = &runtime;
  env.main_thread = &main;
  env.operation_lock = std::make_shared<tasks::AsyncMutex>();
  const Dispatcher dispatcher(env);

  for (const CommandInfo& c : command_table()) {
    if (c.arguments().empty()) continue;  // reads no body
    for (const Request& r : hostile_requests(c)) {
      SCOPED_TRACE(std::string(c.name) + ": " + r.what);
      auto replies = std::make_shared<std::vector<Reply>>();
      ASSERT_TRUE(dispatcher.dispatch(c.name, r.body, ReplySink([replies](Reply reply) {
                                        replies->push_back(std::move(reply));
                                      })));
      ASSERT_TRUE(main.run_until([&] { return !replies->empty(); }));
      ASSERT_EQ(replies->size(), 1u);
      const auto* text = std::get_if<ShellText>(&replies->front());
      ASSERT_NE(text, nullptr) << ::testing::PrintToString(replies->front());
      if (r.whole) {
        EXPECT_EQ(text->text, r.expected_prefix);
      } else {
        EXPECT_TRUE(text->text.starts_with(r.expected_prefix)) << text->text;
      }
    }
  }
  runtime.stop();
  EXPECT_TRUE(trace.events.empty());
}

}  // namespace
}  // namespace orvanel::commands
