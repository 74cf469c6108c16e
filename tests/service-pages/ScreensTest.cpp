// Screenshots of the session-end dialog in both states, the appeal overlay, the notice panel and pop-up,
// the cloud-disk page with its tasks from the live test web service, and the QR overlay. No text may be
// clipped.
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include "Moudule/CloundPan/QVCloudPanView.h"
#include "Moudule/CloundPan/QVShareAppLoginView.h"
#include "Moudule/DownHintView/QVStarEvaluationView.h"
#include "Moudule/Notice/QVNoticeView.h"
#include "ServicePagesSupport.h"
#include "UI/ClipCheck.h"
#include "support/ui/ScreenGrab.h"

using namespace servicetest;

namespace {

QString scaled(const char *name)
{
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    return QString::fromLatin1(name) +
           (scale.isEmpty() || scale == "1" ? QString() : QStringLiteral("@%1x").arg(QString::fromLatin1(scale)));
}

// Records a failure without ending the test, so the screenshot after it is still taken and shows
// what was clipped.
void expectNoClipping(QWidget *root)
{
    const auto clipped = Design::findClippedText(root);
    EXPECT_TRUE(clipped.isEmpty()) << Design::describe(clipped).toStdString();
}

// A stand-in for the main window's content: a plain dark page with a line of text under the overlays.
struct Backdrop : QWidget
{
    Backdrop()
    {
        resize(1140, 670);
        setAutoFillBackground(true);
        // The palette is changed in a copy, which has no effect on the widget until setPalette
        // hands it back.
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(58, 62, 80));
        setPalette(p);
    }
};

// The same duration text fills the time line and picks the dialog's state, so the picture cannot
// show a long time beside the short-session controls. The other texts are fixed samples.
void fillSummary(QVDownHintView &d, const QString &userTime)
{
    d.setUserTime(userTime);
    d.MidRoomLabel()->setText(QStringLiteral("您本次选择的机房为：长沙电信一区(23mm,良好)"));
    d.hwConfigLabel()->setText(QStringLiteral("您本次选择的配置为：高级(12Tarvik点/15分钟)"));
    d.timeLabel()->setText(QStringLiteral("您本次上机累计时间：%1").arg(userTime));
    d.couponLabel()->setText(QStringLiteral("您本次累计消耗Tarvik点为：48Tarvik点"));
    d.machnieCodeLabel()->setText(QStringLiteral("您本次机器编号为：HN-CS-0217"));
    d.showState(SessionEnd::isLongSession(userTime));
}

} // namespace

using Screens = LiveService;

TEST_F(Screens, SessionEndDialogBothStatesAndAppealOverlay)
{
    RecordingDownHintHost host;
    QTemporaryDir dir;
    {
        Backdrop window;
        // Declared after the window and therefore destroyed before it, so the window is not left
        // to delete a child that lives on the stack.
        QVDownHintView dialog(&window, &host, QVAppealStore(dir.filePath(QStringLiteral("a.plist"))));
        // 2*3600 + 17*60 + 5 is 8225 seconds, far above the three-minute boundary, so this is the
        // rating state.
        fillSummary(dialog, SessionEnd::durationText(2 * 3600 + 17 * 60 + 5));
        window.show();
        dialog.show();
        dialog.starEvaluationView()->setActualScore(4);
        // Shown directly, without a click on the stars, so that one picture holds both the rating
        // and the feedback text.
        dialog.feedbackTextView()->setVisible(true);
        dialog.feedbackTextView()->setPlainText(QStringLiteral("画面流畅声音清楚"));
        expectNoClipping(&window);
        EXPECT_FALSE(qvtest::grabScreen(&window, scaled("session-end-rating")).isEmpty());
    }
    {
        Backdrop window;
        QVDownHintView dialog(&window, &host, QVAppealStore(dir.filePath(QStringLiteral("a.plist"))));
        // 160 seconds is below the 180 of the boundary, which gives the short-session state.
        fillSummary(dialog, SessionEnd::durationText(2 * 60 + 40));
        window.show();
        dialog.show();
        dialog.feedbackTextView()->setPlainText(QStringLiteral("刚连上就断开了"));
        expectNoClipping(&window);
        EXPECT_FALSE(qvtest::grabScreen(&window, scaled("session-end-short")).isEmpty());

        // Laid over the dialog that is still open. The window beneath was checked just before, so
        // the overlay alone is checked now, while the picture takes in both.
        QVAppealTipsView overlay(&window);
        overlay.show();
        expectNoClipping(&overlay);
        EXPECT_FALSE(qvtest::grabScreen(&window, scaled("session-end-appeal")).isEmpty());
    }
}

TEST(NoticeScreens, PanelWithRowsEmptyAndPopup)
{
    ScopedUserManager users;
    ASSERT_TRUE(QVNoticeStore::ensureSchema());
    // Rows left by an earlier test would keep the empty panel from appearing and upset the count
    // of three below.
    ASSERT_TRUE(QVNoticeModel::clearTable());
    users.signIn(QStringLiteral("screens"));
    Backdrop window;
    QVNoticeView panel(&window);
    window.show();
    panel.show();
    panel.reloadTable();
    ASSERT_TRUE(spinUntil([&] { return panel.NoticeLabel()->isVisible(); }));
    expectNoClipping(&window);
    EXPECT_FALSE(qvtest::grabScreen(&window, scaled("notice-panel-empty")).isEmpty());

    // The notices are stored while logged out. Each gets its account by hand, since
    // dictionaryFromPacket is not given one; after the new sign-in the panel lists them for that
    // account.
    users.logOutKeepingAccount();
    const QStringList titles = {QStringLiteral("系统维护通知"), QStringLiteral("新用户礼包"), QStringLiteral("充值返利活动")};
    for (int i = 0; i < titles.size(); ++i) {
        QVariantMap d = QVNoticeStore::dictionaryFromPacket(
            i, titles.at(i), 0,
            QStringLiteral("尊敬的用户，本周六凌晨2点至6点进行系统维护，期间无法上机，给您带来不便敬请谅解。维护完成后将赠送每位用户补偿Tarvik点。"),
            QStringLiteral("op"), i == 1 ? 1 : 0, i * 10, QStringLiteral("GIFT-2026-XYZ"),
            QStringLiteral("2026-12-1%1 10:00:00").arg(i));
        d.insert(QStringLiteral("account"), QStringLiteral("screens"));
        QVNoticeStore::handWithDict(d);
    }
    users.signIn(QStringLiteral("screens"));
    panel.reloadTable();
    ASSERT_TRUE(spinUntil([&] { return panel.cells().size() == 3; }));
    // Showing the notice changes its stored mark. The wait after the reload looks for the new
    // image, because the cells from before the reload would already satisfy a check on their
    // number.
    QVNoticeStore::show(panel.cells().last()->model(), *panel.cells().last()->model());
    panel.reloadTable();
    ASSERT_TRUE(spinUntil([&] { return panel.cells().last()->markImage() == QLatin1String("Notice_Default"); }));
    expectNoClipping(&window);
    EXPECT_FALSE(qvtest::grabScreen(&window, scaled("notice-panel")).isEmpty());
    panel.hide();

    QVNoticeShowView popup(&window);
    // Index 1 is the middle of three, so it is the gift notice (i == 1) whether the list runs
    // newest or oldest first.
    popup.setModel(*panel.dataArr().at(1));
    popup.show();
    expectNoClipping(&window);
    EXPECT_FALSE(qvtest::grabScreen(&window, scaled("notice-popup")).isEmpty());
    // The queue belongs to the store and outlives this test's widgets, so it is emptied for the
    // tests that follow.
    QVNoticeStore::clearShowQueue();
}

TEST_F(Screens, CloudPanPageAndQROverlay)
{
    FakeCloudPanHost host;
    // 50 * 1024 * 1024 * 1024 bytes, too large for a 32-bit int, hence the qint64.
    host.cds.insert(QStringLiteral("cloudDiskSize"), qint64(53687091200));
    host.agreed = true;
    QVCloudPanView page(&host);
    page.show();
    ASSERT_TRUE(spinUntil([&] { return !page.cloudPanTableView()->cells().isEmpty(); }));
    // The condition cannot become true, so this just runs the event loop for 200 ms and lets late
    // updates land before the picture. The result is ignored on purpose.
    spinUntil([] { return false; }, 200);
    expectNoClipping(&page);
    EXPECT_FALSE(qvtest::grabScreen(&page, scaled("cloudpan-page")).isEmpty());

    // The tasks could not be loaded: the table says why.
    peer.setFault(QStringLiteral("cloud_sw"), peers::WebServicePeer::Fault::RetcodeNonZero);
    // A second page is needed because the first has already loaded its tasks; this one makes its
    // request with the fault in place.
    QVCloudPanView failed(&host);
    failed.show();
    ASSERT_TRUE(spinUntil([&] { return failed.cloudPanTableView()->failureLabel()->isVisible(); }));
    expectNoClipping(&failed);
    EXPECT_FALSE(qvtest::grabScreen(&failed, scaled("cloudpan-page-failed")).isEmpty());
    peer.clearFaults();

    Backdrop window;
    // Created with new and left to its parent window, which deletes it at the end of the test.
    auto *overlay = new QVShareAppLoginView(&window);
    window.show();
    overlay->show();
    EXPECT_FALSE(qvtest::grabScreen(&window, scaled("share-qr-overlay")).isEmpty());
}
