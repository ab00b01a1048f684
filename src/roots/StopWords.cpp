/*
 * Holds the set of words that may never be roots, kept in the keywords' normalised UTF-8 form. The
 * set starts from a built-in list, and addFile can extend it line by line from a UTF-8 file,
 * checking each word before adding it. canBeRoot then filters a segmenter's word with that set. A
 * rejected stop-word line raises InputError, which describe() turns into a message naming the file
 * and line.
 */
#include "roots/StopWords.h"

#include "cli/options/Normalise.h"
#include "segment/Utf8.h"
#include "text/CodePage.h"

namespace sowmere::roots {
namespace {

// Function words of search queries: what a keyword holds whatever it is about.
constexpr std::string_view kBuiltIn[] = {
    "的",     "了",     "着",     "过",     "得",     "地",     "之",       "与",   "及",
    "和",     "或",     "跟",     "同",     "而",     "且",     "是",       "在",   "有",
    "为",     "以",     "于",     "对",     "从",     "向",     "把",       "被",   "给",
    "让",     "将",     "由",     "吗",     "呢",     "吧",     "啊",       "呀",   "哦",
    "嘛",     "么",     "啦",     "哈",     "呗",     "好",     "也",       "都",   "就",
    "还",     "又",     "才",     "很",     "太",     "更",     "这",       "那",   "哪",
    "谁",     "啥",     "其",     "此",     "个",     "些",     "我",       "你",   "他",
    "她",     "它",     "您",     "等",     "不",     "没",     "会",       "能",   "要",
    "可",     "去",     "来",     "上",     "下",     "里",     "中",       "后",   "前",
    "到",     "用",     "做",     "请",     "怎",     "如",     "什么",     "怎么", "怎样",
    "怎么样", "怎么办", "如何",   "为什么", "为何",   "哪个",   "哪些",     "哪里", "哪儿",
    "多少",   "几个",   "是否",   "是不是", "有没有", "能不能", "可不可以", "可以", "一个",
    "一些",   "一下",   "这个",   "那个",   "这些",   "那些",   "这样",     "那样", "这么",
    "那么",   "我们",   "你们",   "他们",   "她们",   "它们",   "自己",     "大家", "没有",
    "不是",   "就是",   "还是",   "或者",   "以及",   "而且",   "并且",     "但是", "可是",
    "因为",   "所以",   "如果",   "虽然",   "然后",   "的话",   "之后",     "之前", "以后",
    "以前",   "时候",   "什么样", "有什么", "是什么",
};

// Round-trips through the local code page so that a word is normalised exactly as keywords are,
// then returns UTF-8 for comparison.
std::string normalised(std::string_view utf8) {
    return text::localToUtf8(cli::normaliseKeyword(text::utf8ToLocal(utf8)));
}

// ASCII digits and letters, and selected code-point ranges; everything from 0x20000 upward counts.
bool isLetterOrHan(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) || (c >= 0x370 && c <= 0x52F) ||
           (c >= 0x3040 && c <= 0x30FF && c != 0x30FB) || (c >= 0x3400 && c <= 0x9FFF) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) || c >= 0x20000;
}

}  // namespace

std::string InputError::describe() const {
    if (line > 0) return file + ", line " + std::to_string(line) + ": " + what;
    return file + ": " + what;
}

StopWords::StopWords() {
    for (const std::string_view w : kBuiltIn) m_words.emplace(w);
}

void StopWords::add(std::string_view word) { m_words.emplace(normalised(word)); }

// Lines are cut at LF only; the number counts every line, blank and comment lines included, so
// errors name the line as an editor shows it.
void StopWords::addFile(std::string_view text, const std::string& name) {
    std::vector<char32_t> points;
    std::vector<std::uint32_t> offsets;
    long long number = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++number;
        // Only the first line can carry the UTF-8 byte-order mark.
        if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
        std::size_t bad = 0;
        if (!segment::decodeUtf8(line, points, offsets, bad)) {
            throw InputError{name, number, "not UTF-8"};
        }
        std::size_t first = 0;
        std::size_t last = points.size();
        while (first < last && segment::isBlank(points[first])) ++first;
        while (last > first && segment::isBlank(points[last - 1])) --last;
        // A line such as "  # note" is skipped, as is one that is all blanks.
        if (first == last || points[first] == '#') continue;
        for (std::size_t i = first; i < last; ++i) {
            // Inner blanks or control characters mean the line holds more than one token, which
            // could never match a single segmented word.
            if (segment::isBlank(points[i]) || points[i] < 0x20) {
                throw InputError{name, number,
                                 "the word holds a blank: one stop word a line, as the "
                                 "segmenter cuts it"};
            }
        }
        // offsets map code-point positions to byte positions, so the trimmed word is sliced from
        // the raw line.
        const std::string_view word = line.substr(offsets[first], offsets[last] - offsets[first]);
        // A word that changes on the trip to GBK and back could never equal a keyword's word.
        if (text::localToUtf8(text::utf8ToLocal(word)) != word) {
            throw InputError{name, number,
                             "the word holds a character GBK cannot hold, which no keyword holds"};
        }
        add(word);
    }
}

bool canBeRoot(std::string_view word, const StopWords& stop) {
    // A one-byte word is ASCII, so it is rejected before decoding.
    if (word.size() == 1) return false;  // one ASCII letter, digit or sign
    std::vector<char32_t> points;
    std::vector<std::uint32_t> offsets;
    std::size_t bad = 0;
    if (!segment::decodeUtf8(word, points, offsets, bad)) return false;
    bool meaningful = false;
    // One letter, digit or Han character is enough; "-x" passes, "--" does not.
    for (const char32_t c : points) meaningful = meaningful || isLetterOrHan(c);
    return meaningful && !stop.contains(word);
}

}  // namespace sowmere::roots
