#include <gtest/gtest.h>

#include "mapping_fixtures.hpp"

namespace orvanel::json {
namespace {
using namespace fixture;

TEST(MappingSmoke, Instantiates) {
  auto v = parse(R"({"id":"a","count":null,"mode":"mixed","points":[[1,2]]})");
  ASSERT_TRUE(v);
  auto s = read_tree<Sample>(*v);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(write_compact(*s), R"({"id":"a","count":null,"sourceFormat":"MJPEG","mode":"mixed","points":[{"x":1.0,"y":2.0}]})");
  auto h = read_stream<Holder>(R"({"shape":{"end":[3,4],"type":"line","start":{"x":1,"y":2}},"format":"csv"})");
  ASSERT_TRUE(h) << h.error().message;
  EXPECT_EQ(write_compact(*h), R"({"shape":{"type":"line","start":{"x":1.0,"y":2.0},"end":{"x":3.0,"y":4.0}},"format":"csv"})");
  EXPECT_EQ(write_pretty(*h), "{\n  \"shape\": {\n    \"type\": \"line\",\n    \"start\": {\n      \"x\": 1.0,\n      \"y\": 2.0\n    },\n    \"end\": {\n      \"x\": 3.0,\n      \"y\": 4.0\n    }\n  },\n  \"format\": \"csv\"\n}");
}

}  // namespace
}  // namespace orvanel::json
