#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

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

} // namespace ConnectStyle

// The cloud-disk service terms: accepted or not, kept in the user default "isAgreeCloudProcal" ("1"/"0")
// and announced on kNotificationName_isAgreeCloudProcal {"isAgreeCloudProcal": bool}.
namespace CloudTerms {

inline const QString kKey = QStringLiteral("isAgreeCloudProcal");
inline const QString kChangedNotification = QStringLiteral("kNotificationName_isAgreeCloudProcal");
inline const QString kShowTermsNotification = QStringLiteral("kNotificationName_CloudPanProcol");

bool accepted();
// Stores the state; `announce` posts the change so that other tick boxes follow.
void setAccepted(bool accepted, bool announce);
// The link title: "同意" and the underlined terms name.
QString linkHtml();

} // namespace CloudTerms
