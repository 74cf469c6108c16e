#pragma once

#include <QAbstractButton>
#include <QList>
#include <QPixmap>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "Moudule/LuckyDraw/LuckyDrawRecords.h"
#include "Moudule/LuckyDraw/NXTimer.h"
#include "Moudule/LuckyDraw/QVLuckDrawDataTool.h"
#include "Moudule/LuckyDraw/QVLuckyDrawRotaryTableModel.h"

class ILuckyDrawHost;

namespace UI {
class IClock;
}

// The wheel's start button: its picture with rounded corners, dimmed while a draw runs.
class QVLuckyDrawStartButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit QVLuckyDrawStartButton(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The prize wheel: eight prize cells around a start button on a 300 x 300 square. While idle its
// background flashes every 0.2 s. A click asks the service for a draw; once the answer names a prize of
// the wheel, a light runs from cell to cell, a step every 0.05 s for 2 s and then a step every 0.15 s,
// and stops on the won prize. Each answered draw is announced with "kLuckyDrawNotification".
//
// The light moves in discrete steps (the cell states below); the painting eases between them at the
// display's rate. GUI thread only.
class QVLuckyDrawRotaryTableView : public QWidget
{
    Q_OBJECT
public:
    enum class State { Idle, Waiting, FastSpin, SlowRunOut };
    static constexpr int kCellCount = 8;
    // The side of a prize cell, in points: a prize picture is shown within it.
    static constexpr int kCellSide = 75;
    static constexpr double kFlashInterval = 0.2;
    static constexpr double kFastStep = 0.05;
    static constexpr double kFastDuration = 2.0;
    static constexpr double kSlowStep = 0.15;

    // Asks the service for a draw of the given draw id.
    using Drawer = std::function<void(quint64 drawId, QObject *context, QVLuckDrawDataTool::CountCompletion done)>;

    // clock: time source of the timers and delays (the main clock when null; it must outlive the table).
    QVLuckyDrawRotaryTableView(const std::optional<QVLuckDrawData> &drawData, ILuckyDrawHost *host,
                               QWidget *parent = nullptr, UI::IClock *clock = nullptr);
    ~QVLuckyDrawRotaryTableView() override;

    // Draws the table's pictures into the artwork cache at a device pixel ratio, as its first paint would.
    static void prepareArtwork(qreal devicePixelRatio);

    // Fills the cells in order (missing ones get empty cells) and warns once per activity-coin prize when
    // that activity is closed.
    void setDataSource(const QList<RotaryModelPtr> &models);
    QList<RotaryModelPtr> dataSource() const { return m_dataSource; }
    // The models searched for the won prize.
    void setPrizeModels(const QList<RotaryModelPtr> &models) { m_prizeModels = models; }
    void setDrawCount(qint64 count) { m_drawCount = count; }
    // The running draw, for a wheel made before it was known.
    void setDrawData(const std::optional<QVLuckDrawData> &drawData) { m_drawData = drawData; }
    qint64 drawCount() const { return m_drawCount; }
    void setDrawer(Drawer drawer) { m_drawer = std::move(drawer); }

    State state() const { return m_state; }
    int selectIndex() const { return m_selectIndex; }
    int resultIndex() const { return m_resultIndex; }
    // Remaining steps of the run-out that began last (0 before any).
    int runOutSteps() const { return m_runOutSteps; }
    RotaryModelPtr selectModel() const { return m_selectModel; }
    bool cellSelected(int cell) const { return cell >= 0 && cell < kCellCount && m_select[cell]; }
    RotaryModelPtr cellModel(int cell) const;
    // "lightBack1" or "lightBack2": the background shown now.
    QString backgroundName() const { return m_backgroundName; }
    bool flashing() const { return m_bgTimer && !m_bgTimer->isPaused(); }
    QVLuckyDrawStartButton *startButton() const { return m_startButton; }

    // Steps of the slow run-out from the lit cell to the won one: always past the won cell once when it
    // lies ahead, so that (select + steps) mod 8 = result.
    static int runOutSteps(int selectIndex, int resultIndex) { return kCellCount + resultIndex - selectIndex; }
    // The top-left geometry of a cell inside the table.
    static QRect cellRect(int cell);

    void didClickStartButton();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void holdFlash();
    void releaseFlash();
    void answer(quint64 prizeId, const QString &failureText);
    void startLuckyDraw();
    void showLuckyDrawResult(const RotaryModelPtr &won);
    void stopLuckyDraw();
    void startBgAnimation();
    void stopBgAnimation();
    void changeBackgroundImageView();
    void stepLight();
    void selectViewWithIndex(int index);
    void later(double seconds, std::function<void()> task);
    const QPixmap &picture(const QString &name);
    static QSize pictureSize(const QString &name);
    const QPixmap &cellPicture(int cell);

    std::optional<QVLuckDrawData> m_drawData;
    ILuckyDrawHost *m_host;
    UI::IClock *m_clock;
    Drawer m_drawer;
    QList<RotaryModelPtr> m_dataSource;
    QList<RotaryModelPtr> m_prizeModels;
    std::array<RotaryModelPtr, kCellCount> m_cells;
    std::array<bool, kCellCount> m_select{};
    qint64 m_drawCount = 0;
    int m_selectIndex = 0;
    int m_resultIndex = 0;
    int m_runOutSteps = 0;
    RotaryModelPtr m_selectModel;
    State m_state = State::Idle;
    bool m_isFirstImage = false;
    QString m_backgroundName;
    QVLuckyDrawStartButton *m_startButton = nullptr;
    std::unique_ptr<NXTimer> m_bgTimer;
    std::unique_ptr<NXTimer> m_rotaryTimer;
    std::vector<std::shared_ptr<dispatchAfter>> m_delayed;

    QHash<QString, QPixmap> m_pictures;
    // Each cell as drawn over the background: its picture fitted and cut to the rounded cell, under the gray
    // veil when unlit; drawn again only when the picture, the light or the pixel ratio changes.
    struct CellPicture
    {
        qint64 image = -1; // the prize picture's cache key; 0 for the empty cell's picture
        bool lit = false;
        qreal ratio = 0;
        QPixmap pixmap;
    };
    std::array<CellPicture, kCellCount> m_cellPictures;
};
