#pragma once

#include <QAbstractButton>
#include <QList>
#include <QPointer>

#include <functional>
#include <optional>

#include "Controls/WFStateButton.h"
#include "Moudule/Setting/RoomRecord.h"
#include "UI/Page.h"

class QLabel;
class QPushButton;
class QScrollArea;

namespace UI {
class IClock;
class VisibleCells;
}

// One room tile of the list picker: its caption (name, latency and state), a rim in the room's colour,
// filled with it and ticked while the room is the chosen one.
class QVSettingCollectionViewItem : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr int kWidth = 175;
    static constexpr int kHeight = 95;

    explicit QVSettingCollectionViewItem(QWidget *parent = nullptr);
    void setModel(const QVSettingModel &model, bool selected);
    const QVSettingModel &model() const { return m_model; }
    bool isChosen() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVSettingModel m_model;
    bool m_selected = false;
};

// A short notice laid over the whole page; it swallows clicks.
class QVSettingAlertView : public QWidget
{
    Q_OBJECT
public:
    QVSettingAlertView(const QString &text, QWidget *parent);
    QString text() const;

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QLabel *m_label = nullptr;
};

// The back control of the room pages, list and map: the picture "returnBtn" and the button "返回" at the
// page's lower left. The caller connects the button.
QPushButton *addRoomPageBackControl(QWidget *page);

// The machine-room picker in list mode: a tile per listed room (the automatic entry first, rooms in
// maintenance last, hidden rooms left out), the chosen room with its games and queue lengths, the re-test
// and map-mode buttons. Tiles exist only for the rows in view (and one either side), so a list of any
// length costs a screenful.
class QVSettingView : public UI::Page, public WFStateButtonDelegate
{
    Q_OBJECT
public:
    struct Actions
    {
        std::function<void(const QString &)> alert;
        std::function<void()> back;
        std::function<void()> switchToMap;
    };

    static constexpr double kAutoChoiceDelay = 3.0;
    static constexpr double kRetestLock = 5.0;
    static constexpr double kNoticeSeconds = 1.5;

    // A page made `held` (a spare made ahead, hidden) lays out its tiles from the stored rooms but shows no
    // choice, sends nothing and starts no timer until it first appears; then it reads the stored rooms and the
    // choice again as a page made at that moment would.
    explicit QVSettingView(Actions actions, UI::IClock *clock = nullptr, QWidget *parent = nullptr, bool held = false);

    void viewWillAppear() override;

    // --- actions ---
    void clickTile(int index);
    void TestSpeedAction();
    void switchAction();
    void chooseBestRoom();
    void showLineup(const QVariantMap &userInfo);
    void backToMain();

    // --- state ---
    const QList<QVSettingModel> &content() const { return m_content; }
    // The tiles that exist (the rows in view and one either side), in list order.
    QList<QVSettingCollectionViewItem *> tiles() const;
    std::optional<QVSettingModel> selSettingMapModel() const { return m_selected; }
    QLabel *SelectRoomLabel() const { return m_selectRoomLabel; }
    QLabel *GameDescriptionLabel() const { return m_gameLabel; }
    QLabel *showLineupNumLabel() const { return m_lineupLabel; }
    QPushButton *TestSpedBtn() const { return m_testBtn; }
    QPushButton *switchBtn() const { return m_switchBtn; }
    // The second re-test button over the tiles (a state button) and its title.
    WFStateButton *testSpeedBtn() const { return m_stateTestBtn; }
    QLabel *testSpeedTitle() const { return m_stateTestTitle; }

    // WFStateButtonDelegate: the pointer entering (the title turns blue) or leaving (white) the re-test
    // state button; buttons of other types change nothing.
    void mouseEnteredDelegate(bool entered, quint64 type) override;
    static constexpr quint64 kRetestButtonType = 11;
    QVSettingAlertView *SettingAlertView() const { return m_notice; }

protected:
    // The design is 810 x 570. A taller page (the main window's content area) gives the grid the height
    // above it and lets the right-hand column reach the top, so that no bare strip stays over them.
    void resizeEvent(QResizeEvent *event) override;

private:
    static constexpr int kDesignHeight = 570;
    void placeTallParts();
    void dataSource2(bool testing);
    void reloadGrid();
    void setModel(const QVSettingModel &room);
    void showSelection(const QVSettingModel &room);
    void showGame();
    // What a page does on being made: the stored rooms and choice shown, the automatic choice timed.
    void readRooms();
    void showSettingAlert(const QString &text);
    void setTestButtonReady(bool ready);

    Actions m_actions;
    bool m_held = false; // made ahead: nothing read or sent until it first appears
    QList<QVSettingModel> m_content;
    QString m_tileChoice; // the id the tiles show as chosen
    std::optional<QVSettingModel> m_selected;
    QWidget *m_grid = nullptr;
    UI::VisibleCells *m_cells = nullptr;
    QScrollArea *m_scroll = nullptr;
    QLabel *m_selectRoomLabel = nullptr;
    QLabel *m_gameLabel = nullptr;
    QLabel *m_lineupLabel = nullptr;
    QPushButton *m_testBtn = nullptr;
    QPushButton *m_switchBtn = nullptr;
    WFStateButton *m_stateTestBtn = nullptr;
    QLabel *m_stateTestTitle = nullptr;
    QWidget *m_gridBox = nullptr;
    QWidget *m_column = nullptr;
    QPointer<QVSettingAlertView> m_notice;
};
