/*
 * Fills three bounded evidence registries and checks which entry each lookup returns when ids
 * repeat or old entries have been pushed out. Entries carry small markers, such as a pixel value,
 * a measurement id or a sequence number, so that a test can tell which of several candidates it
 * got. The inspection and manual registries take ids from the caller and hand back pointers to
 * their entries. The preview registry issues its own ids and hands back copies.
 */
#include "orvanel/app/state/evidence_registries.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace orvanel::state {
namespace {

// The marker fills the single RGB pixel of the frame, which lets a test recognise the entry after
// a lookup.
InspectionEvidence inspection(std::uint8_t marker) {
  InspectionEvidence e;
  e.frame_rgb = {marker, marker, marker};
  e.reference_rgb = {1, 2, 3};
  e.frame_size = Size{1, 1};
  return e;
}

ManualMeasurementEvidence manual(std::string id, std::string fingerprint, std::uint64_t generation,
                                 std::string frame_key, std::vector<std::string> measurement_ids = {}) {
  ManualMeasurementEvidence e;
  e.evidence_id = std::move(id);
  e.calibration_fingerprint = std::move(fingerprint);
  e.frame.source_generation = generation;
  e.frame_key = std::move(frame_key);
  // Each result is stored under its measurement id and carries the same id in its value, so
  // lookups by key and by field agree.
  for (auto& m : measurement_ids) e.results[m].measurement_id = m;
  return e;
}

ManualMeasurementResult result(std::string measurement_id, std::string evidence_id, std::string frame_hash) {
  ManualMeasurementResult r;
  r.measurement_id = std::move(measurement_id);
  r.evidence_id = std::move(evidence_id);
  r.frame_hash = std::move(frame_hash);
  return r;
}

TEST(InspectionEvidenceRegistry, KeepsTheEightNewestAndResolvesTheOldestDuplicate) {
  InspectionEvidenceRegistry registry;
  // Nine entries go into room for eight, so "id0" is pushed out and "id1" becomes the oldest.
  for (int i = 0; i < 9; ++i) registry.register_evidence("id" + std::to_string(i), inspection(std::uint8_t(i)));
  EXPECT_EQ(registry.size(), evidence_registry_capacity);
  EXPECT_EQ(registry.resolve("id0"), nullptr);
  ASSERT_NE(registry.resolve("id1"), nullptr);
  // A repeated id adds an entry instead of replacing one. It pushes out "id1" and leaves two
  // entries named "id5", with markers 5 and 100; the lookup returns the one with 5.
  registry.register_evidence("id5", inspection(100));
  EXPECT_EQ(registry.size(), 8u);
  EXPECT_EQ(registry.resolve("id1"), nullptr);
  EXPECT_EQ(registry.resolve("id5")->frame_rgb[0], 5);  // the older of the two

  const InspectionEvidence copy = registry.resolve("id5")->clone();
  // Different data pointers with equal contents show that the clone owns its pixels.
  EXPECT_NE(copy.frame_rgb.data(), registry.resolve("id5")->frame_rgb.data());
  EXPECT_EQ(copy.frame_rgb, registry.resolve("id5")->frame_rgb);
}

TEST(ManualMeasurementEvidenceRegistry, LookupsScanInTheirOwnOrder) {
  ManualMeasurementEvidenceRegistry registry;
  // All three entries share the id, generation and frame key. They differ in fingerprint and
  // results, so the results reveal which one a lookup picked.
  registry.register_evidence(manual("e", "cal-a", 3, "hash", {"m1"}));
  registry.register_evidence(manual("e", "cal-b", 3, "hash"));
  registry.register_evidence(manual("e", "cal-a", 3, "hash", {"m2"}));

  EXPECT_EQ(registry.resolve("e")->results.count("m2"), 1u);  // newest
  EXPECT_EQ(registry.resolve("e")->calibration_fingerprint, "cal-a");
  EXPECT_EQ(registry.resolve("x"), nullptr);
  // matching_mut: oldest first, all three keys.
  ManualMeasurementEvidence* match = registry.matching_mut("e", 3, "cal-a");
  ASSERT_NE(match, nullptr);
  EXPECT_EQ(match->results.count("m1"), 1u);
  EXPECT_EQ(registry.matching_mut("e", 4, "cal-a"), nullptr);
  EXPECT_EQ(registry.matching_mut("e", 3, "cal-c"), nullptr);
  // The pointer refers to the stored entry, so the added result is seen by the next lookup: m1 and
  // m3 make 2. The cases below run against this changed entry.
  match->results["m3"].measurement_id = "m3";
  EXPECT_EQ(registry.matching_mut("e", 3, "cal-a")->results.size(), 2u);

  struct Case {
    const char* what;
    std::string fingerprint;
    std::vector<ManualMeasurementResult> results;
    const char* expected_first_result;  // nullptr: no match, "": the entry without results
  };
  // At this point the entries hold, from oldest to newest, {m1, m3} for cal-a, nothing for cal-b
  // and {m2} for cal-a. A list with m1 therefore skips the newest cal-a entry and finds the
  // oldest, while m1 together with m2 fits no single entry. An empty list asks for no ids and is
  // settled by evidence id and fingerprint.
  const std::vector<Case> cases{
      {"empty list, newest with the fingerprint", "cal-a", {}, "m2"},
      {"empty list matches an entry without results", "cal-b", {}, ""},
      {"listed results need their ids in the entry", "cal-a", {result("m1", "e", "hash")}, "m1"},
      {"every listed result must match", "cal-a", {result("m1", "e", "hash"), result("m2", "e", "hash")}, nullptr},
      {"another frame hash", "cal-a", {result("m2", "e", "other")}, nullptr},
      {"another evidence id in the result", "cal-a", {result("m2", "f", "hash")}, nullptr},
      {"an entry without results never matches a list", "cal-b", {result("m1", "e", "hash")}, nullptr},
      {"unknown fingerprint", "cal-z", {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ManualMeasurementEvidence* found = registry.resolve_report("e", c.fingerprint, c.results);
    if (c.expected_first_result == nullptr) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->calibration_fingerprint, c.fingerprint);
    // An entry without results maps to "", which keeps it apart from the nullptr that marks an
    // expected miss.
    const std::string first = found->results.empty() ? "" : found->results.begin()->first;
    EXPECT_EQ(first, c.expected_first_result);
  }
}

TEST(ManualMeasurementEvidenceRegistry, KeepsTheEightNewest) {
  ManualMeasurementEvidenceRegistry registry;
  for (int i = 0; i < 9; ++i) registry.register_evidence(manual("e" + std::to_string(i), "c", 0, "h"));
  EXPECT_EQ(registry.size(), 8u);
  EXPECT_EQ(registry.resolve("e0"), nullptr);
  EXPECT_NE(registry.resolve("e8"), nullptr);
}

TEST(PreviewEvidenceRegistry, FreshIdsCopiesRingAndClear) {
  PreviewEvidenceRegistry registry;
  std::vector<std::string> ids;
  for (int i = 0; i < 9; ++i) {
    runtime::StoredPreviewEvidence e;
    e.jpeg = {std::uint8_t(i)};
    e.sequence = std::uint64_t(i);
    // The registry makes up the id, so it has to be kept here; the caller has no other way to ask
    // for the entry.
    ids.push_back(registry.register_stored(e));
  }
  std::set<std::string> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), 9u);
  for (const auto& id : ids) {
    // The issued id is 32 lowercase hex digits, and this format is checked even for the entry that
    // has already been dropped.
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
  EXPECT_EQ(registry.size(), 8u);
  EXPECT_FALSE(registry.resolve(ids[0]).has_value());
  // Nine went in, so ids[0] is gone and ids[1], with sequence 1, is the oldest one left.
  auto copy = registry.resolve(ids[1]);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->sequence, 1u);
  EXPECT_EQ(copy->jpeg, std::vector<std::uint8_t>{1});
  registry.clear();
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_FALSE(registry.resolve(ids[8]).has_value());
}

}  // namespace
}  // namespace orvanel::state
