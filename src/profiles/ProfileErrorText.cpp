/*
 * Turns a Refusal from the profile reader into a three-line Chinese message: the file, an optional
 * place built from the refusal's line and dotted field path, and the reason. The reason is first
 * compared with a table of fixed English wordings, then with reasons that carry a varying part (a
 * count, a header line, a character, the system's words). For those, between() cuts out the
 * varying text, which is set into the Chinese sentence. The English texts here only match when
 * they equal the reader's reasons character for character; otherwise refusalInChinese falls back
 * to a general sentence.
 */
#include "profiles/ProfileErrorText.h"

#include <string_view>
#include <vector>

namespace sowmere::profiles {

namespace {

// substr clamps its length to the string, so a prefix longer than s compares unequal instead of
// throwing.
bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The size test comes first because substr with a start past the end throws std::out_of_range.
bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The text between `prefix` and `suffix` when `s` is exactly prefix + something + suffix.
std::optional<std::string_view> between(std::string_view s, std::string_view prefix,
                                        std::string_view suffix) {
    // The size test keeps prefix and suffix from overlapping, so the length below never wraps. An
    // empty suffix accepts any tail: between(s, "cannot be opened: ", "") yields everything after
    // the prefix.
    if (s.size() < prefix.size() + suffix.size() || !startsWith(s, prefix) || !endsWith(s, suffix))
        return std::nullopt;
    return s.substr(prefix.size(), s.size() - prefix.size() - suffix.size());
}

// Folds only ASCII A–Z in s; the needle is compared as given and must already be lower case. An
// empty needle matches at position 0.
bool holdsIgnoringCase(std::string_view s, std::string_view lowerNeedle) {
    for (std::size_t i = 0; i + lowerNeedle.size() <= s.size(); ++i) {
        bool same = true;
        for (std::size_t j = 0; same && j < lowerNeedle.size(); ++j) {
            char c = s[i + j];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == lowerNeedle[j];
        }
        if (same) return true;
    }
    return false;
}

// The reasons whose wording is fixed.
struct Wording {
    // Compared with the refusal's reason by exact equality.
    std::string_view reason;
    // A UTF-8 literal of static storage, copied into a std::string when returned.
    const char* chinese;
};

// Built once on the first call as a function-local static and searched from the top; the first
// equal entry wins.
const std::vector<Wording>& fixedWordings() {
    static const std::vector<Wording> wordings = {
        {"missing; every engine needs it", "缺少这一项，它必须写上"},
        {"must be a text in quotes", "应是写在引号里的文字"},
        {"must be true or false", "只能是 true 或 false"},
        {"unknown field (names are written as in the dumped file, letter case included)",
         "没有这一项（项名要和导出的配置文件里写的一样，大小写也要相同）"},
        {"unknown field; every field belongs to an engine, below its [name] line",
         "没有这一项：每一项都属于某个引擎，要写在那个引擎的 [引擎名] 一行下面"},
        {"is empty; a marker needs at least one character", "是空的，标记至少要有一个字"},
        {"holds a tab, line break or other control character", "含有制表符、换行或其他控制字符"},
        {"is empty", "是空的"},
        {"must be a host name alone (ASCII letters, digits, \".\" and \"-\") and a port if any, "
         "without a scheme, a path or blanks",
         "只能写主机名（ASCII 字母、数字、“.”和“-”，可以带端口），不能带 http:// "
         "之类的开头、路径或空格"},
        {"has a port that is not a number from 1 to 65535", "端口不是 1 到 65535 之间的数字"},
        {"must begin with \"/\" and hold no \"?\", \"#\" or blanks",
         "要以“/”开头，不能含有“?”、“#”或空格"},
        {"must be one query key, without \"&\", \"=\" or blanks",
         "只能是一个查询参数名，不能含有“&”、“=”或空格"},
        {"a block is a table of fields", "块要由一行行“项 = 值”组成"},
        {"must be a list of texts: [\"...\", \"...\"]",
         "应是一串写在引号里的文字，如 [\"...\", \"...\"]"},
        {"is empty; a removal needs a character", "是空的，要去掉的文字至少要有一个字"},
        {"is empty; a text of the address needs a character", "是空的，地址里的文字至少要有一个字"},
        {"missing; an engine needs a result page (host and its fields) or a [name.dropdown] table",
         "缺少这一项：引擎要么有结果页（host 及其各项），要么有 [引擎名.dropdown] 下拉表"},
        {"belongs to a result page; an engine without host has none",
         "属于结果页，没有 host 的引擎没有结果页"},
        {"has no group; the count is the text of the first group",
         "没有分组，收录数取的是第一个分组的文字"},
        {"must be printable ASCII on one line, not empty",
         "只能是一行英文字母、数字和符号（ASCII 可见字符），不能为空"},
        {"an engine's name is 1 to 32 lower-case letters, digits, \"-\" or \"_\"",
         "引擎名要由 1 到 32 个小写英文字母、数字、“-”或“_”组成"},
        {"holds a zero character (\\u0000)", "含有零字符（\\u0000）"},
        {"holds no engine; write [name] and its fields",
         "里面没有引擎：先写一行 [引擎名]，再在下面写它的各项"},
        {"is not a regular file", "不是普通文件（是文件夹、设备或别的东西）"},
        {"must be \"utf-8\" or \"gbk\"", "只能是 \"utf-8\" 或 \"gbk\""},
        {"must be \"json\", \"jsonp\" or \"pattern\"", "只能是 \"json\"、\"jsonp\" 或 \"pattern\""},
        {"must begin with http:// or https://", "要以 http:// 或 https:// 开头"},
        {"holds no {keyword}, where the typed text goes",
         "没有 {keyword}：输入框里的文字要放在那里"},
        {"holds a blank, a control character or \"#\"", "含有空格、控制字符或“#”"},
        {"is needed when format is \"pattern\"", "format 为 \"pattern\" 时必须写上"},
        {"has no group; each suggestion is its first group",
         "没有分组，每条下拉词取的是第一个分组的文字"},
        {"belongs to the json and jsonp formats, not to \"pattern\"",
         "只用于 json 和 jsonp 格式，不用于 \"pattern\""},
        {"belongs to the \"pattern\" format", "只用于 \"pattern\" 格式"},
        {"belongs to the \"jsonp\" format", "只用于 \"jsonp\" 格式"},
    };
    return wordings;
}

// Why a file could not be opened, from the system's words for the common cases.
std::string openFailure(std::string_view systemWords) {
    // Only these exact English system texts are recognised; any other wording, such as a localized
    // one, gets the bare "cannot open".
    if (systemWords == "No such file or directory") return "无法打开：文件不存在";
    if (systemWords == "Permission denied") return "无法打开：没有读取权限";
    if (systemWords == "Too many levels of symbolic links") return "无法打开：符号链接绕成了圈";
    return "无法打开";
}

// Pieces of a place joined as Chinese text is set: a blank between a Chinese character and a
// name written in Latin letters, none between two Chinese characters.
void appendSpaced(std::string& out, std::string_view piece) {
    // Any ASCII byte except the blank counts as Latin; every byte of a multi-byte UTF-8 character
    // is 0x80 or above. Example: "引擎" then "baidu" gets a blank because 'b' is Latin, while "的"
    // then "第" gets none.
    const auto latin = [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != ' '; };
    // No blank is added at the start of out or for an empty piece.
    if (!out.empty() && !piece.empty() && (latin(out.back()) || latin(piece.front()))) out += ' ';
    out += piece;
}

// "baidu.blocks[0].pattern" as "引擎 baidu 的第 1 个块的 pattern 项"; a name alone (an engine's
// name, or a key outside every engine) in quotes.
std::string placeOfField(std::string_view field) {
    // Splits on every dot: "a..b" gives an empty middle part, and a trailing dot gives an empty
    // last part.
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t dot = field.find('.', start);
        // With dot at npos the length is npos, which takes the rest of the string.
        parts.push_back(field.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // A single name, such as a top-level key or an engine's name, is only quoted.
    if (parts.size() == 1) return "“" + std::string(field) + "”";
    std::string out = "引擎";
    appendSpaced(out, parts[0]);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        const std::size_t open = part.find('[');
        std::string_view index;
        // An index exists only when the part has a '[' and ends in ']'; an empty part has no '['
        // and stops before back() is reached.
        if (open != std::string_view::npos && part.back() == ']')
            index = part.substr(open + 1, part.size() - open - 2);
        // Only 1 to 8 digits count as numbered, so stoi below stays within int. "tags[x]" is not
        // numbered and is written whole, followed by 项.
        const bool numbered = !index.empty() && index.size() < 9 &&
                              index.find_first_not_of("0123456789") == std::string_view::npos;
        appendSpaced(out, "的");
        if (!numbered) {
            appendSpaced(out, part);
            appendSpaced(out, "项");
            continue;
        }
        // Indexes count from 0 and ordinals from 1. Example: "blocks[0]" gives "第 1 个块", and
        // "blockRemovals[2]" gives "blockRemovals 的第 3 项".
        const std::string ordinal = std::to_string(std::stoi(std::string(index)) + 1);
        const std::string_view name = part.substr(0, open);
        if (name == "blocks") {
            appendSpaced(out, "第");
            appendSpaced(out, ordinal);
            appendSpaced(out, "个块");
        } else {
            appendSpaced(out, name);
            appendSpaced(out, "的第");
            appendSpaced(out, ordinal);
            appendSpaced(out, "项");
        }
    }
    return out;
}

}  // namespace

// Fixed wordings are tried first, then the reasons with a varying part, then the TOML parser's own
// complaints.
std::optional<std::string> reasonInChinese(const Refusal& refusal) {
    const std::string_view reason = refusal.reason;
    for (const Wording& wording : fixedWordings()) {
        if (reason == wording.reason) return std::string(wording.chinese);
    }
    // The regex compiler's own message after the prefix is dropped.
    if (startsWith(reason, "does not compile: ")) return "正则表达式写得不对，无法使用";
    // The prefix is 16 characters long; the number is the word that follows it, up to the next
    // blank.
    if (startsWith(reason, "nests more than ")) {
        const std::string_view rest = reason.substr(16);
        return "嵌套超过 " + std::string(rest.substr(0, rest.find(' '))) +
               " 层（带点的键、表名、列表和内联表合计）";
    }
    // Matches the count that readBlock writes for a pattern with fewer than two groups, e.g. "has
    // 1 group(s); …" gives 1.
    if (auto groups = between(reason, "has ",
                              " group(s); each suggestion is the text of the "
                              "second group"))
        return "只有 " + std::string(*groups) + " 个分组，每条联想词取的是第二个分组的文字";
    if (startsWith(reason, "is not a JSON pointer"))
        return "不是 JSON 指针（如 \"/1\"、\"/result\"、\"/0/1\"）";
    // The header is copied as written, e.g. "[[baidu.blocks]]", so the user can find it in the
    // file.
    if (auto header = between(reason, "is a table of fields, opened by a ", " line"))
        return "要以一行 " + std::string(*header) + " 开头，在下面写它的各项";
    if (auto header = between(reason, "needs at least one block, each opened by a ", " line"))
        return "至少要有一个块，每个块以一行 " + std::string(*header) + " 开头";
    if (auto character = between(reason, "the character ", " has no GBK form"))
        return "字符 " + std::string(*character) + " 无法用 GBK 编码表示";
    // The empty suffix makes this match every reason that starts with the prefix.
    if (auto words = between(reason, "cannot be opened: ", "")) return openFailure(*words);
    if (startsWith(reason, "cannot be read: ")) return "读取失败";
    if (auto bytes = between(reason, "is larger than ", " bytes"))
        return "太大，超过了 " + std::string(*bytes) + " 字节";
    // The TOML reader's own complaints: a line, no field.
    if (refusal.line > 0 && refusal.field.empty()) {
        if (holdsIgnoringCase(reason, "utf-8"))
            return "含有不是 UTF-8 编码的内容（文件要存成 UTF-8）";
        return "写法不符合 TOML 格式（引号、括号或“=”有缺漏，或有多余的字）";
    }
    // Nothing matched, so the caller uses its general wording.
    return std::nullopt;
}

std::string refusalInChinese(const Refusal& refusal) {
    // Lines are joined by CR LF.
    std::string out = "文件：" + refusal.file;
    std::string place;
    if (refusal.line > 0) place = "第 " + std::to_string(refusal.line) + " 行";
    // The full-width comma separates line and field only when both are present.
    if (!refusal.field.empty()) place += (place.empty() ? "" : "，") + placeOfField(refusal.field);
    if (!place.empty()) out += "\r\n位置：" + place;
    const std::optional<std::string> reason = reasonInChinese(refusal);
    out += "\r\n原因：";
    // The fallback says "this entry" when a field is named and "the file's content" otherwise.
    if (reason)
        out += *reason;
    else
        out += refusal.field.empty() ? "文件的内容不被接受" : "这一项的内容不被接受";
    return out;
}

}  // namespace sowmere::profiles
