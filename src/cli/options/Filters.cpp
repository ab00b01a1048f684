#include "cli/options/Filters.h"

#include <algorithm>
#include <unordered_set>

#include "cli/options/Normalise.h"
#include "files/ReadFile.h"
#include "text/CodePage.h"

namespace sowmere::cli {
namespace {

// A word list of a million lines is some tens of megabytes; a larger file is a mistake.
constexpr std::size_t kMaxWordFileBytes = std::size_t{64} << 20;

bool holds(std::string_view normalised, const text::Text& word) {
    return text::findText(normalised, word) != -1;
}

// The words in the order given, each once; `seen` makes a list of a million words as quick to
// read as a short one.
void addWord(std::vector<text::Text>& words, std::unordered_set<text::Text>& seen,
             std::string_view gbk, const KeywordForm& form) {
    text::Text word = form.of(gbk);
    if (!word.empty() && seen.insert(word).second) words.push_back(std::move(word));
}

}  // namespace

KeywordFilters::KeywordFilters(std::vector<text::Text> include, bool includeAll,
                               std::vector<text::Text> exclude, KeywordForm form)
    : m_include(std::move(include)),
      m_includeAll(includeAll),
      m_exclude(std::move(exclude)),
      m_form(std::move(form)) {}

bool KeywordFilters::keeps(std::string_view normalised) const {
    for (const text::Text& word : m_exclude) {
        if (holds(normalised, word)) return false;
    }
    if (m_include.empty()) return true;
    if (m_includeAll) {
        return std::all_of(m_include.begin(), m_include.end(),
                           [&](const text::Text& word) { return holds(normalised, word); });
    }
    return std::any_of(m_include.begin(), m_include.end(),
                       [&](const text::Text& word) { return holds(normalised, word); });
}

Checked<std::vector<text::Text>> readFilterWords(const std::string& argument, bool gbkFile,
                                                 const KeywordForm& form) {
    std::vector<text::Text> words;
    std::unordered_set<text::Text> seen;
    if (!argument.starts_with('@')) {
        // The comma list as the command line gives it, in UTF-8; normalised as a whole, so that
        // "，" splits as "," does.
        const text::Text list = normaliseKeyword(text::utf8ToLocal(argument));
        std::size_t start = 0;
        while (start <= list.size()) {
            std::size_t comma = start;
            while (comma < list.size() && list[comma] != ',')
                comma += text::characterLength(list, comma);
            addWord(words, seen, std::string_view(list).substr(start, comma - start), form);
            start = comma + 1;
        }
        return words;
    }
    const std::string path = argument.substr(1);
    const auto bytes = files::readFile(path, kMaxWordFileBytes, files::Streams::Allowed);
    if (!bytes) return Refusal(bytes.error().describe());
    std::string_view rest = *bytes;
    if (!gbkFile && rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    // Room for every line at once: a set growing by steps would hash every word again each time.
    seen.reserve(static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\n')) + 1);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        const text::Text gbk = gbkFile ? text::fromWide(text::toWide(line, text::CodePage::Gbk))
                                       : text::utf8ToLocal(line);
        const std::size_t first = gbk.find_first_not_of(" \t\r\f\v");
        if (first == std::string::npos || gbk[first] == '#') continue;
        addWord(words, seen, gbk, form);
    }
    return words;
}

}  // namespace sowmere::cli
