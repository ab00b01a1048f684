/*
 * Writes a batch's record as JSON and reads it back, each field handled by its own record or read
 * callback from batchFields(), and only where the field's recordVersion is no higher than the
 * record's version. Reading refuses any text that is not a JSON object with an integer version of
 * 1 or 2, and turns an exception from any field's reader into a damaged-record refusal.
 */
#include "cli/shared/SharedRecord.h"

#include <nlohmann/json.hpp>

namespace sowmere::cli {

std::string writeBatchRecord(const RecordedBatch& batch) {
    // Version 2 whenever the batch mines more than the related searches alone: the dropdown is on,
    // or the related searches are off.
    const bool sources = batch.options.dropdown || !batch.options.related;
    const int version = sources ? 2 : 1;
    nlohmann::json json{{"version", version}};
    for (const BatchField& field : batchFields()) {
        if (field.record != nullptr && field.recordVersion <= version)
            field.record(field, batch, json);
    }
    // Invalid UTF-8 in a string is replaced rather than thrown on, so writing never fails on a bad
    // filter word.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Checked<RecordedBatch> readBatchRecord(const std::string& text) {
    // Without exceptions a parse failure yields a discarded value, which is not an object, so
    // malformed text gets the other-version refusal rather than the damaged one.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    const bool ours = j.is_object() && j.contains("version") && j["version"].is_number_integer() &&
                      (j["version"] == 1 || j["version"] == 2);
    if (!ours) {
        return Refusal("the batch was queued by another version of sowmere-mine");
    }
    const int version = j["version"].get<int>();
    RecordedBatch batch;
    try {
        for (const BatchField& field : batchFields()) {
            if (field.read != nullptr && field.recordVersion <= version)
                field.read(field, j, batch);
        }
    } catch (const std::exception&) {
        return Refusal("the batch's record on the server is damaged");
    }
    return batch;
}

}  // namespace sowmere::cli
