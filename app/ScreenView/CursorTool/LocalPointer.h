#pragma once
// The local pointer over the session window: its picture (the remote cursor's), shown or hidden, and moved.
// Only the session window's own cursor changes; the desktop's cursor is never touched.

#include <QImage>
#include <QPoint>
#include <QPointer>

class QWidget;

class ILocalPointer
{
public:
    virtual ~ILocalPointer() = default;
    // The picture with its hot spot (pixels from the top-left corner).
    virtual void setShape(const QImage &image, QPoint hotSpot) = 0;
    // Back to the desktop's own cursor.
    virtual void resetShape() = 0;
    virtual void setHidden(bool hidden) = 0;
    virtual bool hidden() const = 0;
    // Moves the pointer to a position of the session view.
    virtual void warp(QPoint viewPos) = 0;
};

// The pointer of one widget (the session view and everything over it that has no cursor of its own).
class WidgetPointer final : public ILocalPointer
{
public:
    explicit WidgetPointer(QWidget *widget);
    void setShape(const QImage &image, QPoint hotSpot) override;
    void resetShape() override;
    void setHidden(bool hidden) override;
    bool hidden() const override { return m_hidden; }
    void warp(QPoint viewPos) override;

private:
    void apply();

    QPointer<QWidget> m_widget;
    QImage m_image;
    QPoint m_hotSpot;
    bool m_hasShape = false;
    bool m_hidden = false;
};
