#pragma once
// The login window's pages on the browser engine (the WeChat and QQ pages, the login pane) live in a module
// of their own, qvwebviews.so, so that starting the client maps no part of the engine: the login window is
// painted and its form takes input first. The module is loaded on a worker thread once the pane has been
// painted (or at once, when the user asks for the WeChat or QQ page); until then each page is a quiet
// placeholder in the window's colour, and the real view takes its place when the module is there. A module
// that cannot be loaded (missing, broken, from another build) leaves a line saying so where the page would
// be, and a button out of the pages that cover the form; the password form works as ever.
//
// The module is looked for only at fixed places beside the executable (never on a search path). GUI thread,
// except the load itself. The module, once loaded, stays for the life of the process.

#include <QObject>
#include <QString>
#include <QStringList>

#include <thread>

#include "Login/LoginBackends.h"

class WebViewsModule : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WebViewsModule)

public:
    enum class State { NotLoaded, Loading, Ready, Failed };

    // What a page shows in place of the view when the module could not be loaded.
    static const QString kUnavailableText;

    // `candidates`: the files tried in order, the first that exists is loaded (default: standardFiles()).
    explicit WebViewsModule(QStringList candidates = standardFiles(), QObject *parent = nullptr);
    // Waits for a load in progress.
    ~WebViewsModule() override;

    // Beside the executable, then ../lib/qvclient/ (an installed client: bin/ and lib/qvclient/).
    static QStringList standardFiles();

    // Makers that hand out placeholders now and fill them with the module's views once it is loaded.
    // They stay valid after this object has gone (their pages then say the engine is unavailable).
    LoginWebViews makers();

    // Starts loading on a worker thread, once; finished() follows on this object's thread.
    void load();
    State state() const { return m_state; }
    // The module's makers; filled only when Ready.
    const LoginWebViews &views() const { return m_views; }
    // Why the module is not there (Failed): the file and the loader's own words.
    const QString &error() const { return m_error; }

signals:
    // The state became Ready or Failed.
    void finished();

private:
    void finish(void *handle, const QString &error);

    QStringList m_candidates;
    State m_state = State::NotLoaded;
    LoginWebViews m_views;
    QString m_error;
    std::thread m_loader;
};
