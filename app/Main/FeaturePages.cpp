/*
 * Ties page keys to the functions that build the main window's feature pages. Each page maker goes
 * through withController, which recovers the concrete window from the host interface, and the page
 * then draws its context, clock or draw data from that window. The lucky draw and the cloud disk
 * also register a spare under the same key as their page, and the lucky draw a step that prepares
 * its artwork. The price list's source is shared by the pages and outlives them.
 */
#include "Main/FeaturePages.h"

#include <QPointer>

#include "Main/MainPages.h"
#include "Main/ViewController/ViewController.h"
#include "Manager/QVUserManager.h"
#include "Moudule/AboutUs/AboutUsView.h"
#include "Moudule/ChargesNotes/QVChargeNoteView.h"
#include "Moudule/CloundPan/QVCloudPanView.h"
#include "Moudule/CustomerService/QVCustomerServiceView.h"
#include "Moudule/IntergralExchange/QVIntegralExchangeRecordView.h"
#include "Moudule/IntergralExchange/QVIntegralRecordView.h"
#include "Moudule/IntergralExchange/QVIntergralExchangeView.h"
#include "Moudule/LuckyDraw/QVLuckyDrawRecordView.h"
#include "Moudule/LuckyDraw/QVLuckyDrawView.h"
#include "Moudule/PictureLoop/QVHomePageView.h"

namespace {

// The price list's configurations and the signed-in user's login type; lives for the process.
IChargeNotesSource &chargeNotesSource()
{
    // Built on first use. The login type is given as a function, so each call looks up the current
    // user instead of keeping the one signed in at first use; 0 stands for nobody signed in.
    static StoredChargeNotesSource source([] {
        const std::optional<QVUser> user = QVUserManager::share()->user();
        return user ? user->loginType : 0;
    });
    return source;
}

// A maker that needs the real main window as the page's host (a plain page otherwise).
MainPages::Maker withController(std::function<QWidget *(ViewController &controller)> make)
{
    return [make = std::move(make)](IMainHost &host) -> QWidget * {
        // The makers need members that IMainHost does not promise, hence the checked cast; any
        // other host gets nullptr and make is not called.
        auto *controller = dynamic_cast<ViewController *>(&host);
        return controller ? make(*controller) : nullptr;
    };
}

} // namespace

void registerMainWindowPages()
{
    using namespace MainPages;
    // The lambdas are only handed over here; no page is built until a maker is called with a host.
    registerPage(QString::fromLatin1(kHomeContent), withController([](ViewController &c) -> QWidget * {
                     return QVHomePageView::loadHomePageView(c.contentContext());
                 }));
    registerPage(QString::fromLatin1(kAboutUs), withController([](ViewController &c) -> QWidget * {
                     return AboutUsView::loadAboutUsView(c.contentContext());
                 }));
    registerPage(QString::fromLatin1(kChargeNote), withController([](ViewController &c) -> QWidget * {
                     // The page receives a reference, which stays valid because the source is a
                     // function-local static.
                     return QVChargeNoteView::loadChargeNoteView(c.contentContext(), chargeNotesSource());
                 }));
    registerPage(QString::fromLatin1(kCustomerService), withController([](ViewController &c) -> QWidget * {
                     return QVCustomerServiceView::loadCustomerServiceView(c.contentContext());
                 }));
    registerPage(QString::fromLatin1(kLuckyDraw), withController([](ViewController &c) -> QWidget * {
                     // The draw is read from the window at the moment this page is made; the spare
                     // below gets a function to ask later instead.
                     return new QVLuckyDrawView(c.drawData(), &c, nullptr, c.contentContext().clock);
                 }));
    // Made ahead, hidden, once the window has been painted: it asks for nothing until the user's first visit and
    // takes the draw the window has fetched by then.
    registerSpare(QString::fromLatin1(kLuckyDraw), withController([](ViewController &c) -> QWidget * {
                      return QVLuckyDrawView::held(&c, c.contentContext().clock,
                                                   [window = QPointer<ViewController>(&c)] {
                                                       // The spare can hold on to this function, so the
                                                       // window is watched through a QPointer: once it is
                                                       // gone the answer is an empty optional, not a call
                                                       // on a dead window.
                                                       return window ? window->drawData()
                                                                     : std::optional<QVLuckDrawData>();
                                                   });
                  }));
    registerPage(QString::fromLatin1(kLuckyDrawRecord), withController([](ViewController &c) -> QWidget * {
                     return new QVLuckyDrawRecordView(&c, nullptr, c.contentContext().clock);
                 }));
    registerPage(QString::fromLatin1(kIntergralExchange), withController([](ViewController &c) -> QWidget * {
                     return new QVIntergralExchangeView(&c, nullptr, c.contentContext().clock);
                 }));
    // Needs no window, just the pixel ratio and the page size, so it is registered without
    // withController.
    registerPreparation(QString::fromLatin1(kLuckyDraw), [](qreal ratio, QSize page) {
        QVLuckyDrawView::prepareArtwork(ratio, page);
    });
    registerPage(QString::fromLatin1(kCloudPan), withController([](ViewController &c) -> QWidget * {
                     return QVCloudPanView::loadCloudPanView(&c);
                 }));
    // The spare has its own factory function, separate from the loadCloudPanView used for the page
    // itself; both take the window as host.
    registerSpare(QString::fromLatin1(kCloudPan), withController([](ViewController &c) -> QWidget * {
                      return QVCloudPanView::spareCloudPanView(&c);
                  }));
}
