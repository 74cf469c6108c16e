#pragma once

#include <QColor>
#include <QLabel>
#include <QRectF>
#include <QString>

#include <functional>

class QPushButton;
class QVButton;
class QWidget;

// The looks the connect road's dialogs share, and the cloud-disk terms state they read and write.
namespace ConnectStyle {

QLabel *plainLabel(QWidget *parent, qreal points, const QColor &color, Qt::Alignment align = Qt::AlignCenter);
// A rounded flat button: fill, text colour, optional border colour (invalid: none).
QVButton *roundButton(const QString &text, QWidget *parent, const QColor &fill, const QColor &textColor,
                      const QColor &border = QColor(), int radius = 20);
// A panel frame filled with a colour, rounded.
QWidget *panel(QWidget *parent, const QColor &fill, int radius);
// The cloud-disk terms controls: the tick box (no title, its picture set by the caller) and the link
// ("同意《Tarvik云盘服务条款》", 14 pt, centred in its place) whose activation runs `activated`.
QPushButton *termsTickBox(QWidget *parent);
QLabel *termsLink(QWidget *parent, std::function<void()> activated);
// Pins a one-line text at a bottom-left design frame; a frame lower than the text's line grows about its
// middle, so the text is not cut.
void pinLine(QLabel *label, const QRectF &frame);

} // namespace ConnectStyle

// The cloud-disk service terms: accepted or not, kept in the user default "isAgreeCloudProcal" ("1"/"0")
// and announced on kNotificationName_isAgreeCloudProcal {"isAgreeCloudProcal": bool}.
namespace CloudTerms {

inline const QString kKey = QStringLiteral("isAgreeCloudProcal");
inline const QString kChangedNotification = QStringLiteral("kNotificationName_isAgreeCloudProcal");
inline const QString kShowTermsNotification = QStringLiteral("kNotificationName_CloudPanProcol");

bool accepted();
// Stores the state (the user default and the user manager's flag); `announce` posts the change so that
// other tick boxes follow.
void setAccepted(bool accepted, bool announce);
// The link title: "同意" and the underlined terms name.
QString linkHtml();

} // namespace CloudTerms
