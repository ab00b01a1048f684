/*
 * Serves a report list's GBK cells to its view and batches what the view hears. appendRow and
 * setCell only record held rows and the span of changed shown rows, then ask the window's pacer
 * for a frame; the pacer's flush calls announce, which inserts all new rows at once and sends one
 * dataChanged for the span. Without a pacer each change is announced at once. Cells are converted
 * to Qt strings only when drawn, cut to the shown length.
 */
#include "ui/ReportModel.h"

#include <algorithm>

#include "ui/FramePacer.h"
#include "ui/QtText.h"

namespace sowmere::ui {
namespace {

// At most `limit` GBK characters of `gbk` (a lead byte with the byte after it is one), for
// drawing; true when something was left out.
bool cutForDisplay(std::string_view& gbk, std::size_t limit) {
    std::size_t at = 0;
    for (std::size_t characters = 0; characters < limit; ++characters) {
        if (at >= gbk.size()) return false;
        at += text::characterLength(gbk, at);
    }
    // Example: "abc" with a limit of 3 ends the loop at 3, the text's end, so nothing is cut and
    // false is returned; "abcd" is cut to "abc" and gives true.
    if (at >= gbk.size()) return false;
    gbk = gbk.substr(0, at);
    return true;
}

// The number of GBK characters of `gbk`.
std::size_t characterCount(std::string_view gbk) {
    std::size_t characters = 0;
    for (std::size_t at = 0; at < gbk.size(); at += text::characterLength(gbk, at)) ++characters;
    return characters;
}

// A cell's whole text for its tooltip, up to what a cell shows at most and then the cell's
// length. Marked up so that the tooltip wraps its lines instead of running off the screen.
QVariant toolTip(std::string_view gbk) {
    if (gbk.empty()) return {};
    std::string_view shown = gbk;
    // The tooltip is cut to the same length as the cell, and the full character count is added
    // only when something was left out.
    const bool cut = cutForDisplay(shown, ReportList::kShownCharacters);
    QString tip =
        QStringLiteral("<p style=\"white-space:pre-wrap\">") + toQt(shown).toHtmlEscaped();
    if (cut) {
        // "…（共 N 字）"
        tip += QString::fromUtf8(u8"\u2026\uFF08\u5171 %1 \u5B57\uFF09")
                   .arg(static_cast<qulonglong>(characterCount(gbk)));
    }
    return QVariant(tip + QStringLiteral("</p>"));
}

}  // namespace

QModelIndex ReportModel::index(int row, int column, const QModelIndex& parent) const {
    // The const_cast lets a const lookup change what the view knows. announce calls index itself
    // only after m_shownRows has reached m_rows, so that call never announces again.
    if (!parent.isValid() && row >= m_shownRows && row < m_rows) {
        const_cast<ReportModel*>(this)->announce();
    }
    return QAbstractTableModel::index(row, column, parent);
}

void ReportModel::setPacer(FramePacer* pacer) {
    m_pacer = pacer;
    pacer->addFlush(this, [this] { announce(); });
}

void ReportModel::announce() {
    if (m_shownRows < m_rows) {
        // Example: with 10 rows shown and 13 held, this inserts rows 10 to 12 in one notice.
        beginInsertRows({}, m_shownRows, m_rows - 1);
        m_shownRows = m_rows;
        endInsertRows();
    }
    if (m_changedFirst <= m_changedLast) {
        const int first = m_changedFirst;
        const int last = m_changedLast;
        // The span is cleared before the signal, so a cell set by a slot during it is kept for the
        // next frame instead of being lost.
        m_changedFirst = INT_MAX;
        m_changedLast = -1;
        // One signal covers every row between first and last, unchanged ones included, across all
        // columns.
        emit dataChanged(index(first, 0), index(last, columnCount() - 1));
    }
}

QVariant ReportModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) {
        std::string_view shown = cell(index.row(), index.column());
        if (!cutForDisplay(shown, ReportList::kShownCharacters)) return toQt(shown);
        return QString(toQt(shown) + QChar(u'\u2026'));
    }
    if (role == Qt::ToolTipRole) return toolTip(cell(index.row(), index.column()));
    if (role == Qt::TextAlignmentRole) return alignment(index.column());
    return {};
}

QVariant ReportModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 ||
        section >= static_cast<int>(m_columns.size())) {
        return {};
    }
    if (role == Qt::DisplayRole) return toQt(m_columns[section].gbkTitle);
    if (role == Qt::TextAlignmentRole) return alignment(section);
    return {};
}

Qt::ItemFlags ReportModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void ReportModel::appendRow() {
    m_cells.resize(m_cells.size() + m_columns.size());
    ++m_rows;
    changed();
}

void ReportModel::setCell(int row, int column, std::string_view gbk) {
    if (!valid(row, column)) return;
    m_cells[static_cast<std::size_t>(row) * m_columns.size() + static_cast<std::size_t>(column)]
        .assign(gbk);
    // A row the view has not been told of needs no change notice: its insertion at the next frame
    // makes the view read it afresh.
    if (row < m_shownRows) {
        m_changedFirst = std::min(m_changedFirst, row);
        m_changedLast = std::max(m_changedLast, row);
    }
    changed();
}

QVariant ReportModel::alignment(int column) const {
    const Qt::Alignment align = m_columns[column].align == Align::Centre
                                    ? Qt::AlignHCenter | Qt::AlignVCenter
                                    : Qt::AlignLeft | Qt::AlignVCenter;
    return QVariant(static_cast<int>(align));
}

void ReportModel::changed() {
    // With a pacer, the notices wait for the window's next frame; without one the view is told at
    // once.
    if (m_pacer != nullptr) {
        m_pacer->requestFrame();
    } else {
        announce();
    }
}

}  // namespace sowmere::ui
