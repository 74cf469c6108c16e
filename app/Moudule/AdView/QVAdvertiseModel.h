#pragma once

#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QVWebService;

// One start-up advert of the service.
struct QVAdvertiseModel
{
    quint64 id = 0;
    QString pic; // the picture's address
    QString url; // the link opened by a click on the picture
    QString type, standby, standby1, switchKey, key; // carried only

    static QVAdvertiseModel fromJson(const QJsonValue &object);

    // The adverts of the distribution channel (app_advertising with package 4 and the channel; no
    // credentials). The completion runs once on the GUI thread unless context has gone: the list on
    // success, else an empty list and the failure text.
    using Completion = std::function<void(const QList<QVAdvertiseModel> &adverts, const QString &failureText)>;
    static void getAdvertiseCompletion(QVWebService &service, const QString &channel, QObject *context,
                                       Completion completion);

    // The advert to show: the first of the list, when its picture address contains ".png".
    static std::optional<QVAdvertiseModel> advertToShow(const QList<QVAdvertiseModel> &adverts);
};
