/*
 * Maps design-canvas coordinates onto a page by dividing them by two factors fixed when the canvas
 * is made. The Qt rectangles are the same bottom-left frames flipped against the page height, so
 * both forms agree.
 */
#include "ScreenView/HelpGuideView/GuideCanvas.h"

#include <cmath>

#include "CommonTool/HelpMethod.h"
#include "ScreenView/HelpGuideView/GuideNames.h"
#include "UI/Design.h"

namespace {
float storedScale(const QString &key, float design, int extent)
{
    bool ok = false;
    const float stored = UserDefaults_getString(key).trimmed().toFloat(&ok);
    if (ok && stored > 0.0f && std::isfinite(stored))
        return stored;
    // A page 960 wide gives 1920 / 960 = 2, so a canvas x of 878 lands at 439. An empty page gets
    // 1, which keeps every later division finite.
    return extent > 0 ? design / float(extent) : 1.0f;
}
} // namespace

GuideCanvas GuideCanvas::forPage(const QSize &pageSize)
{
    GuideCanvas canvas;
    canvas.pageSize = pageSize;
    canvas.widthScale = storedScale(GuideNames::kScaleWidthKey, 1920.0f, pageSize.width());
    canvas.heightScale = storedScale(GuideNames::kScaleHeightKey, 1080.0f, pageSize.height());
    return canvas;
}

QRectF GuideCanvas::pictureFrame(float x, float y, float w, float h) const
{
    return QRectF(x / widthScale, y / heightScale, w / widthScale, h / heightScale);
}

QRectF GuideCanvas::buttonFrame(float x, float y) const
{
    return QRectF(x / widthScale, y / heightScale, kButtonWidth, kButtonHeight);
}

QRect GuideCanvas::pictureRect(float x, float y, float w, float h) const
{
    return BottomLeft::toTopLeftRect(pictureFrame(x, y, w, h), pageSize.height());
}

QRect GuideCanvas::buttonRect(float x, float y) const
{
    return BottomLeft::toTopLeftRect(buttonFrame(x, y), pageSize.height());
}
