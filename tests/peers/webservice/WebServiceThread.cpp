/*
 * Runs a web service peer on a thread of its own, so that the caller's thread stays free to talk
 * to it. start() ends any earlier run, waits until the peer is listening or has failed, and
 * returns which; peer() and baseUrl() then read what the new thread left in Impl. stop() ends the
 * peer on its own thread, waits for that thread and clears the state, so a repeated call does
 * nothing. The getters take no lock, so all calls belong on one controlling thread.
 */
#include "WebServicePeer.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace peers {

// Two ways to run: beside an existing Qt application the peer gets a QThread with its own event
// loop; in a process without one (the test cloud) a std::thread creates an offscreen
// QGuiApplication, so pictures can be drawn with text, and runs its loop.
struct WebServiceThread::Impl
{
    QThread *qthread = nullptr;
    QObject *context = nullptr; // lives on qthread; runs the peer's start and end there
    std::thread ownThread;
    QCoreApplication *ownApp = nullptr;

    WebServicePeer *peer = nullptr;
    QUrl baseUrl;

    std::mutex mutex;
    std::condition_variable cv;
    bool ready = false;
    bool ok = false;
};

WebServiceThread::WebServiceThread() : d(std::make_unique<Impl>()) {}

WebServiceThread::~WebServiceThread()
{
    stop();
}

bool WebServiceThread::start(quint16 port)
{
    stop();
    if (QCoreApplication::instance()) {
        d->qthread = new QThread;
        d->qthread->setObjectName(QStringLiteral("webservice-peer"));
        d->context = new QObject;
        d->context->moveToThread(d->qthread);
        d->qthread->start();
        bool ok = false;
        // The call blocks until the lambda has run on the new thread. That keeps the reference to
        // the local ok valid and makes peer and baseUrl readable here afterwards.
        QMetaObject::invokeMethod(
            d->context,
            [this, port, &ok] {
                d->peer = new WebServicePeer;
                ok = d->peer->start(port);
                d->baseUrl = d->peer->baseUrl();
            },
            Qt::BlockingQueuedConnection);
        if (!ok)
            stop();
        return ok;
    }

    d->ready = false;
    d->ok = false;
    d->ownThread = std::thread([this, port] {
        // Qt keeps using argc and argv for as long as the application object lives, so they are
        // declared before it and outlast it.
        static char arg0[] = "webservice-peer";
        static char arg1[] = "-platform";
        static char arg2[] = "offscreen";
        char *argv[] = {arg0, arg1, arg2, nullptr};
        int argc = 3;
        QGuiApplication app(argc, argv);
        auto *peer = new WebServicePeer;
        const bool ok = peer->start(port);
        {
            std::lock_guard lock(d->mutex);
            d->peer = ok ? peer : nullptr;
            d->ownApp = ok ? &app : nullptr;
            d->baseUrl = peer->baseUrl();
            d->ok = ok;
            d->ready = true;
        }
        d->cv.notify_all();
        // After a failed start the loop is skipped and the thread runs to its end, which lets the
        // stop() in start() join it.
        if (ok)
            app.exec();
        delete peer;
    });
    std::unique_lock lock(d->mutex);
    d->cv.wait(lock, [this] { return d->ready; });
    const bool ok = d->ok;
    lock.unlock();
    if (!ok)
        stop();
    return ok;
}

void WebServiceThread::stop()
{
    if (d->qthread) {
        if (d->peer) {
            WebServicePeer *peer = d->peer;
            d->peer = nullptr;
            QMetaObject::invokeMethod(d->context, [peer] { delete peer; }, Qt::BlockingQueuedConnection);
        }
        d->qthread->quit();
        d->qthread->wait();
        delete d->context;
        delete d->qthread;
        d->context = nullptr;
        d->qthread = nullptr;
    }
    if (d->ownThread.joinable()) {
        {
            std::lock_guard lock(d->mutex);
            // The quit is queued, not called directly: if exec() has not begun yet, the event
            // waits for the loop instead of being lost.
            if (d->ownApp)
                QMetaObject::invokeMethod(d->ownApp, &QCoreApplication::quit, Qt::QueuedConnection);
            d->peer = nullptr;
            d->ownApp = nullptr;
        }
        d->ownThread.join();
    }
    d->baseUrl = QUrl();
}

QUrl WebServiceThread::baseUrl() const
{
    return d->baseUrl;
}

WebServicePeer *WebServiceThread::peer()
{
    return d->peer;
}

} // namespace peers
