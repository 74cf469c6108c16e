/*
 * Fetches the cloud-disk tasks, turns the reply into models and decides what a click on each
 * means. requestTasks sends the call; readTasks checks and parses the body off the GUI thread,
 * where prepare may also filter, relabel and sort the list, and the completion then receives the
 * tasks or a null pointer with a text. Model fields stay text as they came and are read as numbers
 * through intOf where a decision needs one. The service in use can be replaced through setService.
 */
#include "Moudule/CloundPan/QVloudPanTaskModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <optional>

#include "Network/QVWebService.h"

namespace {

// Not owned. QPointer turns null when the service is destroyed, and service() then falls back to
// the shared one.
QPointer<QVWebService> g_service;
bool g_serviceSet = false;

QString textOf(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString())
        return v.toString();
    // The web service may send a field as number or string; both end up as text, so 3 and "3" are
    // equal later. 17 digits are enough to tell any two doubles apart. Other kinds, such as true
    // or null, give an empty text.
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 17);
    return {};
}

// A text read as an integer: its leading decimal number, 0 when there is none.
qint64 intOf(const QString &text)
{
    const QString t = text.trimmed();
    qsizetype end = 0;
    if (end < t.size() && (t.at(end) == QLatin1Char('-') || t.at(end) == QLatin1Char('+')))
        ++end;
    // The limit of 128 stops at digits of other scripts, which isDigit accepts as well.
    while (end < t.size() && t.at(end).isDigit() && t.at(end).unicode() < 128)
        ++end;
    bool ok = false;
    // "100G" gives 100 and "-3x" gives -3; a lone sign, an empty text or a number too large for 64
    // bits gives 0.
    const qint64 n = t.left(end).toLongLong(&ok);
    return ok ? n : 0;
}

struct KnownTask
{
    int typeId;
    const char *title1;
    const char *title2;
    const char *volume;
};

const KnownTask kKnownTasks[] = {
    {1, "单次充值一次100元可获得", "去充值 >", "100G"},
    {2, "开通会员可获得", "去充值 >", "30G"},
    {3, "关注订阅号可获得", "去关注 >", "20G"},
    {4, "1天将App分享好友可获得", "使用手机APP登录分享", "5G"},
    {5, "2天将App分享好友可获得", "使用手机APP登录分享", "5G"},
    {6, "3天将App分享好友可获得", "使用手机APP登录分享", "20G"},
};

} // namespace

QVloudPanTaskModel QVloudPanTaskModel::fromJson(const QJsonValue &value)
{
    QVloudPanTaskModel task;
    const QJsonObject o = value.toObject();
    task.title1 = textOf(o, "title1");
    task.title2 = textOf(o, "title2");
    task.volume = textOf(o, "volume");
    task.type = textOf(o, "type");
    task.sw = textOf(o, "sw");
    task.partIn = textOf(o, "partIn");
    task.typeId = textOf(o, "typeId");
    return task;
}

QVloudPanTaskModel::Click QVloudPanTaskModel::clickAction() const
{
    // Checked first, so a task already earned does nothing whatever its typeId.
    if (intOf(partIn) == 1)
        return Click::Nothing;
    // Of the known tasks, 4 to 6 fall to the default: their rows show text but do not react.
    switch (intOf(typeId)) {
    case 1:
    case 2:
        return Click::Recharge;
    case 3:
        return Click::ShowQRCode;
    default:
        return Click::Nothing;
    }
}

bool QVloudPanTaskModel::applyKnownTexts()
{
    const qint64 kind = intOf(typeId);
    // An unknown typeId leaves the texts of the reply as they are and returns false.
    for (const KnownTask &known : kKnownTasks) {
        if (known.typeId == kind) {
            title1 = QString::fromUtf8(known.title1);
            title2 = QString::fromUtf8(known.title2);
            volume = QString::fromUtf8(known.volume);
            return true;
        }
    }
    return false;
}

void QVloudPanTaskModel::setService(QVWebService *service)
{
    g_service = service;
    // Passing null clears the flag and brings the shared service back.
    g_serviceSet = service != nullptr;
}

QVWebService *QVloudPanTaskModel::service()
{
    if (g_serviceSet && g_service)
        return g_service;
    return QVWebService::share();
}

namespace {

using TaskRead = std::pair<std::optional<QList<QVloudPanTaskModel>>, QString>;

// The reply of cloud_sw as tasks and their text (none on failure); off the GUI thread.
TaskRead readTasks(const QByteArray &body, const QString &failure)
{
    // Tested for null, not for empty: a failure with an empty text is still a failure.
    if (!failure.isNull())
        return {std::nullopt, failure};
    QString text;
    // Yields the result and sets text on the way. The empty value returned on errors is not an
    // array, so those cases leave through the isArray check below.
    const QJsonValue result = [&]() -> QJsonValue {
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        if (!doc.isObject()) {
            text = QVWebService::kDataFailure;
            return {};
        }
        const QJsonObject o = doc.object();
        const QJsonValue code = o.value(QLatin1String("retcode"));
        const QJsonValue message = o.value(QLatin1String("message"));
        // The code has to be the number 0; the string "0" counts as an error, as does a missing
        // result.
        if (code.isDouble() && code.toDouble() == 0 && o.contains(QLatin1String("result"))) {
            text = message.isString() ? message.toString() : QString();
            return o.value(QLatin1String("result"));
        }
        text = message.isString() && !message.toString().isEmpty() ? message.toString() : QStringLiteral("暂无活动");
        return {};
    }();
    if (!result.isArray())
        return {std::nullopt, text.isEmpty() ? QVWebService::kDataFailure : text};
    QList<QVloudPanTaskModel> tasks;
    // Entries that are not objects are skipped, and an empty array is a success with no tasks.
    for (const QJsonValue &item : result.toArray()) {
        if (item.isObject())
            tasks.append(QVloudPanTaskModel::fromJson(item));
    }
    return {tasks, text.isEmpty() ? QStringLiteral("已无更多记录") : text};
}

void requestTasks(QObject *context, bool prepared, QVloudPanTaskModel::Completion completion)
{
    QVWebService::Call call;
    call.endpoint = QStringLiteral("cloud_sw");
    call.method = QVWebService::Method::PostForm;
    call.credentials = QVWebService::Credentials::Attach;
    QVloudPanTaskModel::service()->callRead<TaskRead>(
        call, context,
        [prepared](const QByteArray &body, const QString &failure) {
            TaskRead read = readTasks(body, failure);
            // Preparing here keeps filtering and sorting in the reading step; a failed read has no
            // list and is passed on as it is.
            if (prepared && read.first)
                read.first = QVloudPanTaskModel::prepare(*read.first);
            return read;
        },
        [completion = std::move(completion)](const TaskRead &read) {
            // The pointer leads into read and is valid during this call; a receiver that keeps the
            // tasks has to copy them.
            completion(read.first ? &*read.first : nullptr, read.second);
        });
}

// The table's partition of low..high around the first task's key, then the two sides: the smaller one by
// recursion, the larger one by the loop, so the depth stays small whatever the keys. Keys are read once.
void sortRange(QList<QVloudPanTaskModel> &tasks, QList<qint64> &keys, qsizetype low, qsizetype high)
{
    while (low < high) {
        // Taking the pivot out leaves a gap at low. Each move fills the gap and opens one at the
        // other end, and tasks and keys have to move together. Keys 2, 3, 1, 2 become 1, 2, 3, 2
        // with the pivot at index 1.
        const QVloudPanTaskModel pivot = tasks.at(low);
        const qint64 key = keys.at(low);
        qsizetype i = low;
        qsizetype j = high;
        while (i < j) {
            while (i < j && keys.at(j) >= key)
                --j;
            if (i == j)
                break;
            tasks[i] = tasks.at(j);
            keys[i] = keys.at(j);
            ++i;
            while (i < j && keys.at(i) <= key)
                ++i;
            if (i == j)
                break;
            tasks[j] = tasks.at(i);
            keys[j] = keys.at(i);
            --j;
        }
        // i and j have met at the gap. Equal keys may change places: 2, 2, 1 comes out as 1, the
        // second 2, the first 2, so a stable sort would show another row order.
        tasks[i] = pivot;
        keys[i] = key;
        // The side that recurses is less than half of the range, so the depth stays within the
        // base-2 logarithm of the count, even for keys already in order.
        if (i - low < high - i) {
            sortRange(tasks, keys, low, i - 1);
            low = i + 1;
        } else {
            sortRange(tasks, keys, i + 1, high);
            high = i - 1;
        }
    }
}

} // namespace

void QVloudPanTaskModel::getCloudPanTaskCompletion(QObject *context, Completion completion)
{
    // Without a completion nobody could receive the tasks, so no request is sent.
    if (completion)
        requestTasks(context, false, std::move(completion));
}

void QVloudPanTaskModel::getPreparedTasks(QObject *context, Completion completion)
{
    if (completion)
        requestTasks(context, true, std::move(completion));
}

QList<QVloudPanTaskModel> QVloudPanTaskModel::prepare(QList<QVloudPanTaskModel> tasks)
{
    // A missing or unreadable sw also reads as 0, so such tasks are dropped.
    tasks.removeIf([](const QVloudPanTaskModel &task) { return intOf(task.sw) == 0; });
    for (QVloudPanTaskModel &task : tasks) {
        // Tasks with sw 1 get the built-in texts for their typeId; other values that are not 0
        // keep the texts of the reply.
        if (intOf(task.sw) == 1)
            task.applyKnownTexts();
    }
    if (!tasks.isEmpty())
        quickSort(tasks, 0, tasks.size() - 1);
    return tasks;
}

void QVloudPanTaskModel::quickSort(QList<QVloudPanTaskModel> &tasks, qsizetype low, qsizetype high)
{
    // Bounds outside the list, or a range of fewer than two tasks, leave it unchanged.
    if (low < 0 || high >= tasks.size() || low >= high)
        return;
    // As long as the whole list, so that one index serves both lists even when low is above 0;
    // entries outside the range stay 0 and are not read.
    QList<qint64> keys(tasks.size());
    for (qsizetype k = low; k <= high; ++k)
        keys[k] = intOf(tasks.at(k).type);
    sortRange(tasks, keys, low, high);
}
