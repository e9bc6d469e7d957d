// The report replace scheme and the small helpers every report bundle uses.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <regex>

#include "fault_file_system.hpp"
#include "orvanel/app/report_files.hpp"
#include "storage_fixtures.hpp"

namespace orvanel {
namespace {

using std::filesystem::path;
using test::Fault;
using test::FaultInjectingFileSystem;
using test::Primitive;
using test::TemporaryFolder;
using test::TracedCall;

// A half-written temporary file is recognised as a prefix of this text. The old text is not such a
// prefix, so the two contents cannot be confused.
constexpr std::string_view kNew = "the new report content";
constexpr std::string_view kOld = "the old one";

std::string message(std::string_view action, const path& shown, int error) {
  return "Unable to " + std::string(action) + " '" + display_path(shown) + "': " + os_error_cause(error);
}

// The hidden files of one write: ".report_image.{32 hex}.tmp" / ".bak".
bool hidden_of_write(const std::string& name, std::string_view suffix) {
  // One pattern serves both suffixes and the captured one is compared afterwards. A name with
  // fewer than 32 digits, or with upper-case ones, counts as a stray file.
  static const std::regex shape(R"(\.report_image\.[0-9a-f]{32}\.(tmp|bak))");
  std::smatch match;
  return std::regex_match(name, match, shape) && match[1] == std::string(suffix);
}

// The write's folder after a run, sorted by the role of each file. An absent target is nullopt,
// which keeps it apart from a target that exists but is empty.
struct Outcome {
  std::optional<std::string> target;
  std::vector<std::string> temporaries;  // their contents
  std::vector<std::string> backups;
  std::size_t others = 0;
};

Outcome look(const path& folder) {
  Outcome outcome;
  for (const auto& [name, content] : test::snapshot_tree(folder)) {
    // Snapshot values carry a kind prefix such as "file:", which is cut at the first colon, so
    // colons in the content survive. Without any colon, npos + 1 wraps to 0 and the whole value is
    // kept.
    const std::string body = content.substr(content.find(':') + 1);
    if (name == "report.txt") {
      outcome.target = body;
    } else if (hidden_of_write(name, "tmp")) {
      outcome.temporaries.push_back(body);
    } else if (hidden_of_write(name, "bak")) {
      outcome.backups.push_back(body);
    } else {
      ++outcome.others;
    }
  }
  return outcome;
}

// The target sits one folder below the root, so a run without an existing file also has to create
// "out". The label passed here gives both the error code prefix and the hidden file names expected
// by the checks.
Checked write_report(FileSystem& fs, const path& root) {
  return report_files::write_atomic(fs, root / "out" / "report.txt", kNew, "report_image");
}

// The sweep hands over the calls of its clean run, in another folder: they
// are told apart by their file names.
bool is_target_stat(const TracedCall& call) { return call.path.ends_with("/out/report.txt"); }
// Publishing moves the temporary file onto the target, so ".tmp" stands before the arrow. Staging
// moves the target to its backup name and does not match.
bool is_publish(const TracedCall& call) { return call.path.find(".tmp -> ") != std::string::npos; }

// Puts a backslash before each regex metacharacter, with $& standing for the matched one. Without
// it, a dot in a folder name or an OS message would match any character.
std::string escaped(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// The message of a failure on the write's temporary file, whose uuid is new
// in every run.
std::regex temporary_message(std::string_view action, const path& folder, int error) {
  // Only the random file name stays a live pattern; the text before and after it is escaped and
  // has to match literally.
  return std::regex(escaped("Unable to " + std::string(action) + " '" + display_path(folder) + "/") +
                    R"(\.report_image\.[0-9a-f]{32}\.tmp)" + escaped("': " + os_error_cause(error)));
}

// Every failing call of a write over an existing file and over none: the
// step's code, action and path, and what stays behind. A stop at any call
// leaves the target whole: old, new, or (between the two renames) parked
// under the backup name.
TEST(ReportWriteAtomic, EveryStepFailsWithItsOwnErrorAndLeavesNoPartialTarget) {
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "replacing a file" : "writing a new file");
    // The failed callback receives no root, and the path in its call belongs to the clean run's
    // folder. The fixture therefore records the root of the current run here, and the checks build
    // their expected paths from it.
    path current_root;
    test::Sweep<Checked> sweep;
    sweep.fixture = [&](const path& root) {
      current_root = root;
      // Without an existing file even "out" is left out, which brings the folder creation calls
      // into the sweep.
      if (existing) {
        std::filesystem::create_directories(root / "out");
        test::write_text(root / "out" / "report.txt", kOld);
      }
    };
    sweep.operation = [](FileSystem& fs, const path& root) { return write_report(fs, root); };
    sweep.failed = [&](const Checked& result, const TracedCall& call, int error) {
      const path folder = current_root / "out";
      const path target = folder / "report.txt";
      const Outcome outcome = look(folder);
      auto expect_error = [&](std::string_view code, const std::string& text) {
        // Guards the error() calls below. In a lambda, ASSERT_FALSE returns from the lambda alone,
        // so the checks after the call in the failed callback still run.
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, code);
        EXPECT_EQ(result.error().message, text);
        EXPECT_TRUE(result.error().is_recoverable);
      };
      auto expect_temporary_error = [&](std::string_view action) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, "report_image_write_failed");
        EXPECT_TRUE(std::regex_match(result.error().message, temporary_message(action, folder, error)))
            << result.error().message;
        EXPECT_TRUE(result.error().is_recoverable);
      };
      switch (call.primitive) {
        case Primitive::stat:
          // Both the output folder and the target are looked up with stat, and the two failures
          // end differently: the folder's stops the write, the target's does not.
          if (is_target_stat(call)) {
            // An unreadable target counts as absent: the rename replaces it.
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(outcome.target, std::string(kNew));
            // With the target taken as absent nothing is staged, so an existing old file is
            // overwritten without a backup.
            EXPECT_TRUE(outcome.backups.empty());
          } else {
            expect_error("report_image_directory_failed", message("create output directory", folder, error));
          }
          break;
        case Primitive::mkdir:
          expect_error("report_image_directory_failed", message("create output directory", folder, error));
          break;
        case Primitive::create_exclusive:
          expect_temporary_error("create temporary file");
          EXPECT_TRUE(outcome.temporaries.empty());
          break;
        case Primitive::write:
        case Primitive::sync:
          expect_temporary_error("write temporary file");
          // The temporary file is left behind after a failed write or sync. Its content is not
          // checked here because it may be partial; the invariant below limits it to a prefix of
          // the new text.
          ASSERT_EQ(outcome.temporaries.size(), 1u);
          break;
        case Primitive::close:
        case Primitive::unlink:
          // Neither a close after the sync nor the backup's removal is reported.
          ASSERT_TRUE(result.has_value());
          EXPECT_EQ(outcome.target, std::string(kNew));
          // A failed unlink leaves the backup in place, while after a failed close the write
          // carries on to remove it, hence one against zero.
          EXPECT_EQ(outcome.backups.size(), call.primitive == Primitive::unlink ? 1u : 0u);
          break;
        case Primitive::rename:
          // A new file needs no staging, so its only rename is the publishing one. When that fails
          // there is nothing to restore: the target stays absent and the complete new text remains
          // in the temporary file.
          if (!existing) {
            expect_error("report_image_write_failed", message("publish output", target, error));
            EXPECT_EQ(outcome.target, std::nullopt);
            EXPECT_EQ(outcome.temporaries, std::vector<std::string>{std::string(kNew)});
          } else if (is_publish(call)) {
            expect_error("report_image_replace_failed",
                         "Unable to replace '" + display_path(target) + "': " + os_error_cause(error) + ".");
            // The old file had already been moved to its backup name when publishing failed.
            // Finding it at the target again, with no backup left, shows that it was renamed back.
            EXPECT_EQ(outcome.target, std::string(kOld));
            EXPECT_TRUE(outcome.backups.empty());
            EXPECT_EQ(outcome.temporaries, std::vector<std::string>{std::string(kNew)});
          } else {
            expect_error("report_image_replace_failed", message("stage existing output", target, error));
            // Staging is the first rename, so its failure means that the old file never moved.
            EXPECT_EQ(outcome.target, std::string(kOld));
          }
          break;
        default:
          ADD_FAILURE() << "unexpected call " << test::primitive_name(call.primitive);
      }
    };
    // The write keeps no open object that could be restarted, so the folder is judged just as it
    // was left.
    sweep.reopen = [](FileSystem&, const path&) {};
    sweep.invariant = [&](const path& root) {
      const path folder = root / "out";
      // A run that stops before the mkdir has no folder to look at.
      if (!std::filesystem::exists(folder)) return;
      const Outcome outcome = look(folder);
      EXPECT_EQ(outcome.others, 0u);
      EXPECT_LE(outcome.temporaries.size() + outcome.backups.size(), 2u);
      // An empty file passes too, since each string starts with the empty one. That covers a stop
      // between creating the temporary file and writing to it.
      for (const std::string& temporary : outcome.temporaries) EXPECT_TRUE(kNew.starts_with(temporary));
      if (outcome.target) {
        EXPECT_TRUE(*outcome.target == kNew || (existing && *outcome.target == kOld)) << *outcome.target;
      } else if (existing) {
        EXPECT_EQ(outcome.backups, std::vector<std::string>{std::string(kOld)});
      }
    };
    // The returned count pins the call sequence, so an added or dropped file system call fails the
    // test even if the results stay right. For a new file it is 3 calls for the folder, 5 for
    // create, write, sync, close and stat, and 1 rename.
    const std::size_t calls = test::run_sweep(sweep);
    // Replacing: stat, create, write, sync, close, stat, two renames and the
    // backup's removal; a new file: two stats and a mkdir for the folder, the
    // same writing, one rename.
    EXPECT_EQ(calls, 9u);
  }
}

TEST(ReportWriteAtomic, ACleanWriteLeavesOnlyTheTarget) {
  TemporaryFolder folder;
  PosixFileSystem fs;
  const path target = folder.path() / "a" / "b" / "report.txt";
  ASSERT_TRUE(report_files::write_atomic(fs, target, kOld, "report_image").has_value());
  // The second write finds a target and so goes through staging. The snapshot then proves that
  // both the temporary file and the backup are gone.
  ASSERT_TRUE(report_files::write_atomic(fs, target, kNew, "report_image").has_value());
  EXPECT_EQ(test::snapshot_tree(target.parent_path()),
            (std::map<std::string, std::string>{{"report.txt", "file:" + std::string(kNew)}}));
}

TEST(ReportWriteAtomic, AFailedRestoreKeepsBothContentsAndNamesBothCauses) {
  TemporaryFolder folder;
  std::filesystem::create_directories(folder.path() / "out");
  const path target = folder.path() / "out" / "report.txt";
  test::write_text(target, kOld);
  FaultInjectingFileSystem fs;
  // Renames are counted on their own: the first stages the old file, the second publishes the new
  // one and the third restores the old one. Failing the last two with different errors shows which
  // cause lands where in the message.
  fs.arm(Fault{.nth = 2, .primitive = Primitive::rename, .error = EACCES});
  fs.also_arm(Fault{.nth = 3, .primitive = Primitive::rename, .error = EROFS});
  const Checked result = write_report(fs, folder.path());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "report_image_replace_failed");
  EXPECT_EQ(result.error().message, "Unable to replace '" + display_path(target) + "': " + os_error_cause(EACCES) +
                                        ". Restore also failed: " + os_error_cause(EROFS) + ".");
  const Outcome outcome = look(target.parent_path());
  // With the restore refused as well, the target name is empty and both texts survive only under
  // their hidden names.
  EXPECT_EQ(outcome.target, std::nullopt);
  EXPECT_EQ(outcome.backups, std::vector<std::string>{std::string(kOld)});
  EXPECT_EQ(outcome.temporaries, std::vector<std::string>{std::string(kNew)});
}

TEST(ReportWriteAtomic, ARootHasNoParentAndAFileInTheWayIsNoFolder) {
  PosixFileSystem fs;
  const Checked root = report_files::write_atomic(fs, "/", kNew, "job_report");
  ASSERT_FALSE(root.has_value());
  // The whole error is compared, severity included: a path without a parent is fatal, while the
  // blocked folder below is recoverable.
  EXPECT_EQ(root.error(), AppError::fatal("job_report_path_invalid", "Output '/' has no parent directory."));

  TemporaryFolder folder;
  test::write_text(folder.path() / "plain", "x");
  // The parent path exists but is a regular file, so the existence of the path alone must not pass
  // for a usable folder.
  const Checked blocked = report_files::write_atomic(fs, folder.path() / "plain" / "job_report.json", kNew,
                                                     "job_report");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), AppError::recoverable("job_report_directory_failed",
                                                   message("create output directory", folder.path() / "plain",
                                                           ENOTDIR)));
}

TEST(ReportWriteAtomic, JsonDocumentsArePrettyWithOneLineFeed) {
  TemporaryFolder folder;
  PosixFileSystem fs;
  // Fields left unset show how defaults are written: missing optional paths appear as null instead
  // of being dropped, unset strings as "" and the time as 0.
  ReportArtifactReceipt receipt;
  receipt.schema_version = 1;
  receipt.report_id = "r";
  receipt.csv_path = "c";
  ASSERT_TRUE(report_files::write_json(fs, folder.path() / "doc.json", receipt).has_value());
  EXPECT_EQ(test::read_text(folder.path() / "doc.json"),
            "{\n  \"schemaVersion\": 1,\n  \"reportId\": \"r\",\n  \"createdAtMs\": 0,\n  \"outputFolder\": \"\",\n"
            "  \"resultJsonPath\": \"\",\n  \"currentRawImagePath\": null,\n  \"referenceRawImagePath\": null,\n"
            "  \"referenceAnnotatedImagePath\": null,\n  \"annotatedImagePath\": null,\n  \"csvPath\": \"c\",\n"
            "  \"pdfPath\": null\n}\n");
  // The label names the codes and the hidden files.
  test::write_text(folder.path() / "plain", "x");
  // No label is passed in this call, yet the code expected below starts with "inspection_result".
  const Checked refused = report_files::write_json(fs, folder.path() / "plain" / "doc.json", receipt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "inspection_result_directory_failed");
}

TEST(ReportFrames, RgbImageChecksTheByteCount) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    std::size_t bytes;
    std::uint32_t width, height;
    std::optional<AppError> error;
  };
  // A 2 x 2 frame needs 2 * 2 * 3 = 12 bytes, so 11 and 13 test both sides of the exact count. The
  // last case supplies no bytes but expects the size error, so overflow has to be detected before
  // the counts are compared.
  const Case cases[] = {
      {12, 2, 2, std::nullopt},
      {0, 0, 0, std::nullopt},
      {11, 2, 2, AppError::recoverable("report_frame_invalid", "Expected 12 RGB bytes for 2 x 2, received 11.")},
      {13, 2, 2, AppError::recoverable("report_frame_invalid", "Expected 12 RGB bytes for 2 x 2, received 13.")},
      {0, kMax, kMax, AppError::fatal("report_frame_too_large", "Report frame is too large.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    std::vector<std::uint8_t> bytes(c.bytes);
    // Twelve bytes become 0, 7, 14 up to 77, all different, so reordered or cleared bytes would
    // show in the comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    const auto image = report_files::rgb_image(bytes, c.width, c.height);
    if (c.error) {
      ASSERT_FALSE(image.has_value());
      EXPECT_EQ(image.error(), *c.error);
    } else {
      ASSERT_TRUE(image.has_value());
      EXPECT_EQ(*image, (RgbImage{c.width, c.height, bytes}));
    }
  }
  // (2^32 - 1)^2 still fits in 64 bits; three times it does not.
  EXPECT_EQ(report_files::check_rgb_frame(0, kMax, 1).error().code, "report_frame_invalid");
}

TEST(ReportFrames, JpegsAreWrittenAndReadBack) {
  TemporaryFolder folder;
  PosixFileSystem fs;
  const RgbImage image = test::gradient_image(40, 24, 9);
  const path file = folder.path() / "frame.jpg";
  ASSERT_TRUE(report_files::write_jpeg(fs, file, image.pixels, 40, 24).has_value());
  const auto bytes = report_files::read_evidence_jpeg(fs, file);
  ASSERT_TRUE(bytes.has_value());
  // JPEG is lossy, so the decoded frame is held to a small mean difference and not to equality.
  EXPECT_LT(test::jpeg_mean_difference(*bytes, image), 3.0);
  // One entry means that the finished write left no hidden file beside the image.
  EXPECT_EQ(test::snapshot_tree(folder.path()).size(), 1u);

  // A mismatched frame fails before any file, an empty one at the encoder.
  const Checked short_frame = report_files::write_jpeg(fs, folder.path() / "short.jpg", image.pixels, 40, 25);
  // A 40 x 25 frame needs 3000 bytes and the image holds 2880.
  EXPECT_EQ(short_frame.error().code, "report_frame_invalid");
  // A default image has zero bytes for 0 x 0, which satisfies the byte count, so the encoder is
  // the step that refuses it.
  const Checked empty = report_files::write_rgb_image(fs, folder.path() / "empty.jpg", RgbImage{});
  EXPECT_EQ(empty.error().code, "report_image_encode_failed");
  EXPECT_EQ(test::snapshot_tree(folder.path()).size(), 1u);

  const auto missing = report_files::read_evidence_jpeg(fs, folder.path() / "missing.jpg");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            AppError::recoverable("report_evidence_read_failed",
                                  message("read report evidence image", folder.path() / "missing.jpg", ENOENT)));
}

TEST(ReportText, FixedFacesCsvRowsAndBlankTexts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The two formatters differ only for values that are not finite: a CSV cell stays blank where
  // the text form spells the value out.
  struct Case {
    std::optional<double> value;
    int decimals;
    std::string cell, text;
  };
  // The value 0.375 is also an exact tie and goes up to the even 8. A small negative keeps its
  // sign after rounding to zero, and 1e21 is written in full without an exponent.
  const Case cases[] = {
      {0.125, 2, "0.12", "0.12"},  // an exact tie goes to the even digit
      {0.375, 2, "0.38", "0.38"},
      {2.675, 2, "2.67", "2.67"},  // 2.67499999… in binary
      {-0.001, 2, "-0.00", "-0.00"},
      {1234.5, 3, "1234.500", "1234.500"},
      {1e21, 1, "1000000000000000000000.0", "1000000000000000000000.0"},
      {nan, 2, "", "NaN"},
      {inf, 3, "", "inf"},
      {-inf, 4, "", "-inf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(report_files::fixed_cell(c.value, c.decimals), c.cell);
    EXPECT_EQ(report_files::fixed_text(*c.value, c.decimals), c.text);
  }
  EXPECT_EQ(report_files::fixed_cell(std::nullopt, 2), "");

  const std::vector<std::string> row{"plain", "a,b", "say \"hi\"", " spaced ", ""};
  // A comma or a quote makes a field quoted, with inner quotes doubled; outer spaces alone do not.
  // The empty last field still leaves its comma.
  EXPECT_EQ(report_files::csv_row(row), "plain,\"a,b\",\"say \"\"hi\"\"\", spaced ,\n");
  // A line feed or carriage return inside a field also forces quotes, so it cannot be taken for
  // the end of the row.
  EXPECT_EQ(report_files::csv_row(std::vector<std::string>{"line\nfeed", "cr\r"}), "\"line\nfeed\",\"cr\r\"\n");

  // Trimming covers Unicode spaces as well: the ideographic space, the no-break space and the
  // paragraph separator. It works at the ends only, so the space within "x y" stays.
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"", "N/A"}, {" \t\n", "N/A"}, {"\u3000", "N/A"}, {"  Line 3 ", "Line 3"}, {"\u00a0x y\u2029", "x y"}}) {
    EXPECT_EQ(report_files::text_or_na(in), out) << in;
  }
}

TEST(ReportDrawing, RoundingSaturatesAndCirclesHaveTheirSegmentCounts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Halves round away from zero, NaN becomes 0, and values out of range stop at the 32-bit limits.
  // The lowest limit is written as a subtraction because 2147483648 does not fit in a 32-bit int
  // before it is negated.
  const std::pair<double, std::int32_t> rounded[] = {
      {2.5, 3}, {-2.5, -3}, {2.4999, 2}, {nan, 0}, {1e12, 2147483647}, {-1e12, -2147483647 - 1},
      {std::numeric_limits<double>::infinity(), 2147483647}};
  for (const auto& [value, expected] : rounded) EXPECT_EQ(report_files::round_to_i32(value), expected) << value;

  using report_files::PixelPoint;
  // r = 10 gives 80 segments; r = 0.5 rounds to 1 and gives the minimum 48.
  const auto ten = report_files::circle_points(20.4, 30.5, 10.2);
  // The first point is repeated at the end to close the circle, so 80 segments give 81 points.
  ASSERT_EQ(ten.size(), 81u);
  // The centre rounds to (20, 31) and the radius to 10 before any point is computed, so angle 0
  // lies at (20 + 10, 31).
  EXPECT_EQ(ten[0], (PixelPoint{30, 31}));
  EXPECT_EQ(ten[20], (PixelPoint{20, 41}));  // a quarter turn: (0, r)
  EXPECT_EQ(ten[40], (PixelPoint{10, 31}));
  EXPECT_EQ(ten[60], (PixelPoint{20, 21}));
  EXPECT_EQ(ten[80], ten[0]);
  EXPECT_EQ(report_files::circle_points(5, 5, 0.5).size(), 49u);
  // Eight segments per unit of radius: 6 gives 48, exactly the minimum, and 7 gives 56, the first
  // count above it.
  EXPECT_EQ(report_files::circle_points(5, 5, 6.0).size(), 49u);
  EXPECT_EQ(report_files::circle_points(5, 5, 7.0).size(), 57u);
  // The limit applies to the rounded radius: 0.49 and NaN both become 0, and a radius that is not
  // positive yields no points.
  for (const double none : {0.49, 0.0, -4.0, nan}) EXPECT_TRUE(report_files::circle_points(5, 5, none).empty());
  // A radius far beyond any frame keeps a bounded number of segments.
  EXPECT_EQ(report_files::circle_points(0, 0, 1e12).size(), std::size_t{report_files::kMaxCircleSegments} + 1u);

  RgbImage image{8, 8, std::vector<std::uint8_t>(8 * 8 * 3, 0)};
  // A closing line from (6, 6) back to (1, 1) would add the four pixels between them and bring the
  // count to 15.
  const std::vector<PixelPoint> corner{{1, 1}, {6, 1}, {6, 6}};
  report_files::draw_polyline(image, corner, report_files::Colour{255, 0, 0}, 2);
  std::size_t red = 0;
  for (std::size_t i = 0; i < image.pixels.size(); i += 3) red += image.pixels[i] == 255 ? 1u : 0u;
  EXPECT_EQ(red, 11u);  // two lines of six pixels sharing a corner, no closing line
}

}  // namespace
}  // namespace orvanel
