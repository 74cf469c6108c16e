/*
 * Decodes cursor pictures, keeps the resulting cursors by identifier and puts the arrow cursor on
 * the application's top-level windows. applyCapeForIdentifier() fills the table that cursorFor()
 * reads, both on the one shared instance.
 */
#include "CommonTool/ApplyTool.h"

#include <QApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QPixmap>
#include <QRegularExpression>
#include <QWidget>

Q_LOGGING_CATEGORY(lcApplyTool, "qv.cursor")

ApplyTool *ApplyTool::shareApplyInstance()
{
    // Created on the first call and never deleted, so the pointer stays valid until the process
    // ends.
    static ApplyTool *tool = new ApplyTool;
    return tool;
}

QByteArray ApplyTool::dataWithHexString(const QString &text)
{
    QString digits = text;
    digits.remove(QLatin1Char(' '));
    if (!digits.startsWith(QLatin1Char('<')) || !digits.endsWith(QLatin1Char('>')))
        return {};
    digits = digits.mid(1, digits.size() - 2);
    // fromHex() skips characters that are not hex digits, so the check has to come first to refuse
    // bad text. "<0aff 10>" gives the three bytes 0a ff 10.
    static const QRegularExpression hex(QStringLiteral("^([0-9A-Fa-f]{2})*$"));
    if (!hex.match(digits).hasMatch())
        return {};
    return QByteArray::fromHex(digits.toLatin1());
}

bool ApplyTool::applyCapeForIdentifier(const QVariantMap &description, const QString &identifier, bool keepPixels)
{
    const QVariantList pictures = description.value(QStringLiteral("Representations")).toList();
    if (description.isEmpty() || identifier.isEmpty() || pictures.isEmpty()) {
        qCDebug(lcApplyTool) << "bad seed";
        return false;
    }
    QImage image = QImage::fromData(pictures.first().toByteArray());
    if (image.isNull()) {
        qCWarning(lcApplyTool) << "cursor picture for" << identifier << "does not decode";
        return false;
    }
    if (!keepPixels)
        image = image.convertToFormat(QImage::Format_RGBA8888);
    // The picture's pixels cover PointsWide x PointsHigh points; the hot spot is in points.
    const int pointsWide = description.value(QStringLiteral("PointsWide")).toInt();
    QPixmap pixmap = QPixmap::fromImage(image);
    // A picture 64 pixels wide with PointsWide 32 gets the ratio 2.0 and is shown 32 points wide;
    // the height is scaled by the same ratio.
    if (pointsWide > 0)
        pixmap.setDevicePixelRatio(double(image.width()) / pointsWide);
    const QCursor cursor(pixmap, description.value(QStringLiteral("HotSpotX")).toInt(),
                         description.value(QStringLiteral("HotSpotY")).toInt());
    m_cursors.insert(identifier, cursor);
    // Widgets exist only under a QApplication, hence the cast. Windows created after this call do
    // not get the cursor from here.
    if (identifier == QLatin1String(kArrowIdentifier) && qobject_cast<QApplication *>(QCoreApplication::instance())) {
        for (QWidget *window : QApplication::topLevelWidgets())
            window->setCursor(cursor);
    }
    return true;
}

std::optional<QCursor> ApplyTool::cursorFor(const QString &identifier) const
{
    const auto it = m_cursors.constFind(identifier);
    if (it == m_cursors.constEnd())
        return std::nullopt;
    return *it;
}
