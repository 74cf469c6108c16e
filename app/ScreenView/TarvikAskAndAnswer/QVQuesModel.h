#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class QObject;
class QVWebService;

// One question of the daily quiz and the quiz's two calls to the account web service.
struct QVQuesModel
{
    QString ask;
    QString c_answer; // the right answer
    QString w_answer1;
    QString w_answer2;
    QString type;

    // From one element of the reply's "content" (or a built-in question): texts as they are, numbers as
    // their decimal text, anything else empty.
    static QVQuesModel fromJson(const QJsonObject &object);
    static QVQuesModel fromMap(const QVariantMap &map);

    // What the session does with the reply of "cloud_qa".
    enum class Decision {
        ServerQuestions, // retcode the number 0 with a non-empty content array
        Nothing,         // no reply, another code, a malformed result, or no questions
        LocalQuestions,  // retcode the number 3: the built-in set, no reward
    };
    // The decision, and the server's questions when there are some.
    static Decision decide(const std::optional<QJsonObject> &reply, QList<QVQuesModel> *questions);

    // "cloud_qa" (typeId 1, with the credentials): the decision on the reply (a failed request, or a reply
    // that is not a JSON object, decides Nothing) with the server's questions, both worked out off the GUI
    // thread (the list may be long). The completion runs on the GUI thread and is dropped when the context
    // has gone.
    using QuestionCompletion = std::function<void(Decision decision, const QList<QVQuesModel> &questions)>;
    static void getQuestionCompletion(QObject *context, QuestionCompletion completion);
    // "cloud_reward" (the user's uid, with the credentials): the reply's message when retcode is 0 (a
    // number or a text of digits), else a null text.
    using RewardCompletion = std::function<void(const QString &message)>;
    static void getQuestionRewardCompletion(const QString &uid, QObject *context, RewardCompletion completion);

    // The client the calls go through (null: the process-wide one).
    static void setService(QVWebService *service);
};
