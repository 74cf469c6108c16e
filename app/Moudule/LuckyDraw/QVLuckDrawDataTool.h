#pragma once

#include <QImage>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

#include "Moudule/LuckyDraw/LuckyDrawRecords.h"

class QVWebService;

// The lucky draw's road to the account web service: the running draw, the draws left, the prizes of a
// draw, the paid tiers, a draw, the user's wins and a prize picture. No instances.
//
// Every call starts on the GUI thread and its completion runs there, unless `context` is gone by then
// (the completion is then dropped with the request). In every completion the text is null on success
// and the failure text otherwise: "账号异常" (no signed-in account; nothing is sent), "网络异常" (no
// readable reply), "数据异常" (the reply or the expected part of its result has the wrong shape), or the
// reply's own message ("暂无活动" when it has none).
class QVLuckDrawDataTool
{
public:
    QVLuckDrawDataTool() = delete;

    // Largest Base64 text of a prize picture that is decoded; a longer one counts as no picture.
    static constexpr qsizetype kMaxPictureBase64 = 8 * 1024 * 1024;
    // Largest reply of a prize picture: its text (escaped '/' included) and the envelope around it. A longer
    // one is refused at that size with "数据异常", unread.
    static constexpr qint64 kMaxPictureReplyBytes = kMaxPictureBase64 + kMaxPictureBase64 / 32 + 64 * 1024;

    // The client used by every call: the one given here, else QVWebService::share(). Null restores that.
    static void setService(QVWebService *service);
    static QVWebService *service();

    // The reply rule of these calls. A reply that is not an object fails with "数据异常"; success needs
    // "retcode" to be the number 0 (the text "0" does not count) and a "result" entry of any value.
    struct Judged
    {
        std::optional<QJsonValue> result; // set on success
        QString failureText;              // null on success
    };
    static Judged handleResult(const QJsonValue &reply);

    using CountCompletion = std::function<void(quint64 count, const QString &failureText)>;
    using DataCompletion = std::function<void(const std::optional<QVLuckDrawData> &data, const QString &failureText)>;
    using PrizesCompletion =
        std::function<void(const std::optional<QList<QVLuckDrawPrize>> &prizes, const QString &failureText)>;
    using TiersCompletion =
        std::function<void(const std::optional<QList<QVLuckyDrawPayModel>> &tiers, const QString &failureText)>;
    using RecordsCompletion =
        std::function<void(const std::optional<QList<QVLuckDrawRecord>> &records, const QString &failureText)>;
    using PictureCompletion = std::function<void(const QImage &picture, const QString &failureText)>;

    // draw_num (account check, credentials): the draws left; a negative count is 0.
    static void getDrawNumberCompletion(QObject *context, CountCompletion completion);
    // draw_content (typeId "1", no credentials): the running draw.
    static void getDrawDataCompletion(QObject *context, DataCompletion completion);
    // turntable (account check, drawid only): the prizes in reply order.
    static void getDrawPrizeDataWithId(quint64 drawId, QObject *context, PrizesCompletion completion);
    // activity_list_two (account check; its own parameter set): the tiers sorted by amount.
    static void getDrawPayModelCompletion(QObject *context, TiersCompletion completion);
    // draw_u (account check, credentials + drawid): the id of the won prize.
    static void getDrawResultWithId(quint64 drawId, QObject *context, CountCompletion completion);
    // draw_u_select (account check, credentials + start/end): the wins in reply order.
    static void getDrawRecordBegin(quint64 begin, quint64 end, QObject *context, RecordsCompletion completion);
    // draw_u_pic (credentials as they are, no check; the version is not sent): the picture, decoded as every
    // picture from a server is (decodePicture) to cover `shown` (device pixels; empty: the loader's own bound)
    // on the loader's decoding threads; a null image when there is none.
    static void getDrawPrizeImageWithGroupId(quint64 groupId, quint64 prizeId, const QString &version, QObject *context,
                                             PictureCompletion completion, QSize shown = QSize());

    // The steps after the reply rule, one per call (pure; tests feed them replies).
    static std::pair<quint64, QString> readDrawCount(const Judged &judged);
    static std::pair<std::optional<QVLuckDrawData>, QString> readDrawData(const Judged &judged);
    static std::pair<std::optional<QList<QVLuckDrawPrize>>, QString> readPrizes(const Judged &judged);
    static std::pair<std::optional<QList<QVLuckyDrawPayModel>>, QString> readTiers(const Judged &judged);
    static std::pair<quint64, QString> readDrawResult(const Judged &judged);
    static std::pair<std::optional<QList<QVLuckDrawRecord>>, QString> readRecords(const Judged &judged);
    // The Base64 picture text of a draw_u_pic result (empty when missing; failure when not a text).
    static std::pair<QString, QString> readPictureText(const Judged &judged);
    // Decodes a Base64 picture (characters outside the alphabet are skipped) through QVImageLoader::decode,
    // to cover `shown`. Null image and a reason when the text is too long or the loader refuses the bytes.
    // Any thread.
    static QImage decodePicture(const QString &base64, QString *reason = nullptr, QSize shown = QSize());

    // The parameters of activity_list_two for the current credentials, in the order the service expects.
    static QList<QPair<QString, QString>> payModelParams();
};
