/*
 * Turns seed-file bytes and keyword arguments into GBK seed keywords, one per line. decodeSeedLine
 * judges a single line: it decodes it from UTF-8 or GBK, trims blanks, refuses bad bytes and
 * characters GBK cannot hold, and otherwise keeps the GBK form. decodeSeeds applies it to a whole
 * buffer through a LineSplitter. eachBatchSeed first takes the keyword arguments, then streams
 * each input file or standard input through readPieces, skipping a UTF-8 byte-order mark even when
 * it arrives split across pieces. readBatchSeeds gathers what eachBatchSeed hands out into one
 * BatchSeeds.
 */
#include "cli/io/SeedInput.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "files/ReadFile.h"
#include "text/CodePage.h"

namespace sowmere::cli {
namespace {

// The replacement character, counted below to tell bytes the decoder could not read from ones that
// spell it.
constexpr char16_t kReplacement = 0xFFFD;

// Line ends never reach here, since LineSplitter removes them; these are only the blanks trimmed
// from either end.
bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\f' || c == u'\v' || c == 0x3000 || c == 0x00A0;
}

std::u16string_view trimmed(std::u16string_view wide) {
    while (!wide.empty() && isBlank(wide.front())) wide.remove_prefix(1);
    while (!wide.empty() && isBlank(wide.back())) wide.remove_suffix(1);
    return wide;
}

// Non-overlapping count: the search resumes after each match, so "aaa" holds "aa" once.
std::size_t count(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

// The character at `i` (a surrogate pair read whole) as "U+XXXX 'c'".
std::string nameOf(std::u16string_view wide, std::size_t i) {
    char32_t code = wide[i];
    // A high surrogate followed by a low one is combined: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600.
    const bool paired = code >= 0xD800 && code < 0xDC00 && i + 1 < wide.size() &&
                        wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000;
    if (paired) code = 0x10000 + ((code - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
    char buffer[16];
    // At least four hex digits, so 0x3F prints as U+003F; 16 bytes hold the longest, U+10FFFF.
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(code));
    std::string name = buffer;
    // Shown too unless it is a control or a lone surrogate, which has no UTF-8 form.
    if (code < 0x20 || code == 0x7F || (code >= 0xD800 && code < 0xE000)) return name;
    std::string utf8;
    // UTF-8 by range: one byte below 0x80, two below 0x800, three below 0x10000, else four; U+00E9
    // gives C3 A9.
    if (code < 0x80) {
        utf8.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        utf8.push_back(static_cast<char>(0xC0 | (code >> 6)));
        utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        utf8.push_back(static_cast<char>(0xE0 | (code >> 12)));
        utf8.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        utf8.push_back(static_cast<char>(0xF0 | (code >> 18)));
        utf8.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        utf8.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
    return name + " '" + utf8 + "'";
}

}  // namespace

SeedLine decodeSeedLine(std::string_view line, InputEncoding encoding) {
    SeedLine result;
    // Marks the result refused and returns a copy of it, so each check below can end with a single
    // return.
    auto refuse = [&](std::string why) {
        result.kind = SeedLine::Kind::Refused;
        result.problem = std::move(why);
        return result;
    };
    // Checked on the raw bytes, before any decoding or trimming.
    if (line.find('\0') != std::string_view::npos) {
        return refuse("a zero byte (a UTF-16 file? save it as UTF-8 or GBK)");
    }
    const bool utf8 = encoding == InputEncoding::Utf8;
    const std::u16string wide =
        text::toWide(line, utf8 ? text::CodePage::Utf8 : text::CodePage::Gbk);
    const std::u16string_view seed = trimmed(wide);
    // A line of nothing but blanks keeps the default Blank kind, which callers skip without
    // counting a problem.
    if (seed.empty()) return result;  // Blank

    // Invalid bytes decode as U+FFFD; in UTF-8 the character itself may also be written.
    std::size_t replacements = 0;
    for (char16_t c : seed) replacements += c == kReplacement;
    // In UTF-8 each EF BF BD in the raw line is a genuine U+FFFD, so only the excess is bad: one
    // written and one from a bad byte gives 2 > 1, refused. In GBK any U+FFFD refuses the line.
    if (replacements > (utf8 ? count(line, "\xEF\xBF\xBD") : 0)) {
        return refuse(utf8 ? "not valid UTF-8 (a GBK file? --input-encoding gbk reads it)"
                           : "not valid GBK (a UTF-8 file? leave --input-encoding out)");
    }
    const text::Text gbk = text::fromWide(seed, text::CodePage::Gbk);
    // What GBK cannot hold became "?": the round trip shows the first such character.
    const std::u16string back = text::toWide(gbk, text::CodePage::Gbk);
    if (back != seed) {
        // The first index where the two differ names the character; for a character outside the
        // BMP it lands on the high surrogate, and nameOf reads the pair whole.
        std::size_t i = 0;
        while (i < back.size() && i < seed.size() && back[i] == seed[i]) ++i;
        return refuse("holds " + nameOf(seed, i) +
                      ", which GBK cannot hold (it would be mined as '?')");
    }
    result.kind = SeedLine::Kind::Seed;
    result.seed = gbk;
    return result;
}

DecodedSeeds decodeSeeds(std::string_view bytes, InputEncoding encoding) {
    // Only UTF-8 input loses a leading mark; GBK bytes are left as they are.
    if (encoding == InputEncoding::Utf8 && bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    DecodedSeeds decoded;
    std::size_t number = 0;
    auto onLine = [&](std::string_view line) {
        // Counted from 1 with blank lines included, so a problem's number is its line in the file.
        ++number;
        SeedLine seed = decodeSeedLine(line, encoding);
        if (seed.kind == SeedLine::Kind::Seed) decoded.seeds.push_back(std::move(seed.seed));
        if (seed.kind == SeedLine::Kind::Refused)
            decoded.problems.push_back({number, std::move(seed.problem)});
    };
    LineSplitter lines;
    lines.feed(bytes, onLine);
    lines.finish(onLine);
    return decoded;
}

namespace {

// Reads `path` ("-": standard input, and a pipe or FIFO as well as a file) in pieces, each
// handed to `onPiece`; more than kMaxSeedBytes in all is TooLarge.
files::Status readPieces(const std::string& path,
                         const std::function<void(std::string_view)>& onPiece) {
    // The size limit is handed to the reader; any error it reports, from opening or a read, is
    // returned as it is.
    files::Result<files::FileReader> opened =
        files::FileReader::open(path, files::Streams::Allowed, kMaxSeedBytes);
    if (!opened) return opened.error();
    // One 64 KiB buffer reused for each read, so a piece's view is valid only during its onPiece
    // call.
    std::vector<char> buffer(std::size_t{1} << 16);
    for (;;) {
        const files::Result<std::size_t> n = opened->read(buffer.data(), buffer.size());
        if (!n) return n.error();
        // A read of zero bytes is the end of input, returned as success.
        if (*n == 0) return {};
        onPiece(std::string_view(buffer.data(), *n));
    }
}

}  // namespace

Refusal eachBatchSeed(const Options& options, std::vector<std::string>& inputs,
                      const std::function<void(text::Text&&)>& onSeed,
                      const std::function<void(std::string)>& onProblem) {
    auto take = [&](std::size_t number, SeedLine line, const std::string& where, bool argument) {
        if (line.kind == SeedLine::Kind::Seed) onSeed(std::move(line.seed));
        if (line.kind == SeedLine::Kind::Refused) {
            onProblem(argument ? where + ": " + line.problem
                               : where + " line " + std::to_string(number) + ": " + line.problem);
        }
    };
    for (std::size_t i = 0; i < options.keywords.size(); ++i) {
        const std::string where = "keyword argument " + std::to_string(i + 1);
        std::size_t number = 0;
        auto onLine = [&](std::string_view line) {
            // Keyword arguments are always read as UTF-8, whatever --input-encoding says, each
            // split into lines as a file would be.
            take(++number, decodeSeedLine(line, InputEncoding::Utf8), where, true);
        };
        LineSplitter lines;
        std::string_view keyword = options.keywords[i];
        if (keyword.starts_with("\xEF\xBB\xBF")) keyword.remove_prefix(3);
        lines.feed(keyword, onLine);
        lines.finish(onLine);
    }
    // `inputs` is replaced, not added to; with neither keywords nor files, standard input is read,
    // but a terminal is refused.
    inputs = options.inputFiles;
    if (inputs.empty() && options.keywords.empty()) {
        if (::isatty(STDIN_FILENO) == 1)
            return "no seeds: give keywords, -i FILE, or a file on standard input";
        inputs.push_back("-");
    }
    for (const std::string& path : inputs) {
        const std::string name = path == "-" ? "standard input" : path;
        std::size_t number = 0;
        auto onLine = [&](std::string_view line) {
            take(++number, decodeSeedLine(line, options.inputEncoding), name, false);
        };
        LineSplitter lines;
        // A UTF-8 byte-order mark at the start is skipped, however the first pieces come.
        std::string start;
        // With UTF-8 the first three bytes are gathered in `start` before any are fed, so a mark
        // arriving as EF then BB BF is still found.
        bool started = options.inputEncoding != InputEncoding::Utf8;
        const files::Status read = readPieces(path, [&](std::string_view piece) {
            if (!started) {
                start.append(piece);
                if (start.size() < 3) return;
                started = true;
                // The whole of `start` is fed, since earlier short pieces were held back in it.
                piece = start;
                if (piece.starts_with("\xEF\xBB\xBF")) piece.remove_prefix(3);
            }
            lines.feed(piece, onLine);
        });
        // Stops the whole batch; seeds of earlier files and earlier lines of this one were already
        // handed over.
        if (!read) {
            return "cannot read " + name + ": " + std::strerror(read.error().errorNumber());
        }
        // An input under three bytes never filled `start`; its bytes get the same mark check here,
        // "ab" fed as it is.
        if (!started) {
            std::string_view piece = start;
            if (piece.starts_with("\xEF\xBB\xBF")) piece.remove_prefix(3);
            lines.feed(piece, onLine);
        }
        lines.finish(onLine);
    }
    return {};
}

BatchSeeds readBatchSeeds(const Options& options) {
    // `error` may be set with some seeds already collected, so callers check it as well as
    // `seeds`.
    BatchSeeds out;
    out.error = eachBatchSeed(
        options, out.inputs, [&](text::Text&& seed) { out.seeds.push_back(std::move(seed)); },
        [&](std::string problem) { out.problems.push_back(std::move(problem)); });
    return out;
}

}  // namespace sowmere::cli
