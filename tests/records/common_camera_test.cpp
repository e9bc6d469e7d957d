/*
 * Fixes the JSON contract of the camera records: what the request arguments accept or refuse
 * through the value tree, and the exact text of the answers sent back. The reading tests run
 * tables of input against either the compact result or the error text. The writing tests fill
 * records by hand and compare whole strings, so key order, null handling and number format are all
 * part of the check. The last test ties each enumeration value to its names.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "orvanel/records/common.hpp"
#include "record_checks.hpp"

namespace orvanel {
namespace {

using test::expect_enum_table;
using test::via_tree;

TEST(CameraArgumentReading, CameraRequestCaseTable) {
  // The result for every request that leaves out sourceFormat but has these other four values,
  // whether it comes as an object or as an array.
  const std::string mjpeg =
      R"({"cameraId":"/dev/video0","width":1280,"height":720,"fps":30,"sourceFormat":"MJPEG"})";
  // Each row pairs an input with its compact result or its error. Only sourceFormat may be left
  // out, and its default replaces an absent key, not a null. With several keys missing, the first
  // in declaration order is named: without cameraId and height, the error is about cameraId.
  // 4294967296 is one more than a u32 holds, so it is an invalid value, whereas 1.5 is an invalid
  // type. Zero sizes and empty texts are read as they are, since the record checks no ranges. A
  // repeated key keeps its last value, and unknown keys are ignored.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"cameraId":"/dev/video0","width":1280,"height":720,"fps":30})", mjpeg},
      {R"(["/dev/video0",1280,720,30])", mjpeg},
      {R"(["/dev/video0",1280,720,30,"YUYV"])",
       R"({"cameraId":"/dev/video0","width":1280,"height":720,"fps":30,"sourceFormat":"YUYV"})"},
      {R"({"cameraId":"","width":0,"height":0,"fps":0,"sourceFormat":""})",
       R"({"cameraId":"","width":0,"height":0,"fps":0,"sourceFormat":""})"},
      {R"({"cameraId":"c","width":1,"height":2,"fps":3,"sourceFormat":null})", "invalid type: null, expected a string"},
      {R"(["c",1,2,3,null])", "invalid type: null, expected a string"},
      {R"({"cameraId":"c","width":-1,"height":2,"fps":3})", "invalid value: integer `-1`, expected u32"},
      {R"({"cameraId":"c","width":1.5,"height":2,"fps":3})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"cameraId":"c","width":4294967296,"height":2,"fps":3})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"cameraId":"c","width":1,"height":2})", "missing field `fps`"},
      {R"({"width":1,"fps":3})", "missing field `cameraId`"},
      {R"({"cameraId":7,"width":1,"height":2,"fps":3})", "invalid type: integer `7`, expected a string"},
      {R"({"cameraId":"a","cameraId":"b","width":1,"height":2,"fps":3,"other":[]})",
       R"({"cameraId":"b","width":1,"height":2,"fps":3,"sourceFormat":"MJPEG"})"},
      {R"(["c",1,2])", "invalid length 3, expected struct CameraRequest with 5 elements"},
      {R"(["c"])", "invalid length 1, expected struct CameraRequest with 5 elements"},
      {R"(["c",1,2,3,"MJPEG",0])", "invalid length 6, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct CameraRequest"},
  };
  // The input is printed on failure because every row shares this one line.
  for (const auto& [input, expected] : cases) EXPECT_EQ(via_tree<CameraRequest>(input), expected) << input;
}

// The value is a floating point number, so an integer 3 is accepted and written back as 3.0, while
// the text "3" is not converted. Both keys are required, and the array form needs exactly two
// elements.
TEST(CameraArgumentReading, ControlUpdateCaseTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"id":"exposure","value":3})", R"({"id":"exposure","value":3.0})"},
      {R"(["gain",-1.5e-7])", R"({"id":"gain","value":-1.5e-7})"},
      {R"({"id":"gain","value":"3"})", R"(invalid type: string "3", expected f64)"},
      {R"({"id":"gain","value":null})", "invalid type: null, expected f64"},
      {R"({"id":"gain"})", "missing field `value`"},
      {R"({"value":1})", "missing field `id`"},
      {R"(["gain"])", "invalid length 1, expected struct CameraControlUpdate with 2 elements"},
      {R"(["gain",1,2])", "invalid length 3, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct CameraControlUpdate"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(via_tree<CameraControlUpdate>(input), expected) << input;
}

// The default format is reachable through the function and through a fresh CameraRequest, and both
// must agree, or a request built in code would differ from one read without the key.
TEST(CameraDefaults, SourceFormatAndVersion) {
  std::string a = default_camera_source_format();
  EXPECT_EQ(a, "MJPEG");
  a += "-changed";
  EXPECT_EQ(default_camera_source_format(), "MJPEG") << "each call gives a new text";
  EXPECT_EQ(CameraRequest{}.source_format, "MJPEG");
  // The version is repeated as literal text here, in the next check and in the expected
  // SystemStatus text further down. All three have to change with the constant.
  EXPECT_EQ(kAppVersion, "1.0.4");
  EXPECT_EQ(SystemStatus{}.app_version, "1.0.4");
}

// Every optional that holds no value is written as null and its key stays in place, so the idle
// answer has the same set of keys as a running one.
TEST(CameraAnswerWriting, CameraStatusIdleAndRunning) {
  EXPECT_EQ(json::write_compact(CameraRuntimeStatus{}),
            R"({"lifecycle":"idle","activeCamera":null,"requestedSize":null,"requestedFps":null,)"
            R"("negotiatedSize":null,"negotiatedFps":null,"sourceFormat":null,"sequence":0,"lastFrameAtMs":null,)"
            R"("measuredFps":null,"lastError":null})");
  // Requested and negotiated values differ on purpose, 1920x1080 at 30 against 1280x720 at 25, so
  // that writing one under the other's key would fail.
  CameraRuntimeStatus running;
  running.lifecycle = CameraLifecycle::Running;
  running.active_camera = CameraDescriptor{"v4l2:/dev/video0", "USB \"HD\" Cam", "", "v4l2"};
  running.requested_size = Size{1920, 1080};
  running.requested_fps = 30;
  running.negotiated_size = Size{1280, 720};
  running.negotiated_fps = 25;
  running.source_format = "MJPEG";
  // The largest 64-bit count has to come out digit for digit. Passing it through a double would
  // round it up to 18446744073709551616.
  running.sequence = 18446744073709551615u;
  running.last_frame_at_ms = 1700000000000;
  running.measured_fps = 24.5;
  EXPECT_EQ(json::write_compact(running),
            R"({"lifecycle":"running","activeCamera":{"id":"v4l2:/dev/video0","name":"USB \"HD\" Cam",)"
            R"("description":"","backend":"v4l2"},"requestedSize":{"width":1920,"height":1080},"requestedFps":30,)"
            R"("negotiatedSize":{"width":1280,"height":720},"negotiatedFps":25,"sourceFormat":"MJPEG",)"
            R"("sequence":18446744073709551615,"lastFrameAtMs":1700000000000,"measuredFps":24.5,"lastError":null})");
  // A measured rate of 0.0 is a value and is written as such; only an optional that was never set
  // becomes null. The idle status above shows the other case for the same key.
  CameraRuntimeStatus failed;
  failed.lifecycle = CameraLifecycle::Error;
  failed.last_error = "The camera stopped delivering frames.";
  failed.measured_fps = 0.0;
  EXPECT_EQ(json::write_compact(failed),
            R"({"lifecycle":"error","activeCamera":null,"requestedSize":null,"requestedFps":null,)"
            R"("negotiatedSize":null,"negotiatedFps":null,"sourceFormat":null,"sequence":0,"lastFrameAtMs":null,)"
            R"("measuredFps":0.0,"lastError":"The camera stopped delivering frames."})");
}

TEST(CameraAnswerWriting, ListsAndControls) {
  EXPECT_EQ(json::write_compact(std::vector<CameraDescriptor>{}), "[]");
  // The braces fill the fields in declaration order, which is also the order of the written keys:
  // id, name, description, backend. Empty texts stay empty texts and do not become null.
  EXPECT_EQ(json::write_compact(std::vector<CameraDescriptor>{{"0", "Cam", "desc", "v4l2"}, {"1", "", "", ""}}),
            R"([{"id":"0","name":"Cam","description":"desc","backend":"v4l2"},)"
            R"({"id":"1","name":"","description":"","backend":""}])");
  EXPECT_EQ(json::write_compact(std::vector<CameraFormatDescriptor>{{1920, 1080, 30, "MJPEG"}, {640, 480, 5, "YUYV"}}),
            R"([{"width":1920,"height":1080,"fps":30,"sourceFormat":"MJPEG"},)"
            R"({"width":640,"height":480,"fps":5,"sourceFormat":"YUYV"}])");

  // Even for an integer control the numbers are stored as floating point, so 3 is written as 3.0
  // and -64 as -64.0. The fields not set here show their defaults: not read-only, no reason, not
  // automatic and no allowed values.
  CameraControlDescriptor plain;
  plain.id = "brightness";
  plain.name = "Brightness";
  plain.scope = CameraControlScope::Software;
  plain.value_kind = CameraControlValueKind::Integer;
  plain.value = 3;
  plain.minimum = -64;
  plain.maximum = 64;
  plain.step = 1;
  plain.bounded = true;
  plain.default_value = 0;
  EXPECT_EQ(json::write_compact(plain),
            R"({"id":"brightness","name":"Brightness","scope":"software","valueKind":"integer","value":3.0,)"
            R"("minimum":-64.0,"maximum":64.0,"step":1.0,"bounded":true,"defaultValue":0.0,"readOnly":false,)"
            R"("readOnlyReason":null,"automatic":false,"allowedValues":[]})");

  CameraControlDescriptor menu;
  menu.id = "power_line_frequency";
  menu.name = "Power line";
  menu.scope = CameraControlScope::Hardware;
  menu.value_kind = CameraControlValueKind::Enumeration;
  menu.value = 1;
  menu.maximum = 2;
  menu.step = 1;
  menu.read_only = true;
  // An empty reason is still a reason that is present, so it is written as an empty text, unlike
  // the null of the control above.
  menu.read_only_reason = "";
  menu.automatic = true;
  // Infinity has no JSON form and is written as null. The entry keeps its place, so the list still
  // has four elements and the positions of the others do not shift.
  menu.allowed_values = {0.0, 1.0, 2.5, std::numeric_limits<double>::infinity()};
  EXPECT_EQ(json::write_compact(menu),
            R"({"id":"power_line_frequency","name":"Power line","scope":"hardware","valueKind":"enumeration",)"
            R"("value":1.0,"minimum":0.0,"maximum":2.0,"step":1.0,"bounded":false,"defaultValue":0.0,"readOnly":true,)"
            R"("readOnlyReason":"","automatic":true,"allowedValues":[0.0,1.0,2.5,null]})");
}

TEST(CameraAnswerWriting, PreviewSnapshotSystemAndInspection) {
  EXPECT_EQ(json::write_compact(PreviewStatus{true, 42}), R"({"running":true,"lastSequence":42})");
  EXPECT_EQ(json::write_compact(SnapshotReceipt{"/home/u/Pictures/ORVANEL Studio/snap.jpg", "snap.jpg", {1280, 720}, 9,
                                                1700000000000, "synthetic-jpeg"}),
            R"({"path":"/home/u/Pictures/ORVANEL Studio/snap.jpg","filename":"snap.jpg",)"
            R"("size":{"width":1280,"height":720},"sequence":9,"capturedAtMs":1700000000000,)"
            R"("sourceFormat":"synthetic-jpeg"})");
  // The version and the frame source are left alone, so the expected text also checks their
  // defaults, 1.0.4 and synthetic.
  SystemStatus system;
  system.frame_width = 1280;
  system.frame_height = 720;
  system.target_fps = 12;
  system.transport = "binary-ipc";
  EXPECT_EQ(json::write_compact(system),
            R"({"appVersion":"1.0.4","frameSource":"synthetic","frameWidth":1280,"frameHeight":720,"targetFps":12,)"
            R"("transport":"binary-ipc"})");
  system.frame_source = FrameSourceKind::NativeCamera;
  // The rest of the text was compared in full above, so only the changed key is looked for.
  EXPECT_NE(json::write_compact(system).find(R"("frameSource":"native-camera")"), std::string::npos);

  // The figures fit together: the region of 40 by 25 covers 1000 pixels, and 125 affected ones are
  // 12.5 percent. The writer does not compute any of this; it writes the fields as set. An average
  // brightness that was not set is written as null.
  InspectionResult synthetic;
  synthetic.mode = InspectionMode::SyntheticDifference;
  synthetic.status = "ng";
  synthetic.difference_percent = 12.5;
  synthetic.threshold_percent = 5;
  synthetic.affected_pixels = 125;
  synthetic.inspected_pixels = 1000;
  synthetic.message = "Difference above the threshold.";
  synthetic.roi = {10, 20, 40, 25};
  EXPECT_EQ(json::write_compact(synthetic),
            R"({"mode":"synthetic-difference","status":"ng","differencePercent":12.5,"thresholdPercent":5.0,)"
            R"("affectedPixels":125,"inspectedPixels":1000,"averageBrightness":null,)"
            R"("message":"Difference above the threshold.","roi":{"x":10,"y":20,"width":40,"height":25}})");
  // Starts as a copy, so the threshold, pixel counts, message and region are the earlier ones. The
  // old message next to an ok status is written without complaint, because the record does not
  // compare its fields.
  InspectionResult brightness = synthetic;
  brightness.mode = InspectionMode::BrightnessRange;
  brightness.status = "ok";
  brightness.difference_percent = 0;
  brightness.average_brightness = 127.25;
  EXPECT_EQ(json::write_compact(brightness),
            R"({"mode":"brightness-range","status":"ok","differencePercent":0.0,"thresholdPercent":5.0,)"
            R"("affectedPixels":125,"inspectedPixels":1000,"averageBrightness":127.25,)"
            R"("message":"Difference above the threshold.","roi":{"x":10,"y":20,"width":40,"height":25}})");
}

// Each row holds the value, its JSON string, its variant name and that name in lower case. For
// single words the JSON string and the lower-case name are equal, so a mix-up of the two would not
// show in this first table.
TEST(CameraEnumerationNames, StringsVariantNamesAndLowerCaseNames) {
  expect_enum_table<CameraLifecycle>({
      {CameraLifecycle::Idle, "idle", "Idle", "idle"},
      {CameraLifecycle::Starting, "starting", "Starting", "starting"},
      {CameraLifecycle::Running, "running", "Running", "running"},
      {CameraLifecycle::Stopping, "stopping", "Stopping", "stopping"},
      {CameraLifecycle::Error, "error", "Error", "error"},
  });
  // Two-word names tell the columns apart: the JSON string has a hyphen, native-camera, while the
  // lower-case name simply runs together as nativecamera.
  expect_enum_table<FrameSourceKind>({
      {FrameSourceKind::Synthetic, "synthetic", "Synthetic", "synthetic"},
      {FrameSourceKind::NativeCamera, "native-camera", "NativeCamera", "nativecamera"},
  });
  expect_enum_table<InspectionMode>({
      {InspectionMode::SyntheticDifference, "synthetic-difference", "SyntheticDifference", "syntheticdifference"},
      {InspectionMode::BrightnessRange, "brightness-range", "BrightnessRange", "brightnessrange"},
  });
  expect_enum_table<CameraControlScope>({
      {CameraControlScope::Hardware, "hardware", "Hardware", "hardware"},
      {CameraControlScope::Software, "software", "Software", "software"},
  });
  expect_enum_table<CameraControlValueKind>({
      {CameraControlValueKind::Integer, "integer", "Integer", "integer"},
      {CameraControlValueKind::Float, "float", "Float", "float"},
      {CameraControlValueKind::Boolean, "boolean", "Boolean", "boolean"},
      {CameraControlValueKind::Enumeration, "enumeration", "Enumeration", "enumeration"},
  });
}

}  // namespace
}  // namespace orvanel
