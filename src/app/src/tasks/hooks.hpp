#pragma once

// The runtime's view of the test hooks (installed only by test code).

#include "orvanel/app/tasks/test_hooks.hpp"

namespace orvanel::tasks::detail {

// The installed hooks, or nullptr.
testing::Hooks* installed_hooks();

}  // namespace orvanel::tasks::detail
