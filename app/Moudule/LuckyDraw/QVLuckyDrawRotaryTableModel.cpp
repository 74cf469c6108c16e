/*
 * Builds the wheel's cell models from a list of prizes. The picture fetches are started in one
 * loop, and their answers meet in a shared join that counts those still awaited. The last answer
 * puts the models back in prize order, whatever order the pictures came in, and hands them to the
 * completion.
 */
#include "Moudule/LuckyDraw/QVLuckyDrawRotaryTableModel.h"

#include <QHash>
#include <QPointer>

#include "Moudule/LuckyDraw/QVLuckDrawDataTool.h"

namespace {
// The wheel has eight cells; a list of fewer prizes is padded to seven, the eighth cell taking an empty
// model of its own when the wheel is filled.
constexpr int kCells = 8;
constexpr int kPaddedModels = 7;
} // namespace

RotaryModelPtr QVLuckyDrawRotaryTableModel::nullModel()
{
    auto model = std::make_shared<QVLuckyDrawRotaryTableModel>();
    model->isNullModel = true;
    return model;
}

QVLuckyDrawRotaryTableModel::PictureFetcher QVLuckyDrawRotaryTableModel::servicePictureFetcher(QSize shown)
{
    return [shown](const QVLuckDrawPrize &prize, QObject *context, std::function<void(const QImage &)> done) {
        QVLuckDrawDataTool::getDrawPrizeImageWithGroupId(
            prize.rewardGroupId, prize.rewardId, prize.rewardPicVersion, context,
            [done](const QImage &picture, const QString &) { done(picture); }, shown);
    };
}

void QVLuckyDrawRotaryTableModel::getRotaryTableModel(
    const QList<QVLuckDrawPrize> &prizes, QObject *context,
    std::function<void(const QList<RotaryModelPtr> &)> completion, PictureFetcher fetcher, QSize shown)
{
    if (!completion)
        return;
    if (!fetcher)
        fetcher = servicePictureFetcher(shown);
    const QList<QVLuckDrawPrize> first = prizes.mid(0, kCells);

    // The join: the answers land one at a time on the GUI thread, so plain shared state does.
    struct Join
    {
        QHash<quint64, RotaryModelPtr> byId;
        int waiting = 0;
        bool delivered = false;
    };
    auto join = std::make_shared<Join>();
    // Set to the full count before the first fetch, so a fetcher that answers at once, inside the
    // loop below, cannot finish the join early.
    join->waiting = int(first.size());
    const QPointer<QObject> guard(context);
    // A cleared guard looks like a null context; this flag tells them apart, so a call without a
    // context still gets its completion.
    const bool guarded = context != nullptr;

    auto finish = [join, first, completion, guard, guarded] {
        if (join->delivered || join->waiting > 0)
            return;
        join->delivered = true;
        if (guarded && !guard)
            return;
        QList<RotaryModelPtr> models;
        for (const QVLuckDrawPrize &prize : first) {
            if (RotaryModelPtr model = join->byId.value(prize.rewardId))
                models.append(model);
        }
        while (models.size() < kPaddedModels)
            models.append(nullModel());
        completion(models);
    };

    // Without prizes no answer would call finish, so the completion runs here, before the function
    // returns, with seven empty cells.
    if (first.isEmpty()) {
        finish();
        return;
    }
    for (const QVLuckDrawPrize &prize : first) {
        fetcher(prize, context, [join, prize, finish](const QImage &picture) {
            auto model = std::make_shared<QVLuckyDrawRotaryTableModel>();
            model->prize = prize;
            model->image = picture;
            // For prizes sharing an id the later answer replaces the earlier model, yet each
            // answer lowers the count.
            join->byId.insert(prize.rewardId, model);
            --join->waiting;
            finish();
        });
    }
}
