#pragma once

#include <QRect>
#include <QSize>

// The 1920 x 1080 design canvas of the guide pages and the help menu (origin bottom left) mapped onto the
// page: pictures are divided by the screen-scale factors, buttons keep a fixed 182 x 92 with only their
// origin scaled.
struct GuideCanvas
{
    static constexpr int kButtonWidth = 182;
    static constexpr int kButtonHeight = 92;

    float widthScale = 1.0f;
    float heightScale = 1.0f;
    QSize pageSize;

    // The factors stored by the session screen ("scaleWidth", "scaleHeight"); a factor that is missing or
    // not positive is computed from the page's own size (1920 / width, 1080 / height), so a page made
    // before the session stored them never divides by zero.
    static GuideCanvas forPage(const QSize &pageSize);

    // A picture's canvas frame as a bottom-left frame in the page (single-precision quotients).
    QRectF pictureFrame(float x, float y, float w, float h) const;
    // A button at a canvas origin, bottom-left.
    QRectF buttonFrame(float x, float y) const;
    // The same as Qt geometry (top-left origin).
    QRect pictureRect(float x, float y, float w, float h) const;
    QRect buttonRect(float x, float y) const;
};
