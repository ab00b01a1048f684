#include "harvest/TsvRow.h"

#include "text/CodePage.h"

namespace sowmere::harvest {

const text::Text& tsvHeader() {
    static const text::Text header = text::utf8ToLocal("编号\t来源\t关键词\t收录\t违禁\r\n");
    return header;
}

void appendTsvCell(std::string& out, std::string_view cell) {
    const std::size_t start = out.size();
    out.append(cell);
    for (std::size_t i = start; i < out.size(); ++i) {
        const char c = out[i];
        if (c == '\t' || c == '\r' || c == '\n') out[i] = ' ';
    }
    out.push_back('\t');
}

}  // namespace sowmere::harvest
