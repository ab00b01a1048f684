// The batch's failure lines: which kind each failed unit is, and how a retried unit's lines go.
#include <optional>
#include <string>

#include "cli/batch/Batch.h"
#include "text/CodePage.h"
#include "text/Text.h"

namespace sowmere::cli {
namespace {

// Why no usable seed page came back, in plain words; nothing when one did. An engine's error
// status is a failure whatever its page holds, an empty answer too: neither is the engine's
// result page.
std::optional<std::string> fetchFailureOf(const net::FetchReport& report, bool emptyPage) {
    const std::string status =
        report.httpStatus >= 400 ? "HTTP status " + std::to_string(report.httpStatus) : "";
    if (!report.answered) {
        const std::string why = report.failure.empty() ? "no answer" : report.failure;
        return status.empty() ? why : status + ", then " + why;
    }
    if (!status.empty()) return status;
    if (emptyPage) return "an empty answer";
    return std::nullopt;
}

}  // namespace

void Batch::seedPageBlocked() {
    ++m_blocked;
    ++m_unitsBlocked;
    if (m_options.stopWhenBlocked) m_stopForBlocked = true;
    // Every check page is a failure of its unit, one that repeats the keyword (a "verify you
    // are human" page echoing the search) too: its line is written now, before any row.
    m_unit.blockedRecorded = true;
    recordFailure(FailureKind::Blocked, dropdownNamed());
}

void Batch::seedFailed(harvest::SeedFailure why) {
    if (m_unit.blockedRecorded) return;  // its line is written
    if (why == harvest::SeedFailure::Blocked) {
        recordFailure(FailureKind::Blocked, dropdownNamed());
        return;
    }
    // A page kept by an interrupted run came back when it was fetched.
    const std::optional<std::string> failed =
        m_unit.seedPageWasStored
            ? std::nullopt
            : fetchFailureOf(m_unit.seedFetch, !m_unit.hasSeedPage || m_unit.seedPage.empty());
    if (failed) {
        ++m_unitsFetchFailed;
        m_fetchFailure = *failed;
        // A dropdown's request is named as a malformed answer's is: its label and typed text.
        std::string detail = *failed;
        if (m_unit.part.dropdown) detail = dropdownNamed() + " " + detail;
        recordFailure(FailureKind::FetchFailed, std::move(detail));
        return;
    }
    recordFailure(FailureKind::KeywordMissing, {});
}

void Batch::blockMatchFailed(const harvest::SuggestionBlock& block, std::string_view reason) {
    recordFailure(FailureKind::PatternFailed,
                  text::localToUtf8(block.sourceLabel) + " " + std::string(reason));
}

void Batch::dropdownMalformed(std::string_view reason) {
    const harvest::DropdownSource& source = *m_engines[m_unit.engine].profile.dropdown;
    recordFailure(
        FailureKind::DropdownMalformed,
        text::localToUtf8(source.sourceLabel + m_unit.part.typed) + " " + std::string(reason));
}

void Batch::recordRetried() {
    FailureRecord retried;
    retried.line = m_engines[m_unit.engine].profile.failureLabel + m_unit.keyword;
    retried.engine = m_engines[m_unit.engine].name;
    retried.seed = m_unit.keyword;
    retried.depth = m_unit.depth;
    retried.kind = FailureKind::Retried;
    // A dropdown's unit is named as its failure was: by its label and typed text.
    retried.detail = dropdownNamed();
    writeTo(m_files.failures, m_format->failure(retried, m_files.failuresToStderr));
}

void Batch::cutBackRetriedEntry() {
    for (auto [file, size] : {std::pair{&m_files.output, m_entryOutputBytes},
                              std::pair{&m_files.failures, m_entryFailureBytes}}) {
        if (file->bytesWritten() == size) continue;
        if (const files::Status cut = file->reopenAt(file->name(), size); !cut)
            throw BatchWriteFailed{file->name(), cut.error().errorNumber()};
    }
}

void Batch::recordFailure(FailureKind kind, std::string detail) {
    // Counted whether written or not, so that a resumed unit passes over the lines an
    // interrupted run already wrote.
    ++m_failures;
    ++m_unit.failureLines;
    if (kind == FailureKind::FetchFailed || kind == FailureKind::Blocked) m_unit.failedAgain = true;
    if (m_unit.replayFailures > 0) {
        --m_unit.replayFailures;
        return;
    }
    FailureRecord failure;
    failure.line = m_engines[m_unit.engine].profile.failureLabel + m_unit.keyword;
    failure.engine = m_engines[m_unit.engine].name;
    failure.seed = m_unit.keyword;
    failure.depth = m_unit.depth;
    failure.kind = kind;
    failure.detail = std::move(detail);
    writeTo(m_files.failures, m_format->failure(failure, m_files.failuresToStderr));
}

}  // namespace sowmere::cli
