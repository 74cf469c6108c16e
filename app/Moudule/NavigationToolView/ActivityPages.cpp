/*
 * Connects the sidebar, the sign-in and coin pages and their pop-ups to the main window.
 * Registration only stores factories under slot names; each factory later receives the host and
 * builds its widget with a helper object, a delegate or an activity host, whose lifetime ownedBy
 * ties to that widget. Sidebar presses travel the other way, through MainNavigationDelegate::run
 * to the host as a single operation number. Overlay factories get their texts from a map of
 * values.
 */
#include "Moudule/NavigationToolView/ActivityPages.h"

#include <memory>

#include "Main/IMainHost.h"
#include "Main/MainPages.h"
#include "Main/ViewController/ViewController.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityHost.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityNames.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityCoin/QVActivityCoinView.h"
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/QVSignActivityView.h"
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/QVSignPopups.h"

bool MainNavigationDelegate::run(int operation)
{
    // The result decides whether the sidebar counts the press: NavigationToolView::send records
    // its statistics event only after true. Without a host, a ChooseRoom press therefore leaves
    // event 1012 unrecorded. True means the operation was handed over, not that a page opened.
    if (!m_host)
        return false;
    m_host->navigationToolAction(static_cast<NavigationOperation>(operation));
    return true;
}

// Each use defines one delegate override that ignores the sending view and forwards its
// enumerator. ChooseRoomViewDelegate, for instance, becomes
// run(int(NavigationOperation::ChooseRoom)), which casts the number back for the host. A new
// sidebar entry needs a line here as well as its declaration in the class.
#define QV_NAVIGATE(method, operation)                                                                                 \
    bool MainNavigationDelegate::method(NavigationToolView *) { return run(int(NavigationOperation::operation)); }

QV_NAVIGATE(HomePageViewDelegate, HomePage)
QV_NAVIGATE(AboutUsViewDelegate, AboutUs)
QV_NAVIGATE(ChooseRoomViewDelegate, ChooseRoom)
QV_NAVIGATE(IndividualCenterViewDelegate, IndividualCenter)
QV_NAVIGATE(RechargeActionViewDelegate, RechargeAction)
QV_NAVIGATE(postInfoViewDelegate, PostInfo)
QV_NAVIGATE(serviceActionViewDelegate, ServiceAction)
QV_NAVIGATE(ChargeNoteViewDelegate, ChargeNote)
QV_NAVIGATE(SwitchAccounViewDelegate, SwitchAccount)
QV_NAVIGATE(showLuckyDrawViewDelegate, ShowLuckyDraw)
QV_NAVIGATE(showSignActivityViewDelegate, ShowSignActivity)
QV_NAVIGATE(showIntegrationViewDelegate, ShowIntegration)
QV_NAVIGATE(showCloudPanViewDelegate, ShowCloudPan)

#undef QV_NAVIGATE

namespace {

// Keeps an object alive for as long as a widget lives.
template <typename T>
T *ownedBy(QWidget *widget, std::unique_ptr<T> object)
{
    // Read before the move below, which leaves the unique_ptr empty.
    T *raw = object.get();
    auto shared = std::shared_ptr<T>(std::move(object));
    // The lambda holds the only lasting reference. Since destroyed is emitted from the base-class
    // destructors, the object is still there while the widget's own destructor runs, so that
    // destructor may still use its raw pointer.
    QObject::connect(widget, &QObject::destroyed, widget, [shared]() mutable { shared.reset(); });
    return raw;
}

QString text(const QVariantMap &info, const char *key)
{
    // A missing key gives an invalid QVariant and so an empty string, which means an overlay
    // opened with incomplete info still gets built.
    return info.value(QString::fromLatin1(key)).toString();
}

} // namespace

void registerActivityPages()
{
    ActivityCoinBalance::track();

    MainPages::registerPage(QString::fromLatin1(MainPages::kSidebar), [](IMainHost &host) -> QWidget * {
        // Only the alert callback is set here; the NavigationToolView constructor fills the other
        // empty entries with the application's own services and clock. The callback and the
        // delegate both keep a plain pointer to the host, so the host must outlive the sidebar.
        NavigationToolEnvironment environment;
        IMainHost *window = &host;
        environment.showAlertView = [window](const QString &message) { window->showAlert(message); };
        auto *sidebar = NavigationToolView::loadNavigationToolView(std::move(environment));
        sidebar->setDelegate(ownedBy(sidebar, std::make_unique<MainNavigationDelegate>(window)));
        return sidebar;
    });
    MainPages::registerPage(QString::fromLatin1(MainPages::kSignIn), [](IMainHost &host) -> QWidget * {
        auto activityHost = std::make_unique<MainActivityHost>(&host);
        // The activity the main window fetched when it loaded; without it the page asks for it itself.
        const auto *main = dynamic_cast<const ViewController *>(&host);
        // The page receives the raw pointer first and ownership is attached afterwards, because
        // ownedBy needs an existing widget to tie the host to. A host that is not a ViewController
        // yields an empty optional.
        auto *page = new QVSignActivityView(activityHost.get(),
                                            main ? main->signActivityModel() : std::optional<QVSignActivityModel>());
        ownedBy(page, std::move(activityHost));
        return page;
    });
    // Made ahead, hidden, once the window has been painted: it asks for nothing until the user's first visit and
    // takes the activity the window has fetched by then.
    MainPages::registerSpare(QString::fromLatin1(MainPages::kSignIn), [](IMainHost &host) -> QWidget * {
        const auto *main = dynamic_cast<const ViewController *>(&host);
        // The deferred activity can only be read from a ViewController, so with another kind of
        // host no spare is made.
        if (!main)
            return nullptr;
        auto activityHost = std::make_unique<MainActivityHost>(&host);
        // The activity is fetched through a callback because it may not have arrived when the
        // spare is built. The QPointer turns null if the window goes first, and the callback then
        // returns an empty optional.
        auto *page = QVSignActivityView::held(activityHost.get(), [window = QPointer<const ViewController>(main)] {
            return window ? window->signActivityModel() : std::optional<QVSignActivityModel>();
        });
        ownedBy(page, std::move(activityHost));
        return page;
    });
    MainPages::registerPage(QString::fromLatin1(MainPages::kActivityCoin), [](IMainHost &host) -> QWidget * {
        auto activityHost = std::make_unique<MainActivityHost>(&host);
        auto *page = new QVActivityCoinView(activityHost.get());
        ownedBy(page, std::move(activityHost));
        return page;
    });

    MainPages::registerOverlay(QString::fromLatin1(MainPages::kOverlaySignInResult),
                               [](IMainHost &host, const QVariantMap &info) {
                                   auto *view = new QVSignInPopView(host.overlayHost(), text(info, ActivityNames::kCpm),
                                                                    text(info, ActivityNames::kResultTitle));
                                   view->showOverHost();
                               });
    MainPages::registerOverlay(QString::fromLatin1(MainPages::kOverlaySignRule),
                               [](IMainHost &host, const QVariantMap &info) {
                                   // Over the sign-in page's own 810 x 570 design when it is on screen, so the
                                   // panel covers its upper half and the tab meets the page's tab.
                                   QWidget *target = host.contentArea();
                                   if (target) {
                                       // The search covers all descendants, and a hidden sign-in
                                       // page, such as the spare, may be among them, so visibility
                                       // decides. The first visible page wins; with none, the
                                       // rules lie over the content area itself.
                                       for (auto *page : target->findChildren<QVSignActivityView *>()) {
                                           if (page->isVisible()) {
                                               target = page->collectionView();
                                               break;
                                           }
                                       }
                                   }
                                   auto *view = new QVSignRuleView(target, text(info, ActivityNames::kRulePic),
                                                                   text(info, ActivityNames::kResultTitle));
                                   view->showOverHost();
                               });
    MainPages::registerOverlay(QString::fromLatin1(MainPages::kOverlayActivityCoinRule),
                               [](IMainHost &host, const QVariantMap &info) {
                                   auto *view = new QVActivityCoinRuleView(host.overlayHost());
                                   // The text is set before the view is shown, so it first appears
                                   // with its rules in place.
                                   view->setRuleStr(text(info, ActivityNames::kRuleStr));
                                   view->showOverHost();
                               });
}
