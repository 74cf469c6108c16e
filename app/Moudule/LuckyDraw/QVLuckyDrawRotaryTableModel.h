#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>

#include "Moudule/LuckyDraw/LuckyDrawRecords.h"

// One cell of the prize wheel: the prize and its picture, or an empty cell.
struct QVLuckyDrawRotaryTableModel
{
    QImage image;           // the prize picture; null: the cell shows the no-prize picture
    bool isNullModel = false;
    std::optional<QVLuckDrawPrize> prize; // none for an empty cell

    // The prize id a draw answer is matched against; 0 for an empty cell.
    quint64 rewardId() const { return prize ? prize->rewardId : 0; }

    static std::shared_ptr<QVLuckyDrawRotaryTableModel> nullModel();

    // Fetches the picture of one prize: the completion gets the picture (null when none came) exactly once.
    using PictureFetcher = std::function<void(const QVLuckDrawPrize &prize, QObject *context,
                                              std::function<void(const QImage &picture)> done)>;
    // The picture fetcher of the web service (draw_u_pic), each picture decoded to cover `shown` (the
    // device pixels of a cell).
    static PictureFetcher servicePictureFetcher(QSize shown);

    // Cell models for the first eight prizes, in prize order, with their pictures fetched side by side (by
    // the service's fetcher at `shown` when none is given); prizes sharing an id share one model. Padded
    // with empty cells to seven. The completion runs once every picture has answered, unless the context
    // has gone.
    static void getRotaryTableModel(const QList<QVLuckDrawPrize> &prizes, QObject *context,
                                    std::function<void(const QList<std::shared_ptr<QVLuckyDrawRotaryTableModel>> &)> completion,
                                    PictureFetcher fetcher = {}, QSize shown = QSize());
};

using RotaryModelPtr = std::shared_ptr<QVLuckyDrawRotaryTableModel>;
