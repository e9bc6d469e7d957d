#pragma once

// The archive commands: the listing of recorded results below the results
// root (the parent of the workflow root) and the verified copy of one of
// them into a new folder of `Archives`.

#include <string>

#include "orvanel/app/commands/frame.hpp"
#include "orvanel/app/commands/reply.hpp"
#include "orvanel/app/tasks/task.hpp"
#include "orvanel/records/archive.hpp"

namespace orvanel::commands::archive {

// The checks of the id, the kind folder and the manifest on the task, the
// copy on one blocking worker.
tasks::Task<Reply> archive_historical_result(Call call, HistoricalResultKind kind, std::string id);
Reply list_historical_archives(const Call& call);

}  // namespace orvanel::commands::archive
