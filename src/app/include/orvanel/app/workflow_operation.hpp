#pragma once

// Durable workflow operations: the operation journal.

#include "orvanel/app/workflow_operation/operation_journal.hpp"
