#include "UI/VisibleCells.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

namespace UI {

VisibleCells::VisibleCells(QScrollArea *area, QWidget *content, QSize cell, int columns, Make make, Show show,
                           Qt::Orientation flow)
    : QObject(content)
    , m_area(area)
    , m_content(content)
    , m_cell(cell.expandedTo(QSize(flow == Qt::Horizontal ? 1 : 0, 1)))
    , m_columns(cell.width() > 0 && flow == Qt::Vertical ? qMax(1, columns) : 1)
    , m_flow(flow)
    , m_make(std::move(make))
    , m_show(std::move(show))
{
    QScrollBar *bar = horizontal() ? area->horizontalScrollBar() : area->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this] { update(false); });
    area->viewport()->installEventFilter(this);
    if (m_cell.width() <= 0)
        m_content->installEventFilter(this);
    if (horizontal())
        m_content->setFixedWidth(0);
    else
        m_content->setFixedHeight(0);
}

void VisibleCells::setCount(int count)
{
    m_count = qMax(0, count);
    const qint64 rows = (qint64(m_count) + m_columns - 1) / m_columns;
    // A widget cannot be taller (or wider) than QWIDGETSIZE_MAX; the list never needs more rows than that
    // allows.
    const int extent = int(qMin<qint64>(rows * pitch(), QWIDGETSIZE_MAX));
    if (horizontal())
        m_content->setFixedWidth(extent);
    else
        m_content->setFixedHeight(extent);
    update(true);
}

QList<QWidget *> VisibleCells::cells() const
{
    return m_shown;
}

int VisibleCells::indexOf(const QWidget *cell) const
{
    const qsizetype slot = m_shown.indexOf(const_cast<QWidget *>(cell));
    return slot < 0 ? -1 : m_first + int(slot);
}

QWidget *VisibleCells::cellAt(int index) const
{
    const qsizetype slot = qsizetype(index) - m_first;
    return slot >= 0 && slot < m_shown.size() ? m_shown.at(slot) : nullptr;
}

void VisibleCells::scrollTo(int index)
{
    if (!m_area || index < 0 || index >= m_count)
        return;
    const int middle = (index / m_columns) * pitch() + pitch() / 2;
    if (horizontal())
        m_area->ensureVisible(middle, 0, pitch() / 2, 0);
    else
        m_area->ensureVisible(0, middle, 0, pitch() / 2);
    update(false);
}

bool VisibleCells::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize)
        update(watched == m_content);
    return QObject::eventFilter(watched, event);
}

void VisibleCells::place(QWidget *cell, int index) const
{
    if (horizontal())
        cell->move(index * pitch(), 0);
    else if (m_cell.width() > 0)
        cell->move((index % m_columns) * m_cell.width(), (index / m_columns) * pitch());
    else
        cell->setGeometry(0, index * pitch(), m_content->width(), pitch());
}

void VisibleCells::update(bool reshow)
{
    if (!m_area)
        return;
    // Along the scrolling direction: a row's extent, where the view starts and how far it reaches.
    const int height = pitch();
    const int top = horizontal() ? m_area->horizontalScrollBar()->value() : m_area->verticalScrollBar()->value();
    const int viewHeight = qMax(horizontal() ? m_area->viewport()->width() : m_area->viewport()->height(), height);
    // The rows in view and one either side.
    const int firstRow = qMax(0, top / height - 1);
    const int lastRow = (top + viewHeight) / height + 1;
    const int first = qMin(m_count, firstRow * m_columns);
    const int end = qMin(m_count, (lastRow + 1) * m_columns);

    // Cells whose entries left the range are put aside. Those that stay are kept where they are; with reshow
    // they show their entries anew, in place: hidden and shown again, a cell with the keyboard's focus would
    // hand it to whatever comes next in the window (its close button, it may be), and a pop-up that came over
    // it would find it gone when it gives the focus back.
    QList<QWidget *> kept;
    QList<int> keptIndex;
    for (int slot = 0; slot < m_shown.size(); ++slot) {
        const int index = m_first + slot;
        QWidget *cell = m_shown.at(slot);
        if (index >= first && index < end) {
            kept.append(cell);
            keptIndex.append(index);
            if (reshow) {
                place(cell, index);
                m_show(cell, index);
            }
        } else {
            cell->hide();
            m_spare.append(cell);
        }
    }
    QList<QWidget *> shown;
    shown.reserve(end - first);
    qsizetype next = 0;
    for (int index = first; index < end; ++index) {
        QWidget *cell = nullptr;
        if (next < kept.size() && keptIndex.at(next) == index) {
            cell = kept.at(next++);
        } else {
            cell = m_spare.isEmpty() ? m_make(m_content) : m_spare.takeLast();
            place(cell, index);
            m_show(cell, index);
            cell->show();
        }
        shown.append(cell);
    }
    m_first = first;
    m_shown = shown;
    // More spare cells than a screenful never help.
    while (m_spare.size() > qMax<qsizetype>(m_columns * 2, shown.size()))
        m_spare.takeLast()->deleteLater(); // it may be the cell whose click led here
}

} // namespace UI
