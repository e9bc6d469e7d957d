/*
 * Pins how a ROI frame size update request is read from a value tree and how the matching result
 * is written as compact JSON. The two directions are tested apart: requests go through via_tree,
 * which yields either the rewritten record or the refusal, while results are filled in by hand and
 * only written. No ROI is adjusted here, so the tests fix the data format and not the resizing
 * rules.
 */
#include "orvanel/records/roi.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "record_checks.hpp"

namespace orvanel {
namespace {

using test::via_tree;

TEST(RoiFrameSizeUpdateRequestReading, CaseTable) {
  // An absent `previousFrameSize` and a null one read alike, but the array form cannot skip it:
  // [[],[1,1]] is refused for its length of 2, and its second element is not taken as the new
  // size. When both `rois` and `newFrameSize` are missing, `rois` is named, being first in order.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"rois":[],"newFrameSize":[640,480]})",
       R"({"rois":[],"previousFrameSize":null,"newFrameSize":{"width":640,"height":480}})"},
      {R"({"rois":[],"previousFrameSize":null,"newFrameSize":{"width":640,"height":480}})",
       R"({"rois":[],"previousFrameSize":null,"newFrameSize":{"width":640,"height":480}})"},
      {R"([[],null,[640,480]])", R"({"rois":[],"previousFrameSize":null,"newFrameSize":{"width":640,"height":480}})"},
      // Order and repeated ids are kept; nothing is checked against the frame.
      {R"({"rois":[["b","B",[0,0,9000,9000],false],["a","A",[1,1,5,5],true],["b","B2",[2,2,5,5],false]],)"
       R"("previousFrameSize":[0,0],"newFrameSize":[0,0],"unknown":1})",
       R"({"rois":[{"id":"b","name":"B","rect":{"x":0,"y":0,"width":9000,"height":9000},"isAlignmentRoi":false},)"
       R"({"id":"a","name":"A","rect":{"x":1,"y":1,"width":5,"height":5},"isAlignmentRoi":true},)"
       R"({"id":"b","name":"B2","rect":{"x":2,"y":2,"width":5,"height":5},"isAlignmentRoi":false}],)"
       R"("previousFrameSize":{"width":0,"height":0},"newFrameSize":{"width":0,"height":0}})"},
      {R"({"rois":[],"previousFrameSize":[1280,720]})", "missing field `newFrameSize`"},
      {R"({"previousFrameSize":[1280,720]})", "missing field `rois`"},
      {"{}", "missing field `rois`"},
      {R"({"rois":null,"newFrameSize":[1,1]})", "invalid type: null, expected a sequence"},
      {R"({"rois":[],"newFrameSize":null})", "invalid type: null, expected struct Size"},
      {R"({"rois":[],"previousFrameSize":[1],"newFrameSize":[1,1]})",
       "invalid length 1, expected struct Size with 2 elements"},
      {R"({"rois":[{"id":"a","name":"A","rect":[0,0,5,5]}],"newFrameSize":[1,1]})", "missing field `isAlignmentRoi`"},
      {R"([[],null])", "invalid length 2, expected struct RoiFrameSizeUpdateRequest with 3 elements"},
      {R"([[],[1,1]])", "invalid length 2, expected struct RoiFrameSizeUpdateRequest with 3 elements"},
      {R"([[],null,[1,1],0])", "invalid length 4, expected fewer elements in array"},
      {R"("rois")", R"(invalid type: string "rois", expected struct RoiFrameSizeUpdateRequest)"},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(via_tree<RoiFrameSizeUpdateRequest>(input), expected) << input;
}

TEST(RoiFrameSizeUpdateResultWriting, CompactAnswer) {
  // Only the new size and the message are set, so the expected text also fixes the defaults: empty
  // lists, a null previous size, false and 0.
  RoiFrameSizeUpdateResult cleared;
  cleared.new_frame_size = {1280, 720};
  cleared.message = "No ROIs needed changes.";
  EXPECT_EQ(json::write_compact(cleared),
            R"({"rois":[],"previousFrameSize":null,"newFrameSize":{"width":1280,"height":720},)"
            R"("frameSizeChanged":false,"clearedRoiCount":0,"removedRoiIds":[],"clampedRoiIds":[],)"
            R"("message":"No ROIs needed changes."})");

  RoiFrameSizeUpdateResult changed;
  changed.rois = {NamedRoi{"a", "A", {0, 0, 640, 480}, false}};
  changed.previous_frame_size = Size{1920, 1080};
  changed.new_frame_size = {640, 480};
  changed.frame_size_changed = true;
  // 2^33 is 8589934592, more than 32 bits can hold, so the count is written as the largest u32
  // value, 4294967295. Plain truncation would give 0.
  changed.cleared_roi_count = saturating_u32(std::size_t{1} << 33);
  // The repeated "b" must survive in its place: ids are written as a list, not a set. The writer
  // does not compare the list's length with the cleared count either.
  changed.removed_roi_ids = {"b", "c", "b"};
  changed.clamped_roi_ids = {"a"};
  changed.message = "Frame size changed.";
  EXPECT_EQ(json::write_compact(changed),
            R"({"rois":[{"id":"a","name":"A","rect":{"x":0,"y":0,"width":640,"height":480},"isAlignmentRoi":false}],)"
            R"("previousFrameSize":{"width":1920,"height":1080},"newFrameSize":{"width":640,"height":480},)"
            R"("frameSizeChanged":true,"clearedRoiCount":4294967295,"removedRoiIds":["b","c","b"],)"
            R"("clampedRoiIds":["a"],"message":"Frame size changed."})");
}

}  // namespace
}  // namespace orvanel
