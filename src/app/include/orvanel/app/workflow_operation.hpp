#pragma once

// Durable workflow operations: the operation journal, run storage and the
// commit journal with its recovery.

#include "orvanel/app/workflow_operation/commit_journal.hpp"
#include "orvanel/app/workflow_operation/operation_journal.hpp"
#include "orvanel/app/workflow_operation/run_storage.hpp"
