/*
 * Sets up the files one batch writes: the rows' output, the failures file and the state file
 * beside the output. Paths are checked against one another and against the inputs, and the output
 * is held with a lock so that a second batch on it is refused. Devices, FIFOs and standard output
 * are written as streams. For a new batch, startFreshFiles makes any missing file and lists it in
 * a CreatedFiles, whose destructor removes every listed path unless keep() is called, and only
 * then empties and starts the files. An xlsx batch is rerouted by batchOptions to a JSON Lines
 * file beside the workbook.
 */
#include "cli/command/MineFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "cli/command/Messages.h"
#include "cli/io/StatsFile.h"
#include "cli/output/Rows.h"

namespace sowmere::cli {

// Also false when stat fails, so a missing path is not an empty file.
bool isEmptyRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

std::string firstLineOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads one block of at most 1 MiB, and gcount trims it to what was read, so an unopenable
    // file gives an empty line.
    std::string line(1 << 20, '\0');
    in.read(line.data(), static_cast<std::streamsize>(line.size()));
    line.resize(static_cast<std::size_t>(in.gcount()));
    // find returns npos when the block holds no newline, and min then keeps the whole block.
    line.resize(std::min(line.size(), line.find('\n')));
    return line;
}

CreatedFiles::~CreatedFiles() {
    for (const std::string& p : paths) ::unlink(p.c_str());
}

std::string workbookRowsPath(const std::string& workbook) { return workbook + ".rows.jsonl"; }

// Example: -f xlsx -o out.xlsx runs as -f jsonl -o out.xlsx.rows.jsonl; every other format is
// returned unchanged.
Options batchOptions(const Options& asked) {
    Options options = asked;
    if (asked.format == OutputFormat::Xlsx) {
        options.format = OutputFormat::Jsonl;
        options.outputPath = workbookRowsPath(asked.outputPath);
    }
    return options;
}

// Built from the output as asked, so out.xlsx gives out.xlsx.failures, not a name beside the rows
// file.
std::string defaultFailuresPath(const Options& asked) { return asked.outputPath + ".failures"; }

Refusal pathClash(const Options& options, const std::string& workbookPath,
                  const std::vector<std::string>& inputs, bool toFile, bool failuresToFile,
                  const std::string& statePath) {
    // A device or FIFO output has no state file beside it, so --resume has nothing to read back.
    if (options.resume && !toFile) {
        return "--resume needs the batch's output file, and " + options.outputPath +
               " is a device or a FIFO, written with no state to resume from";
    }
    // Files are told apart by what they are, not by how they are spelt.
    for (const std::string& written : {options.outputPath, options.failuresPath}) {
        if (!written.empty() && namesStateFile(written)) {
            return written +
                   " is named as a state file of sowmere-mine; give the "
                   "batch's output another name";
        }
    }
    if (failuresToFile && toFile && sameFile(options.failuresPath, options.outputPath)) {
        return "--failures and -o name the same file (" + options.failuresPath + ")";
    }
    if (failuresToFile && toFile && sameFile(options.failuresPath, statePath)) {
        return options.failuresPath + " is the state file of " + options.outputPath;
    }
    // Writing over a seed file or over the output would lose what the batch was made from.
    for (const std::string& path : inputs) {
        if (path == "-") continue;
        for (const std::string& written :
             {options.outputPath, options.failuresPath, statePath, workbookPath}) {
            // Unset names are skipped, and so is a state path that is kStateSuffix alone, with no
            // output name before it.
            if (written.empty() || written == kStateSuffix) continue;
            if (sameFile(path, written)) {
                return written + " is also an input file";
            }
        }
    }
    return {};
}

Refusal lockOutput(FileLock& held, const std::string& path, bool& made) {
    const files::Result<FileLock::Taking> taken = held.take(path);
    if (!taken) return "cannot write " + path + ": " + reason(taken.error().errorNumber());
    // made is set before the check for another process, so the caller learns that the lock made
    // the file even when the batch is then refused.
    made = taken->created;
    if (taken->heldElsewhere) {
        return path +
               " is in use by another sowmere-mine, whose batch is still running; wait for it "
               "to end, or stop it";
    }
    return {};
}

Refusal openStream(OutputFile& file, TargetKind kind, const std::string& path) {
    if (kind == TargetKind::StandardOutput) {
        file.useStream(STDOUT_FILENO, "standard output");
        return {};
    }
    if (const files::Status e = file.openStream(path); !e) {
        const int error = e.error().errorNumber();
        // ENXIO on opening a FIFO means no process has it open for reading, so that case gets its
        // own wording.
        return "cannot write " + path + ": " +
               (error == ENXIO ? "no process reads this FIFO" : reason(error));
    }
    return {};
}

namespace {

// "cannot write PATH: why" for a file that could not be made, emptied or written.
Refusal cannotWrite(const std::string& path, const files::Status& status) {
    return "cannot write " + path + ": " + reason(status.error().errorNumber());
}

}  // namespace

Refusal startFreshFiles(const Options& options, const std::string& statePath,
                        const BatchFingerprint& batch, FreshFiles fresh, CreatedFiles& created) {
    // Output, then failures, then state; the first file that cannot be made or opened refuses the
    // start.
    if (fresh.toFile) {
        bool made = false;
        const files::Status e = fresh.output.create(options.outputPath, made);
        if (!e) return cannotWrite(options.outputPath, e);
        if (made) created.paths.push_back(options.outputPath);
    }
    if (fresh.failuresToFile) {
        bool made = false;
        const files::Status e = fresh.failures.create(options.failuresPath, made);
        if (!e) return cannotWrite(options.failuresPath, e);
        if (made) created.paths.push_back(options.failuresPath);
    }
    if (fresh.toFile) {
        bool made = false;
        const files::Status e = fresh.state.create(statePath, made);
        if (!e) return cannotWrite(statePath, e);
        created.paths.push_back(statePath);
    }
    // Every file could be opened: only now are existing ones emptied; devices, FIFOs and
    // standard output never are.
    for (OutputFile* file : {&fresh.output, &fresh.failures, &fresh.state}) {
        // Skips closed files and outputs going to a device, FIFO or standard output; here the
        // state is opened only with toFile.
        if (!file->isOpen() || (file == &fresh.output && !fresh.toFile) ||
            (file == &fresh.failures && !fresh.failuresToFile))
            continue;
        if (const files::Status e = file->empty(); !e) return cannotWrite(file->name(), e);
    }
    // Written even when the rows go to standard output or a device, so every target starts with
    // the header of the format the rows use.
    const std::string header =
        makeRowFormat(options.format, columnsOf(options), options.rowsAsText)->header();
    if (const files::Status e = fresh.output.write(header); !e) {
        return cannotWrite(fresh.output.name(), e);
    }
    if (fresh.toFile) {
        // The batch line records the output's bytes written so far, which is the header's length,
        // together with the fingerprint and the recorded command line.
        const files::Status e = fresh.state.write(
            stateBatchLine(batch, fresh.output.bytesWritten(), 0, options.recordedCommand));
        if (!e) return cannotWrite(statePath, e);
    }
    return {};
}

Refusal statsClash(const Options& options, const Options& asked,
                   const std::vector<std::string>& inputs, TargetKind outputKind,
                   TargetKind failureKind, const std::string& statePath) {
    if (options.statsPath.empty()) return {};
    BatchPaths paths;
    paths.read = inputs;
    // Every path the batch reads: the seed inputs, the proxies file, variant names given as
    // '@FILE' (taken without the '@'), and the word files.
    paths.read.push_back(options.proxiesPath);
    for (const std::string& name : options.variantNames) {
        if (name.starts_with('@')) paths.read.push_back(name.substr(1));
    }
    paths.read.insert(paths.read.end(), options.wordFiles.begin(), options.wordFiles.end());
    // Both the batch's output and the output as asked, so a workbook and its rows file both count
    // as written.
    paths.written = {options.outputPath, options.failuresPath, statePath, asked.outputPath};
    // True when the rows, or a named failures file, go to standard output.
    paths.rowsOnStandardOutput =
        outputKind == TargetKind::StandardOutput ||
        (!options.failuresPath.empty() && failureKind == TargetKind::StandardOutput);
    return statsPathClash(options.statsPath, paths);
}

}  // namespace sowmere::cli
