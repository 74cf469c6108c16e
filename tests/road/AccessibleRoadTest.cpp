// The client as a screen reader meets it: each window's tree walked through Qt's accessibility interface (the
// one the desktop's accessibility bus reads), window by window along the road: the login window and its message
// box, the main window with every sidebar page and the pop-ups of connecting (the cloud disk's terms, the
// billing confirmation), the session with its toolbar, its leave question and its hang-up panel. Every control
// that takes the focus has a name, a radio choice is a radio button with its checked state, a box drawn checked
// is a check box with its state, and a pop-up is a dialog or an alert. The counts (named / focusable) of each
// window are printed; a nameless focusable control fails the walk.
#include "RoadKit.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

#include "Controls/KeyboardConventions.h"
#include "Login/LoginOverlays.h"
#include "Login/LoginView.h"
#include "Login/LoginViewController.h"
#include "Main/HWConfigView/HWConfigView.h"
#include "Main/HomeViewController.h"
#include "Main/ViewController/ConfirmEnterScreen/QVPopConfirmView.h"
#include "Main/ViewController/QVCloudServiceProcolView.h"
#include "Main/ViewController/QVConnectController.h"
#include "Main/ViewController/ViewController.h"
#include "ScreenView/QVScreenHelpView.h"
#include "ScreenView/QVTimePlaneView.h"
#include "ScreenView/ScreenViewController/QVScreenWindow.h"
#include "ScreenView/SessionOverlays.h"
#include "ScreenView/SessionToolsHost.h"
#include "support/ui/UiActions.h"

namespace {

const QString kSignInPassword = QStringLiteral("secret-Passw0rd");

bool shownNow(const QWidget *w) { return w && w->isVisible(); }

// What a screen reader found in one window.
struct Reading
{
    int focusable = 0;
    int named = 0;
    QStringList nameless;
    QStringList wrongRoles;
    QStringList silentPictures; // pictures heard with no word: a decoration not hidden, or a picture not named
};

QString describe(QAccessibleInterface *iface)
{
    QObject *object = iface->object();
    QString name = object ? object->objectName() : QString();
    // A control without a name of its own is told by the one it lies in.
    if (name.isEmpty() && object && object->parent())
        name = QStringLiteral("in %1(%2)").arg(QString::fromLatin1(object->parent()->metaObject()->className()),
                                               object->parent()->objectName());
    return QStringLiteral("%1(%2) role %3")
        .arg(object ? QString::fromLatin1(object->metaObject()->className()) : QStringLiteral("?"), name)
        .arg(int(iface->role()));
}

// The roles a screen reader may hear for this control, when its kind says: a choice among several (an exclusive
// group of checkable buttons, a hardware row, a way of paying) is a radio button; a box drawn checked or not, a
// check box or a radio button.
QList<QAccessible::Role> rolesOf(QObject *object)
{
    auto *button = qobject_cast<QAbstractButton *>(object);
    if (button && button->isCheckable() && (button->autoExclusive() || (button->group() && button->group()->exclusive())))
        return {QAccessible::RadioButton};
    const QString name = object ? object->objectName() : QString();
    // Hardware rows, ways of paying, billing ways, room tiles.
    static const QStringList choices = {QStringLiteral("configRow"), QStringLiteral("CouponBtn"), QStringLiteral("BangerBtn"),
                                        QStringLiteral("PackageBtn"), QStringLiteral("BillingBtn")};
    if (object && (choices.contains(name) || name.startsWith(QLatin1String("tile-"))))
        return {QAccessible::RadioButton};
    if (object && object->property("accessibleChecked").isValid())
        return {QAccessible::CheckBox, QAccessible::RadioButton};
    return {};
}

void walk(QAccessibleInterface *iface, Reading &reading, int depth = 0)
{
    if (!iface || !iface->isValid() || depth > 80)
        return;
    const QAccessible::State state = iface->state();
    if (state.invisible)
        return; // hidden, and what it holds with it
    if (state.focusable) {
        ++reading.focusable;
        if (!iface->text(QAccessible::Name).trimmed().isEmpty())
            ++reading.named;
        else
            reading.nameless << describe(iface);
    }
    if (iface->role() == QAccessible::Graphic && iface->text(QAccessible::Name).trimmed().isEmpty())
        reading.silentPictures << describe(iface);
    if (const QList<QAccessible::Role> roles = rolesOf(iface->object()); !roles.isEmpty()) {
        const auto *button = qobject_cast<QAbstractButton *>(iface->object());
        const bool checked = button && button->isCheckable() ? button->isChecked()
                                                              : iface->object()->property("accessibleChecked").toBool();
        if (!roles.contains(iface->role()) || !state.checkable || bool(state.checked) != checked)
            reading.wrongRoles << describe(iface) + QStringLiteral(" (checked %1, heard %2)").arg(checked).arg(bool(state.checked));
    }
    for (int i = 0; i < iface->childCount(); ++i)
        walk(iface->child(i), reading, depth + 1);
}

class AccessibleRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!road::g_display)
            GTEST_SKIP() << "no display for the road: " << road::g_displayNote;
    }

    // Walks the window the widget lies in, as it is now; prints and checks the reading. The pop-up on top, when
    // one is, is a dialog or an alert.
    void read(QWidget *in, const QString &what)
    {
        SCOPED_TRACE(what.toStdString());
        ASSERT_NE(in, nullptr);
        QWidget *window = in->window();
        Reading reading;
        walk(QAccessible::queryAccessibleInterface(window), reading);
        std::cout << "[ accessible ] " << what.toStdString() << ": " << reading.named << " named / "
                  << reading.focusable << " focusable" << std::endl;
        EXPECT_GT(reading.focusable, 0);
        EXPECT_TRUE(reading.nameless.isEmpty()) << "nameless: " << reading.nameless.join(QLatin1String(", ")).toStdString();
        EXPECT_TRUE(reading.wrongRoles.isEmpty()) << "wrong roles: " << reading.wrongRoles.join(QLatin1String(", ")).toStdString();
        EXPECT_TRUE(reading.silentPictures.isEmpty())
            << "pictures heard without a word: " << reading.silentPictures.join(QLatin1String(", ")).toStdString();
        if (QWidget *top = Keyboard::topPopUp(window)) {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(top);
            ASSERT_NE(iface, nullptr);
            EXPECT_TRUE(iface->role() == QAccessible::Dialog || iface->role() == QAccessible::AlertMessage)
                << QString::fromLatin1(top->metaObject()->className()).toStdString() << " is heard as role "
                << int(iface->role());
        }
        m_windows << what;
    }

    std::unique_ptr<road::Road> road;
    QStringList m_windows;
};

TEST_F(AccessibleRoad, EveryWindowNamesItsControlsAndTellsTheirRoles)
{
    road = std::make_unique<road::Road>();
    std::string why;
    LoginViewController *login = road->startAtLogin(why);
    ASSERT_NE(login, nullptr) << why;
    read(login, QStringLiteral("login window"));

    // The message box: the password emptied and the form sent.
    LoginView *form = login->loginView();
    form->passwordField()->clear();
    ASSERT_TRUE(road::xClickWidget(form->findChild<QWidget *>(QStringLiteral("loginBtn"))));
    // The box is made when the first message is shown.
    const auto box = [login] { return login->alertView(); };
    ASSERT_TRUE(road::waitFor([box] { return shownNow(box()); }, 5000)) << "no message box";
    read(box(), QStringLiteral("login message box"));
    QTest::keyClick(box()->window()->windowHandle(), Qt::Key_Escape);
    ASSERT_TRUE(road::waitFor([box] { return !shownNow(box()); }, 5000));

    ASSERT_TRUE(road->signIn(kSignInPassword));
    ASSERT_TRUE(road->waitMainWindow(20000));
    ASSERT_TRUE(road->settleMainWindow([] { return true; }, 30000)) << "the main window never settled";
    ViewController *main = ViewController::share();
    ASSERT_NE(main, nullptr);
    read(main, QStringLiteral("main window"));

    // Each page of the sidebar, opened as a person does.
    const QStringList pages = {QStringLiteral("AboutUsBtn"), QStringLiteral("machineRoomSettingBtn"), QStringLiteral("NoticeBtn"),
                               QStringLiteral("RechargeBtn"), QStringLiteral("FeeBtn"), QStringLiteral("CustomerBtn"),
                               QStringLiteral("IntegrationBtn"), QStringLiteral("luckyDrawBtn"), QStringLiteral("CloudPanBtn"),
                               QStringLiteral("homeBtn")};
    for (const QString &name : pages) {
        QWidget *entry = main->findChild<QWidget *>(name);
        ASSERT_NE(entry, nullptr) << name.toStdString();
        ASSERT_TRUE(road::xClickWidget(entry)) << name.toStdString();
        QWidget *window = road->currentWindow();
        road::waitFor([window] { return road::webPicturesShown(window); }, 5000);
        // The cloud disk asks for its terms first: read, then accepted.
        QVCloudServiceProcolView *terms = nullptr;
        if (name == QLatin1String("CloudPanBtn")
            && road::waitFor([&] {
                   for (QVCloudServiceProcolView *t : main->findChildren<QVCloudServiceProcolView *>())
                       terms = shownNow(t) ? t : terms;
                   return terms != nullptr;
               }, 5000)) {
            read(terms, QStringLiteral("cloud-disk terms"));
            road::waitFor([terms] { return terms->confirmButton()->isEnabled(); }, 10000);
            qvtest::ui::click(terms->confirmButton());
            road::waitFor([&] { return !shownNow(terms); }, 5000);
        }
        road->dismissPopUps();
        read(window, QStringLiteral("page ") + name);
    }

    // A paid configuration (the free one has no hang-up), chosen as a person does; the billing confirmation on
    // the way into the session, then the session with its toolbar.
    HomeViewController *home = QVConnectController::forHost(*main)->homePage();
    QWidget *standard = road::configRow(home, QStringLiteral("标准"), 15000);
    ASSERT_NE(standard, nullptr) << "no \"标准\" row";
    road->dismissPopUps();
    ASSERT_TRUE(qvtest::ui::click(standard));
    ASSERT_TRUE(road::waitFor([standard] { return standard->property("marked").toBool(); }, 5000));
    bool billingRead = false;
    ASSERT_TRUE(road->connectUntil([&] {
        if (!billingRead) {
            for (QVPopConfirmView *billing : main->findChildren<QVPopConfirmView *>()) {
                if (shownNow(billing) && billing->isAncestorOf(QApplication::focusWidget())) {
                    billingRead = true;
                    read(billing, QStringLiteral("billing confirmation"));
                }
            }
        }
        return QVScreenWindow::current() != nullptr;
    }, QStringLiteral("accessible-"), why)) << why;
    QVScreenWindow *session = QVScreenWindow::current();
    QWidget *window = session->window();
    auto *tools = window->findChild<SessionToolsHost *>();
    ASSERT_NE(tools, nullptr);
    ASSERT_TRUE(road::settleSession(tools, 3000, &why)) << why;
    QVScreenHelpView *toolbar = tools->screenHelpView();
    if (!toolbar->isVisible()) {
        ASSERT_TRUE(road::xClickWidget(tools->ShowHelpViewBtn()));
    }
    ASSERT_TRUE(road::waitFor([toolbar] { return toolbar->isVisible(); }, 5000));
    read(window, QStringLiteral("session with its toolbar"));

    ASSERT_TRUE(road::xClickWidget(toolbar->logoutButton()));
    QPointer<QVScreenLogOutView> question;
    ASSERT_TRUE(road::waitFor([&] { return shownNow(question = window->findChild<QVScreenLogOutView *>()); }, 5000));
    read(question, QStringLiteral("session leave question"));
    ASSERT_TRUE(road::xClickWidget(question->CancelBtn()));
    ASSERT_TRUE(road::waitFor([&] { return !shownNow(question); }, 5000));

    ASSERT_TRUE(road::xClickWidget(toolbar->timePlaneButton()));
    QPointer<QVTimePlaneView> hangUp;
    ASSERT_TRUE(road::waitFor([&] { return shownNow(hangUp = tools->timePlaneView()); }, 5000));
    read(hangUp, QStringLiteral("session hang-up panel"));
    ASSERT_TRUE(road::xClickWidget(hangUp->settingButton()));
    EXPECT_TRUE(road::waitFor([&] { return !shownNow(hangUp); }, 5000));
    std::cout << "[ accessible ] windows read: " << m_windows.join(QLatin1String(", ")).toStdString() << std::endl;
}

} // namespace
