/*
 * Runs the shell's failure path in a child process and checks its exit code and stderr, then
 * decodes the embedded context in the test process and looks for the page in it. A builder can
 * fail by returning an error or by throwing, and both must end the process the same way. The stack
 * size travels inside the error text, because the child's memory is out of the test's reach.
 */
#include "orvanel/app/shell/run.hpp"

#include "orvanel/app/embedded_assets.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

namespace orvanel::shell {
namespace {

// The size of the calling thread's stack.
std::size_t stack_size() {
  pthread_attr_t attr;
  std::size_t size = 0;
  // A failed query leaves size at 0, which the builder below reports as "small".
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

TEST(ShellRunDeathTest, AContextThatCannotBeBuiltEndsWith101AndItsMessage) {
  // The threadsafe style starts the test binary again for the child instead of carrying on from a
  // bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The builder reports the stack it ran on, so the message shows both.
  const ContextBuilder failing = []() -> std::expected<Context, std::string> {
    return std::unexpected("no assets (stack " + std::string(stack_size() >= kContextStackSize ? "8 MiB" : "small") +
                           ")");
  };
  EXPECT_EXIT(run("orvanel-studio", failing), ::testing::ExitedWithCode(101), "^no assets \\(stack 8 MiB\\)\n$");
  const ContextBuilder throwing = []() -> std::expected<Context, std::string> { throw std::runtime_error("boom"); };
  EXPECT_EXIT(run("orvanel-studio", throwing), ::testing::ExitedWithCode(101), "^boom\n$");
}

TEST(ShellRun, TheEmbeddedContextDecodesAndHoldsThePage) {
  auto context = embedded_context();
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(context->policy, config::content_security_policy(assets::injected_script_source(), "orvanel://app"));
  auto page = assets::serve(context->assets, "/index.html");
  ASSERT_TRUE(page.has_value());
  const std::string html(page->bytes.begin(), page->bytes.end());
  EXPECT_NE(html.find("<title>ORVANEL Studio</title>"), std::string::npos);
  EXPECT_NE(html.find("id=\"root\""), std::string::npos);
}

}  // namespace
}  // namespace orvanel::shell
