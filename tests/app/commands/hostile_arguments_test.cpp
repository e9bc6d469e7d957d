// Malformed arguments through the dispatcher, over every row of the command
// table and its keys: each request is refused with the shell's argument text
// for the right key, no body runs and the operation lock is never taken.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "hostile_requests.hpp"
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
    for (const orvanel::testing::HostileRequest& r : orvanel::testing::hostile_requests(c)) {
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
