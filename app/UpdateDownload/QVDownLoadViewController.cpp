/*
 * Runs a client update in one small window: it asks the web service for the package link,
 * downloads the package, fetches its signature, verifies it and hands it to the installer, then
 * offers to start the new program. Each step starts the next from its own answer, and m_flow holds
 * the current state, whose changes redraw the window through updateView(). Pending answers are
 * tied to m_attempt, so deleting that object drops them. Failures go through fail(), after which
 * retry() starts again from the link.
 */
#include "UpdateDownload/QVDownLoadViewController.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPainter>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>

#include <cmath>

#include "Controls/KeyboardConventions.h"
#include "Controls/QVButton.h"
#include "Moudule/AutoLogin/ConfigTool.h"
#include "Network/QVWebService.h"
#include "Platform/AppPaths.h"
#include "Platform/UrlOpener.h"
#include "UI/Design.h"
#include "UpdateDownload/UpdateInstaller.h"
#include "UpdateDownload/UpdateRestart.h"
#include "UpdateDownload/UpdateSignature.h"

Q_LOGGING_CATEGORY(lcUpdate, "qv.update")

namespace {

QColor grey()
{
    return Design::rgb(100, 100, 100);
}
QColor orange()
{
    return Design::rgb(255, 196, 31);
}

QLabel *makeLabel(QWidget *box, const QString &name, const QString &text, qreal points, const QRectF &frame)
{
    auto *label = new QLabel(text, box);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    // The failure detail can be a text handed over by the installer; as plain text, markup in it
    // is shown and not interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setAutoFillBackground(true);
    label->setEnabled(false);
    Design::setFont(label, points);
    Design::setBackground(label, grey());
    // Disabled widgets draw with the disabled colour group: the text must stay white there too.
    QPalette palette = label->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    BottomLeft::setFrame(label, frame);
    return label;
}

QPushButton *makeButton(QWidget *box, const QString &name, const QString &title, const QRectF &frame)
{
    auto *button = new QVButton(title, box);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Design::font(14));
    const QString fill = Design::cssColor(orange());
    // The same orange whether pressed or not.
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; border: none; border-radius: 5px; "
                                         "color: rgb(0, 0, 0); padding: 0px; }"
                                         "QPushButton:pressed { background-color: %1; }")
                              .arg(fill));
    BottomLeft::setFrame(button, frame);
    // Hidden until updateView() finds a state that uses the button.
    button->hide();
    return button;
}

const QString kUpdatingText = QStringLiteral("更新中...");
const QString kDoneText = QStringLiteral("更新完成!");
const QString kConfirmTitle = QStringLiteral("完成");
const QString kFailedText = QStringLiteral("更新失败");

} // namespace

// ---- spinner

QVUpdateSpinner::QVUpdateSpinner(QWidget *parent) : QWidget(parent), m_timer(new QTimer(this))
{
    // Clicks pass through to whatever lies beneath the spinner.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Twelve steps of 80 ms make one turn in 960 ms. The timer is only started by showEvent(), so
    // a hidden spinner causes no repaints.
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % 12;
        update();
    });
}

// A negative fraction means no percentage is drawn; values above 1 are accepted here and limited
// when painting.
void QVUpdateSpinner::setFraction(double fraction)
{
    m_fraction = fraction;
    update();
}

bool QVUpdateSpinner::isSpinning() const
{
    return m_timer->isActive();
}

void QVUpdateSpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer->start();
}

void QVUpdateSpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}

void QVUpdateSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    // Twelve spokes, the leading one brightest, fading behind it.
    for (int i = 0; i < 12; ++i) {
        // Each spoke is rotated from the same unrotated base; without save and restore the angles
        // would add up.
        painter.save();
        painter.rotate(i * 30.0);
        // Adding 12 keeps the remainder from going negative. With m_step 2, spoke 2 has age 0 and
        // is opaque, while spoke 5 has age (2 - 5 + 12) % 12 = 9 and alpha 1 - 9/13, about 0.31.
        // The oldest, age 11, still has about 0.15, so no spoke vanishes.
        const int age = (m_step - i + 12) % 12;
        QColor colour = Qt::white;
        colour.setAlphaF(1.0 - age / 13.0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        // For a side of 100 the spoke is 7 wide and reaches from 46 to 26 above the centre, which
        // leaves the middle free for the percentage.
        painter.drawRoundedRect(QRectF(-side * 0.035, -side * 0.46, side * 0.07, side * 0.2), side * 0.035,
                                side * 0.035);
        painter.restore();
    }
    if (m_fraction >= 0.0) {
        painter.setPen(Qt::white);
        painter.setFont(Design::font(14));
        // Rounded down, so 0.999 shows 99% and 100% appears only when everything has arrived.
        const int percent = static_cast<int>(std::floor(std::clamp(m_fraction, 0.0, 1.0) * 100.0));
        painter.drawText(QRectF(-side / 2, -side / 2, side, side), Qt::AlignCenter, QStringLiteral("%1%").arg(percent));
    }
}

// ---- view controller

QVDownLoadViewController::QVDownLoadViewController(UpdateServices services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_flow(QStringLiteral("update"), State::Idle, [](State s) { return stateName(s); })
{
    // Each service the caller left empty gets its default here, so the later steps use these
    // members without testing them. The web service is the exception: it is looked up at each use.
    if (!m_services.installer)
        m_services.installer = makeSystemUpdateInstaller();
    if (!m_services.urlOpener) {
        // m_ownOpener owns the default opener; m_services only points to it.
        m_ownOpener = std::make_unique<DesktopUrlOpener>();
        m_services.urlOpener = m_ownOpener.get();
    }
    if (m_services.publicKeyPem.isEmpty())
        m_services.publicKeyPem = UpdateSignature::trustedPublicKeyPem();
    if (m_services.downloadDeadlineMs <= 0)
        m_services.downloadDeadlineMs = kDownloadDeadlineMs;
    if (m_services.downloadDir.isEmpty())
        m_services.downloadDir = AppPaths::cacheDir() + QStringLiteral("/updates");
    if (m_services.maxPackageBytes <= 0)
        m_services.maxPackageBytes = kMaxPackageBytes;
    if (!m_services.startDetached) {
        // The new copy starts once this process has let its single-instance lock and the engine's ports go.
        m_services.startDetached = [](const QString &program, const QStringList &arguments) {
            return UpdateRestart::scheduleAfterExit(program, arguments);
        };
    }
    if (!m_services.quit)
        m_services.quit = [] { QCoreApplication::exit(0); };

    // The permitted steps. FetchingLink can be entered only from Idle or Failed, which is what
    // stops download() from starting a second attempt over a running one. Idle has no way to
    // Failed, so a step that may fail must first have left Idle.
    m_flow.allow(State::Idle, State::FetchingLink)
        .allow(State::FetchingLink, {State::Downloading, State::Failed})
        .allow(State::Downloading, {State::FetchingSignature, State::Failed})
        .allow(State::FetchingSignature, {State::Verifying, State::Failed})
        .allow(State::Verifying, {State::Installing, State::Failed})
        .allow(State::Installing, {State::Done, State::Failed})
        .allow(State::Done, State::Failed) // the installed program did not start
        .allow(State::Failed, State::FetchingLink);
    // The window is redrawn before the signal goes out, so a listener finds it already showing the
    // new state. Whatever updateView() reads must therefore be set before m_flow.go().
    m_flow.onChange([this](State, State to) {
        updateView();
        emit stateChanged(to);
    });
    setControl();
    // No transition leads into the initial Idle state, so the first drawing is done by hand, once
    // setControl() has made the widgets.
    updateView();
}

QVDownLoadViewController::~QVDownLoadViewController()
{
    // The window closed mid-way: the transfer stops with the attempt, and nothing of it stays on disk.
    const bool packageUnused = cancellable();
    // Left to its parent, the attempt would be deleted only in the QObject destructor, after this
    // class's members are gone and after the file removal below.
    delete m_attempt;
    // During Installing the package is left in place, as the installer may still be reading it.
    if (packageUnused && !m_fullPath.isEmpty())
        QFile::remove(m_fullPath);
}

QString QVDownLoadViewController::stateName(State state)
{
    switch (state) {
    case State::Idle:
        return QStringLiteral("idle");
    case State::FetchingLink:
        return QStringLiteral("fetching link");
    case State::Downloading:
        return QStringLiteral("downloading");
    case State::FetchingSignature:
        return QStringLiteral("fetching signature");
    case State::Verifying:
        return QStringLiteral("verifying");
    case State::Installing:
        return QStringLiteral("installing");
    case State::Done:
        return QStringLiteral("done");
    case State::Failed:
        return QStringLiteral("failed");
    }
    return QStringLiteral("?");
}

// Creates the widgets of all states once; from then on updateView() only shows, hides, fills and
// moves them.
void QVDownLoadViewController::setControl()
{
    setFixedSize(kBoxWidth, kBoxHeight);
    m_box = new QWidget(this);
    m_box->setObjectName(QStringLiteral("box"));
    m_box->setGeometry(0, 0, kBoxWidth, kBoxHeight);
    m_box->setAutoFillBackground(true);
    Design::setBackground(m_box, grey());

    m_activityIndicator = new QVUpdateSpinner(m_box);
    m_activityIndicator->setObjectName(QStringLiteral("activityIndicator"));
    BottomLeft::setFrame(m_activityIndicator, QRectF(190, 85, 100, 100));

    m_showProgressLabel = makeLabel(m_box, QStringLiteral("showProgressLabel"), kUpdatingText, 16,
                                    QRectF(0, 40, 480, 40));
    m_showProgressLabel2 = makeLabel(m_box, QStringLiteral("showProgressLabel2"), kDoneText, 20,
                                     QRectF(0, 135, 480, 40));
    m_confirmBtn = makeButton(m_box, QStringLiteral("ConfirmBtn"), kConfirmTitle, QRectF(200, 40, 80, 40));
    connect(m_confirmBtn, &QPushButton::clicked, this, &QVDownLoadViewController::ConfirmAction);
    // Below "更新中..." while an attempt can still be given up.
    m_cancelBtn = makeButton(m_box, QStringLiteral("cancelBtn"), QStringLiteral("取消"), QRectF(200, 7, 80, 28));
    connect(m_cancelBtn, &QPushButton::clicked, this, &QVDownLoadViewController::cancel);

    // The failed state: a title where "更新完成!" stands, the reason below it, and the way out.
    m_failureLabel = makeLabel(m_box, QStringLiteral("failureLabel"), kFailedText, 20, QRectF(0, 150, 480, 40));
    m_failureDetailLabel = makeLabel(m_box, QStringLiteral("failureDetail"), QString(), 14, QRectF(0, 105, 480, 30));
    m_failureDetailLabel->setWordWrap(true);
    m_retryBtn = makeButton(m_box, QStringLiteral("retryBtn"), QStringLiteral("重试"), QRectF(120, 40, 100, 40));
    m_pageBtn = makeButton(m_box, QStringLiteral("downloadPageBtn"), QStringLiteral("打开下载页"),
                           QRectF(190, 40, 100, 40));
    m_quitBtn = makeButton(m_box, QStringLiteral("quitBtn"), QStringLiteral("退出"), QRectF(260, 40, 100, 40));
    connect(m_retryBtn, &QPushButton::clicked, this, &QVDownLoadViewController::retry);
    connect(m_pageBtn, &QPushButton::clicked, this, &QVDownLoadViewController::openDownloadPage);
    connect(m_quitBtn, &QPushButton::clicked, this, &QVDownLoadViewController::quit);
}

// Derives the whole window from the state, m_progress and m_failure, without relying on what was
// shown before, so it can be called at any time after setControl().
void QVDownLoadViewController::updateView()
{
    const State s = m_flow.state();
    const bool done = s == State::Done;
    const bool failed = s == State::Failed;
    const bool working = !done && !failed;
    m_activityIndicator->setVisible(working);
    // Outside Downloading the fraction is -1, so the spinner turns without a number.
    m_activityIndicator->setFraction(s == State::Downloading ? m_progress : -1.0);
    m_showProgressLabel->setVisible(working);
    m_showProgressLabel2->setVisible(done);
    m_confirmBtn->setVisible(done);
    m_cancelBtn->setVisible(cancellable());
    m_failureLabel->setVisible(failed);
    m_failureDetailLabel->setVisible(failed);
    m_failureDetailLabel->setText(failed ? failureText() : QString());
    m_retryBtn->setVisible(failed);
    m_quitBtn->setVisible(failed);
    // The page is offered only after a missing or bad signature, and only if downloadPage() has an
    // address to give.
    const bool offerPage = failed && downloadPage().isValid()
                           && (m_failure == Failure::SignatureMissing || m_failure == Failure::SignatureBad);
    m_pageBtn->setVisible(offerPage);
    // Two buttons sit as a centred pair; the download page, when offered, goes between them.
    BottomLeft::setFrame(m_retryBtn, offerPage ? QRectF(60, 40, 100, 40) : QRectF(120, 40, 100, 40));
    // With the page button the three span 60 to 160, 190 to 290 and 320 to 420, gaps of 30 and
    // margins of 60 across 480. Without it the pair spans 120 to 220 and 260 to 360, with margins
    // of 120.
    BottomLeft::setFrame(m_quitBtn, offerPage ? QRectF(320, 40, 100, 40) : QRectF(260, 40, 100, 40));

    // The keys of each state, the focus on its first button: Escape gives a running attempt up ("取消"),
    // and where there is nothing left to give up it closes the window, which ends the client ("退出" after
    // a failure; after the update, without starting the new copy, as "完成" would). Return presses "重试"
    // or "完成". While the installer runs no key stops it.
    if (done)
        Keyboard::markLeavablePopUp(this, m_confirmBtn, [this] { quit(); });
    else
        Keyboard::markPopUp(this, failed ? m_retryBtn : nullptr,
                            failed ? m_quitBtn : cancellable() ? m_cancelBtn : nullptr);
}

// Only an install failure can show the detail passed to fail(); the other causes have fixed texts.
QString QVDownLoadViewController::failureText() const
{
    switch (m_failure) {
    case Failure::None:
        return {};
    case Failure::NoLink:
        return QStringLiteral("未能获取下载地址，请稍后重试");
    case Failure::Download:
        return QStringLiteral("下载失败，请检查网络后重试");
    case Failure::TimedOut:
        return QStringLiteral("下载超时，请检查网络后重试");
    case Failure::Cancelled:
        return QStringLiteral("已取消更新");
    case Failure::SignatureMissing:
        return QStringLiteral("安装包没有签名，未安装");
    case Failure::SignatureBad:
        return QStringLiteral("安装包签名校验失败，未安装");
    case Failure::Install:
        return m_failureDetail.isEmpty() ? QStringLiteral("安装失败") : m_failureDetail;
    case Failure::Restart:
        return QStringLiteral("无法启动新版本，请手动打开");
    }
    return {};
}

// The service calls and the deadline timer of an attempt take this object as their context, and
// verify() watches it through a QPointer, so replacing it cuts them all off together.
QObject *QVDownLoadViewController::newAttempt()
{
    // Dropping the old context drops every answer still owed to the old attempt.
    delete m_attempt;
    m_attempt = new QObject(this);
    return m_attempt;
}

// True from the link request up to verification. It also tells the destructor and fail() that a
// package on disk has not reached the installer and may be deleted, so widening it to Installing
// would remove a file in use.
bool QVDownLoadViewController::cancellable() const
{
    const State s = m_flow.state();
    return s == State::FetchingLink || s == State::Downloading || s == State::FetchingSignature
           || s == State::Verifying;
}

void QVDownLoadViewController::fail(Failure failure, const QString &detail)
{
    qCWarning(lcUpdate) << "update failed in" << stateName(m_flow.state()) << ":" << failure;
    // Dropping the attempt aborts a transfer still running, and the download's unfinished file goes with
    // it; a package that has arrived but was never installed goes too.
    const bool packageUnused = cancellable();
    // cancellable() had to be read before the state changes, because it is false in Failed.
    delete m_attempt;
    if (packageUnused && !m_fullPath.isEmpty())
        QFile::remove(m_fullPath);
    // Cause and detail are stored before the transition, since go() redraws the window and
    // failureText() reads both.
    m_failure = failure;
    m_failureDetail = detail;
    m_flow.go(State::Failed);
}

void QVDownLoadViewController::download()
{
    // A call during a running attempt, or after a finished update, does nothing.
    if (!m_flow.canGo(State::FetchingLink))
        return;
    newAttempt();
    m_failure = Failure::None;
    m_failureDetail.clear();
    m_progress = 0.0f;
    m_link = QUrl();
    // With an empty path, a failure before the download starts has no file to remove.
    m_fullPath.clear();
    m_programToStart.clear();
    // The state is entered before the request, so that an error answer finds a state from which
    // Failed is permitted.
    m_flow.go(State::FetchingLink);
    fetchLink();
}

void QVDownLoadViewController::cancel()
{
    if (cancellable())
        fail(Failure::Cancelled);
}

void QVDownLoadViewController::retry()
{
    // Narrower than the test in download(), which would also start from Idle.
    if (m_flow.is(State::Failed))
        download();
}

void QVDownLoadViewController::quit()
{
    // Pending answers are dropped first, so none can move the state while the application shuts
    // down.
    delete m_attempt;
    m_services.quit();
}

QUrl QVDownLoadViewController::downloadPage() const
{
    // The product site, where the user can fetch the client again: never the address of a package that
    // was refused (the browser would only download the same file).
    const QVWebService *service = m_services.webService ? m_services.webService : QVWebService::share();
    QUrl site = service ? service->baseUrl() : QUrl();
    // Without a service or a host there is no page, and updateView() then leaves the button
    // hidden.
    if (!site.isValid() || site.host().isEmpty())
        return {};
    // Only the root of the site is kept: a base path such as "/api/v2?x=1" is reduced to "/".
    site.setPath(QStringLiteral("/"));
    site.setQuery(QString());
    site.setFragment(QString());
    // If the root is itself the package link, no page is offered.
    return site == m_link ? QUrl() : site;
}

void QVDownLoadViewController::openDownloadPage()
{
    const QUrl page = downloadPage();
    if (page.isValid())
        m_services.urlOpener->openUrl(page);
}

void QVDownLoadViewController::fetchLink()
{
    QVWebService *service = m_services.webService ? m_services.webService : QVWebService::share();
    QString channel;
    if (m_services.channel) {
        channel = m_services.channel();
    } else {
        // The configuration is read anew for each attempt, so a retry uses the channel stored at
        // that moment.
        ConfigTool config;
        config.ConfigRead(ConfigTool::defaultPath());
        channel = config.channel;
    }
    service->get(QStringLiteral("renew_version"),
                 {{QStringLiteral("package"), QStringLiteral("3")},
                  {QStringLiteral("version"), QStringLiteral("1")},
                  {QStringLiteral("channel"), channel}},
                 m_attempt, [this](const QJsonValue &result, const QString &failure) {
                     // An answer that is not an object, or has no such member, ends as an empty
                     // text and so as NoLink.
                     const QString text = result.toObject().value(QStringLiteral("downloadLink")).toString().trimmed();
                     const QUrl link(text, QUrl::StrictMode);
                     // Success is a null failure string; an empty but non-null one still counts as
                     // an error. A link without a scheme, such as "/files/a.deb", parses but is
                     // relative and is refused.
                     if (!failure.isNull() || text.isEmpty() || !link.isValid() || link.isRelative()) {
                         fail(Failure::NoLink);
                         return;
                     }
                     getDLRequestWithURL(link);
                 });
}

void QVDownLoadViewController::getDLRequestWithURL(const QUrl &url)
{
    // Kept for later: fetchSignature() derives its address from it and downloadPage() compares
    // against it.
    m_link = url;
    if (!AppPaths::ensureDir(m_services.downloadDir)) {
        fail(Failure::Download);
        return;
    }
    // The local name is ours alone: whatever the server calls the file, it lands here.
    m_fullPath = QDir(m_services.downloadDir).filePath(m_services.installer->packageFileName());
    QFile::remove(m_fullPath); // a package of an earlier attempt is never taken for this one
    m_flow.go(State::Downloading);
    qCInfo(lcUpdate) << "downloading the update package to" << m_fullPath;
    // However slowly the bytes come, the package and its signature are in within the deadline.
    QTimer::singleShot(m_services.downloadDeadlineMs, m_attempt, [this] { fail(Failure::TimedOut); });
    QVWebService *service = m_services.webService ? m_services.webService : QVWebService::share();
    service->download(
        url, m_fullPath, m_services.maxPackageBytes, m_attempt,
        [this](qint64 received, qint64 total) {
            // With an unknown total the progress stays 0 and the spinner gets -1, so no false
            // percentage appears; 3 of 4 million bytes give 0.75, drawn as 75%.
            m_progress = total > 0 ? static_cast<float>(static_cast<double>(received) / static_cast<double>(total)) : 0.0f;
            // Progress is no state change, so updateView() does not run and the spinner is told
            // directly; m_progress keeps the value for the next redraw.
            m_activityIndicator->setFraction(total > 0 ? m_progress : -1.0);
        },
        [this](bool ok, const QString &) {
            // Complete means the service saw a success status and every byte the server announced.
            if (!ok) {
                fail(Failure::Download);
                return;
            }
            m_progress = 1.0f;
            fetchSignature();
        });
}

void QVDownLoadViewController::fetchSignature()
{
    m_flow.go(State::FetchingSignature);
    QUrl signatureUrl = m_link;
    // The signature lies beside the package: "/qv/a.deb" becomes "/qv/a.deb.sig". Only the path is
    // replaced, so a query in the link is kept.
    signatureUrl.setPath(m_link.path() + QStringLiteral(".sig"));
    QVWebService *service = m_services.webService ? m_services.webService : QVWebService::share();
    service->fetch(signatureUrl, false, kMaxSignatureBytes, m_attempt,
                   [this](const QByteArray &body, const QString &failure) {
                       // An empty body is treated like a failed request: without a signature the
                       // package is not installed.
                       if (!failure.isNull() || body.isEmpty()) {
                           QFile::remove(m_fullPath);
                           fail(Failure::SignatureMissing);
                           return;
                       }
                       verify(body);
                   });
}

void QVDownLoadViewController::verify(const QByteArray &signature)
{
    m_flow.go(State::Verifying);
    // The worker gets copies of the path, key and signature and touches no member of this object,
    // which may be destroyed while the file is being checked.
    const QPointer<QObject> attempt(m_attempt);
    const QString path = m_fullPath;
    const QByteArray key = m_services.publicKeyPem;
    // Reading and checking a large package takes a while: it runs on a worker thread.
    QThreadPool::globalInstance()->start([this, attempt, path, key, signature] {
        const UpdateSignature::Result result = UpdateSignature::verifyFile(path, signature, key);
        // The result is posted to the application object, because this window may no longer exist.
        // The attempt is tested there, on the thread that deletes it, before any member is used;
        // after a retry the old pointer is null and the late result is dropped.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, attempt, result] {
                if (!attempt)
                    return; // the attempt (or the whole window) is gone
                // Every result other than Valid stops the update here; this is the only way to
                // install().
                if (result != UpdateSignature::Result::Valid) {
                    qCWarning(lcUpdate) << "update package refused, signature" << UpdateSignature::name(result);
                    QFile::remove(m_fullPath);
                    fail(result == UpdateSignature::Result::Missing ? Failure::SignatureMissing : Failure::SignatureBad);
                    return;
                }
                install();
            },
            Qt::QueuedConnection);
    });
}

void QVDownLoadViewController::install()
{
    // From here on cancellable() is false: the cancel button disappears, and removing the package
    // is left to the installer's answer below.
    m_flow.go(State::Installing);
    m_services.installer->install(m_fullPath, m_attempt, [this](const IUpdateInstaller::Outcome &outcome) {
        // Installed or not, the package is of no further use (a retry downloads anew): nothing of it stays
        // in the cache.
        QFile::remove(m_fullPath);
        if (!outcome.ok) {
            fail(Failure::Install, outcome.failureText);
            return;
        }
        // Stored before Done is entered, because ConfirmAction() needs it once the button is
        // shown.
        m_programToStart = outcome.programToStart;
        m_flow.go(State::Done);
    });
}

void QVDownLoadViewController::ConfirmAction()
{
    if (!m_flow.is(State::Done))
        return;
    // When the installer names no program, the path of the running executable is started again.
    const QString program = m_programToStart.isEmpty() ? QCoreApplication::applicationFilePath() : m_programToStart;
    // The client quits only if the start was accepted; otherwise the window stays open in Failed
    // and asks the user to open the new version by hand. The default starter waits for this
    // process to exit, so quit() has to follow it.
    if (!m_services.startDetached(program, {})) {
        qCWarning(lcUpdate) << "the installed program did not start:" << program;
        fail(Failure::Restart);
        return;
    }
    m_services.quit();
}
