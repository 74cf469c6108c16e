#pragma once

#include <QMap>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include "ScreenView/HelpGuideView/QVHelpGuideMainView.h"
#include "ScreenView/HelpGuideView/QVHelpGuidePages.h"
#include "ScreenView/TarvikAskAndAnswer/QVQuesAndAnswerView.h"
#include "ScreenView/TarvikAskAndAnswer/QVQuesModel.h"
#include "ScreenView/WillEndTimeRemind/EndTimeViews.h"
#include "ScreenView/QVScreenHelpView.h"
#include "ScreenView/QVTimePlaneView.h"

class QWidget;
class QVScreenWindow;
class dispatchAfter;
namespace UI {
class IClock;
}

// The session screen's side of its tools: the toolbar with its show/hide button, the panels the toolbar
// opens (hang-up, leave-or-exit, help menu), the reminder banners, the guide pages and, once per session
// start, the daily quiz or the guide. Everything is laid over one host widget (the session window's
// overlay host) and goes with it. Main thread.
class SessionToolsHost : public QObject, public QVScreenHelpViewDelegate
{
    Q_OBJECT
public:
    static constexpr int kToolbarTop = 70;
    static constexpr double kResultToastSeconds = 1.5;

    struct Options
    {
        QString configPath;         // config.plist of the picture settings (empty: the default)
        UI::IClock *clock = nullptr; // null: the main clock
        // What the show/hide button and the status menu call (empty: helpView()).
        std::function<void()> toggle;
        // Leaves the session for a while (the toolbar's temporary leave).
        std::function<void()> temporaryLeave;
        // Opens the leave-or-exit confirmation.
        std::function<void()> openLeaveOrExit;
    };

    SessionToolsHost(QWidget *host, Options options);
    ~SessionToolsHost() override;

    QWidget *host() const { return m_host; }

    // ----- toolbar
    QVScreenHelpView *screenHelpView();
    QVHelpViewButton *ShowHelpViewBtn();
    // Shows the toolbar if hidden and hides it if shown; shown by its key (`byKey`), it takes the keyboard.
    void helpView(bool byKey = false);
    bool isShowHelpView() const { return m_isShowHelpView; }
    // Puts the toolbar and its button on top of whatever the session laid over the host since.
    void raiseTools();
    // The connecting overlay hides the toolbar and its button while it shows.
    void setConnectingOverlayShown(bool shown);

    // ----- the toolbar's delegate
    void logoutMachineDelegate(QVScreenHelpView *view) override;
    void TimePlaneDelegate(QVScreenHelpView *view) override;
    void temporaryLeaveDelegate(QVScreenHelpView *view) override;
    void addHelpGuideMainViewDelegate(QVScreenHelpView *view) override;
    QVTimePlaneView *timePlaneView() const { return m_timePlaneView; }

    // ----- help menu and guide pages
    QVHelpGuideMainView *helpGuideMainView();
    QVHelpGuideMainView *heldHelpGuideMainView() const { return m_helpGuideMainView; }
    void removeHelpGuideMainView();
    // The page of a guide notification; isNextPage as its userInfo said (missing: false).
    QVHelpGuideOverlay *showGuidePage(const QString &notification, bool isNextPage);
    QVHelpGuideOverlay *guidePage(const QString &notification) const;

    // ----- quiz or guide
    void quesAndAnswer();
    // The quiz or the guide now, or once the connecting overlay has gone: while the session connects, the
    // overlay and its cancel button stay above everything.
    void quesAndAnswerOnceConnected();
    // Hands the reply of "cloud_qa" on: the quiz, the built-in quiz or nothing.
    void handleQuestionReply(const std::optional<QJsonObject> &reply);
    // The quiz's decision on the reply and the server's questions, as the question call hands them on.
    void handleQuestionDecision(QVQuesModel::Decision decision, const QList<QVQuesModel> &questions);
    static QList<QVariantMap> getLocalAnswer();
    QVQuesAndAnswerView *quesAndAnswerView();
    QVQuesAndAnswerView *heldQuesAndAnswerView() const { return m_quesAndAnswerView; }
    QVQuesResultView *quesResultView();
    QVQuesResultView *heldQuesResultView() const { return m_quesResultView; }
    void addQuesResultView(const QString &text);
    void removeQuesResultView();
    void removeQuesAndAnswerView();
    void showComputerGuide();

    // ----- reminders
    SessionReminders &reminders() { return m_reminders; }

    // The session is leaving: every overlay and timer of the tools goes now.
    void teardown();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QRect screenFrame() const;
    void placeToolbar();
    // The toolbar, the reminder banners and the daily question overlap where they stand: the one the user is
    // using (the focus or the pointer in it) lies in front.
    void stackToolbar();
    // The banners shown over the host, the lowest first.
    QList<QWidget *> shownBanners() const;
    // Whether the pointer is at the toolbar (stackToolbar).
    bool pointerAtToolbar() const;
    // The toolbar shown: on top of what the session laid over the host since, then stacked with the reminders
    // and the daily question.
    void showToolbarInFront();
    void placeButton();
    UI::IClock *clock() const;

    QPointer<QWidget> m_host;
    Options m_options;
    QPointer<QObject> m_context;
    QPointer<QVScreenHelpView> m_screenHelpView;
    QPointer<QVHelpViewButton> m_showHelpViewBtn;
    QPointer<QVTimePlaneView> m_timePlaneView;
    QPointer<QVHelpGuideMainView> m_helpGuideMainView;
    QPointer<QVQuesAndAnswerView> m_quesAndAnswerView;
    QPointer<QVQuesResultView> m_quesResultView;
    QMap<QString, QPointer<QVHelpGuideOverlay>> m_guidePages;
    std::shared_ptr<dispatchAfter> m_resultRemoval;
    SessionReminders m_reminders;
    // The pointer over the session window, in the host's coordinates (none: elsewhere), and whether it was at
    // the toolbar when the tools were last stacked.
    std::optional<QPoint> m_pointer;
    bool m_pointerAtToolbar = false;
    bool m_isShowHelpView = true;
    bool m_connecting = false;
    bool m_quizWaitsForConnection = false;
};

namespace SessionTools {
// Lays the session's tools over the session window and wires them to its controller. The tools go with
// the window.
SessionToolsHost *attach(QVScreenWindow *window);
} // namespace SessionTools
