#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

#include "Controls/QVWindowController.h"
#include "UpdateDownload/QVDownLoadViewController.h"


// The update window: a frameless window with rounded corners, moved by its background, whose content is
// the update panel. The download starts as soon as the window has been made.
class QVDownLoadWindowController : public QVWindowController
{
    Q_OBJECT
public:
    // Its identifier in the window factory.
    static constexpr const char *kIdentifier = "QVDownLoadWindowController";

    static std::unique_ptr<QVDownLoadWindowController> downloadWindowController(UpdateServices services);
    // Registers the update window with the window factory, made with the application's own services.
    static void registerWindow();

    QVDownLoadViewController *contentViewController() const { return m_content; }

    // Centres the window on its screen, then shows it in front.
    void showWindow() override;

private:
    QVDownLoadWindowController(QWidget *window, QVDownLoadViewController *content);

    QPointer<QVDownLoadViewController> m_content;
};

// The hand-over to the update window: on the first kNotificationName_UpdateVersion it waits 0.3 s, stops
// listening (later posts do nothing), makes the update window the application's top-level window (the
// setter shows it and takes the window before it away) and then signs the user out.
class QVUpdateHandOver : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDelayMs = 300;

    using Maker = std::function<std::unique_ptr<QVWindowController>()>;
    using Setter = std::function<void(std::unique_ptr<QVWindowController>)>;

    // setMainWindowController: the window holder (it may take this object's owner away; empty: the
    // application delegate's). maker: the update window (empty: the window factory's). logOut: ends the
    // signed-in session (empty: the login service's log-out).
    QVUpdateHandOver(Setter setMainWindowController, Maker maker, std::function<void()> logOut,
                     QObject *parent = nullptr);
    ~QVUpdateHandOver() override;

    bool isListening() const { return m_listening; }
    bool hasHandedOver() const { return m_handedOver; }

private:
    void handleUpdateVersionNotification();

    Setter m_setter;
    Maker m_maker;
    std::function<void()> m_logOut;
    bool m_listening = false;
    bool m_pending = false;
    bool m_handedOver = false;
};
