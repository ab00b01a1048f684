/*
 * Builds the five GBK column titles and the header line once, on first use, and writes cells so
 * that a cell can never split a row.
 */
#include "harvest/TsvRow.h"

#include "text/CodePage.h"

namespace sowmere::harvest {

const std::array<text::Text, 5>& columnTitles() {
    static const std::array<text::Text, 5> titles{
        text::utf8ToLocal("编号"), text::utf8ToLocal("来源"), text::utf8ToLocal("关键词"),
        text::utf8ToLocal("收录"), text::utf8ToLocal("违禁")};
    return titles;
}

const text::Text& tsvHeader() {
    // The first title gets no TAB before it, so the header holds four TABs and ends in CR LF.
    static const text::Text header = [] {
        text::Text line;
        for (const text::Text& title : columnTitles()) line += (line.empty() ? "" : "\t") + title;
        return line + "\r\n";
    }();
    return header;
}

void appendTsvCell(std::string& out, std::string_view cell) {
    const std::size_t start = out.size();
    out.append(cell);
    // Only the bytes just appended are scanned; earlier cells in `out` are left as they are.
    for (std::size_t i = start; i < out.size(); ++i) {
        const char c = out[i];
        if (c == '\t' || c == '\r' || c == '\n') out[i] = ' ';
    }
    out.push_back('\t');
}

}  // namespace sowmere::harvest
