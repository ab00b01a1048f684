#include "files/IniText.h"

#include "text/Text.h"

namespace sowmere::files {

namespace {

bool isLeadByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// Blanks around names are not part of them; a zero byte left by a clearing counts as a blank.
bool isPadding(char c) { return c == ' ' || c == '\t' || c == '\0'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isPadding(s.front())) s.remove_prefix(1);
    while (!s.empty() && isPadding(s.back())) s.remove_suffix(1);
    return s;
}

char foldedAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// One line: where it starts, its content, and where its line ending ends (the next line's start).
struct Line {
    std::size_t start = 0;
    std::string_view content;
    std::size_t next = 0;
    bool lineFeed = false;  // false for a last line that ends with nothing or a lone CR
};

// Walks the lines without copying them; a 1 MiB file of line feeds costs no more than its scan.
class Lines {
public:
    explicit Lines(std::string_view data) : m_data(data) {}
    bool next(Line& line) {
        if (m_pos >= m_data.size()) return false;
        const std::size_t lf = m_data.find('\n', m_pos);
        const std::size_t end = lf == std::string_view::npos ? m_data.size() : lf;
        std::size_t contentEnd = end;
        if (contentEnd > m_pos && m_data[contentEnd - 1] == '\r') --contentEnd;
        line.start = m_pos;
        line.content = m_data.substr(m_pos, contentEnd - m_pos);
        line.next = lf == std::string_view::npos ? m_data.size() : lf + 1;
        line.lineFeed = lf != std::string_view::npos;
        m_pos = line.next;
        return true;
    }

private:
    std::string_view m_data;
    std::size_t m_pos = 0;
};

std::optional<std::string_view> sectionName(std::string_view content) {
    const std::string_view s = trimmed(content);
    if (s.empty() || s.front() != '[') return std::nullopt;
    const std::size_t close = s.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return trimmed(s.substr(1, close - 1));
}

struct Entry {
    std::string_view key;
    std::string_view value;
};

std::optional<Entry> entryOf(std::string_view content) {
    const std::size_t eq = content.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return Entry{trimmed(content.substr(0, eq)), content.substr(eq + 1)};
}

struct Located {
    bool section = false;
    Line lastFilled;  // the section's last non-blank line (its header when it has none)
    bool key = false;
    Line keyLine;
};

Located locate(std::string_view ini, std::string_view section, std::string_view key) {
    Located found;
    Lines lines(ini);
    Line line;
    while (lines.next(line)) {
        const auto name = sectionName(line.content);
        if (!found.section) {
            if (name && sameIniName(*name, section)) {
                found.section = true;
                found.lastFilled = line;
            }
            continue;
        }
        if (name) break;
        if (!trimmed(line.content).empty()) found.lastFilled = line;
        if (!found.key) {
            const auto entry = entryOf(line.content);
            if (entry && sameIniName(entry->key, key)) {
                found.key = true;
                found.keyLine = line;
                // Nothing after the key changes what a write does or a read gives.
                break;
            }
        }
    }
    return found;
}

// Cuts a value to at most `limit` bytes without splitting a two-byte character.
std::string_view limitedValue(std::string_view value, std::size_t limit) {
    return text::prefixOfWholeCharacters(value, limit);
}

bool isStorableName(std::string_view name) {
    return !name.empty() && trimmed(name).size() == name.size();
}

bool holdsLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

// The second byte of a two-byte character is never folded.
bool sameIniName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (isLeadByte(a[i])) {
            if (a[i] != b[i]) return false;
            if (i + 1 < a.size()) {
                ++i;
                if (a[i] != b[i]) return false;
            }
        } else if (foldedAscii(a[i]) != foldedAscii(b[i])) {
            return false;
        }
    }
    return true;
}

text::Text iniValue(std::string_view ini, std::string_view section, std::string_view key) {
    const Located found = locate(ini, section, key);
    if (!found.key) return {};
    std::string_view value = entryOf(found.keyLine.content)->value;
    // A text ends at its first zero byte.
    value = value.substr(0, value.find('\0'));
    return text::Text(limitedValue(value, kMaxIniValueBytes));
}

std::optional<std::string> iniWithValue(std::string_view ini, std::string_view section,
                                        std::string_view key, std::string_view value) {
    if (!isStorableName(section) || !isStorableName(key) || holdsLineBreak(section) ||
        holdsLineBreak(key) || holdsLineBreak(value) ||
        section.find(']') != std::string_view::npos || key.front() == '[' ||
        key.find('=') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string entry;
    entry.reserve(key.size() + 1 + value.size() + 2);
    entry.append(key).append("=").append(value).append("\r\n");

    // A line that ends the file without a LF (nothing, or a lone CR) gets its ending completed
    // before anything is written after it, so that no entry is glued onto it.
    auto completedEnding = [](const Line& line) -> std::string_view {
        if (line.lineFeed) return {};
        return line.next > line.start + line.content.size() ? "\n" : "\r\n";
    };

    std::string out;
    out.reserve(ini.size() + entry.size() + section.size() + 6);
    const Located found = locate(ini, section, key);
    if (found.key) {
        // The entry replaces the line with its ending, which a last line may lack.
        out.append(ini.substr(0, found.keyLine.start));
        out.append(entry);
        out.append(ini.substr(found.keyLine.next));
    } else if (found.section) {
        const std::size_t at = found.lastFilled.next;
        out.append(ini.substr(0, at));
        out.append(completedEnding(found.lastFilled));
        out.append(entry);
        out.append(ini.substr(at));
    } else {
        out.append(ini);
        if (!out.empty() && out.back() != '\n') out.append(out.back() == '\r' ? "\n" : "\r\n");
        out.append("[").append(section).append("]\r\n");
        out.append(entry);
    }
    return out;
}

}  // namespace sowmere::files
