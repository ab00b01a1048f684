// The result columns' titles and the tab-separated row form both front ends write.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "text/Text.h"

namespace sowmere::harvest {

// The tab-separated form of the result rows, shared by the window's export and the headless
// command, so that a run over the same pages gives the same file from both.

// The titles of the five columns of a result row, in GBK: "编号", "来源", "关键词", "收录",
// "违禁" (serial, source, keyword, count, withheld).
const std::array<text::Text, 5>& columnTitles();

// The titles joined by TABs and ended by CR LF: "编号\t来源\t关键词\t收录\t违禁\r\n".
const text::Text& tsvHeader();

// Appends one cell and the TAB that ends it. A TAB, CR or LF inside a cell would break the line
// into other fields or lines; each becomes a blank, so every row stays one line of five fields.
void appendTsvCell(std::string& out, std::string_view cell);

// Ends a row: CR LF after the last cell's TAB.
inline void endTsvRow(std::string& out) { out.append("\r\n"); }

}  // namespace sowmere::harvest
