/*
 * Writes and reads the choices as LF-ended lines in a fixed order: header, source flags, long-tail
 * flag, delay, then "seeds:". After that line, every remaining byte is the seeds text as it
 * stands. parseChoices refuses any line out of that order, so formatChoices and parseChoices must
 * change together. Seeds come last, so they may hold line breaks of their own.
 */
#include "app/ChoicesText.h"

namespace sowmere::app {
namespace {

constexpr std::string_view kHeader = "Sowmere window 1";
constexpr std::string_view kSources = "sources=";
constexpr std::string_view kLongTail = "longtail=";
constexpr std::string_view kDelay = "delay=";
constexpr std::string_view kSeeds = "seeds:";

// Takes the next LF-ended line off `rest`; false when there is no LF.
bool takeLine(std::string_view& rest, std::string_view& line) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return false;
    line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return true;
}

// The value of a line "name=value"; false when the line has another name.
bool takeEntry(std::string_view& rest, std::string_view name, std::string_view& value) {
    std::string_view line;
    // The name carries its "=", so a prefix match alone separates "delay=5" from a line with
    // another name.
    if (!takeLine(rest, line) || !line.starts_with(name)) return false;
    value = line.substr(name.size());
    return true;
}

bool parseFlag(char c, bool& flag) {
    if (c != '0' && c != '1') return false;
    flag = c == '1';
    return true;
}

}  // namespace

std::string formatChoices(const mining::WindowChoices& choices) {
    std::string out;
    out.reserve(choices.seeds.size() + 80);
    out.append(kHeader).push_back('\n');
    out.append(kSources);
    for (const bool ticked : choices.sources) out.push_back(ticked ? '1' : '0');
    out.push_back('\n');
    out.append(kLongTail).push_back(choices.longTail ? '1' : '0');
    out.push_back('\n');
    // A single-line box holds no line break; were one there, the rest of the file would shift.
    std::string_view delay = choices.delay;
    // Cuts at the first CR or LF, and at most at kMaxDelayBytes. For example, "5\r\n7" is written
    // as "5". With no line break, find gives npos, so the cap alone decides.
    delay = delay.substr(0, std::min(delay.find_first_of("\r\n"), kMaxDelayBytes));
    out.append(kDelay).append(delay).push_back('\n');
    out.append(kSeeds).push_back('\n');
    out.append(choices.seeds);
    return out;
}

std::optional<mining::WindowChoices> parseChoices(std::string_view bytes) {
    std::string_view rest = bytes;
    std::string_view line;
    if (!takeLine(rest, line) || line != kHeader) return std::nullopt;

    mining::WindowChoices choices;
    std::string_view value;
    // One flag per source, exactly: with three sources only a value such as "101" is taken, and
    // "10" or "1011" is refused.
    if (!takeEntry(rest, kSources, value) || value.size() != choices.sources.size())
        return std::nullopt;
    for (std::size_t i = 0; i < choices.sources.size(); ++i) {
        if (!parseFlag(value[i], choices.sources[i])) return std::nullopt;
    }
    if (!takeEntry(rest, kLongTail, value) || value.size() != 1 ||
        !parseFlag(value[0], choices.longTail)) {
        return std::nullopt;
    }
    // Refuses what formatChoices never writes: a delay over the cap, or one holding a CR.
    if (!takeEntry(rest, kDelay, value) || value.size() > kMaxDelayBytes ||
        value.find('\r') != std::string_view::npos) {
        return std::nullopt;
    }
    choices.delay = value;
    if (!takeLine(rest, line) || line != kSeeds) return std::nullopt;
    // The seeds are all bytes after the "seeds:" line, with no closing line break required.
    choices.seeds = rest;
    return choices;
}

}  // namespace sowmere::app
