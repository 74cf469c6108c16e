#pragma once

#include <QByteArray>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

#include "UI/FlowMachine.h"

class IUpdateInstaller;
class IUrlOpener;
class QPushButton;
class QTimer;
class QVWebService;

// What the update window needs from the rest of the application. Every empty member has a working default.
struct UpdateServices
{
    QVWebService *webService = nullptr;            // null: QVWebService::share()
    std::shared_ptr<IUpdateInstaller> installer;   // null: makeSystemUpdateInstaller()
    IUrlOpener *urlOpener = nullptr;               // null: the desktop's browser
    QByteArray publicKeyPem;                       // empty: UpdateSignature::trustedPublicKeyPem()
    QString downloadDir;                           // empty: <cache folder>/updates
    qint64 maxPackageBytes = 0;                    // 0: kMaxPackageBytes
    std::function<QString()> channel;              // null: config.plist's "channel", read for each request
    int downloadDeadlineMs = 0;                    // 0: kDownloadDeadlineMs
    // Starts the installed program on its own (default: once this process has ended, UpdateRestart); false
    // when it cannot start.
    std::function<bool(const QString &program, const QStringList &arguments)> startDetached;
    // Ends this process after the restart, or when the user gives up (default: QCoreApplication::exit(0)).
    std::function<void()> quit;
};

// A spinning indicator; shows the download's share in its middle while one is known.
class QVUpdateSpinner : public QWidget
{
    Q_OBJECT
public:
    explicit QVUpdateSpinner(QWidget *parent = nullptr);
    // 0..1, or negative for none.
    void setFraction(double fraction);
    double fraction() const { return m_fraction; }
    bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer *m_timer = nullptr;
    int m_step = 0;
    double m_fraction = -1.0;
};

// The content of the update window: a 480 x 270 grey panel. As soon as download() is called it fetches the
// package address, downloads the package into a fixed file, fetches its detached signature, verifies it,
// signs the user out and installs the package; then it offers "完成", which starts the installed program and
// ends this one. Every failure ends in the failed state with "重试" and "退出"; a package whose signature is
// missing or wrong is never installed, and the product site's download page can be opened in the browser
// instead. Until
// installation starts, "取消" gives the attempt up; the package and its signature must arrive within
// an overall deadline. A given-up, timed-out or failed download leaves no file behind.
//
// Everything runs on the GUI thread except the signature check (a worker thread); answers of an attempt
// that has been given up (a retry, the window gone) are dropped.
class QVDownLoadViewController : public QWidget
{
    Q_OBJECT
public:
    enum class State { Idle, FetchingLink, Downloading, FetchingSignature, Verifying, Installing, Done, Failed };
    Q_ENUM(State)
    enum class Failure { None, NoLink, Download, TimedOut, Cancelled, SignatureMissing, SignatureBad, Install, Restart };
    Q_ENUM(Failure)

    static constexpr int kBoxWidth = 480;
    static constexpr int kBoxHeight = 270;
    // Largest package accepted: far above any client release, far below filling a disk.
    static constexpr qint64 kMaxPackageBytes = qint64(1) << 30;
    // Largest signature file read (a raw Ed25519 signature is 64 bytes).
    static constexpr qint64 kMaxSignatureBytes = 4096;
    // The package and its signature must have arrived this long after the download began.
    static constexpr int kDownloadDeadlineMs = 30 * 60 * 1000;

    explicit QVDownLoadViewController(UpdateServices services, QWidget *parent = nullptr);
    ~QVDownLoadViewController() override;

    // Starts an attempt (from the first state or after a failure); ignored while one runs.
    void download();
    // "完成": starts the installed program, then ends this one.
    void ConfirmAction();
    // "取消": gives the running attempt up (not once installation has started).
    void cancel();
    // "重试", "退出", "打开下载页".
    void retry();
    void quit();
    void openDownloadPage();

    State state() const { return m_flow.state(); }
    Failure failure() const { return m_failure; }
    QString failureText() const;
    float progress() const { return m_progress; }
    QString fullPath() const { return m_fullPath; }
    QUrl downloadLink() const { return m_link; }
    // What "打开下载页" opens: the product site, never the package's own address; empty when unknown.
    QUrl downloadPage() const;
    static QString stateName(State state);

    QWidget *box() const { return m_box; }
    QVUpdateSpinner *activityIndicator() const { return m_activityIndicator; }
    QLabel *showProgressLabel() const { return m_showProgressLabel; }
    QLabel *showProgressLabel2() const { return m_showProgressLabel2; }
    QPushButton *ConfirmBtn() const { return m_confirmBtn; }
    QPushButton *cancelButton() const { return m_cancelBtn; }
    QLabel *failureLabel() const { return m_failureLabel; }
    QLabel *failureDetailLabel() const { return m_failureDetailLabel; }
    QPushButton *retryButton() const { return m_retryBtn; }
    QPushButton *quitButton() const { return m_quitBtn; }
    QPushButton *downloadPageButton() const { return m_pageBtn; }

signals:
    void stateChanged(QVDownLoadViewController::State state);

private:
    void setControl();
    void fetchLink();
    void getDLRequestWithURL(const QUrl &url);
    void fetchSignature();
    void verify(const QByteArray &signature);
    void install();
    void fail(Failure failure, const QString &detail = {});
    bool cancellable() const;
    void updateView();
    QObject *newAttempt();

    UpdateServices m_services;
    UI::FlowMachine<State> m_flow;
    Failure m_failure = Failure::None;
    QString m_failureDetail;
    float m_progress = 0.0f;
    QString m_fullPath;
    QUrl m_link;
    QString m_programToStart;
    QPointer<QObject> m_attempt; // context of the running attempt; replaced by each new one

    QWidget *m_box = nullptr;
    QVUpdateSpinner *m_activityIndicator = nullptr;
    QLabel *m_showProgressLabel = nullptr;
    QLabel *m_showProgressLabel2 = nullptr;
    QPushButton *m_confirmBtn = nullptr;
    QPushButton *m_cancelBtn = nullptr;
    QLabel *m_failureLabel = nullptr;
    QLabel *m_failureDetailLabel = nullptr;
    QPushButton *m_retryBtn = nullptr;
    QPushButton *m_pageBtn = nullptr;
    QPushButton *m_quitBtn = nullptr;
    std::unique_ptr<IUrlOpener> m_ownOpener;
};
