/*
 * Drives the client in-process the way a person would and reports how far it got. A Road brings up
 * a test cloud and an account web service, or takes an external pair, hands their addresses to the
 * client through the environment and the defaults file, then starts the client and waits for its
 * login window. From there the order is sign-in, main window at rest, connect, session. Nearly all
 * waiting goes through waitFor(), which keeps the event loop turning, so these helpers belong on
 * the GUI thread. Real pointer and key input goes to the X server over one shared connection,
 * while a second client process can be run against the same cloud.
 */
#include "RoadKit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFocusFrame>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "AppDelegate.h"
#include "Controls/QVButton.h"
#include "Main/FeaturePages.h"
#include "Moudule/NavigationToolView/QVActivityView/RemotePicture.h"
#include "Main/MainWindow.h"
#include "Main/AlertView/QVAlert.h"
#include "Main/ViewController/ViewController.h"
#include "Main/ViewController/QVCloudServiceProcolView.h"
#include "Main/ViewController/QVConnectController.h"
#include "Main/QVHomeConfirmView.h"
#include "Main/QVLineupActivityView.h"
#include "Moudule/LuckyDraw/QVLuckyDrawPayView.h"
#include "Moudule/LuckyDraw/QVLuckyDrawView.h"
#include "Main/ViewController/ConfirmEnterScreen/QVPopAlertView.h"
#include "Main/ViewController/ConfirmEnterScreen/QVPopConfirmView.h"
#include "Moudule/AdView/QVAdvertiseView.h"
#include "Main/HomePages.h"
#include "Moudule/Notice/QVNoticeStore.h"
#include "Moudule/Notice/QVNoticeView.h"
#include "Moudule/PictureLoop/ContentPicture.h"
#include "Main/HWConfigView/HWConfigView.h"
#include "Main/HomeViewController.h"
#include "Login/LoginViewController.h"
#include "Moudule/Setting/MachineRoomPages.h"
#include "Moudule/NavigationToolView/ActivityPages.h"
#include "ScreenView/HelpGuideView/GuideNames.h"
#include "ScreenView/HelpGuideView/QVHelpGuidePages.h"
#include "ScreenView/ScreenViewController/QVScreenViewController.h"
#include "ScreenView/SessionOverlays.h"
#include "ScreenView/SessionToolsHost.h"
#include "ScreenView/TarvikAskAndAnswer/QVQuesAndAnswerView.h"
#include "ScreenView/ScreenViewController/QVScreenWindow.h"
#include "ScreenView/VideoView.h"
#include "CommonTool/CommonTool.h"
#include "UI/Design.h"
#include "Controls/QVWindowController.h"
#include "Controls/WindowFactory.h"
#include "Shell/AppServices.h"
#include "Shell/ClientRoot.h"
#include "WebServicePeer.h"
#include "clientsettings.h"
#include "support/ui/ScreenGrab.h"
#include "support/socket_kit.h"
#include "support/ui/UiActions.h"
#include "websessions.h"
#include "webupdate.h"

#ifdef QV_ROAD_XTEST
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "support/x_windows.h"
#endif

namespace road {

// Takes the first line that begins with the key and an equals sign, so key "port" does not match
// "portal=1". Blanks around the value go first, then one pair of single quotes: "name='a b' "
// gives a b. A key that is not found gives a null string.
QString cloudSetting(const QByteArray &text, const QByteArray &key)
{
    for (QByteArray line : text.split('\n')) {
        if (!line.startsWith(key + '='))
            continue;
        line = line.mid(key.size() + 1).trimmed();
        if (line.startsWith('\'') && line.endsWith('\''))
            line = line.mid(1, line.size() - 2);
        return QString::fromUtf8(line);
    }
    return QString();
}

bool g_display = false;
std::string g_displayNote;

// The condition is tested before the clock, so one that already holds returns at once without
// running any events. It is called many times over and must bear that. Events run between two
// looks, so objects it refers to may be deleted meanwhile.
bool waitFor(const std::function<bool()> &pred, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        // One last look after the time is up: what came true during the last turn still counts.
        if (timer.elapsed() > ms)
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(10);
    }
    return true;
}

// Finds the lowest visible sibling lying above the panel, or above one part of it when a part is
// given. A null panel, or one without a parent, has no siblings and gives null.
QWidget *coverOver(const QWidget *panel, const QWidget *part)
{
    if (!panel || !panel->parentWidget())
        return nullptr;
    // Brought into the parent's coordinates, because that is what the siblings' geometry() is in.
    const QRect area = part ? QRect(part->mapTo(panel->parentWidget(), QPoint(0, 0)), part->size()) : QRect();
    const QObjectList layers = panel->parentWidget()->children();
    // Qt keeps child widgets in stacking order, the topmost last, so only those after the panel in
    // the list can cover it.
    for (qsizetype i = layers.indexOf(const_cast<QWidget *>(panel)) + 1; i < layers.size(); ++i) {
        auto *above = qobject_cast<QWidget *>(layers.at(i));
        if (!above || !above->isVisible() || (part && !above->geometry().intersects(area)))
            continue;
        // A focus frame is a sibling drawn around the control that has the focus. One around a
        // control inside this panel belongs to the panel and is no cover.
        if (auto *ring = qobject_cast<QFocusFrame *>(above); ring && ring->widget() && panel->isAncestorOf(ring->widget()))
            continue;
        return above;
    }
    return nullptr;
}

// Filled means visible, with prizes loaded and with the pay view's list loaded too; a draw page
// that has only one of the two lists does not count.
bool luckyDrawFilled(const QWidget *root)
{
    auto filled = [](const QVLuckyDrawView *draw) {
        return draw->isVisible() && !draw->prizeModels().isEmpty() && !draw->payView()->dataSource().isEmpty();
    };
    // findChildren() leaves out the object it is called on, so the root is tested by itself.
    if (const auto *draw = qobject_cast<const QVLuckyDrawView *>(root); draw && filled(draw))
        return true;
    const auto pages = root->findChildren<QVLuckyDrawView *>();
    return std::any_of(pages.begin(), pages.end(), filled);
}

// True when no visible picture is still waiting for its web image. Hidden views and views without
// an address are not waited for, so a page with no web pictures passes at once; the caller has to
// know that the page itself is already there.
bool webPicturesShown(const QWidget *root)
{
    // A view is waiting only if it is shown, has been given an address and holds no image yet.
    auto waiting = [](const QWidget *view, bool empty) {
        return view->isVisible() && !view->property("pictureAddress").toString().isEmpty() && empty;
    };
    const auto remote = root->findChildren<PictureView *>();
    const auto alpha = root->findChildren<QVAlphaImageView *>();
    // The home panel's and the content pages' tiles name their web picture by its address.
    const auto tiles = root->findChildren<ContentPicture *>();
    return std::none_of(remote.begin(), remote.end(), [&](PictureView *p) { return waiting(p, p->image().isNull()); })
           && std::none_of(alpha.begin(), alpha.end(),
                           [&](QVAlphaImageView *p) { return waiting(p, p->image().isNull()); })
           && std::none_of(tiles.begin(), tiles.end(), [](ContentPicture *p) {
                  // A tile that shows a picture from another source than the web never holds the
                  // wait up, even when it is empty.
                  return p->isVisible() && ContentPicture::sourceOf(p->shownName()) == ContentPicture::Source::Remote
                         && !p->hasPicture();
              });
}

// The picture is named "road-" plus the given name. An empty result from the grab, like a null
// window, is a failure.
bool grabStage(QWidget *window, const QString &name)
{
    if (!window)
        return false;
    return !qvtest::grabScreen(window, QStringLiteral("road-") + name).isEmpty();
}

// Tells whether the one-pixel-high row at y holds nothing but background: its first pixel must be
// one of two background colours, and the rest must equal that first pixel. A row that changes from
// one background to the other is therefore not bare.
bool bareRow(QWidget *area, int y)
{
    // RGB32 gives each pixel full alpha, so the values compare directly with the colours' rgb().
    const QImage row = area->grab(QRect(0, y, area->width(), 1)).toImage().convertToFormat(QImage::Format_RGB32);
    if (row.isNull())
        return false;
    const QRgb first = row.pixel(0, 0);
    if (first != Design::rgb(31, 32, 39).rgb() && first != Design::rgb(38, 40, 50).rgb())
        return false;
    for (int x = 1; x < row.width(); ++x) {
        if (row.pixel(x, 0) != first)
            return false;
    }
    return true;
}

#ifdef QV_ROAD_XTEST
namespace {
// Opened at first use and kept for the life of the process. A failed opening is kept as well, as
// null, so the callers test it each time and report failure.
Display *xDisplay()
{
    static Display *display = XOpenDisplay(nullptr);
    return display;
}
} // namespace

namespace {
// The screen's pixels a point: X takes pixels, the toolkit's coordinates are points.
qreal pixelsAPoint()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}
} // namespace

// Takes points and sends pixels: at a ratio of 1.5, point (100, 40) becomes pixel (150, 60). The
// -1 means the screen the pointer is already on. The flush is needed because Xlib otherwise holds
// the request in its buffer.
bool xMoveTo(int x, int y)
{
    Display *d = xDisplay();
    if (!d)
        return false;
    const qreal ratio = pixelsAPoint();
    XTestFakeMotionEvent(d, -1, qRound(x * ratio), qRound(y * ratio), CurrentTime);
    XFlush(d);
    return true;
}

// Moves, presses and releases the left button with pauses between, during which this process
// handles its own events and can react to the pointer's arrival before the press. True means the
// events were sent, not that a widget took them.
bool xClick(int x, int y)
{
    Display *d = xDisplay();
    if (!d || !xMoveTo(x, y))
        return false;
    QTest::qWait(30);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XFlush(d);
    QTest::qWait(30);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
    return true;
}

// How long a key typed is held down, at the server.
constexpr unsigned long kKeyHoldMs = 30;

// Presses and releases the one key that carries the symbol. No modifier is added, so a symbol that
// needs Shift has to be typed with xChord().
bool xKey(unsigned long keysym)
{
    Display *d = xDisplay();
    if (!d)
        return false;
    const KeyCode code = XKeysymToKeycode(d, keysym);
    // Zero means that no key of the current keyboard map has this symbol.
    if (code == 0)
        return false;
    // The release goes with the press, held back 30 ms by the server itself: a client held up between the two
    // (a loaded machine) would leave the key down long enough for the server's auto-repeat.
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, kKeyHoldMs);
    XFlush(d);
    return true;
}

// Holds several keys together, modifiers first. For Ctrl, Shift and X the presses come at 0, 30
// and 60 ms and the releases at 90, 120 and 150 ms, with X let go first and Ctrl last.
bool xChord(std::initializer_list<unsigned long> keysyms)
{
    Display *d = xDisplay();
    if (!d)
        return false;
    // The codes are all looked up before the first press: a symbol without a key then fails the
    // call while no key is down, instead of leaving a modifier held.
    std::vector<KeyCode> codes;
    for (unsigned long keysym : keysyms) {
        const KeyCode code = XKeysymToKeycode(d, keysym);
        if (code == 0)
            return false;
        codes.push_back(code);
    }
    // Pressed one after the other and let go in reverse, each step 30 ms after the one before at the server.
    for (size_t i = 0; i < codes.size(); ++i)
        XTestFakeKeyEvent(d, codes[i], True, i == 0 ? CurrentTime : kKeyHoldMs);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        XTestFakeKeyEvent(d, *it, False, kKeyHoldMs);
    XFlush(d);
    return true;
}

// Saves what the X server holds for the window, not what Qt would paint into a picture. It returns
// false without a display, without an image, for an unsupported pixel size or when the file cannot
// be written.
bool xGrabWindow(QWidget *window, const QString &name)
{
    Display *d = xDisplay();
    if (!d || !window)
        return false;
    XSync(d, False);
    const auto id = static_cast<Window>(window->winId());
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, id, &attributes))
        return false;
    XImage *image = XGetImage(d, id, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return false;
    bool saved = false;
    // The image is read as RGB32 below, which needs four bytes a pixel; other depths are not
    // converted and count as not saved.
    if (image->bits_per_pixel == 32) {
        // This QImage only wraps the X image's memory, so the saving has to be over before
        // XDestroyImage() frees it.
        const QImage picture(reinterpret_cast<const uchar *>(image->data), image->width, image->height,
                             image->bytes_per_line, QImage::Format_RGB32);
        saved = picture.save(qvtest::screensDir() + QLatin1Char('/') + name + QStringLiteral(".png"), "PNG");
    }
    XDestroyImage(image);
    return saved;
}

// Reads the limits the window manager is given, which can differ from what the widget itself
// reports. They are turned from pixels into points: at a ratio of 2, a minimum width of 1600 comes
// back as 800.
bool xSizeLimits(QWidget *window, QSize &minimum, QSize &maximum)
{
    Display *d = xDisplay();
    if (!d || !window)
        return false;
    // Pending events run first, so that a size change still waiting in the queue can reach the
    // window's hints before they are read.
    QCoreApplication::processEvents();
    XSync(d, False);
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(d, static_cast<Window>(window->winId()), &hints, &supplied))
        return false;
    const qreal ratio = pixelsAPoint();
    // A limit whose flag is not set comes back as an invalid QSize, which the caller can tell from
    // a real limit with isValid().
    minimum = (hints.flags & PMinSize) ? QSize(qRound(hints.min_width / ratio), qRound(hints.min_height / ratio)) : QSize();
    maximum = (hints.flags & PMaxSize) ? QSize(qRound(hints.max_width / ratio), qRound(hints.max_height / ratio)) : QSize();
    return true;
}

// Gathers the viewable windows of one process among the root window's direct children, lowest
// first, since XQueryTree() lists them from bottom to top. The rectangles are in the server's
// pixels, not in points. No display and no matching window both give an empty list.
QList<QRect> xShownWindows(qint64 pid)
{
    QList<QRect> shown;
    Display *d = xDisplay();
    if (!d)
        return shown;
    XSync(d, False);
    Window root = DefaultRootWindow(d), parent = None, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &count))
        return shown;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable
            && qvtest::windowPid(d, children[i]) == pid)
            shown.append(QRect(a.x, a.y, a.width, a.height));
    }
    // Xlib allocated the list, so XFree() has to release it; it is null when the root has no
    // children.
    if (children)
        XFree(children);
    return shown;
}

// Replaces the whole resource string on the root window, which all clients of the display share.
// To put the old state back, read xResources() beforehand and hand the result in again; an empty
// string removes the property.
bool xSetResources(const QByteArray &resources)
{
    Display *d = xDisplay();
    if (!d)
        return false;
    if (resources.isEmpty())
        XDeleteProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER);
    else
        XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(resources.constData()), int(resources.size()));
    // Waits until the server has handled the change, so that a client started right afterwards
    // finds the new resources.
    XSync(d, False);
    return true;
}

// Gives the root window's resource string. The result is empty without a display, without the
// property or when the property is not plain 8-bit text.
QByteArray xResources()
{
    Display *d = xDisplay();
    if (!d)
        return {};
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    QByteArray resources;
    // The length is counted in units of four bytes, so 1 << 16 asks for up to 262144 bytes.
    if (XGetWindowProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, 0, 1 << 16, False, XA_STRING, &type, &format,
                           &count, &after, &data) == Success && data) {
        if (type == XA_STRING && format == 8)
            resources = QByteArray(reinterpret_cast<const char *>(data), qsizetype(count));
        // The buffer is Xlib's and is released whether or not its content was used; the text was
        // copied into the byte array before.
        XFree(data);
    }
    return resources;
}

#else
// Without XTest the same functions exist and report failure or nothing, so the code below builds
// unchanged and its clicks return false.
QList<QRect> xShownWindows(qint64) { return {}; }
bool xSetResources(const QByteArray &) { return false; }
QByteArray xResources() { return {}; }
bool xSizeLimits(QWidget *, QSize &, QSize &) { return false; }
bool xGrabWindow(QWidget *, const QString &) { return false; }
bool xMoveTo(int, int) { return false; }
bool xClick(int, int) { return false; }
bool xKey(unsigned long) { return false; }
bool xChord(std::initializer_list<unsigned long>) { return false; }
#endif

// Clicks the middle of the widget on the screen. Being a real click, it lands on whatever lies
// topmost there, so a covered widget does not get it.
bool xClickWidget(QWidget *widget)
{
    if (!widget || !widget->isVisible())
        return false;
    const QPoint middle = widget->mapToGlobal(widget->rect().center());
    return xClick(middle.x(), middle.y());
}

namespace {

bool visible(const QWidget *w) { return w && w->isVisible(); }

// A real click on the button, then the page it is on gone or hidden.
bool clickAway(QWidget *page, QWidget *button)
{
    // The click may delete the page. The QPointer turns null then, which counts as gone just as
    // hiding does.
    QPointer<QWidget> gone(page);
    return xClickWidget(button) && waitFor([&gone] { return !gone || !gone->isVisible(); }, 5000);
}

} // namespace

// Closes the tour's two pages in the order they come, the greeting and then the help page. A page
// that is not shown is passed over, so this can be called again later in the same session. The
// reason is written only if the caller gave a place for it.
bool skipTheTour(SessionToolsHost *tools, std::string *why)
{
    auto *greeting = qobject_cast<QVHelpGuideFirstView *>(tools->guidePage(GuideNames::kHelpGuideFirst));
    if (visible(greeting) && !clickAway(greeting, greeting->leftButton())) {
        if (why)
            *why = "the tour's greeting stayed";
        return false;
    }
    // The result is left unused on purpose: with no help page after two seconds there is nothing
    // to close, and that is no failure.
    waitFor([tools] { return tools->guidePage(GuideNames::kHelpGuideHelp) != nullptr; }, 2000);
    auto *help = qobject_cast<QVHelpGuideTourPage *>(tools->guidePage(GuideNames::kHelpGuideHelp));
    if (visible(help) && !clickAway(help, help->mingbaileBtn())) {
        if (why)
            *why = "the tour's help page stayed";
        return false;
    }
    return true;
}

// Makes sure a toolbar button can really be clicked: the tour is out of the way, the toolbar is
// open, and nothing lies over the button's middle.
bool showToolbarFor(SessionToolsHost *tools, QWidget *button, std::string *why)
{
    const auto fail = [why](const std::string &what) {
        if (why)
            *why = what;
        return false;
    };
    if (!skipTheTour(tools, why))
        return false;
    QWidget *toggle = tools->ShowHelpViewBtn();
    // Running out of time here is not yet a failure, since the button may already be shown without
    // the toggle; the wait for the button itself decides.
    waitFor([toggle] { return toggle->isVisible(); }, 5000);
    if (!button->isVisible() && toggle->isVisible() && !xClickWidget(toggle))
        return fail("no XTest on this display");
    if (!waitFor([button] { return button->isVisible(); }, 5000))
        return fail("the toolbar never showed");
    QWidget *under = QApplication::widgetAt(button->mapToGlobal(button->rect().center()));
    // The topmost widget may be a child of the button, such as its label; that still counts as the
    // button.
    if (under != button && !button->isAncestorOf(under))
        return fail(std::string("the toolbar's button lies under ")
                    + (under ? under->metaObject()->className() : "nothing"));
    return true;
}

// Clears what a new session lays over the picture, in this order: the quiz, the tour, the toast
// that follows the answer. No quiz within quizMs counts as a session without one, so too short a
// time would leave a late quiz standing.
bool settleSession(SessionToolsHost *tools, int quizMs, std::string *why)
{
    const auto fail = [why](const char *what) {
        if (why)
            *why = what;
        return false;
    };
    QPointer<QVQuesAndAnswerView> quiz;
    if (waitFor([tools, &quiz] {
            quiz = tools->heldQuesAndAnswerView();
            return visible(quiz);
        }, quizMs)) {
        // The right answer is known only as text, so it is matched against the three options. If
        // the second option carries it, the loop stops at choice 2; choice 4 means that none did.
        const QString right = quiz->dataArray().value(quiz->selectIndex()).c_answer;
        int choice = 1;
        while (choice <= 3 && quiz->answer(choice) != right)
            ++choice;
        if (choice > 3)
            return fail("the quiz shows no right answer");
        if (!clickAway(quiz, quiz->chooseAnswerBtn(choice)))
            return fail("the quiz stayed after its right answer");
    }
    if (!skipTheTour(tools, why))
        return false;
    if (!waitFor([tools] { return tools->heldQuesResultView() == nullptr; }, 5000))
        return fail("the answer's toast stayed");
    return true;
}

// Ends the session by hand: settles it, opens the toolbar if needed, presses stop and confirms the
// question. It returns once the confirmation is clicked and does not wait for the session window
// to go.
bool stopTheSession(std::string *why)
{
    const auto fail = [why](const std::string &what) {
        if (why)
            *why = what;
        return false;
    };
    QVScreenWindow *session = QVScreenWindow::current();
    if (!session)
        return fail("no session window");
    auto *tools = session->window()->findChild<SessionToolsHost *>();
    if (!tools)
        return fail("no toolbar in the session window");
    std::string unsettled;
    if (!settleSession(tools, 3000, &unsettled))
        return fail(unsettled);
    QWidget *stop = tools->screenHelpView()->logoutButton();
    // The toggle is pressed only while the stop button is hidden; an open toolbar is left as it
    // is.
    if (!visible(stop) && !xClickWidget(tools->ShowHelpViewBtn()))
        return fail("no toolbar button to press");
    if (!waitFor([stop] { return visible(stop); }, 5000))
        return fail("the toolbar never showed");
    if (!xClickWidget(stop))
        return fail("no XTest on this display");
    // Looked up anew on each turn, because the question may not exist yet when the stop button has
    // just been clicked.
    QPointer<QVScreenLogOutView> question;
    if (!waitFor([&] {
            question = session->window()->findChild<QVScreenLogOutView *>();
            return visible(question);
        }, 5000))
        return fail("no question before stopping the cloud computer");
    if (!xClickWidget(question->ConfirmBtn()))
        return fail("the question's \"是\" could not be clicked");
    return true;
}

// Position, then size: a rectangle at (10, 20) of 300 by 200 reads "10,20 300x200".
std::string describe(const QRect &r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x"
        + std::to_string(r.height());
}

// Finds a row of the configuration table by its label's text and returns the label's parent. The
// search is repeated until the table holds it, and gives null when the time runs out.
QWidget *configRow(HomeViewController *home, const QString &name, int ms)
{
    QWidget *row = nullptr;
    waitFor([&] {
        QWidget *label = qvtest::ui::labelByText(home->hwConfigView(), name);
        return (row = label ? label->parentWidget() : nullptr) != nullptr;
    }, ms);
    return row;
}

// In the toolkit's points, unlike the rectangles of xShownWindows(). Without a screen it is empty.
QRect screenRect()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

// The steady clock is not moved by changes of the system time, and its zero point has no meaning:
// use only the difference of two readings.
qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

} // namespace

cloudsim::TestCloudConfig queueOfOne()
{
    cloudsim::TestCloudConfig config;
    config.queueLength = 1;
    config.queueStep = std::chrono::milliseconds(200);
    return config;
}

// Nothing runs yet; the cloud is made from this configuration in start().
Road::Road(cloudsim::TestCloudConfig config) : m_config(std::move(config)) {}

// Uses a platform and a web service that already run. The port must not be 0, as start() takes 0
// to mean that the road brings up its own.
Road::Road(int platformPort, const QString &webServiceUrl) : m_externalPort(platformPort), m_externalWeb(webServiceUrl) {}

// The opener is cleared first because the one set in start() holds a pointer to this road.
Road::~Road()
{
    // As the composition root: the delegate's orderly stop (engine stopped and joined), then the
    // services, then the test cloud.
    // The road's browser goes with the road.
    CommonTool::setUrlOpener({});
    m_root.reset();
    // The web service goes before the cloud, because it was given the cloud as the source of its
    // sessions. Both are null when the services are external.
    if (m_web)
        m_web->stop();
    if (m_cloud)
        m_cloud->stop();
}

// Returns false with the reason at the first step that fails. What was already started then keeps
// running until the destructor stops it.
bool Road::start(std::string &why, LoginWebViews webViews)
{
    int platformPort = m_externalPort;
    QString webUrl = m_externalWeb;
    if (platformPort == 0) {
        m_cloud = std::make_unique<cloudsim::TestCloud>(m_config);
        if (!m_cloud->start()) {
            why = "test cloud: " + m_cloud->error();
            return false;
        }
        m_web = std::make_unique<peers::WebServiceThread>();
        if (!m_web->start() || !m_web->peer()) {
            why = "the account web service did not start";
            return false;
        }
        // The web service and the cloud have to know the same account under the same union id, or
        // a sign-in at one would not fit the other.
        m_web->peer()->addAccount(QString::fromStdString(m_config.account), QString::fromStdString(m_config.password),
                                  QString::fromStdString(m_cloud->qrUnionId()));
        m_web->peer()->setSessionSource(cloudsim::webSessionSource(*m_cloud));
        cloudsim::shareAccount(*m_web->peer(), *m_cloud);
        cloudsim::applyUpdateOffer(*m_web->peer(), m_config);
        platformPort = m_cloud->platformPort();
        // Over the user's line too, when the cloud has one.
        QUrl web = m_web->baseUrl();
        web.setPort(m_cloud->throughLine("web", web.port()));
        webUrl = web.toString();
    }

    // What scripts/run hands the client: the platform's address in the environment, the web service's
    // address and the offered account below the client's home.
    qputenv("QV_TEST_PLATFORM_HOST", "127.0.0.1");
    // Both the environment and the defaults file are written before the client's root is made, so
    // that they are in place when the client starts.
    qputenv("QV_TEST_PLATFORM_PORT", QByteArray::number(platformPort));
    const std::string home = qEnvironmentVariable("QV_HOME_OVERRIDE").toStdString();
    const std::string defaults = cloudsim::clientDefaultsPath(home);
    if (!cloudsim::writeClientServiceUrl(defaults, webUrl.toStdString(), why)
        || !cloudsim::offerClientAccount(defaults, m_config.account, why))
        return false;

    QElapsedTimer launch;
    // Measures from just before the client's root is built to the login window being shown; the
    // later wait for the command channel is not part of it.
    launch.start();
    // The road's browser: what the client hands the desktop's browser is recorded here instead.
    CommonTool::setUrlOpener([this](const QUrl &url) {
        m_opened.append(url);
        return true;
    });
    m_root = std::make_unique<ClientRoot>(nullptr, std::move(webViews));
    m_root->start(true);
    if (!waitFor([this] { return visible(currentWindow()) && LoginViewController::share(); }, 10000)) {
        why = "no login window";
        return false;
    }
    m_startToLoginMs = launch.elapsed();
    // A person reads the window before signing in; the engine's command channel is up by then. (A
    // command given before it is up is not delivered.) The engine's local server takes one 5 s turn of its
    // select loop before the channel connects, and longer on a machine loaded with parallel cases.
    if (!waitFor([this] { return m_root->services().bridge.receiveThreadRunning(); }, 20000)) {
        why = "the engine's command channel never opened";
        return false;
    }
    return true;
}

// Only for a road that brought up its own services, after start() made them; with external
// services there is no peer to return.
peers::WebServicePeer &Road::web()
{
    return *m_web->peer();
}

// Needs the client's root, which start() makes, as does services() below.
AppDelegate &Road::delegate() { return m_root->delegate(); }

AppServices &Road::services() { return m_root->services(); }

// Null before the client is started and while it has no window controller, so it can be polled
// during the start.
QWidget *Road::currentWindow() const
{
    QVWindowController *controller = m_root ? m_root->delegate().mainWindowController() : nullptr;
    return controller ? controller->window() : nullptr;
}

// Types the password and presses the login button. True means only that the button was clicked;
// whether the sign-in worked shows in waitMainWindow().
bool Road::signIn(const QString &password)
{
    LoginViewController *login = LoginViewController::share();
    if (!login || !login->loginView())
        return false;
    QLineEdit *field = login->loginView()->passwordField();
    if (!field)
        return false;
    field->setFocus();
    // With the old text selected, typing replaces a remembered or earlier password instead of
    // adding to it.
    field->selectAll();
    QTest::keyClicks(field, password);
    return qvtest::ui::clickName(login->loginView(), QStringLiteral("loginBtn"));
}

bool Road::waitMainWindow(int ms)
{
    return waitFor([this] {
        ViewController *vc = ViewController::share();
        return vc && vc->isLive() && visible(currentWindow()) && visible(vc);
    }, ms);
}

// Closes the notices and adverts shown now and returns how many, so that a caller can tell whether
// anything was in the way. One that comes later needs another call, which is why the waiting loops
// call this on each turn.
int Road::dismissPopUps()
{
    ViewController *main = ViewController::share();
    if (!main)
        return 0;
    int closed = 0;
    for (QVNoticeShowView *notice : main->findChildren<QVNoticeShowView *>()) {
        if (visible(notice)) {
            notice->cannelAction();
            ++closed;
        }
    }
    // Adverts are searched from the top-level window, as they need not lie below the main view as
    // the notices do.
    for (QVAdvertiseView *advert : main->window()->findChildren<QVAdvertiseView *>()) {
        if (visible(advert) && qvtest::ui::click(advert->closeBtn()))
            ++closed;
    }
    return closed;
}

// Waits until the window is at rest: an advert has come and gone, the connect button is enabled,
// no speed test runs and the caller's own condition holds. Since an advert is required, a sign-in
// that brings none runs into the time-out.
bool Road::settleMainWindow(const std::function<bool()> &more, int ms)
{
    QElapsedTimer clock;
    clock.start();
    // The three waits share one time limit: if the first takes 12 of 20 seconds, 8 remain for the
    // others. It never drops below zero, so a late wait still gets its one look.
    const auto left = [&clock, ms] { return int(std::max<qint64>(0, ms - clock.elapsed())); };
    bool advertCame = false;
    const auto settled = [&] {
        return waitFor([&] {
            ViewController *main = ViewController::share();
            QVConnectController *connect = main ? QVConnectController::forHost(*main) : nullptr;
            HomeViewController *home = connect ? connect->homePage() : nullptr;
            if (!home)
                return false;
            // Remembered across turns and across both passes, because the advert is closed right
            // below and would not be found again.
            advertCame = advertCame || !main->window()->findChildren<QVAdvertiseView *>().isEmpty();
            dismissPopUps();
            return advertCame && main->window()->findChildren<QVAdvertiseView *>().isEmpty() && home->connectButton()
                   && home->connectButton()->isEnabled() && !m_root->services().bridge.isTestSeep.load()
                   && (!more || more());
        }, left());
    };
    // The notices of the sign-in are announced once stored, which may be after everything else has come: the
    // window is at rest once they have come too and what they brought is closed.
    return settled() && closeSignInNotices(left()) && settled();
}

// Waits until the client's store holds each notice the test cloud has in its catalogue. With
// external services, or with an empty catalogue, there is nothing to compare and it succeeds at
// once.
bool Road::waitSignInNotices(int ms)
{
    QSet<QString> sent;
    if (m_cloud) {
        for (const cloudsim::Notice &notice : m_cloud->catalogue().notices())
            sent.insert(QString::number(notice.id));
    }
    if (sent.isEmpty())
        return true;
    // The store's reader runs on its work queue after the writes queued before it, and its answer reaches
    // this thread after the announcements those writes sent: once an answer holds every notice sent, each
    // announcement has come. An answer without them all asks again.
    QObject asker;
    // Only one question is out at a time; the next is asked after the answer to the last has been
    // looked at.
    bool asking = false;
    bool held = false;
    return waitFor([&] {
        if (!asking && !held) {
            asking = true;
            QVNoticeStore::getDatasource(&asker, [&](const QVNoticeModel::List &notices) {
                asking = false;
                QSet<QString> stored;
                for (const QVNoticeModel::Ptr &notice : notices)
                    stored.insert(notice->id);
                // Asks whether all the sent ids are among the stored ones. Sent 1 and 2 with 1, 2
                // and 5 stored is enough; with only 1 stored the question is asked again.
                held = stored.contains(sent);
            });
        }
        return held;
    }, ms);
}

// Closes only after all notices have come; closing earlier would miss those announced later.
bool Road::closeSignInNotices(int ms)
{
    if (!waitSignInNotices(ms))
        return false;
    dismissPopUps();
    return true;
}

bool Road::connectToSession(const QString &stagePrefix, std::string &why)
{
    return connectUntil([] { return QVScreenWindow::current() != nullptr; }, stagePrefix, why);
}

// Presses connect and then answers whatever comes up until the caller's condition holds. Each turn
// deals with at most one dialog and then lets events run, so the next look sees the effect of the
// click. Stages seen are noted and go into the reason on failure.
bool Road::connectUntil(const std::function<bool()> &done, const QString &stagePrefix, std::string &why)
{
    ViewController *vc = ViewController::share();
    if (!vc) {
        why = "no main window";
        return false;
    }
    QVConnectController *connect = QVConnectController::forHost(*vc);
    HomeViewController *home = connect->homePage();
    // The button is pressed once the room speed tests are over (the configuration table is filled) and
    // nothing lies over the window.
    // (The rooms' speed tests can take up to their time-out each on a loaded machine.)
    const bool ready = waitFor([&] {
        dismissPopUps();
        return home && home->connectButton() && home->connectButton()->isEnabled() && visible(home->connectButton())
            && qvtest::ui::labelByText(home->hwConfigView(), QStringLiteral("免费"));
    }, 45000);
    // Taken just before the click, so that times measured from it include the client's whole
    // reaction.
    m_connectPressedAt = steadyMs();
    if (!ready || !qvtest::ui::click(home->connectButton())) {
        why = "no connect button to press";
        if (home && home->connectButton())
            why += std::string(home->connectButton()->isEnabled() ? "" : " (disabled)")
                + (visible(home->connectButton()) ? "" : " (not shown)")
                + (qvtest::ui::labelByText(home->hwConfigView(), QStringLiteral("免费")) ? "" : " (no configuration table)");
        return false;
    }
    bool queueGrabbed = false;
    bool countdownGrabbed = false;
    QStringList seen;
    // Kept because the question may stay up for several turns, and a second click would take the
    // tick away again.
    QSet<const QWidget *> termsTicked;
    bool pressAgain = false;
    const bool entered = waitFor([&] {
        if (done())
            return true;
        ViewController *main = ViewController::share();
        if (!main)
            return false;
        if (dismissPopUps() > 0)
            seen << QStringLiteral("pop-up closed");
        if (QVPopAlertView *question = connect->popAlertView(); visible(question)) {
            seen << QStringLiteral("question: ") + question->infoText();
            // The terms box is ticked once per question shown.
            if (question->termsControlsShown() && question->checkButton() && !termsTicked.contains(question)) {
                termsTicked.insert(question);
                qvtest::ui::click(question->checkButton());
            }
            qvtest::ui::click(question->confirmButton());
            return false;
        }
        // The cloud-disk terms, once: read and accepted.
        for (QVCloudServiceProcolView *terms : main->findChildren<QVCloudServiceProcolView *>()) {
            if (visible(terms) && terms->confirmButton() && terms->confirmButton()->isEnabled()) {
                seen << QStringLiteral("terms");
                qvtest::ui::click(terms->confirmButton());
                pressAgain = true; // accepting the terms ends that attempt; the person presses again
                return false;
            }
        }
        for (QVPopConfirmView *billing : main->findChildren<QVPopConfirmView *>()) {
            if (visible(billing)) {
                seen << QStringLiteral("billing dialog");
                qvtest::ui::click(billing->confirmButton());
                return false;
            }
        }
        // Pressed while a room speed test ran (the sign-in starts one once the line of the platform's address
        // is known): the main window says so; closed, and pressed again once the test is over.
        if (QVAlertView *alert = main->alertView(); visible(alert) && alert->errorMessage() == QStringLiteral("正在测速中,请稍后")) {
            seen << QStringLiteral("speed test running");
            qvtest::ui::clickName(alert, QStringLiteral("ConfirmBtn"));
            pressAgain = true;
            return false;
        }
        // The second press waits until no speed test runs and the button is enabled; otherwise it
        // would bring up the same refusal again.
        if (pressAgain && !m_root->services().bridge.isTestSeep.load() && visible(connect->homePage())
            && connect->homePage()->connectButton()->isEnabled()) {
            pressAgain = false;
            seen << QStringLiteral("pressed again");
            qvtest::ui::click(connect->homePage()->connectButton());
            return false;
        }
        // The flag takes the grab's own result, so a grab that failed is tried again on the next
        // turn while the queue is still shown.
        if (!queueGrabbed && visible(connect->queuePage())) {
            queueGrabbed = grabStage(currentWindow(), stagePrefix + QStringLiteral("queue"));
            seen << QStringLiteral("queue: ") + connect->queuePage()->showText();
        }
        if (QVHomeConfirmView *countdown = connect->countdownView(); visible(countdown)) {
            if (!countdownGrabbed)
                countdownGrabbed = grabStage(currentWindow(), stagePrefix + QStringLiteral("countdown"));
            // The countdown is not waited out; its enter button is pressed as soon as it is seen.
            qvtest::ui::click(countdown->enterButton());
        }
        return false;
    }, 30000);
    if (!entered) {
        // The same dialog is noted on each turn it stays visible, so repeats are dropped before
        // the list is printed.
        seen.removeDuplicates();
        why = "not there; seen: " + seen.join(QStringLiteral(" | ")).toStdString();
        return false;
    }
    return true;
}

// Counts what the video view has drawn. A session, controller or view that is not there yet means
// not yet, so this can be called before the session has opened.
bool Road::waitPictures(int count, int ms)
{
    return waitFor([count] {
        QVScreenWindow *session = QVScreenWindow::current();
        VideoView *video = session && session->controller() ? session->controller()->videoView() : nullptr;
        return video && video->picturesDrawn() >= uint64_t(count);
    }, ms);
}

// Runs the client as a process of its own against the road's cloud, with its own home and runtime
// folders so that the two clients do not share files. The road must have brought up its own
// services. Success means that the process runs, not that its window is shown.
bool ClientProgram::start(Road &road, const QString &path, std::string &why, QProcessEnvironment user)
{
    if (!home.isValid() || !runtime.isValid()) {
        why = "no temporary folders";
        return false;
    }
    const std::string defaults = cloudsim::clientDefaultsPath(home.path().toStdString());
    if (!cloudsim::writeClientServiceUrl(defaults, road.web().baseUrl().toString().toStdString(), why)
        || !cloudsim::offerClientAccount(defaults, road.cloud().config().account, why))
        return false;
    // These entries are put in last and replace any of the same name in the caller's environment.
    user.insert(QStringLiteral("QV_HOME_OVERRIDE"), home.path());
    user.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    user.insert(QStringLiteral("QV_TEST_PLATFORM_HOST"), QStringLiteral("127.0.0.1"));
    user.insert(QStringLiteral("QV_TEST_PLATFORM_PORT"), QString::number(road.cloud().platformPort()));
    user.insert(QStringLiteral("QV_TEST_PROXY_PORT"), QString::number(sockkit::closedPort()));
    user.insert(QStringLiteral("QV_TEST_UDPGW_PORT"), QString::number(sockkit::closedPort()));
    // Forces the X11 platform, so that the program's windows can be found by xShownWindows().
    user.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process.setProcessEnvironment(user);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(path, {});
    if (!process.waitForStarted(10000)) {
        why = "the client program did not start";
        return false;
    }
    return true;
}

// Asks the program to end and gives it ten seconds for an orderly stop before killing it. The last
// wait collects the killed process, so that it is gone before its folders are; if the program
// already ended, that wait returns at once.
ClientProgram::~ClientProgram()
{
    process.terminate();
    if (!process.waitForFinished(10000))
        process.kill();
    process.waitForFinished(5000);
}

} // namespace road
