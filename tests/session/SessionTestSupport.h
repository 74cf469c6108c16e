/*
 * Each changing call appends one line to a shared log in call order, so a test can check the
 * sequence as well as the final state. Asking whether the pointer is hidden leaves no entry.
 */
#pragma once
// Shared pieces of the session tests: a pointer that records what the session does with it.

#include <QImage>
#include <QPoint>
#include <QStringList>

#include "ScreenView/CursorTool/LocalPointer.h"
#include "support/session_services.h"

class RecordingPointer final : public ILocalPointer
{
public:
    void setShape(const QImage &image, QPoint hotSpot) override
    {
        shape = image;
        hot = hotSpot;
        log.append(QStringLiteral("shape %1x%2 @%3,%4").arg(image.width()).arg(image.height()).arg(hotSpot.x()).arg(hotSpot.y()));
    }
    void resetShape() override
    {
        // hot is not cleared, so after a reset it still holds the previous shape's spot.
        shape = QImage();
        log.append(QStringLiteral("reset"));
    }
    void setHidden(bool hide) override
    {
        isHidden = hide;
        // Logged even if the state stays the same: two hides in a row give two entries.
        log.append(hide ? QStringLiteral("hide") : QStringLiteral("show"));
    }
    bool hidden() const override { return isHidden; }
    void warp(QPoint viewPos) override
    {
        log.append(QStringLiteral("warp %1,%2").arg(viewPos.x()).arg(viewPos.y()));
    }

    QImage shape;
    QPoint hot;
    bool isHidden = false;
    QStringList log;
};
