#pragma once

#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QVWebService;

// One cloud-disk task: a way of earning space that the account web service switches on or off.
struct QVloudPanTaskModel
{
    QString title1;
    QString title2;
    QString volume;
    QString type;   // sort key, decimal text
    QString sw;     // "0" hidden; "1" shown with the client's texts; anything else with the server's
    QString partIn; // "1": already earned
    QString typeId; // task kind 1-6

    static QVloudPanTaskModel fromJson(const QJsonValue &value);

    // What a click on a task does.
    enum class Click { Nothing, Recharge, ShowQRCode };
    Click clickAction() const;

    // The client's texts of the known task kinds; false for another kind.
    bool applyKnownTexts();

    // The client used; QVWebService::share() unless a test or the composition root sets one.
    static void setService(QVWebService *service);
    static QVWebService *service();

    using Completion = std::function<void(const QList<QVloudPanTaskModel> *tasks, const QString &text)>;
    // POSTs the credentials to cloud_sw. A result array gives the tasks and "已无更多记录" (or the
    // message); any other result gives none and "数据异常"; a transport failure none and "网络异常".
    static void getCloudPanTaskCompletion(QObject *context, Completion completion);
    // The same with the tasks as the table shows them (prepare()); the reply is read and prepared off the
    // GUI thread, so a long list never stalls the window.
    static void getPreparedTasks(QObject *context, Completion completion);

    // The list the table shows: tasks switched off removed, the client's texts set for sw "1", sorted by
    // type (as a number) with quickSort.
    static QList<QVloudPanTaskModel> prepare(QList<QVloudPanTaskModel> tasks);
    // The table's quicksort of positions low..high by type, in place (ties end up as this sort puts them);
    // its depth stays small however many tasks share a type.
    static void quickSort(QList<QVloudPanTaskModel> &tasks, qsizetype low, qsizetype high);
};
