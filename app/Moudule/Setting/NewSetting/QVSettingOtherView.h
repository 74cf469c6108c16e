#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "Moudule/Setting/RoomRecord.h"

class MapLatencyRun;
class QPushButton;
#include <QTimer>

namespace UI {
class IClock;
class Page;
} // namespace UI

// A room dot on the map: a 10 x 10 circle in the room's colour with a white rim. It blinks (hidden and
// shown in turn every 0.3 s) while its room is under test, and reports the pointer entering it.
class QVCodinateBtn : public QAbstractButton
{
    Q_OBJECT
public:
    QVCodinateBtn(const QVSettingMapModel &room, QObject *timerContext, QWidget *parent);

    QVSettingMapModel SettingMapModel;
    QColor fill;
    // The resource point the dot stands on (its lower-left corner).
    QPointF resourcePoint;

    void createTimer();
    void deleteTimer();
    bool blinking() const { return m_timer != nullptr; }
    bool isChange() const { return m_isChange; }
    void hideAction();

    std::function<void(bool entered, QVCodinateBtn *dot)> hover;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QPointer<QObject> m_timerContext;
    QPointer<QTimer> m_timer;
    bool m_isChange = false;
};

// The hover card over a dot: an oval in the state's colour with the latency, and the room's name beneath.
class QVCodinateView : public QWidget
{
    Q_OBJECT
public:
    explicit QVCodinateView(QWidget *parent);
    // Picks the oval by the state text ("维护", "连接畅通", "连接延迟", "连接卡顿" or "不通"); other texts keep it.
    void setStateString(const QString &state);
    QString ovalName() const { return m_oval; }

    QLabel *speedLabel = nullptr;
    QLabel *positionLabel = nullptr;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_oval = QStringLiteral("oval_green");
};

// The map page's panel over the country map: one dot per listed room on its city, the hover card, the
// pulse under the chosen room, the legend, and the side column (chosen room, games, queue lengths, the
// user's place) with the test and list-mode buttons and the automatic-choice switch. It runs the map's
// latency test and automatic choice. Lives as long as its page; its observers and timers belong to it.
class QVSettingOtherView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 1060;
    static constexpr int kHeight = 670;

    // `page` owns the observers and timers; `alert` shows a message box; `switchToList` leaves for the list
    // picker.
    // A `held` panel puts no dot on the map until readRooms().
    QVSettingOtherView(UI::Page &page, UI::IClock &clock, std::function<void(const QString &)> alert,
                       std::function<void()> switchToList, QWidget *parent, bool held = false);
    ~QVSettingOtherView() override;

    void setPositionStr(const QString &text);
    // Reads the automatic choice and puts the stored rooms' dots on the map, the chosen one pulsing: what a
    // panel does on being made, for a held one when its page first appears.
    void readRooms();

    // --- actions ---
    void TestSpeedAction();
    void autoSelectAction();
    void switchAction();
    void clickBtnAction(QVCodinateBtn *dot);
    // Shows a dot's room as chosen and stores it, without the refusals of a click.
    void setModel(QVCodinateBtn *dot);
    void chooseBestRoom();
    void showLineup(const QVariantMap &userInfo);
    void TestSingleSpeedDataSuccessAction(const QVariantMap &userInfo);

    // --- state (tests and screenshots) ---
    const QList<QVCodinateBtn *> &BtnArray() const { return m_btnArray; }
    QList<QVCodinateBtn *> allDots() const { return m_allDots; }
    int mIdcStateCout() const { return int(m_btnArray.size()); }
    bool isChecked() const { return m_isChecked; }
    std::optional<QVSettingMapModel> selSettingMapModel() const { return m_selected; }
    QVCodinateView *CodinateView() const { return m_card; }
    QLabel *SelectRoomLabel() const { return m_selectRoomLabel; }
    QLabel *GameDescriptionLabel() const { return m_gameLabel; }
    QLabel *showLineupNumLabel() const { return m_lineupLabel; }
    QLabel *PositionLabel() const { return m_positionLabel; }
    QPushButton *TestSpeedBtn() const { return m_testBtn; }
    QPushButton *switchBtn() const { return m_switchBtn; }
    QAbstractButton *autoSelectAreaBtn() const { return m_autoBtn; }
    QString checkImageName() const { return m_checkName; }
    MapLatencyRun *run() const { return m_run; }
    QWidget *waveView() const { return m_wave; }
    QColor waveColor() const { return m_waveColor; }
    QVCodinateBtn *dotFor(const QString &mid) const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void getdata();
    void placeDot(QVCodinateBtn *dot);
    // What showing a dot's room as the selected one announces: nothing, the room the user (or the automatic
    // choice) picked, or the stored room the page opened on.
    enum class Post { Nothing, Picked, Shown };
    void showAsSelected(QVCodinateBtn *dot, bool store, Post post);
    void moveCard(QVCodinateBtn *dot);
    void movePulse(QVCodinateBtn *dot, const QColor &color);
    void setCheckImage();
    void setTestButtonReady(bool ready);
    void onRoomStarted(qint32 id);
    void onRoomFinished(qint32 id, int delay, int speed);
    void onRunFinished();
    QLabel *makeLabel(const QRectF &frame, const QColor &color, qreal points = 14);

    UI::Page &m_page;
    UI::IClock &m_clock;
    std::function<void(const QString &)> m_alert;
    std::function<void()> m_switchToList;

    QList<QVCodinateBtn *> m_btnArray;
    QList<QVCodinateBtn *> m_allDots;
    std::optional<QVSettingMapModel> m_selected;
    bool m_isChecked = false;
    QString m_checkName;
    QColor m_waveColor;
    MapLatencyRun *m_run = nullptr;

    QLabel *m_positionLabel = nullptr;
    QLabel *m_hintLabel = nullptr;
    QLabel *m_gameLabel = nullptr;
    QLabel *m_lineupLabel = nullptr;
    QLabel *m_selectRoomLabel = nullptr;
    QLabel *m_checkImage = nullptr;
    QPushButton *m_testBtn = nullptr;
    QPushButton *m_switchBtn = nullptr;
    QAbstractButton *m_autoBtn = nullptr;
    QVCodinateView *m_card = nullptr;
    QWidget *m_wave = nullptr;
    QPointer<QVCodinateBtn> m_waveDot;
};
