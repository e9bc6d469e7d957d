#include "orvanel/records/common.hpp"

#include <gtest/gtest.h>

namespace orvanel {
namespace {

TEST(Smoke, SizeRoundTrip) {
  auto v = json::parse(R"({"width":1280,"height":720})");
  ASSERT_TRUE(v);
  auto s = json::read_tree<Size>(*v);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(json::write_compact(*s), R"({"width":1280,"height":720})");
}

}  // namespace
}  // namespace orvanel
