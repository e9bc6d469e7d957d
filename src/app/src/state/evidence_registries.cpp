/*
 * Keeps recent evidence in bounded deques, oldest at the front, so that later requests can refer
 * to it by id. Registration appends at the back and drops from the front once the capacity is
 * passed, so an id that resolved before can stop resolving. The inspection and manual measurement
 * lookups give pointers into the deque, while the preview lookup gives a copy that outlives
 * eviction.
 */
#include "orvanel/app/state/evidence_registries.hpp"

#include <algorithm>

#include "orvanel/application/uuid.hpp"

namespace orvanel::state {
namespace {

template <class Entry>
void append_bounded(std::deque<Entry>& entries, Entry entry) {
  // Appending to a deque keeps references to its other elements valid, so a pointer handed out
  // earlier lasts until its own entry is popped.
  entries.push_back(std::move(entry));
  while (entries.size() > evidence_registry_capacity) entries.pop_front();
}

}  // namespace

void InspectionEvidenceRegistry::register_evidence(std::string evidence_id, InspectionEvidence evidence) {
  append_bounded(entries_, std::pair{std::move(evidence_id), std::move(evidence)});
}

const InspectionEvidence* InspectionEvidenceRegistry::resolve(const std::string& evidence_id) const {
  // Oldest first: if an id was registered twice, the earlier evidence wins until it is evicted.
  for (const auto& [id, evidence] : entries_) {
    if (id == evidence_id) return &evidence;
  }
  return nullptr;
}

void ManualMeasurementEvidenceRegistry::register_evidence(ManualMeasurementEvidence evidence) {
  append_bounded(entries_, std::move(evidence));
}

ManualMeasurementEvidence* ManualMeasurementEvidenceRegistry::matching_mut(const std::string& evidence_id,
                                                                          std::uint64_t source_generation,
                                                                          const std::string& calibration_fingerprint) {
  for (auto& entry : entries_) {
    // A known id with another source generation or calibration fingerprint does not match.
    if (entry.evidence_id == evidence_id && entry.frame.source_generation == source_generation &&
        entry.calibration_fingerprint == calibration_fingerprint) {
      return &entry;
    }
  }
  return nullptr;
}

const ManualMeasurementEvidence* ManualMeasurementEvidenceRegistry::resolve(const std::string& evidence_id) const {
  // Newest first, so a repeated id resolves to its latest registration.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->evidence_id == evidence_id) return &*it;
  }
  return nullptr;
}

const ManualMeasurementEvidence* ManualMeasurementEvidenceRegistry::resolve_report(
    const std::string& evidence_id, const std::string& calibration_fingerprint,
    const std::vector<ManualMeasurementResult>& results) const {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    const ManualMeasurementEvidence& entry = *it;
    if (entry.evidence_id != evidence_id || entry.calibration_fingerprint != calibration_fingerprint) continue;
    // An empty result list matches, since all_of is true for it. One foreign frame hash or unknown
    // measurement id rejects the entry, and the search goes on to older ones.
    const bool all_match = std::all_of(results.begin(), results.end(), [&](const ManualMeasurementResult& r) {
      return r.evidence_id == entry.evidence_id && r.frame_hash == entry.frame_key &&
             entry.results.contains(r.measurement_id);
    });
    if (all_match) return &entry;
  }
  return nullptr;
}

std::string PreviewEvidenceRegistry::register_stored(runtime::StoredPreviewEvidence evidence) {
  std::string id = Uuid::random_v4().hex();
  append_bounded(entries_, std::pair{id, std::move(evidence)});
  return id;
}

std::optional<runtime::StoredPreviewEvidence> PreviewEvidenceRegistry::resolve(const std::string& id) const {
  for (const auto& [entry_id, evidence] : entries_) {
    if (entry_id == id) return evidence;
  }
  return std::nullopt;
}

}  // namespace orvanel::state
