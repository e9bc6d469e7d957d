/*
 * Condenses a full batch session into the summary record by copying selected fields, without
 * changing the session.
 */
#include "orvanel/records/batch.hpp"

namespace orvanel {

BatchSessionSummary BatchSessionSummary::from(const BatchSessionInfo& session) {
  BatchSessionSummary s;
  s.batch_id = session.batch_id;
  s.recipe_id = session.recipe_id;
  s.recipe_revision = session.recipe_revision;
  s.recipe_name = session.recipe_name;
  s.recipe_mode = session.recipe_mode;
  s.started_at_ms = session.started_at_ms;
  s.finished_at_ms = session.finished_at_ms;
  s.status = session.status;
  s.output_folder = session.output_folder;
  s.total_count = session.total_count;
  s.pass_count = session.pass_count;
  s.fail_count = session.fail_count;
  s.warning_count = session.warning_count;
  s.error_count = session.error_count;
  // Taken over as stored and not recalculated from the counts above, so the summary shows the same
  // rate as the session.
  s.pass_rate = session.pass_rate;
  return s;
}

}  // namespace orvanel
