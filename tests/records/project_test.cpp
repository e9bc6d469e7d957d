#include "orvanel/records/project.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvanel {
namespace {

template <class T>
std::string tree_compact(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "parse: " + v.error().message;
  auto r = json::read_tree<T>(*v);
  if (!r) return "error: " + r.error().message;
  return json::testing::compact_text(*r);
}

TEST(ProjectSmoke, GeometryAndAssetRoundTrip) {
  EXPECT_EQ(tree_compact<ManualMeasurementGeometry>(
                R"({"point2":{"x":30,"y":40},"point1":[10,20],"type":"line"})"),
            R"({"type":"line","point1":{"x":10,"y":20},"point2":{"x":30,"y":40}})");
  EXPECT_EQ(tree_compact<ReferenceAsset>(
                R"({"id":"r","createdAtMs":1,"frameSize":[2,3],"rawImageRelativePath":"p"})"),
            R"({"id":"r","createdAtMs":1,"cameraName":"","requestedResolution":"","frameSize":{"width":2,"height":3},)"
            R"("rawImageRelativePath":"p","rawImageSha256":"","annotatedImageRelativePath":null,)"
            R"("metadataRelativePath":null,"rois":[]})");
}

}  // namespace
}  // namespace orvanel
