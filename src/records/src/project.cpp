/*
 * Builds project list entries, either from a loaded document or as a placeholder for a folder that
 * could not be read.
 */
#include "orvanel/records/project.hpp"

#include <string>

#include "orvanel/json/text.hpp"

namespace orvanel {

ProjectSummary ProjectSummary::from(const ProjectDocument& document) {
  const ProjectDraft& draft = document.draft;
  ProjectSummary s;
  s.project_id = document.project_id;
  s.name = draft.name;
  s.mode = draft.mode;
  s.revision = document.revision;
  s.updated_at_ms = document.updated_at_ms;
  s.frame_size = draft.frame_size;
  // Converts the size to 32 bits by capping it, so a huge list cannot wrap to a small count.
  s.roi_count = saturating_u32(draft.rois.size());
  s.has_reference = draft.reference.has_value();
  s.has_calibration = draft.calibration.has_value();
  s.manual_measurement_count = saturating_u32(draft.manual_measurements.size());
  s.unreadable = false;
  return s;
}

ProjectSummary ProjectSummary::unreadable_folder(std::string_view folder_name) {
  ProjectSummary s;
  s.name = json::lossy_utf8(folder_name);
  // Uses the converted name, so it must follow the line above. Folder "demo" gives
  // "unreadable:demo".
  s.project_id = "unreadable:" + s.name;
  s.mode = ProjectMode::Basic;
  s.unreadable = true;
  return s;
}

}  // namespace orvanel
