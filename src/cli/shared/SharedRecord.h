// The record of a batch shared on a Redis server: what every worker needs to mine it as the
// process that queued it would have, kept on the server as JSON beside the queue.
#pragma once

#include <string>

#include "cli/options/BatchFields.h"
#include "cli/options/Refusal.h"

namespace sowmere::cli {

// The record of a batch: its fields that have record keys (BatchFields.h), filters' words and
// variants as UTF-8. A batch of the related searches alone is recorded as it always was
// (version 1); one with the dropdown as version 2, which a worker that knows no dropdowns
// refuses.
std::string writeBatchRecord(const RecordedBatch& batch);
// Reads a record as the server holds it; refused, saying why, when it is not one this version
// wrote or a value lies outside what the command line takes.
Checked<RecordedBatch> readBatchRecord(const std::string& text);

}  // namespace sowmere::cli
