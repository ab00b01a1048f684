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
    : m_list(window, {200, 16, 400, 400}, resultColumns(), "resultTable") {}

}  // namespace sowmere::mining
