#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

#include "Shell/QVWindowController.h"
#include "UpdateDownload/QVDownLoadViewController.h"

class Window;

// The update window: a frameless window with rounded corners, moved by its background, whose content is
// the update panel. The download starts as soon as the window has been made.
class QVDownLoadWindowController : public QVWindowController
{
    Q_OBJECT
public:
    static std::unique_ptr<QVDownLoadWindowController> downloadWindowController(UpdateServices services);

    QVDownLoadViewController *contentViewController() const { return m_content; }

    // Centres the window on its screen, then shows it in front.
    void showWindow() override;

private:
    QVDownLoadWindowController(Window *window, QVDownLoadViewController *content);

    QPointer<QVDownLoadViewController> m_content;
};

// The hand-over from the login window to the update window: on the first kNotificationName_UpdateVersion
// it waits 0.3 s, makes the update window the application's top-level window (the caller's setter shows it
// and takes the login window away) and stops listening, so later posts do nothing. Signing the user out
// waits until a verified package is about to be installed (UpdateServices::logOut).
class QVUpdateHandOver : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDelayMs = 300;

    using Maker = std::function<std::unique_ptr<QVWindowController>()>;
    using Setter = std::function<void(std::unique_ptr<QVWindowController>)>;

    // setMainWindowController: the application delegate's window holder. maker: the update window.
    QVUpdateHandOver(Setter setMainWindowController, Maker maker, QObject *parent = nullptr);
    ~QVUpdateHandOver() override;

    bool isListening() const { return m_listening; }
    bool hasHandedOver() const { return m_handedOver; }

private:
    void handleUpdateVersionNotification();

    Setter m_setter;
    Maker m_maker;
    bool m_listening = false;
    bool m_pending = false;
    bool m_handedOver = false;
};
