#include "ScreenView/SessionToolsHost.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <utility>

#include "CommonTool/HelpMethod.h"
#include "Controls/KeyboardConventions.h"
#include "Engine/Events/SessionInterfaces.h"
#include "Manager/QVUserManager.h"
#include "ScreenView/HelpGuideView/GuideNames.h"
#include "ScreenView/HelpGuideView/QVHelpGuideMainView.h"
#include "ScreenView/HelpGuideView/QVHelpGuidePages.h"
#include "ScreenView/TarvikAskAndAnswer/QVQuesAndAnswerView.h"
#include "ScreenView/FreeModeTiming/QVIdleTimeTool.h"
#include "ScreenView/QVTimePlaneView.h"
#include "ScreenView/SessionAccount.h"
#include "ScreenView/SessionHooks.h"
#include "ScreenView/ScreenViewController/QVScreenViewController.h"
#include "ScreenView/ScreenViewController/QVScreenWindow.h"
#include "UI/Clock.h"
#include "UI/Design.h"

SessionToolsHost::SessionToolsHost(QWidget *host, Options options)
    : QObject(host)
    , m_host(host)
    , m_options(std::move(options))
    , m_context(new QObject(this))
    , m_reminders(host)
{
    host->installEventFilter(this);
    // The pointer's moves over the session window (eventFilter).
    qApp->installEventFilter(this);
    screenHelpView();
    ShowHelpViewBtn();
    connect(qApp, &QApplication::focusChanged, m_context, [this] { stackToolbar(); });
}

SessionToolsHost::~SessionToolsHost()
{
    teardown();
}

UI::IClock *SessionToolsHost::clock() const
{
    return m_options.clock ? m_options.clock : &UI::mainClock();
}

QRect SessionToolsHost::screenFrame() const
{
    return m_host ? QRect(QPoint(0, 0), m_host->size()) : QRect();
}

// ----- toolbar

QVScreenHelpView *SessionToolsHost::screenHelpView()
{
    if (!m_host)
        return nullptr;
    if (!m_screenHelpView) {
        m_screenHelpView = QVScreenHelpView::loadScreenHelpView(m_host, m_options.configPath, m_options.clock);
        m_screenHelpView->setDelegate(this);
        m_screenHelpView->setClosedHandler([this] { m_isShowHelpView = false; });
        // Shown by its key, the toolbar has the keyboard: Tab walks it (and the banners shown), Return presses,
        // Escape hides it and the keys go back to the cloud computer.
        QPointer<QVScreenHelpView> toolbar = m_screenHelpView;
        Keyboard::markSidePopUp(m_screenHelpView, m_screenHelpView->tempLeaveButton(), nullptr, [this, toolbar] {
            if (toolbar && toolbar->isVisible())
                helpView();
        });
        m_screenHelpView->setVisible(m_isShowHelpView && !m_connecting);
        showToolbarInFront();
    }
    // A read places the toolbar but leaves the stacking as it is: what lies in front is decided where the
    // toolbar is shown and where the user moves (stackToolbar).
    placeToolbar();
    return m_screenHelpView;
}

void SessionToolsHost::showToolbarInFront()
{
    if (!m_screenHelpView)
        return;
    m_screenHelpView->raise();
    stackToolbar();
}

void SessionToolsHost::placeToolbar()
{
    if (m_screenHelpView && m_host)
        m_screenHelpView->move((m_host->width() - QVScreenHelpView::kWidth) / 2, kToolbarTop);
}

namespace {
// Whether `a` lies above `b`, both children of one widget.
bool liesAbove(const QWidget *a, const QWidget *b)
{
    const QObjectList &layers = a->parentWidget()->children();
    return layers.indexOf(const_cast<QWidget *>(a)) > layers.indexOf(const_cast<QWidget *>(b));
}

// Lays `layers` (children of one widget) in this order, the last on top, moving each one down only as far as
// it must go under the one after it, so that nothing else comes over the top one.
void stackInOrder(const QList<QWidget *> &layers)
{
    for (qsizetype i = layers.size() - 1; i > 0; --i) {
        if (liesAbove(layers.at(i - 1), layers.at(i)))
            layers.at(i - 1)->stackUnder(layers.at(i));
    }
}

// What a click on `w` acts on: a button or another control that takes the focus.
bool isControl(const QWidget *w)
{
    return w && (qobject_cast<const QAbstractButton *>(w) || w->focusPolicy() != Qt::NoFocus);
}
} // namespace

QList<QWidget *> SessionToolsHost::shownBanners() const
{
    QList<QWidget *> banners;
    if (!m_host)
        return banners;
    // In their stacking order, the lowest first.
    for (SessionBanner *banner : m_host->findChildren<SessionBanner *>(Qt::FindDirectChildrenOnly))
        if (banner->isVisible())
            banners.append(banner);
    return banners;
}

bool SessionToolsHost::pointerAtToolbar() const
{
    const QVScreenHelpView *toolbar = m_screenHelpView;
    if (!m_pointer || !toolbar || !toolbar->isVisible() || !toolbar->geometry().contains(*m_pointer))
        return false;
    // Anywhere on the toolbar's area, also where a banner lies over it, but on a banner's own control; where
    // that control lies over one of the toolbar's, the one in front stays in front.
    const QPoint at = *m_pointer;
    for (const QWidget *banner : shownBanners()) {
        if (!banner->geometry().contains(at) || !isControl(banner->childAt(at - banner->pos())))
            continue;
        return isControl(toolbar->childAt(at - toolbar->pos())) && liesAbove(toolbar, banner);
    }
    return true;
}

void SessionToolsHost::stackToolbar()
{
    QVScreenHelpView *toolbar = m_screenHelpView;
    if (!toolbar || !m_host)
        return;
    const QList<QWidget *> banners = shownBanners();
    QVQuesAndAnswerView *quiz = m_quesAndAnswerView && m_quesAndAnswerView->isVisible() ? m_quesAndAnswerView.data() : nullptr;
    const QWidget *focus = QApplication::focusWidget();
    m_pointerAtToolbar = pointerAtToolbar();

    // The daily question, while the user answers it (the focus in it, or the pointer on its card while the
    // focus is not in the toolbar), lies over the toolbar and the banners.
    const bool focusInToolbar = toolbar->isAncestorOf(focus);
    if (quiz && (quiz->isAncestorOf(focus) || (!focusInToolbar && quiz->mainView()->underMouse()))) {
        stackInOrder({toolbar, quiz});
        for (QWidget *banner : banners)
            stackInOrder({banner, quiz});
        return;
    }
    // Else its dim lies over the picture and the reminders, which are read through it and answered once the
    // question is (or reached by Tab from the toolbar: a reminder with the focus comes over the dim); the
    // toolbar lies over the dim, whose clicks would shut its buttons away from the mouse.
    const bool focusInBanner
        = std::any_of(banners.cbegin(), banners.cend(), [focus](const QWidget *banner) { return banner->isAncestorOf(focus); });
    if (quiz && !focusInBanner) {
        stackInOrder(QList<QWidget *>(banners) << quiz << toolbar);
        return;
    }
    // A banner is read and answered over the toolbar, unless the user is at the toolbar where a banner covers
    // it: the pointer on the toolbar's area, or the focus on a control of it under a banner.
    const QRect focused = focusInToolbar ? QRect(focus->mapTo(m_host, QPoint(0, 0)), focus->size()) : QRect();
    const bool atToolbar = m_pointerAtToolbar
                           || std::any_of(banners.cbegin(), banners.cend(),
                                          [&focused](const QWidget *banner) { return banner->geometry().intersects(focused); });
    QList<QWidget *> order = atToolbar ? QList<QWidget *>(banners) << toolbar : QList<QWidget *>{toolbar} + banners;
    if (quiz)
        order.prepend(quiz);
    stackInOrder(order);
}

QVHelpViewButton *SessionToolsHost::ShowHelpViewBtn()
{
    if (!m_host)
        return nullptr;
    if (!m_showHelpViewBtn) {
        m_showHelpViewBtn = new QVHelpViewButton(m_host);
        m_showHelpViewBtn->setObjectName(QStringLiteral("ShowHelpViewBtn"));
        m_showHelpViewBtn->setText(QStringLiteral("工具条(显示/隐藏)"));
        m_showHelpViewBtn->setFixedSize(140, 40);
        connect(m_showHelpViewBtn, &QPushButton::clicked, this, [this] {
            if (m_options.toggle)
                m_options.toggle();
            else
                helpView();
        });
        m_showHelpViewBtn->setVisible(!m_connecting);
        placeButton();
    }
    return m_showHelpViewBtn;
}

void SessionToolsHost::placeButton()
{
    if (m_showHelpViewBtn && m_host) {
        m_showHelpViewBtn->setGeometry(
            BottomLeft::toTopLeftRect(QRectF(m_host->width() - 150, 50, 140, 40), m_host->height()));
        // The connecting overlay, while it shows, stays over the button.
        if (!m_connecting)
            m_showHelpViewBtn->raise();
    }
}

void SessionToolsHost::helpView(bool byKey)
{
    if (QVScreenViewController *screen = QVScreenViewController::share(); screen && !m_options.toggle)
        screen->releaseMouseup();
    QVScreenHelpView *toolbar = screenHelpView();
    if (!toolbar)
        return;
    m_isShowHelpView = !m_isShowHelpView;
    toolbar->setVisible(m_isShowHelpView && !m_connecting);
    if (toolbar->isVisible())
        showToolbarInFront();
    if (byKey && toolbar->isVisible())
        Keyboard::focusPopUp(toolbar);
}

void SessionToolsHost::raiseTools()
{
    showToolbarInFront();
    // The floating button lies under the connecting overlay while that shows.
    if (m_showHelpViewBtn && !m_connecting)
        m_showHelpViewBtn->raise();
    // A guide page that is up stays above the toolbar it explains, so its text is never covered.
    for (const QPointer<QVHelpGuideOverlay> &page : std::as_const(m_guidePages)) {
        if (page && !page->isHidden())
            page->raise();
    }
}

void SessionToolsHost::setConnectingOverlayShown(bool shown)
{
    m_connecting = shown;
    if (m_screenHelpView)
        m_screenHelpView->setVisible(m_isShowHelpView && !shown);
    // The floating button stays; the overlay, laid over it, covers it while it shows.
    if (shown)
        return;
    raiseTools();
    if (std::exchange(m_quizWaitsForConnection, false))
        quesAndAnswer();
}

// ----- the toolbar's delegate

void SessionToolsHost::logoutMachineDelegate(QVScreenHelpView *)
{
    if (m_options.openLeaveOrExit)
        m_options.openLeaveOrExit();
}

void SessionToolsHost::TimePlaneDelegate(QVScreenHelpView *)
{
    if (!m_host)
        return;
    m_timePlaneView = new QVTimePlaneView(screenFrame(), m_host, m_options.clock);
    m_timePlaneView->show();
    m_timePlaneView->raise();
}

void SessionToolsHost::temporaryLeaveDelegate(QVScreenHelpView *)
{
    if (m_options.temporaryLeave)
        m_options.temporaryLeave();
}

void SessionToolsHost::addHelpGuideMainViewDelegate(QVScreenHelpView *)
{
    helpGuideMainView();
}

// ----- help menu and guide pages

QVHelpGuideMainView *SessionToolsHost::helpGuideMainView()
{
    if (!m_host)
        return nullptr;
    if (!m_helpGuideMainView)
        m_helpGuideMainView = new QVHelpGuideMainView(screenFrame(), m_host);
    m_helpGuideMainView->show();
    m_helpGuideMainView->raise();
    return m_helpGuideMainView;
}

void SessionToolsHost::removeHelpGuideMainView()
{
    if (m_helpGuideMainView) {
        m_helpGuideMainView->hide();
        m_helpGuideMainView->deleteLater();
    }
    m_helpGuideMainView.clear();
}

QVHelpGuideOverlay *SessionToolsHost::showGuidePage(const QString &notification, bool isNextPage)
{
    if (!m_host)
        return nullptr;
    // A page leaves the keys with the cloud computer, unless the user was in the session's own controls (the
    // toolbar, the help menu, the page before): then it takes them, as a pop-up opened there does.
    const bool keysHere = Keyboard::popUpHasKeys(m_host->window()->focusWidget());
    removeHelpGuideMainView();
    QVHelpGuideOverlay *page = makeGuidePage(notification, screenFrame(), m_host);
    if (!page)
        return nullptr;
    if (auto *tour = qobject_cast<QVHelpGuideTourPage *>(page))
        tour->setIsNextPage(isNextPage);
    page->show();
    page->raise();
    if (keysHere)
        Keyboard::focusPopUp(page);
    m_guidePages.insert(notification, page);
    return page;
}

QVHelpGuideOverlay *SessionToolsHost::guidePage(const QString &notification) const
{
    return m_guidePages.value(notification);
}

// ----- quiz or guide

QList<QVariantMap> SessionToolsHost::getLocalAnswer()
{
    auto question = [](const QString &ask, const QString &right, const QString &wrong1, const QString &wrong2) {
        return QVariantMap{{QStringLiteral("ask"), ask},
                           {QStringLiteral("c_answer"), right},
                           {QStringLiteral("w_answer1"), wrong1},
                           {QStringLiteral("w_answer2"), wrong2}};
    };
    return {
        question(QStringLiteral("PC端按键呼出工具栏是哪三个按键呢？"), QStringLiteral("Ctrl+Shift+Esc"),
                 QStringLiteral("Ctrl+Shift+Eso"), QStringLiteral("Ctrl+Shift+F4")),
        question(QStringLiteral("APP呼出文字键盘“错误”操作是？"), QStringLiteral("敲打手机屏幕"),
                 QStringLiteral("三指呼出"), QStringLiteral("工具条呼出")),
        question(QStringLiteral("鼠标兼容模式在什么时候开最合适？"), QStringLiteral("部分游戏鼠标卡顿或飘的时候"),
                 QStringLiteral("感觉现在的鼠标不爽的时候"), QStringLiteral("随时开，开了也没什么影响")),
    };
}

void SessionToolsHost::quesAndAnswer()
{
    ISessionAccount *account = ISessionAccount::share();
    if (account->hwConfig() == SessionCodes::kFreeConfig && !account->getEverydayAnswer()) {
        QVQuesModel::getQuestionCompletion(m_context.data(),
                                           [this](QVQuesModel::Decision decision, const QList<QVQuesModel> &questions) {
                                               handleQuestionDecision(decision, questions);
                                           });
        return;
    }
    showComputerGuide();
}

void SessionToolsHost::quesAndAnswerOnceConnected()
{
    if (m_connecting)
        m_quizWaitsForConnection = true;
    else
        quesAndAnswer();
}

void SessionToolsHost::handleQuestionReply(const std::optional<QJsonObject> &reply)
{
    QList<QVQuesModel> questions;
    const QVQuesModel::Decision decision = QVQuesModel::decide(reply, &questions);
    handleQuestionDecision(decision, questions);
}

void SessionToolsHost::handleQuestionDecision(QVQuesModel::Decision decision, const QList<QVQuesModel> &questions)
{
    switch (decision) {
    case QVQuesModel::Decision::ServerQuestions:
        quesAndAnswerView()->setDataArray(questions);
        break;
    case QVQuesModel::Decision::LocalQuestions: {
        QList<QVQuesModel> local;
        for (const QVariantMap &question : getLocalAnswer())
            local.append(QVQuesModel::fromMap(question));
        QVQuesAndAnswerView *view = quesAndAnswerView();
        view->setIsLocal(true);
        view->setDataArray(local);
        break;
    }
    case QVQuesModel::Decision::Nothing:
        // Neither quiz nor guide for this session.
        break;
    }
}

QVQuesAndAnswerView *SessionToolsHost::quesAndAnswerView()
{
    if (!m_quesAndAnswerView && m_host) {
        m_quesAndAnswerView = new QVQuesAndAnswerView(screenFrame(), m_host);
        m_quesAndAnswerView->show();
        m_quesAndAnswerView->raise();
        m_quesAndAnswerView->mainView()->installEventFilter(this);
        stackToolbar();
    }
    return m_quesAndAnswerView;
}

QVQuesResultView *SessionToolsHost::quesResultView()
{
    if (!m_quesResultView && m_host) {
        m_quesResultView = new QVQuesResultView(m_host);
        m_quesResultView->setGeometry(screenFrame());
        m_quesResultView->show();
        m_quesResultView->raise();
    }
    return m_quesResultView;
}

void SessionToolsHost::addQuesResultView(const QString &text)
{
    // The answer belongs to the quiz on show: a result without one (a second post after the dialog went)
    // would start the guide twice.
    if (!m_quesAndAnswerView)
        return;
    if (QVQuesResultView *toast = quesResultView())
        toast->AlertLabel()->setText(text);
    if (m_resultRemoval)
        m_resultRemoval->cancel();
    QPointer<SessionToolsHost> self(this);
    m_resultRemoval = clock()->callLater(kResultToastSeconds, [self] {
        if (self)
            self->removeQuesResultView();
    });
    removeQuesAndAnswerView();
    showComputerGuide();
}

void SessionToolsHost::removeQuesResultView()
{
    if (m_quesResultView) {
        m_quesResultView->hide();
        m_quesResultView->deleteLater();
    }
    m_quesResultView.clear();
}

void SessionToolsHost::removeQuesAndAnswerView()
{
    if (m_quesAndAnswerView) {
        m_quesAndAnswerView->hide();
        m_quesAndAnswerView->deleteLater();
    }
    m_quesAndAnswerView.clear();
    // The reminders under its dim come back over the toolbar.
    stackToolbar();
}

void SessionToolsHost::showComputerGuide()
{
    if (!UserDefaults_getBool(GuideNames::kHelpGuideKey)) {
        Notification_send(GuideNames::kHelpGuideFirst, QVariantMap{{GuideNames::kIsNextPage, true}});
        return;
    }
    if (ISessionAccount::share()->isNewUser())
        Notification_send(GuideNames::kHelpGuideCloudStorage);
}

// ----- life

void SessionToolsHost::teardown()
{
    if (m_resultRemoval) {
        m_resultRemoval->cancel();
        m_resultRemoval.reset();
    }
    delete m_context.data();
    m_reminders.deallocView();
}

bool SessionToolsHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && event->type() == QEvent::Resize) {
        placeToolbar();
        placeButton();
    }
    // The pointer's moves over the session window, as the window has them whatever lies under the pointer: a
    // banner over the toolbar never lets the toolbar have the pointer's coming.
    if ((event->type() == QEvent::MouseMove || event->type() == QEvent::Leave) && watched->isWindowType() && m_host
        && watched == m_host->window()->windowHandle()) {
        if (event->type() == QEvent::MouseMove)
            m_pointer = m_host->mapFromGlobal(static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
        else
            m_pointer.reset();
        if (pointerAtToolbar() != m_pointerAtToolbar)
            stackToolbar();
        return QObject::eventFilter(watched, event);
    }
    // The pointer coming to or leaving the daily question's card, or a reminder laid over the host (on top, as
    // it comes, also over the toolbar the user may be at and the question's dim).
    const bool pointer = (event->type() == QEvent::Enter || event->type() == QEvent::Leave) && m_quesAndAnswerView
                         && watched == m_quesAndAnswerView->mainView();
    const bool reminder = watched == m_host && event->type() == QEvent::ChildAdded
                          && qobject_cast<SessionBanner *>(static_cast<QChildEvent *>(event)->child());
    if ((pointer || reminder) && m_context)
        QTimer::singleShot(0, m_context, [this] { stackToolbar(); });
    return QObject::eventFilter(watched, event);
}

// ----- the session window

namespace {
// The package in force, or an empty dictionary.
QVariantMap currentPackage()
{
    return QVUserManager::share()->getCurrentPackageDic().value_or(QVariantMap());
}
} // namespace

SessionToolsHost *SessionTools::attach(QVScreenWindow *window)
{
    if (!window || !window->overlayHost())
        return nullptr;
    QVScreenViewController *controller = window->controller();
    QPointer<QVScreenViewController> weak(controller);
    SessionToolsHost::Options options;
    options.toggle = [weak] {
        if (weak)
            weak->helpView();
    };
    options.temporaryLeave = [weak] {
        if (weak)
            weak->leaveConnectSocketWithCancel(false);
    };
    options.openLeaveOrExit = [weak] {
        if (weak)
            weak->showLogOutConfirmation();
    };
    auto *host = new SessionToolsHost(window->overlayHost(), options);

    SessionHooks &hooks = sessionHooks();
    hooks.leaveAndReturn = [weak] {
        if (weak)
            weak->leaveAtOnce();
    };
    hooks.exitSession = [weak] {
        if (weak)
            weak->exitConnectSocketWithCancel(false);
    };

    QVIdleTimeTool &idle = QVIdleTimeTool::sharedInstance();
    if (controller) {
        QObject::connect(controller, &QVScreenViewController::helpViewToggled, host, &SessionToolsHost::helpView);
        QObject::connect(controller, &QVScreenViewController::connectingOverlayShown, host,
                         &SessionToolsHost::setConnectingOverlayShown);
        QObject::connect(controller, &QVScreenViewController::packagePush, host,
                         [host](int packetId, const QVariantMap &info) { host->reminders().showETView(packetId, info); });
        QObject::connect(controller, &QVScreenViewController::noticeBanner, host,
                         [host](const QString &info) { host->reminders().showHETView(info); });
        QObject::connect(controller, &QVScreenViewController::helpGuidePage, host, &SessionToolsHost::showGuidePage);
        QObject::connect(controller, &QVScreenViewController::quesResult, host, &SessionToolsHost::addQuesResultView);
        QObject::connect(controller, &QVScreenViewController::connected, host, [host] {
            if (ISessionAccount::share()->blType() != SessionCodes::kWayPackage)
                return;
            const QVariantMap package = currentPackage();
            if (!package.isEmpty())
                host->reminders().showPackageHeadTimeView(package);
        });
        // The end of the session view's start-up: the video now lies under the tools, the away count stops,
        // the idle count starts (free mode only), and the daily quiz or the guide comes up once, when the
        // session has connected.
        auto started = std::make_shared<bool>(false);
        QObject::connect(controller, &QVScreenViewController::sessionStarted, host, [host, &idle, started] {
            host->raiseTools();
            idle.stopOutComputerTimer();
            idle.startInComputerTimer();
            if (!*started) {
                *started = true;
                host->quesAndAnswerOnceConnected();
            }
        });
        QObject::connect(controller, &QVScreenViewController::sessionLeft, host, [&idle] {
            idle.stopInComputerTimer();
            idle.startOutComputerTimer();
        });
        QObject::connect(controller, &QVScreenViewController::sessionStopped, host,
                         [&idle] { idle.stopInComputerTimer(); });
    }
    QObject::connect(window, &QVScreenWindow::aboutToClose, host, [host] { host->teardown(); });
    return host;
}
