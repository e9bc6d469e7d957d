#pragma once

// Rings of the newest inspection, manual measurement and preview evidence.
// Every operation runs with the registry's own mutex held by the caller.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvanel/app/runtime/frame_evidence.hpp"
#include "orvanel/records/measurement.hpp"
#include "orvanel/records/project.hpp"
#include "orvanel/records/reference_inspection.hpp"

namespace orvanel::state {

inline constexpr std::size_t evidence_registry_capacity = 8;

struct InspectionEvidence {
  ReferenceInspectionResult result;
  std::vector<std::uint8_t> frame_rgb;
  ReferenceAsset reference;
  std::vector<std::uint8_t> reference_rgb;
  Size frame_size;

  // A deep copy of every field.
  InspectionEvidence clone() const { return *this; }
};

struct ManualMeasurementEvidence {
  runtime::FrameEvidence frame;
  std::string evidence_id;
  std::string frame_key;  // sha256_hex of frame.rgb
  std::string calibration_fingerprint;
  std::map<std::string, ManualMeasurementResult> results;  // by measurement id
};

class InspectionEvidenceRegistry {
 public:
  void register_evidence(std::string evidence_id, InspectionEvidence evidence);
  // Oldest first.
  const InspectionEvidence* resolve(const std::string& evidence_id) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::deque<std::pair<std::string, InspectionEvidence>> entries_;
};

class ManualMeasurementEvidenceRegistry {
 public:
  void register_evidence(ManualMeasurementEvidence evidence);
  // Oldest first; id, frame generation and calibration fingerprint all equal.
  ManualMeasurementEvidence* matching_mut(const std::string& evidence_id, std::uint64_t source_generation,
                                          const std::string& calibration_fingerprint);
  // Newest first.
  const ManualMeasurementEvidence* resolve(const std::string& evidence_id) const;
  // Newest first: the id and fingerprint, and every listed result made on
  // this entry's frame for one of its measurement ids.
  const ManualMeasurementEvidence* resolve_report(const std::string& evidence_id,
                                                  const std::string& calibration_fingerprint,
                                                  const std::vector<ManualMeasurementResult>& results) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::deque<ManualMeasurementEvidence> entries_;
};

class PreviewEvidenceRegistry {
 public:
  // Stores under a fresh random id (32 lower-case hex digits) and answers it.
  std::string register_stored(runtime::StoredPreviewEvidence evidence);
  // Oldest first; a copy, so the lock can go before decoding.
  std::optional<runtime::StoredPreviewEvidence> resolve(const std::string& id) const;
  void clear() { entries_.clear(); }
  std::size_t size() const { return entries_.size(); }

 private:
  std::deque<std::pair<std::string, runtime::StoredPreviewEvidence>> entries_;
};

}  // namespace orvanel::state
