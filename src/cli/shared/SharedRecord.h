// The record of a batch shared on a Redis server: what every worker needs to mine it as the
// process that queued it would have, kept on the server as JSON beside the queue.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "text/Text.h"

namespace sowmere::cli {

struct BatchRecord {
    std::vector<std::string> engines;  // in the order an entry mines them
    int delayMs = 1000;
    bool longTail = false;
    int depth = 1;
    long long maxKeywords = 0;
    bool unique = false;
    bool uniqueAll = false;
    bool noCounts = false;
    // The filters' words, normalised GBK (kept as UTF-8 in the record).
    std::vector<text::Text> include;
    bool includeAll = false;
    std::vector<text::Text> exclude;
    // The sources and the dropdown's variants: --variants as given, and what they expand to
    // (GBK, kept as UTF-8). A batch of the related searches alone is recorded as it always was;
    // one with the dropdown as version 2, which a worker that knows no dropdowns refuses.
    bool related = true;
    bool dropdown = false;
    std::vector<std::string> variantNames;
    std::vector<text::Text> variants;
};

std::string writeBatchRecord(const BatchRecord& record);
// Reads a record as the server holds it; nothing, with `error` saying why, when it is not one
// this version wrote or a value lies outside what the command line takes.
std::optional<BatchRecord> readBatchRecord(const std::string& text, std::string& error);

}  // namespace sowmere::cli
