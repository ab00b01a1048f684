#include "cli/command/RetryCounts.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "cli/batch/StopSignal.h"
#include "cli/options/FetchTimeout.h"
#include "cli/output/PartReader.h"
#include "cli/output/Rows.h"
#include "cli/pool/ProxyPool.h"
#include "files/FileReplacement.h"
#include "files/ReadFile.h"
#include "harvest/EngineProfile.h"
#include "harvest/PageReading.h"
#include "net/PageFetcher.h"
#include "text/CodePage.h"

namespace sowmere::cli {
namespace {

struct ReadFailed {
    std::string why;
};

// The output a record at a time, each with its line end: a line, or a CSV record over the lines
// its quoted fields span. A line longer than any row comes in pieces marked as no row, so that
// it is copied as it is without being held whole.
class Records {
public:
    Records(files::FileReader file, bool csv) : m_file(std::move(file)), m_csv(csv) {}

    // The next record into `record`; false at the end. `row`: whether a row may be read from it.
    bool next(std::string& record, bool& row) {
        record.clear();
        row = !m_overlong;
        bool quoted = false;
        while (true) {
            while (m_pos < m_buffer.size()) {
                const char c = m_buffer[m_pos++];
                record.push_back(c);
                if (m_csv && !m_overlong && c == '"') quoted = !quoted;
                if (c == '\n' && (!quoted || m_overlong)) {
                    m_overlong = false;
                    return true;
                }
                if (record.size() >= kMaxPartLineBytes) {
                    m_overlong = true;
                    row = false;
                    return true;
                }
            }
            m_buffer.resize(64 * 1024);
            const files::Result<std::size_t> got = m_file.read(m_buffer.data(), m_buffer.size());
            if (!got) throw ReadFailed{got.error().reason()};
            m_buffer.resize(*got);
            m_pos = 0;
            if (*got == 0) return !record.empty();
        }
    }

private:
    files::FileReader m_file;
    bool m_csv = false;
    std::string m_buffer;
    std::size_t m_pos = 0;
    bool m_overlong = false;  // the record in hand is the rest of a line too long to be a row
};

// Where a row is counted: the engine a source label names, and whether it is its dropdown's.
struct Label {
    text::Text label;
    std::size_t engine = 0;
    bool dropdown = false;
};

// A row whose count failed: as read back, the row format that writes it as its very bytes,
// and the engine whose result page counts it.
struct FailedCount {
    MinedRow row;
    std::size_t format = 0;
    std::size_t counter = 0;
};

using CountKey = std::pair<std::size_t, text::Text>;  // the counting engine, the suggestion

// What a count page gave: the count and whether the notice was on it; nothing when the count
// failed again.
struct Counted {
    text::Text count;
    bool withheld = false;
};

class CountMender {
public:
    CountMender(const Options& options, const std::vector<harvest::NamedProfile>& engines)
        : m_options(options), m_engines(engines) {
        const text::Text& failed = harvest::sharedTexts().queryFailed;
        m_failedBytes = options.format == OutputFormat::Tsv ? failed : text::localToUtf8(failed);
        for (std::size_t e : options.engines) {
            const harvest::EngineProfile& profile = engines[e].profile;
            for (const auto& block : profile.blocks) {
                if (!block.sourceLabel.empty()) m_labels.push_back({block.sourceLabel, e, false});
            }
            if (profile.dropdown && !profile.dropdown->sourceLabel.empty())
                m_labels.push_back({profile.dropdown->sourceLabel, e, true});
        }
        std::stable_sort(m_labels.begin(), m_labels.end(), [](const auto& a, const auto& b) {
            return a.label.size() > b.label.size();
        });
        // The batch's columns first, then those earlier versions wrote: a row is mended in the
        // columns it was written with.
        if (options.format == OutputFormat::Tsv) {
            m_formats.push_back(makeRowFormat(OutputFormat::Tsv));
        } else {
            m_formats.push_back(makeRowFormat(options.format, columnsOf(options)));
            for (int bits = 0; bits < 8; ++bits) {
                const ExtraColumns extra{.variant = (bits & 1) != 0,
                                         .engines = (bits & 2) != 0,
                                         .siteNumber = (bits & 4) != 0};
                m_formats.push_back(makeRowFormat(options.format, extra));
            }
        }
    }

    // The file's title line, which a row is read after (none in JSON Lines).
    void setTitle(std::string_view title) {
        if (m_options.format != OutputFormat::Jsonl) m_title = title;
    }
    bool hasTitle() const { return m_options.format != OutputFormat::Jsonl; }

    // The failed count `record` holds, when it is one whole row the batch wrote.
    std::optional<FailedCount> failedCount(std::string_view record) const {
        if (record.find(m_failedBytes) == std::string_view::npos) return std::nullopt;
        const std::string bytes = m_title + std::string(record);
        MemorySource source(bytes);
        PartReader reader(source, m_options.outputPath, m_engines);
        FailedCount found;
        try {
            MinedRow more;
            if (!reader.next(found.row) || reader.next(more)) return std::nullopt;
        } catch (const PartError&) {
            return std::nullopt;
        }
        if (found.row.cells[3] != harvest::sharedTexts().queryFailed) return std::nullopt;
        const std::optional<std::size_t> counter = counterOf(found.row.cells[1]);
        if (!counter) return std::nullopt;
        found.counter = *counter;
        for (found.format = 0; found.format < m_formats.size(); ++found.format) {
            if (m_formats[found.format]->row(found.row) == record) return found;
        }
        return std::nullopt;  // not as the batch writes rows: not guessed at
    }

    // The row with its count and notice as the page gave them, written as the batch writes it.
    std::string mended(FailedCount failed, const Counted& counted) const {
        MinedRow& row = failed.row;
        row.cells[3] = counted.count;
        row.withheld = counted.withheld;
        row.cells[4] = counted.withheld ? harvest::sharedTexts().yes : harvest::sharedTexts().no;
        row.counted = true;
        return m_formats[failed.format]->row(row);
    }

private:
    // The engine whose result page counts a row of this source: the related block's own, or for
    // a dropdown's row --count-engine or the source's own where it has result pages.
    std::optional<std::size_t> counterOf(const text::Text& source) const {
        for (const Label& l : m_labels) {
            if (!source.starts_with(l.label)) continue;
            std::size_t counter = l.engine;
            if (l.dropdown && m_options.countEngine) counter = *m_options.countEngine;
            if (!m_engines[counter].profile.hasResultPage()) return std::nullopt;
            return counter;
        }
        return std::nullopt;
    }

    const Options& m_options;
    const std::vector<harvest::NamedProfile>& m_engines;
    text::Text m_failedBytes;
    std::vector<Label> m_labels;  // longest first
    std::vector<std::unique_ptr<RowFormat>> m_formats;
    std::string m_title;
};

Records openRecords(const Options& options) {
    files::Result<files::FileReader> opened = files::FileReader::open(options.outputPath);
    if (!opened) throw ReadFailed{opened.error().reason()};
    return Records(std::move(opened).value(), options.format == OutputFormat::Csv);
}

// Every failed count of the output, in the order of its rows, each page once.
std::vector<CountKey> failedCounts(const Options& options, CountMender& mender, long long& rows) {
    std::vector<CountKey> keys;
    std::set<CountKey> seen;
    Records records = openRecords(options);
    std::string record;
    bool readable = false;
    bool first = true;
    while (records.next(record, readable)) {
        if (first && mender.hasTitle()) {
            mender.setTitle(record);
            first = false;
            continue;
        }
        first = false;
        if (!readable) continue;
        const std::optional<FailedCount> failed = mender.failedCount(record);
        if (!failed) continue;
        ++rows;
        CountKey key{failed->counter, failed->row.cells[2]};
        if (seen.insert(key).second) keys.push_back(std::move(key));
    }
    return keys;
}

// The count pages again: through one client paced by the batch's delay, or the pool's proxies.
class CountPages {
public:
    CountPages(const Options& options, const std::vector<harvest::NamedProfile>& engines,
               const std::vector<std::string>& proxies)
        : m_options(options),
          m_engines(engines),
          m_fetcher(batchFetchLimits(options.timeoutSeconds)) {
        m_fetcher.setWaitHook([] {
            return stopSignalled() ? net::WaitAnswer::Abandon : net::WaitAnswer::KeepWaiting;
        });
        if (!proxies.empty()) {
            m_pool =
                std::make_unique<PoolCountPages>(poolSettings(options, proxies), engines, m_pacing);
        }
    }

    // The page of `suggestion` on the engine `counter`, read as the harvest reads it; nothing
    // when the count failed again.
    std::optional<Counted> count(std::size_t counter, const text::Text& suggestion) {
        const harvest::EngineProfile& profile = m_engines[counter].profile;
        const text::Text url = harvest::queryUrl(profile, suggestion);
        std::optional<text::Text> page;
        if (m_pool) {
            page = m_pool->fetch(counter, url);
        } else {
            // Paced as every request of the batch: a delay between two pages.
            if (m_fetched) m_pacing.wait(m_options.delayMs);
            m_fetched = true;
            if (stopSignalled()) return std::nullopt;
            page = profile.userAgent.empty() ? m_fetcher.fetchPage(url)
                                             : m_fetcher.fetchPageAs(url, profile.userAgent);
        }
        if (!page || stopSignalled()) return std::nullopt;
        Counted counted{harvest::countOf(profile, *page), harvest::noticeOn(*page)};
        if (counted.count == harvest::sharedTexts().queryFailed) return std::nullopt;
        return counted;
    }

private:
    const Options& m_options;
    const std::vector<harvest::NamedProfile>& m_engines;
    SignalPacing m_pacing;
    net::PageFetcher m_fetcher;
    std::unique_ptr<PoolCountPages> m_pool;
    bool m_fetched = false;
};

// The output again with every mended row in place, replaced in one step.
files::Status rewrite(const Options& options, CountMender& mender,
                      const std::map<CountKey, Counted>& counted, long long& mended) {
    files::FileReplacement replacement(options.outputPath,
                                       files::FileReplacement::Access::Ordinary);
    if (files::Status e = replacement.status(); !e) return e;
    Records records = openRecords(options);
    std::string record;
    bool readable = false;
    bool first = true;
    while (records.next(record, readable)) {
        std::optional<FailedCount> failed;
        if (!(first && mender.hasTitle()) && readable) failed = mender.failedCount(record);
        first = false;
        const auto found =
            failed ? counted.find({failed->counter, failed->row.cells[2]}) : counted.end();
        const bool mends = found != counted.end();
        const std::string bytes = mends ? mender.mended(std::move(*failed), found->second) : record;
        mended += mends ? 1 : 0;
        if (files::Status e = replacement.write(bytes); !e) return e;
    }
    // The mended file keeps the permissions the output had (an owner-only one stays so).
    struct stat before {};
    if (::stat(options.outputPath.c_str(), &before) == 0 &&
        ::chmod(replacement.pathForWriters().c_str(), before.st_mode & 07777) != 0) {
        return files::Status::ofWrite(options.outputPath, errno);
    }
    return replacement.commit();
}

}  // namespace

int retryFailedCounts(const Options& options, const std::vector<harvest::NamedProfile>& engines,
                      Streams& streams, const std::vector<std::string>& proxies, int status) {
    // Only once the units are through, and never where the counts are left empty on purpose.
    if (status != kExitFinished && status != kExitNothingFetched) return status;
    if (options.noCounts) return status;
    installStopHandlers();
    CountMender mender(options, engines);
    long long rows = 0;
    std::vector<CountKey> keys;
    try {
        keys = failedCounts(options, mender, rows);
    } catch (const ReadFailed& failed) {
        return usage(streams, "cannot retry the counts: " + options.outputPath + ": " + failed.why);
    }
    if (keys.empty()) return status;

    // Said first: at the batch's delay a retry of many counts takes a while.
    if (!options.quiet) {
        streams.err.write("sowmere-mine: retrying " + counted(rows, "failed count") + " (" +
                          counted(static_cast<long long>(keys.size()), "result page") + ")\n");
    }
    CountPages pages(options, engines, proxies);
    std::map<CountKey, Counted> fetched;
    for (const CountKey& key : keys) {
        if (std::optional<Counted> c = pages.count(key.first, key.second)) fetched.emplace(key, *c);
        if (stopSignalled()) {
            if (!options.quiet) {
                streams.err.write("sowmere-mine: interrupted while retrying " +
                                  counted(rows, "failed count") + "; " + options.outputPath +
                                  " is as it was, --retry-failed again retries them\n");
            }
            return kExitInterrupted;
        }
    }
    long long mended = 0;
    if (!fetched.empty()) {
        std::string why;
        try {
            const files::Status written = rewrite(options, mender, fetched, mended);
            if (!written) why = reason(written.error().errorNumber());
        } catch (const ReadFailed& failed) {
            why = failed.why;
        }
        if (!why.empty()) {
            streams.err.write("sowmere-mine: cannot write " + options.outputPath + ": " + why +
                              "; its failed counts are as they were\n");
            return kExitFailed;
        }
    }
    if (!options.quiet) {
        const long long still = rows - mended;
        streams.err.write("sowmere-mine: retried " + counted(rows, "failed count") + ", " +
                          std::to_string(still) + " still failed" +
                          (still > 0 ? " (--retry-failed again retries them alone)\n" : "\n"));
    }
    return status;
}

}  // namespace sowmere::cli
