#pragma once

// One row of a rule table: an edit of a valid input and the error it must
// cause (no code: still valid).

#include <gtest/gtest.h>

#include <functional>

#include "orvanel/domain/expected.hpp"

namespace orvanel::test {

template <class Input>
struct EditCase {
  const char* name;
  std::function<void(Input&)> edit;
  const char* code;  // nullptr: valid
  const char* message;
};

inline void expect_outcome(const Checked& r, const char* code, const char* message) {
  if (code == nullptr) {
    EXPECT_TRUE(r.has_value()) << r.error().code << ": " << r.error().message;
    return;
  }
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), AppError::recoverable(code, message));
}

}  // namespace orvanel::test
