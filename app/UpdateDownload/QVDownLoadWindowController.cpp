/*
 * Builds the update window around the download panel and moves the application over to it. Window,
 * panel and controller are made together, and the download is queued for the next event-loop turn.
 * The hand-over object waits for the update notification, lets a short delay pass, has its maker
 * produce the window, gives that to the setter and logs the user out last. Empty callbacks fall
 * back to the window factory, the window holder and the login service.
 */
#include "UpdateDownload/QVDownLoadWindowController.h"

#include <QTimer>

#include "CommonTool/HelpMethod.h"
#include "Main/ViewController/Window.h"
#include "Controls/WindowFactory.h"
#include "Controls/WindowHolder.h"
#include "Manager/QVLoginService.h"
#include "UpdateDownload/QVVersionCheck.h"

QVDownLoadWindowController::QVDownLoadWindowController(QWidget *window, QVDownLoadViewController *content)
    : QVWindowController(window)
    , m_content(content)
{
}

std::unique_ptr<QVDownLoadWindowController> QVDownLoadWindowController::downloadWindowController(UpdateServices services)
{
    auto *window = new Window();
    window->setObjectName(QStringLiteral("QVDownLoadWindow"));
    window->setWindowTitle(QStringLiteral("Tarvik云电脑"));
    auto *content = new QVDownLoadViewController(std::move(services));
    window->setContentView(content);
    const int margin = Window::kShadowMargin;
    // The margin counts on both sides: a margin of 10 would give a 500 x 290 window around the 480
    // x 270 panel.
    window->setFixedSize(QVDownLoadViewController::kBoxWidth + 2 * margin,
                         QVDownLoadViewController::kBoxHeight + 2 * margin);
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<QVDownLoadWindowController> controller(new QVDownLoadWindowController(window, content));
    // The content is loaded: the download begins on the next turn.
    QTimer::singleShot(0, content, &QVDownLoadViewController::download);
    return controller;
}

void QVDownLoadWindowController::showWindow()
{
    centreOnScreen(window());
    QVWindowController::showWindow();
}

void QVDownLoadWindowController::registerWindow()
{
    // This has to run before a hand-over that uses the default maker, which looks the window up
    // under the same identifier.
    WindowFactory::registerMaker(QString::fromLatin1(kIdentifier), [] {
        return std::unique_ptr<QVWindowController>(downloadWindowController(UpdateServices()));
    });
}

QVUpdateHandOver::QVUpdateHandOver(Setter setMainWindowController, Maker maker, std::function<void()> logOut,
                                   QObject *parent)
    : QObject(parent)
    , m_setter(std::move(setMainWindowController))
    , m_maker(std::move(maker))
    , m_logOut(std::move(logOut))
{
    if (!m_setter) {
        m_setter = [](std::unique_ptr<QVWindowController> controller) {
            if (WindowHolder *delegate = WindowHolder::shared())
                delegate->setMainWindowController(std::move(controller));
        };
    }
    if (!m_maker)
        m_maker = [] { return WindowFactory::instantiate(QString::fromLatin1(QVDownLoadWindowController::kIdentifier)); };
    if (!m_logOut) {
        m_logOut = [] {
            if (QVLoginService *service = QVLoginService::share())
                service->loginOut();
        };
    }
    Notification_register(VersionCheck::kNotificationName_UpdateVersion, this,
                          [this](const QVariantMap &) { handleUpdateVersionNotification(); });
    m_listening = true;
}

QVUpdateHandOver::~QVUpdateHandOver()
{
    // The registered handler captures this, so it must not outlive the object.
    Notification_removeAll(this);
}

void QVUpdateHandOver::handleUpdateVersionNotification()
{
    // During the delay m_listening is still true, so m_pending turns further posts away;
    // afterwards m_listening does.
    if (!m_listening || m_pending)
        return; // one hand-over only, however often the box posts
    m_pending = true;
    // With this as the timer's context, destroying the object within the delay drops the
    // hand-over.
    QTimer::singleShot(kDelayMs, this, [this] {
        m_pending = false;
        Notification_remove(VersionCheck::kNotificationName_UpdateVersion, this);
        m_listening = false;
        std::unique_ptr<QVWindowController> controller = m_maker ? m_maker() : nullptr;
        // Without a window the session stays signed in and m_handedOver stays false.
        if (!controller) {
            qWarning("update: no update window to hand over to");
            return;
        }
        m_handedOver = true;
        // The setter may take the window that owns this object away: nothing of it is used afterwards.
        const Setter setter = m_setter;
        const std::function<void()> logOut = m_logOut;
        if (setter)
            setter(std::move(controller));
        if (logOut)
            logOut();
    });
}
