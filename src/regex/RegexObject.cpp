#define PCRE2_CODE_UNIT_WIDTH 8
#include "regex/RegexObject.h"

#include <pcre2.h>

#include <chrono>
#include <string>

#include "text/CodePage.h"

namespace sowmere::regex {
namespace {

// Bounds on backtracking, so that no pattern can hang the window thread for long.
constexpr uint32_t kMatchLimit = 5'000'000;
constexpr uint32_t kDepthLimit = 100'000;
// The compiled matcher's stack may grow to this, so that the common idiom "(?:.|\n)*?" still
// matches across a link a few thousand characters long.
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 8 * 1024 * 1024;
// The whole run, all its match attempts together: a pathological pattern over a large page stops
// here instead of holding the window for minutes.
constexpr std::chrono::milliseconds kRunBudget{1000};

std::string errorText(int code) {
    switch (code) {
        case PCRE2_ERROR_MATCHLIMIT:
            return "the pattern backtracks more than the matcher allows (match limit)";
        case PCRE2_ERROR_DEPTHLIMIT:
            return "the pattern nests deeper than the matcher allows (depth limit)";
        case PCRE2_ERROR_HEAPLIMIT:
            return "the pattern needs more memory than the matcher allows (heap limit)";
        case PCRE2_ERROR_JIT_STACKLIMIT:
            return "the pattern needs more stack than the matcher allows (JIT stack limit)";
        default:
            break;
    }
    PCRE2_UCHAR message[256];
    const int length = pcre2_get_error_message(code, message, sizeof message);
    if (length <= 0) return "matching failed (error " + std::to_string(code) + ")";
    return std::string(reinterpret_cast<const char*>(message), static_cast<std::size_t>(length));
}

// Compiles a GBK pattern the one way the object runs patterns; null when it does not compile,
// with the library's reason in `error` when asked for.
pcre2_code* compile(const Text& pattern, bool caseSensitive, bool multiline, std::string* error) {
    // Decoding GBK always gives valid UTF-8 (what is not GBK becomes U+FFFD).
    const std::string utf8Pattern = text::localToUtf8(pattern);
    uint32_t options = PCRE2_UTF | PCRE2_NO_UTF_CHECK | PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF;
    if (!caseSensitive) options |= PCRE2_CASELESS;
    if (multiline) options |= PCRE2_MULTILINE;

    pcre2_compile_context* compileContext = pcre2_compile_context_create(nullptr);
    // "." stops only at a line feed, whatever newline convention the library was built with.
    pcre2_set_newline(compileContext, PCRE2_NEWLINE_LF);
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(utf8Pattern.data()), utf8Pattern.size(), options,
                      &errorCode, &errorOffset, compileContext);
    pcre2_compile_context_free(compileContext);
    if (!code && error) {
        PCRE2_UCHAR message[256];
        const int length = pcre2_get_error_message(errorCode, message, sizeof message);
        if (length > 0) error->assign(reinterpret_cast<const char*>(message), length);
        // The library counts bytes of the UTF-8 form; a person counts characters.
        int characters = 0;
        for (PCRE2_SIZE i = 0; i < errorOffset && i < utf8Pattern.size(); ++i)
            characters += (static_cast<unsigned char>(utf8Pattern[i]) & 0xC0) != 0x80;
        *error += " (after " + std::to_string(characters) + " characters)";
    }
    return code;
}

}  // namespace

// Matching works on the UTF-8 form of the GBK pattern and subject; offsets stored per match
// point into that form and are converted back to GBK only when a text is asked for.
struct RegexObject::Engine {
    Text pattern;         // after placeholder replacement, kept even when it did not compile
    std::string subject;  // UTF-8
    pcre2_code* code = nullptr;
    bool global = true;
    bool hasMatches = false;
    std::string matchError;
    int groups = 0;                   // capturing groups of the pattern
    std::vector<PCRE2_SIZE> offsets;  // 2 * (groups + 1) per match

    ~Engine() { pcre2_code_free(code); }

    int matchCount() const {
        return hasMatches ? static_cast<int>(offsets.size() / (2 * (groups + 1))) : 0;
    }
    Text slice(int match, int group) const {
        if (match < 1 || match > matchCount() || group < 0 || group > groups) return {};
        const std::size_t base = static_cast<std::size_t>(match - 1) * 2 * (groups + 1) + 2 * group;
        const PCRE2_SIZE begin = offsets[base];
        const PCRE2_SIZE end = offsets[base + 1];
        if (begin == PCRE2_UNSET || end < begin) return {};
        return text::utf8ToLocal(std::string_view(subject).substr(begin, end - begin));
    }
};

RegexObject::RegexObject() = default;
RegexObject::~RegexObject() = default;

void RegexObject::release() { m_engine.reset(); }

bool RegexObject::run(std::string_view pattern, std::string_view subject, bool caseSensitive,
                      bool multiline, bool global, bool quotePlaceholder) {
    m_engine = std::make_unique<Engine>();
    Engine& e = *m_engine;
    e.pattern = quotePlaceholder ? text::replaceText(pattern, text::kQuotePlaceholder, "\"")
                                 : Text(pattern);
    e.global = global;

    e.code = compile(e.pattern, caseSensitive, multiline, nullptr);
    if (!e.code) return false;
    pcre2_jit_compile(e.code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter on failure

    uint32_t captures = 0;
    pcre2_pattern_info(e.code, PCRE2_INFO_CAPTURECOUNT, &captures);
    e.groups = static_cast<int>(captures);
    e.subject = text::localToUtf8(subject);

    pcre2_match_data* data = pcre2_match_data_create_from_pattern(e.code, nullptr);
    pcre2_match_context* matchContext = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(matchContext, kMatchLimit);
    pcre2_set_depth_limit(matchContext, kDepthLimit);
    pcre2_jit_stack* jitStack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
    if (jitStack) pcre2_jit_stack_assign(matchContext, nullptr, jitStack);
    const auto deadline = std::chrono::steady_clock::now() + kRunBudget;
    const auto* s = reinterpret_cast<PCRE2_SPTR>(e.subject.data());
    const PCRE2_SIZE size = e.subject.size();
    const std::size_t perMatch = 2 * (static_cast<std::size_t>(e.groups) + 1);
    PCRE2_SIZE start = 0;
    while (start <= size) {
        const int rc = pcre2_match(e.code, s, size, start, PCRE2_NO_UTF_CHECK, data, matchContext);
        if (rc < 0) {
            // No further match, or a limit reached: keep what was found, and say why when it was
            // a limit.
            if (rc != PCRE2_ERROR_NOMATCH) e.matchError = errorText(rc);
            break;
        }
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
        e.offsets.insert(e.offsets.end(), ovector, ovector + perMatch);
        if (!global) break;
        if (ovector[1] > ovector[0]) {
            start = ovector[1];
        } else {
            // An empty match: the next search begins one character further on.
            if (ovector[1] >= size) break;
            start = ovector[1] + 1;
            while (start < size && (s[start] & 0xC0) == 0x80) ++start;
        }
        if (start <= size && std::chrono::steady_clock::now() > deadline) {
            e.matchError = "the pattern took more than a second on this text";
            break;
        }
    }
    pcre2_match_context_free(matchContext);
    pcre2_jit_stack_free(jitStack);
    pcre2_match_data_free(data);
    e.hasMatches = true;
    return true;
}

RegexObject::PatternCheck RegexObject::checkPattern(std::string_view pattern, bool caseSensitive,
                                                    bool multiline, bool quotePlaceholder) {
    const Text written = quotePlaceholder
                             ? text::replaceText(pattern, text::kQuotePlaceholder, "\"")
                             : Text(pattern);
    PatternCheck check;
    pcre2_code* code = compile(written, caseSensitive, multiline, &check.error);
    if (!code) return check;
    uint32_t captures = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
    pcre2_code_free(code);
    check.compiles = true;
    check.groups = static_cast<int>(captures);
    return check;
}

Text RegexObject::patternText() const { return m_engine ? m_engine->pattern : Text(); }

Text RegexObject::replace(std::string_view replacement) const {
    if (!m_engine || !m_engine->code) return {};
    const Engine& e = *m_engine;
    const std::string with = text::localToUtf8(replacement);
    uint32_t options = PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_SUBSTITUTE_UNSET_EMPTY |
                       PCRE2_SUBSTITUTE_UNKNOWN_UNSET | PCRE2_NO_UTF_CHECK;
    if (e.global) options |= PCRE2_SUBSTITUTE_GLOBAL;
    std::string out(e.subject.size() + with.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        PCRE2_SIZE length = out.size();
        const int rc = pcre2_substitute(e.code, reinterpret_cast<PCRE2_SPTR>(e.subject.data()),
                                        e.subject.size(), 0, options, nullptr, nullptr,
                                        reinterpret_cast<PCRE2_SPTR>(with.data()), with.size(),
                                        reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
        if (rc >= 0) {
            out.resize(length);
            return text::utf8ToLocal(out);
        }
        if (rc != PCRE2_ERROR_NOMEMORY) return {};
        out.assign(length, '\0');  // the needed length, told by the first attempt
    }
    return {};
}

int RegexObject::matchCount() const { return m_engine ? m_engine->matchCount() : 0; }

Text RegexObject::matchText(int match) const {
    return m_engine ? m_engine->slice(match, 0) : Text();
}

Text RegexObject::groupText(int match, int group) const {
    if (!m_engine || group < 1) return {};
    return m_engine->slice(match, group);
}

std::string RegexObject::matchError() const { return m_engine ? m_engine->matchError : ""; }

int RegexObject::groupCount() const {
    return m_engine && m_engine->matchCount() > 0 ? m_engine->groups : 0;
}

}  // namespace sowmere::regex
