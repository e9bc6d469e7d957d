/*
 * Builds the start-up context from the files built into the program: each one is decompressed as a
 * check, /index.html has to be among them, and the page policy comes from the window endpoint. A
 * helper runs such a builder on a pthread with a stack size of its own and joins it. Failures of
 * either kind, thrown exceptions included, reach the caller as an error string.
 */
#include <pthread.h>

#include <exception>
#include <optional>

#include "orvanel/app/embedded_assets.hpp"
#include "orvanel/app/shell/run.hpp"

namespace orvanel::shell {

std::expected<Context, std::string> embedded_context() {
  const std::span<const assets::Asset> table = assets::embedded_assets();
  bool has_page = false;
  for (const assets::Asset& a : table) {
    // The decoded bytes are dropped at once; the context keeps the compressed table, and the first
    // file that fails ends the build.
    if (auto decoded = assets::decompress(a.compressed); !decoded) {
      return std::unexpected("the embedded file " + std::string(a.path) + " does not decode: " + decoded.error());
    }
    has_page = has_page || a.path == "/index.html";
  }
  if (!has_page) return std::unexpected(std::string("the embedded files hold no /index.html"));
  Context context;
  context.assets = table;
  context.policy = assets::page_policy(config::kWindowEndpoint);
  return context;
}

namespace detail {

// Runs `build` on a thread of its own with a stack of kContextStackSize and
// waits for it.
std::expected<Context, std::string> build_context_on_thread(const ContextBuilder& build) {
  struct Job {
    const ContextBuilder* build;
    std::optional<std::expected<Context, std::string>> result;
  };
  // The thread writes into this stack frame, so once it has started the join has to come before
  // any return.
  Job job{&build, std::nullopt};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return std::unexpected(std::string("cannot prepare the context thread"));
  pthread_attr_setstacksize(&attr, kContextStackSize);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
          j->result = (*j->build)();
        } catch (const std::exception& e) {
          j->result = std::unexpected(std::string(e.what()));
        } catch (...) {
          j->result = std::unexpected(std::string("the context builder failed"));
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (created != 0) return std::unexpected(std::string("cannot start the context thread"));
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

}  // namespace detail

}  // namespace orvanel::shell
