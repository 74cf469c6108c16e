#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "Main/HomeData.h"

class QLabel;
class QVSelectionModel;
class QVUserManager;
class dispatchAfter;
namespace UI {
class IClock;
class VisibleCells;
}

// The hardware configurations the chosen machine room offers, cheapest first, one of them marked. The mark
// is the selection's type id: what this table shows marked is what a connect request sends. For the
// automatic room the table has every room measured first and then fills itself from the best open room. It
// fills again whenever the platform's room list or configurations arrive.
class HWConfigView : public QWidget
{
    Q_OBJECT
public:
    struct Deps
    {
        QVSelectionModel *selection = nullptr;             // QVSelectionModel::share()
        std::function<QVariantList()> rooms;               // the stored room list
        std::function<QVector<Home::HwConfig>()> configs;  // the stored configurations
        std::function<QVariantList()> webPlates;           // the web's plates (empty: built-in four)
        std::function<bool()> speedTestRunning;            // a latency test is running
        std::function<void()> startSpeedTest;              // measure every room (results: allTested())
        std::function<bool()> locked;                      // a resumable session: clicks change nothing
        QVUserManager *user = nullptr;                     // the account's last clicked row (share())
        UI::IClock *clock = nullptr;
    };

    static constexpr double kSpeedTestDelaySeconds = 0.5;
    static constexpr int kRowHeight = 50;

    explicit HWConfigView(Deps deps, QWidget *parent = nullptr);
    ~HWConfigView() override;

    // Fills the rows from the chosen room (the automatic room starts the latency test).
    void loadData();
    // Every room of a latency test this table asked for has answered: choose the best open room.
    void allTested();
    // Marks a row (a click) and remembers it for the account; ignored while locked or out of range.
    void singleChooseConfig(int row);

    QVector<Home::HwConfig> rows() const { return m_rows; }
    int markedRow() const;
    bool isWaitingForSpeedTest() const { return m_waiting; }
    QString noConfigText() const;
    bool noConfigShown() const;
    // The widget of a row in view (rows exist only for those in view and one either side), else null.
    QWidget *rowWidget(int row) const;

private:
    void showRows();
    void markFromSelection();
    void markRow(int row);
    void roomPicked(const QVariantMap &userInfo);

    Deps m_deps;
    QVector<Home::HwConfig> m_rows;
    bool m_waiting = false;
    // A latency test for the automatic room is asked for (or one running awaited).
    bool m_measuring = false;
    // The first rows of a chosen room mark the row the account clicked last.
    bool m_firstFilling = true;
    std::shared_ptr<dispatchAfter> m_pendingTest;
    QLabel *m_noHwLabel = nullptr;
    QWidget *m_list = nullptr;
    UI::VisibleCells *m_cells = nullptr;
};
