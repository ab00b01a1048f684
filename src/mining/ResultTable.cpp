#include "mining/ResultTable.h"

#include "harvest/TsvRow.h"

namespace sowmere::mining {
namespace {

std::vector<ui::Column> resultColumns() {
    const auto& titles = harvest::columnTitles();
    // The serial's title sits one blank in from the column's edge.
    return {
        {" " + titles[0], 45, ui::Align::Left}, {titles[1], 100, ui::Align::Centre},
        {titles[2], 120, ui::Align::Centre},    {titles[3], 80, ui::Align::Centre},
        {titles[4], 50, ui::Align::Centre},
    };
}

}  // namespace

ResultTable::ResultTable(ui::Window& window)
    : m_list(window, {200, 16, 400, 400}, resultColumns(), "resultTable") {
    m_list.onCopy([this] {
        const text::Text copied = selectedRowsText();
        if (!copied.empty()) ui::copyToClipboard(copied);
    });
}

text::Text ResultTable::selectedRowsText() const {
    const std::vector<ui::RowRange> ranges = m_list.selectedRows();
    if (ranges.empty()) return {};
    // Each cell as the export writes it (a TAB or line break inside becomes a blank); the TAB
    // after a row's last cell gives way to the line's end, so no empty column is pasted.
    auto endLine = [](std::string& out) { out.back() = '\n'; };
    std::string out;
    for (const text::Text& title : harvest::columnTitles()) harvest::appendTsvCell(out, title);
    endLine(out);
    const int columns = columnCount();
    for (const ui::RowRange& range : ranges) {
        for (int r = range.first; r <= range.last && r < rowCount(); ++r) {
            for (int c = 0; c < columns; ++c) harvest::appendTsvCell(out, cellView(r, c));
            endLine(out);
        }
    }
    return text::Text(std::move(out));
}

}  // namespace sowmere::mining
