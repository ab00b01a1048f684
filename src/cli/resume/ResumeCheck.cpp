#include "cli/resume/ResumeCheck.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <utility>

#include "cli/io/OutputTargets.h"

namespace sowmere::cli {
namespace {

std::string reason(int error) { return std::strerror(error); }

Resumption refused(std::string why) {
    Resumption r;
    r.refusal = std::move(why);
    return r;
}

}  // namespace

// A state file is a regular file: anything else put in its place (a FIFO that would keep
// the batch waiting, a device) is refused without reading it.
StateFileReader::StateFileReader(const std::string& path, long long limit)
    : m_file(files::FileReader::open(path)),
      m_reader(
          [this](char* to, std::size_t n) -> std::size_t {
              const files::Result<std::size_t> got = m_file->read(to, n);
              if (!got) throw StateDamaged{"cannot read it: " + reason(got.error().error)};
              return *got;
          },
          limit) {}

std::string StateFileReader::openError() const {
    const files::IoError& error = m_file.error();
    return error.kind == files::IoError::Kind::NotRegular ? "not a regular file"
                                                          : reason(error.error);
}

Resumption takeUpInterruptedBatch(const Options& options, const std::string& statePath,
                                  const BatchFingerprint& batch, ResumeFiles files) {
    Resumption taken;
    // Read a line at a time and checked as it goes; only what the batch needs before it
    // starts is kept, and the records are read again as their units come up.
    long long wholeBytes = 0;
    try {
        StateFileReader file(statePath, -1);
        if (!file.opened()) {
            return refused("cannot read " + statePath + ": " + file.openError());
        }
        StateContents head;
        file.reader().readBatchLine(head);
        // Another batch's state is refused before the rest of it is read.
        const auto differences = fingerprintDifferences(head.batch, batch);
        if (!differences.empty()) {
            std::string names;
            std::string values;
            for (const auto& d : differences) {
                names += (names.empty() ? "" : ", ") + d;
                for (const auto& [name, value] : head.batch) {
                    if (name == d) values += (values.empty() ? "" : ", ") + name + " " + value;
                }
            }
            // What the batch was, so that it need not be guessed: its values, and its command
            // line where the state keeps one.
            const std::string recorded =
                (values.empty() ? "" : "; it recorded " + values) +
                (head.command.empty()
                     ? ""
                     : "; its command line: " + shellCommandLine(head.command) + " (--resume -o " +
                           statePath.substr(0, statePath.rfind('.')) + " alone runs it again)");
            return refused(statePath + " records another batch (" + names + " differ)" + recorded +
                           "; resume with that batch's arguments, or run "
                           "with --overwrite instead of --resume to start afresh");
        }
        taken.summary = summariseState(head);
        StateChecker checker(head.outputBytes);
        UnitRecord unit;
        while (file.reader().next(unit)) {
            if (const Refusal wrong = checker.check(unit)) {
                return refused(statePath + " is damaged (" + wrong.why() +
                               "); run with --overwrite instead of --resume to "
                               "start afresh");
            }
            taken.summary.add(unit);
        }
        wholeBytes = file.reader().wholeBytes();
        taken.summary.poolStats = file.reader().poolStats();
    } catch (const StateDamaged& damaged) {
        return refused(statePath + " is damaged (" + damaged.what +
                       "); run with --overwrite instead of --resume to start "
                       "afresh");
    }
    long long outputSize = 0;
    const long long recorded = taken.summary.endOutputBytes;
    if (!fileExists(options.outputPath, &outputSize) || outputSize < recorded) {
        return refused(options.outputPath + " is missing or shorter than " + statePath +
                       " records; run with --overwrite instead of --resume to "
                       "start afresh");
    }
    // The output must end, at the recorded size, with the recorded last row. CSV is left
    // out: a quoted cell may hold line breaks, so its last line need not start a row.
    if (options.format != OutputFormat::Csv) {
        const long long serial = taken.summary.endSerial;
        const long long from = std::max(0LL, recorded - (1LL << 20));
        std::string tail(static_cast<std::size_t>(recorded - from), '\0');
        std::ifstream in(options.outputPath, std::ios::binary);
        in.seekg(from);
        in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
        if (!in || lastSerialOf(tail, options.format == OutputFormat::Jsonl) != serial) {
            return refused(options.outputPath + " does not hold row " + std::to_string(serial) +
                           " where " + statePath +
                           " says it ends; run with --overwrite instead of "
                           "--resume to start afresh");
        }
    }
    // Appends go after the last whole line: a line cut short by a kill is dropped.
    if (const files::Status e = files.state.reopenAt(statePath, wholeBytes); !e) {
        return refused("cannot write " + statePath + ": " + reason(e.error().errorNumber()));
    }
    // The records again, up to where this run's own begin.
    taken.replay = std::make_unique<StateFileReader>(statePath, wholeBytes);
    if (!taken.replay->opened()) {
        return refused("cannot read " + statePath + ": " + taken.replay->openError());
    }
    files.output.setName(options.outputPath);
    if (files.failuresToFile) {
        long long failureSize = 0;
        const long long recordedFailures = taken.summary.endFailureBytes;
        if (fileExists(options.failuresPath, &failureSize) && failureSize >= recordedFailures) {
            files.failures.setName(options.failuresPath);
        } else {
            // Not the file of the interrupted batch: a new one, from here on.
            bool made = false;
            files::Status e = files.failures.create(options.failuresPath, made);
            if (e) e = files.failures.empty();
            if (!e) {
                return refused("cannot write " + options.failuresPath + ": " +
                               reason(e.error().errorNumber()));
            }
        }
    }
    try {
        StateContents head;
        taken.replay->reader().readBatchLine(head);
    } catch (const StateDamaged& damaged) {
        return refused(statePath + " changed while the batch read it (" + damaged.what +
                       "); run with --overwrite instead of --resume to start "
                       "afresh");
    }
    return taken;
}

}  // namespace sowmere::cli
