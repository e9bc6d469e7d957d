/*
 * Checks that a reference is stored once, as a raw image, an optional outlined image and a
 * metadata file in one folder, and that loading proves the raw bytes against the record. Hash and
 * paths are validated before the disk is touched; then raw, annotated and metadata are written in
 * that order, so complete metadata marks a whole reference. A failed write of a later file takes
 * the earlier ones away, while the raw image stays after its own failed write. Faults come from
 * one armed sync or from run_sweep, which drives the capture service.
 */
#include "orvanel/app/reference_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fault_file_system.hpp"
#include "orvanel/application/jpeg.hpp"
#include "orvanel/json/mapping.hpp"
#include "orvanel/json/reader.hpp"
#include "storage_fixtures.hpp"

namespace orvanel {
namespace {

namespace fs = std::filesystem;
using test::Fault;
using test::FaultInjectingFileSystem;
using test::Primitive;
using test::read_text;
using test::snapshot_tree;
using test::TemporaryFolder;

// snapshot_tree yields sorted paths relative to the folder, directories included, so ref-1 itself
// shows up next to its files.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& [name, content] : snapshot_tree(folder)) names.push_back(name);
  return names;
}

class ReferenceStore : public ::testing::Test {
 protected:
  TemporaryFolder folder;
  PosixFileSystem posix;
  const std::vector<std::uint8_t> jpeg = test::gradient_jpeg(32, 24, 7);
  // The lambda is called at once, so the record can be changed and still end up const. It reads
  // jpeg, which therefore has to be declared above it; the record's hash and size belong to
  // exactly these bytes.
  const ReferenceAsset asset = [&] {
    ReferenceAsset a = test::reference_for("ref-1", jpeg, Size{32, 24});
    a.rois = {NamedRoi{"r1", "A", Roi{2, 2, 10, 8}}};
    return a;
  }();
  fs::path root() const { return folder.path() / "references"; }
};

TEST_F(ReferenceStore, SavesThreeFilesOnceAndLoadsTheCapturedPixels) {
  FileReferenceRepository store(posix, root());
  ASSERT_TRUE(store.save(asset, jpeg));
  EXPECT_EQ(names_in(root()), (std::vector<std::string>{"ref-1", "ref-1/reference_annotated.jpg",
                                                        "ref-1/reference_meta.json", "ref-1/reference_raw.jpg"}));
  EXPECT_EQ(read_text(root() / "ref-1/reference_raw.jpg"), test::bytes_text(jpeg));
  const std::string metadata = read_text(root() / "ref-1/reference_meta.json");
  ASSERT_TRUE(metadata.ends_with("}\n") && !metadata.ends_with("}\n\n"));
  EXPECT_EQ(metadata, json::write_pretty(asset) + "\n");
  EXPECT_EQ(json::read_tree<ReferenceAsset>(json::parse(metadata).value()).value(), asset);
  const std::string annotated = read_text(root() / "ref-1/reference_annotated.jpg");
  // The outlined image is a new encoding whose bytes depend on the encoder, so the check stops at
  // decoding it and comparing the width.
  const auto outlined = jpeg::decode_rgb(std::span(reinterpret_cast<const std::uint8_t*>(annotated.data()), annotated.size()));
  ASSERT_TRUE(outlined);
  EXPECT_EQ(outlined->width, 32u);

  const auto loaded = store.load(asset);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->asset, asset);
  // Compared with a direct decode of the captured bytes, so pixels taken from the outlined image
  // would not pass.
  EXPECT_EQ(*loaded, (LoadedReference{asset, jpeg::decode_rgb(jpeg).value()}));

  // Written once: a second save changes nothing.
  const auto before = snapshot_tree(root());
  const auto again = store.save(asset, jpeg);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code, "reference_write_failed");
  // The raw image is the first file written and must not exist yet, so error 17 stops the save
  // there. The snapshot below shows that the files of the earlier save are spared after this
  // failure.
  EXPECT_EQ(again.error().message, "Unable to create reference image '" + (root() / "ref-1/reference_raw.jpg").native() +
                                       "': File exists (os error 17)");
  EXPECT_EQ(snapshot_tree(root()), before);

  // Without an annotated path only the raw image and the metadata are stored.
  ReferenceAsset plain = test::reference_for("ref-2", jpeg, Size{32, 24});
  plain.annotated_image_relative_path.reset();
  ASSERT_TRUE(store.save(plain, jpeg));
  EXPECT_EQ(names_in(root() / "ref-2"), (std::vector<std::string>{"reference_meta.json", "reference_raw.jpg"}));
}

TEST_F(ReferenceStore, RefusesBadIdentitiesAndPathsBeforeWritingAnything) {
  FileReferenceRepository store(posix, root());
  const std::string digest = asset.raw_image_sha256;
  std::string upper = digest;
  // toupper needs a value that fits unsigned char; a negative char would be undefined behaviour.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const ReferenceFailure missing{"reference_hash_missing",
                                 "Reference metadata does not contain a valid SHA-256 content identity."};
  struct Case {
    const char* name;
    std::function<void(ReferenceAsset&)> change;
    std::optional<ReferenceFailure> expected;  // nullopt: stored
  };
  // A digest has 64 digits: substr(1) leaves 63, one more digit gives 65, and g plus 63 has the
  // right length but is not hex. Blanks around the digest and upper case are accepted, so the text
  // is normalised before it is compared with the hash of the image. The two messages about a
  // shared directory differ by which file strays, the metadata or the annotated image.
  const Case cases[] = {
      {"spaces and upper case", [&](ReferenceAsset& a) { a.raw_image_sha256 = "  " + upper + "\n"; }, std::nullopt},
      {"63 digits", [&](ReferenceAsset& a) { a.raw_image_sha256 = digest.substr(1); }, missing},
      {"65 digits", [&](ReferenceAsset& a) { a.raw_image_sha256 = digest + "0"; }, missing},
      {"not hex", [&](ReferenceAsset& a) { a.raw_image_sha256 = "g" + digest.substr(1); }, missing},
      {"other bytes", [&](ReferenceAsset& a) { a.raw_image_sha256 = test::sha256_of("x"); },
       ReferenceFailure{"reference_hash_mismatch",
                        "Reference image bytes do not match the content identity stored in metadata."}},
      {"no metadata path", [](ReferenceAsset& a) { a.metadata_relative_path.reset(); },
       ReferenceFailure{"reference_metadata_path_missing", "Reference metadata path is missing."}},
      {"metadata elsewhere", [](ReferenceAsset& a) { a.metadata_relative_path = "other/reference_meta.json"; },
       ReferenceFailure{"reference_path_invalid", "Reference image and metadata must share one asset directory."}},
      {"annotated elsewhere", [](ReferenceAsset& a) { a.annotated_image_relative_path = "ref-1/x/a.jpg"; },
       ReferenceFailure{"reference_path_invalid", "Reference images and metadata must share one asset directory."}},
      {"absolute raw path", [](ReferenceAsset& a) { a.raw_image_relative_path = "/ref-1/reference_raw.jpg"; },
       ReferenceFailure{"reference_path_invalid", "Reference asset path must be a non-empty relative path."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder of its own per case, so an empty tree afterwards proves that this case wrote
    // nothing, not even a directory.
    TemporaryFolder own;
    ReferenceAsset changed = asset;
    c.change(changed);
    FileReferenceRepository fresh(posix, own.path());
    const auto saved = fresh.save(changed, jpeg);
    if (!c.expected) {
      EXPECT_TRUE(saved);
      continue;
    }
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), *c.expected);
    EXPECT_TRUE(snapshot_tree(own.path()).empty());
  }
}

TEST_F(ReferenceStore, ResolvesOnlyPlainRelativeNames) {
  FaultInjectingFileSystem traced;
  FileReferenceRepository store(traced, root());
  for (const std::string& relative : {std::string(""), std::string("/a"), std::string(".."), std::string("a/../b"),
                                     std::string("./a"), std::string("a\0b", 3), std::string("/")}) {
    SCOPED_TRACE(relative);
    EXPECT_EQ(store.resolve(relative).error(),
              (ReferenceFailure{"reference_path_invalid", "Reference asset path must be a non-empty relative path."}));
  }
  // A doubled slash, a dot part in the middle and a trailing slash fall away, so three of these
  // give a/b. A leading dot part is refused above, and so is a .. part here.
  for (const char* relative : {"a//b", "a/./b", "a/b/", ".x/../"}) {
    SCOPED_TRACE(relative);
    const auto resolved = store.resolve(relative);
    if (std::string_view(relative) == ".x/../") {
      EXPECT_FALSE(resolved.has_value());
    } else {
      EXPECT_EQ(resolved.value(), root() / "a" / "b");
    }
  }
  EXPECT_EQ(store.resolve(".x/a").value(), root() / ".x" / "a");
  // resolve works on the text alone; a recorded call would mean that it looked at the disk.
  EXPECT_TRUE(traced.trace().empty());

  // A name too long for the file system reaches it and its error comes back.
  ReferenceAsset long_name = asset;
  // Linux allows 255 bytes in one file name, so 300 fail when the folder is created. The three
  // paths share the component, otherwise the check for one common directory would refuse them
  // first.
  const std::string component(300, 'n');
  long_name.raw_image_relative_path = component + "/reference_raw.jpg";
  long_name.annotated_image_relative_path = component + "/reference_annotated.jpg";
  long_name.metadata_relative_path = component + "/reference_meta.json";
  const auto saved = store.save(long_name, jpeg);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().code, "reference_directory_failed");
  EXPECT_THAT(saved.error().message, ::testing::EndsWith("File name too long (os error 36)"));
}

TEST_F(ReferenceStore, LoadProvesTheRawImageMatchesTheRecord) {
  FileReferenceRepository store(posix, root());
  ASSERT_TRUE(store.save(asset, jpeg));
  ReferenceAsset other_size = asset;
  // The bytes and their hash still match, so the size comparison has to be what refuses this
  // record.
  other_size.frame_size = Size{31, 24};
  EXPECT_EQ(store.load(other_size).error(),
            (ReferenceFailure{"reference_frame_mismatch", "Reference image is 32 × 24, but metadata expects 31 × 24."}));

  ReferenceAsset missing = test::reference_for("ref-9", jpeg, Size{32, 24});
  const auto absent = store.load(missing);
  EXPECT_EQ(absent.error().code, "reference_read_failed");
  EXPECT_EQ(absent.error().message, "Unable to read reference image '" + (root() / "ref-9/reference_raw.jpg").native() +
                                        "': No such file or directory (os error 2)");

  std::vector<std::uint8_t> changed = jpeg;
  // One flipped bit keeps the length, and the file might even still decode; the hash comparison is
  // what notices.
  changed[changed.size() / 2] ^= 0x01;
  test::write_bytes(root() / "ref-1/reference_raw.jpg", changed);
  EXPECT_EQ(store.load(asset).error().code, "reference_hash_mismatch");

  // Bytes that are no image, with their own identity.
  const std::string text = "not an image";
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  // The record is built from these very bytes, so the hash check passes and the failure has to
  // come from decoding.
  ReferenceAsset not_image = test::reference_for("ref-3", bytes, Size{1, 1});
  test::write_bytes(root() / "ref-3/reference_raw.jpg", bytes);
  const auto invalid = store.load(not_image);
  EXPECT_EQ(invalid.error().code, "reference_image_invalid");
  EXPECT_THAT(invalid.error().message,
              ::testing::StartsWith("Reference image '" + (root() / "ref-3/reference_raw.jpg").native() +
                                    "' cannot be decoded: "));
  // Annotation of bytes that are no image fails before any file but the raw one.
  ReferenceAsset annotate = not_image;
  // The three paths move together, since save requires one shared folder. The raw image is written
  // before the outlined one is made from it, so it is what remains.
  annotate.id = "ref-4";
  annotate.raw_image_relative_path = "ref-4/reference_raw.jpg";
  annotate.annotated_image_relative_path = "ref-4/reference_annotated.jpg";
  annotate.metadata_relative_path = "ref-4/reference_meta.json";
  const auto annotated = store.save(annotate, bytes);
  EXPECT_EQ(annotated.error().code, "reference_image_invalid");
  EXPECT_EQ(names_in(root() / "ref-4"), std::vector<std::string>{"reference_raw.jpg"});
}

TEST_F(ReferenceStore, CaptureSurvivesAFailureOrAStopAtEveryCall) {
  const std::vector<NamedRoi> rois = {NamedRoi{"r1", "A", Roi{2, 2, 10, 8}}};
  const auto capture = [&](FileSystem& fs, const fs::path& base) {
    // No clock or id source is given here, so the name of the new folder is not known in advance.
    // That is why leftovers looks at whatever stands beside old.
    ReferenceService service(std::make_shared<FileReferenceRepository>(fs, base / "references"));
    return service.capture(ReferenceFrame{"cam", "32x24", rois, jpeg, Size{32, 24}});
  };
  const std::string raw = test::bytes_text(jpeg);
  const auto folder_names = [](const fs::path& base) {
    std::vector<std::string> names;
    // directory_iterator throws on a missing folder, so that case returns an empty list.
    if (!fs::exists(base / "references")) return names;
    for (const auto& entry : fs::directory_iterator(base / "references")) names.push_back(entry.path().filename());
    return names;
  };
  // The files a failed capture leaves in the new reference's folder: the raw
  // image when its own writing failed, nothing when a later file failed.
  fs::path current;
  const auto leftovers = [&]() {
    std::vector<std::string> names;
    for (const std::string& name : folder_names(current)) {
      if (name == "old") continue;
      for (const auto& entry : fs::directory_iterator(current / "references" / name)) {
        names.push_back(entry.path().filename());
      }
    }
    return names;
  };
  test::run_sweep(test::Sweep<ReferenceResult<ReferenceAsset>>{
      .fixture = [](const fs::path& base) { test::write_text(base / "references" / "old" / "reference_raw.jpg", "old"); },
      .operation = [&](FileSystem& fs, const fs::path& base) {
        // The failed callback gets no base folder, so the operation notes it for leftovers.
        current = base;
        return capture(fs, base);
      },
      .failed = [&](const ReferenceResult<ReferenceAsset>& result, const test::TracedCall& call, int error) {
        if (result) {
          EXPECT_EQ(leftovers().size(), 3u);
          return;
        }
        const std::string& message = result.error().message;
        EXPECT_THAT(message, ::testing::HasSubstr(os_error_cause(error)));
        EXPECT_TRUE(result.error().code == "reference_write_failed" || result.error().code == "reference_directory_failed")
            << result.error().code << " at " << test::primitive_name(call.primitive);
        // A failed create leaves no file, so just the write and sync messages count as the raw
        // step. The other failures must give an empty list.
        const bool raw_step = message.starts_with("Unable to write reference image") ||
                              message.starts_with("Unable to sync reference image");
        EXPECT_EQ(leftovers(), raw_step ? std::vector<std::string>{"reference_raw.jpg"} : std::vector<std::string>{})
            << message;
      },
      // A new capture (of a fixed id, so that the second one must refuse to
      // overwrite it and change nothing) succeeds and loads back.
      .reopen = [&](FileSystem& fs, const fs::path& base) {
        auto store = std::make_shared<FileReferenceRepository>(fs, base / "references");
        // Clock and id are fixed, so a second run over the same folder meets its own earlier
        // files. File exists is the one error accepted, and the load after it must still find the
        // whole image.
        ReferenceService service(store, [] { return std::uint64_t{9}; }, [] { return std::string(32, 'f'); });
        const auto again = service.capture(ReferenceFrame{"cam", "32x24", rois, jpeg, Size{32, 24}});
        if (!again) {
          EXPECT_THAT(again.error().message, ::testing::EndsWith("File exists (os error 17)"));
        }
        const auto loaded = store->load(test::reference_for("reference-" + std::string(32, 'f'), jpeg, Size{32, 24}));
        ASSERT_TRUE(loaded) << loaded.error().message;
        EXPECT_EQ(loaded->image, jpeg::decode_rgb(jpeg).value());
      },
      .invariant = [&](const fs::path& base) {
        EXPECT_EQ(read_text(base / "references" / "old" / "reference_raw.jpg"), "old");
        for (const std::string& name : folder_names(base)) {
          if (name == "old") continue;
          const fs::path folder = base / "references" / name;
          // Metadata is written last, so a complete one, not empty and ending in a brace and a
          // newline, promises that both images are in place. An empty or cut metadata file
          // promises nothing and is passed over.
          const bool has_meta = fs::exists(folder / "reference_meta.json");
          // What a failure leaves: nothing, or files written before a stop;
          // a stored reference is whole.
          if (has_meta && fs::file_size(folder / "reference_meta.json") > 0 &&
              read_text(folder / "reference_meta.json").ends_with("}\n")) {
            EXPECT_EQ(read_text(folder / "reference_raw.jpg"), raw);
            EXPECT_TRUE(fs::exists(folder / "reference_annotated.jpg"));
          }
        }
      },
  });
}

TEST_F(ReferenceStore, AFailedLaterFileTakesTheEarlierOnesAway) {
  struct Case {
    const char* pattern;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"reference_raw.jpg", {"reference_raw.jpg"}},
      {"reference_annotated.jpg", {}},
      {"reference_meta.json", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    TemporaryFolder own;
    FaultInjectingFileSystem failing;
    // The fault hits sync, after the file has been created. A failed raw image is therefore there
    // to be left, while the other two patterns give the clean-up files to remove.
    failing.arm(Fault{.primitive = Primitive::sync, .path_pattern = c.pattern});
    FileReferenceRepository store(failing, own.path());
    const auto saved = store.save(asset, jpeg);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().code, "reference_write_failed");
    // The raw image stays on its own failure; a later failure takes every
    // file of the reference away.
    EXPECT_EQ(names_in(own.path() / "ref-1"), c.left);
  }
}

}  // namespace
}  // namespace orvanel

namespace orvanel {
namespace {

TEST_F(ReferenceStore, SyncsEachFileAndNoFolder) {
  FaultInjectingFileSystem traced;
  FileReferenceRepository store(traced, root());
  ASSERT_TRUE(store.save(asset, jpeg));
  std::vector<std::string> synced;
  for (const test::TracedCall& call : traced.trace()) {
    // Syncing a folder would need it opened first, so a trace without this call means that no
    // folder was synced.
    EXPECT_NE(call.primitive, Primitive::open_directory) << call.path;
    if (call.primitive == Primitive::sync) synced.push_back(fs::path(call.path).filename());
  }
  // The order matters as well: with the metadata synced after both images, the capture sweep can
  // take complete metadata as proof of a whole reference.
  EXPECT_EQ(synced, (std::vector<std::string>{"reference_raw.jpg", "reference_annotated.jpg", "reference_meta.json"}));
}

}  // namespace
}  // namespace orvanel
