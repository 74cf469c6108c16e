/*
 * Keeps the wanted picture and the hidden flag, and apply() turns them into the widget's cursor,
 * so a picture set while hidden appears once the pointer is shown again.
 */
#include "ScreenView/CursorTool/LocalPointer.h"

#include <QCursor>
#include <QPixmap>
#include <QWidget>

WidgetPointer::WidgetPointer(QWidget *widget)
    : m_widget(widget)
{
}

void WidgetPointer::setShape(const QImage &image, QPoint hotSpot)
{
    m_image = image;
    m_hotSpot = hotSpot;
    m_hasShape = !image.isNull();
    apply();
}

void WidgetPointer::resetShape()
{
    m_hasShape = false;
    m_image = QImage();
    // Unlike setShape(), this also ends the hiding.
    m_hidden = false;
    if (m_widget)
        m_widget->unsetCursor();
}

void WidgetPointer::setHidden(bool hidden)
{
    m_hidden = hidden;
    apply();
}

void WidgetPointer::warp(QPoint viewPos)
{
    if (m_widget)
        QCursor::setPos(m_widget->screen(), m_widget->mapToGlobal(viewPos));
}

void WidgetPointer::apply()
{
    if (!m_widget)
        return;
    // Hiding wins over the picture, which stays stored meanwhile.
    if (m_hidden)
        m_widget->setCursor(Qt::BlankCursor);
    else if (m_hasShape)
        m_widget->setCursor(QCursor(QPixmap::fromImage(m_image), m_hotSpot.x(), m_hotSpot.y()));
    else
        m_widget->unsetCursor();
}
