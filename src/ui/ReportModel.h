// The model behind a report list: its rows of GBK cells and what its view has been told of them.
#pragma once

#include <QAbstractTableModel>
#include <climits>
#include <cstddef>
#include <deque>
#include <string_view>
#include <utility>
#include <vector>

#include "text/Text.h"
#include "ui/Widgets.h"

namespace sowmere::ui {

class FramePacer;

// The rows of a report list: GBK texts, kept in chunks so that a million rows grow without
// moving the earlier ones; toolkit strings are made only for the cells being drawn.
class ReportModel final : public QAbstractTableModel {
public:
    explicit ReportModel(std::vector<Column> columns) : m_columns(std::move(columns)) {}

    // What the view knows: the rows announced so far. The rows themselves are held at once;
    // the view hears of new rows and changed cells on the window's next frame.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : m_shownRows;
    }
    int heldRows() const { return m_rows; }

    // A caller other than the view may ask for a row not announced yet: it is announced first.
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;

    void setPacer(FramePacer* pacer);

    // Tells the view of the rows appended and the cells changed since the last frame.
    void announce();
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
    }

    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void appendRow();

    bool valid(int row, int column) const {
        return row >= 0 && row < m_rows && column >= 0 &&
               column < static_cast<int>(m_columns.size());
    }

    std::string_view cell(int row, int column) const {
        if (!valid(row, column)) return {};
        return m_cells[static_cast<std::size_t>(row) * m_columns.size() +
                       static_cast<std::size_t>(column)];
    }

    void setCell(int row, int column, std::string_view gbk);

    const std::vector<Column>& columns() const { return m_columns; }

private:
    QVariant alignment(int column) const;
    void changed();

    std::vector<Column> m_columns;
    std::deque<text::Text> m_cells;  // row-major
    int m_rows = 0;
    int m_shownRows = 0;
    int m_changedFirst = INT_MAX;  // rows the view knows whose cells changed since the last frame
    int m_changedLast = -1;
    FramePacer* m_pacer = nullptr;
};

}  // namespace sowmere::ui
