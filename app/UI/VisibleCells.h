#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>

#include <functional>

class QScrollArea;
class QWidget;

namespace UI {

// A list or grid of fixed-size cells in a scroll area that makes widgets only for the cells in view (the
// rows the viewport shows and one row either side): a list of any length costs as much as one screenful.
// The scroll area's content widget is sized for every row, so the scroll bar shows the whole list; cells
// sit at (column * cell width, row * cell height) in it, as a grid layout without spacing would put them.
// Widgets scrolled out of view are kept for reuse and given another entry through `show`. A cell width of
// 0 makes a list: one column, each cell as wide as the content. A horizontal row (`Qt::Horizontal`) is the
// same turned on its side: one row, entry i at (i * cell width, 0), scrolled by the horizontal bar.
class VisibleCells : public QObject
{
    Q_OBJECT
public:
    // make(parent): a new cell widget, child of parent; show(cell, index): cell now shows entry index.
    using Make = std::function<QWidget *(QWidget *parent)>;
    using Show = std::function<void(QWidget *cell, int index)>;

    VisibleCells(QScrollArea *area, QWidget *content, QSize cell, int columns, Make make, Show show,
                 Qt::Orientation flow = Qt::Vertical);

    // The number of entries; the cells in view show them anew (entry i by the cell at slot i).
    void setCount(int count);
    int count() const { return m_count; }

    // The cell widgets that exist, in the order of the entries they show.
    QList<QWidget *> cells() const;
    // The same, as the type of cell the maker makes.
    template <typename Cell>
    QList<Cell *> cellsAs() const
    {
        QList<Cell *> shown;
        shown.reserve(m_shown.size());
        for (QWidget *cell : m_shown)
            shown.append(static_cast<Cell *>(cell));
        return shown;
    }
    // The entry a cell shows, or -1.
    int indexOf(const QWidget *cell) const;
    // The cell showing entry index, or nullptr when it has none (out of view).
    QWidget *cellAt(int index) const;
    // Scrolls entry index into view (its cell is made).
    void scrollTo(int index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void update(bool reshow);
    // Puts a cell where entry index lies.
    void place(QWidget *cell, int index) const;
    bool horizontal() const { return m_flow == Qt::Horizontal; }
    // The extent of one line of cells along the scrolling direction.
    int pitch() const { return horizontal() ? m_cell.width() : m_cell.height(); }

    QPointer<QScrollArea> m_area;
    QWidget *m_content;
    QSize m_cell;
    int m_columns;
    Qt::Orientation m_flow;
    Make m_make;
    Show m_show;
    int m_count = 0;
    int m_first = 0; // first entry with a cell
    QList<QWidget *> m_shown; // cells of entries m_first, m_first + 1, ...
    QList<QWidget *> m_spare; // hidden, for reuse
};

} // namespace UI
