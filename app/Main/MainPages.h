#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class IMainHost;
class QWidget;

// The main window's page slots. A module that makes a page for the main window registers one maker per
// slot at start-up; the main window calls the maker the first time the slot is shown (and again after a
// switch released it) and owns the widget it returns. A slot without a maker shows a plain page with the
// slot's title. Main thread only.
namespace MainPages {

using Maker = std::function<QWidget *(IMainHost &host)>;

// Left column of the main window: the home panel, and the queue panel beneath it.
inline constexpr const char *kHome = "home";
inline constexpr const char *kQueue = "queue";
// The navigation sidebar.
inline constexpr const char *kSidebar = "sidebar";

// Pages of the right content area (one shown at a time).
inline constexpr const char *kHomeContent = "homeContent";      // banner carousel, news, videos; shown first
inline constexpr const char *kAboutUs = "aboutUs";
inline constexpr const char *kChargeNote = "chargeNote";        // price list
inline constexpr const char *kCustomerService = "customerService";
inline constexpr const char *kLuckyDraw = "luckyDraw";
inline constexpr const char *kLuckyDrawRecord = "luckyDrawRecord";
inline constexpr const char *kSignIn = "signIn";
inline constexpr const char *kActivityCoin = "activityCoin";
inline constexpr const char *kIntergralExchange = "intergralExchange"; // points-exchange shop
inline constexpr const char *kCloudPan = "cloudPan";             // released by every switch away from it
inline constexpr const char *kRoomList = "roomList";             // machine-room picker, list mode; released likewise
inline constexpr const char *kRoomMap = "roomMap";               // machine-room picker, map mode; released likewise

// The notice list: lies over the whole window, not in the content area.
inline constexpr const char *kNotice = "notice";

// Overlays over the whole window that other modules build, opened by the main window on their notification:
// the sign-in result {"cpm", "resultTitle"}, the sign-in rules {"rulePic", "resultTitle"} (over the content
// area only), the activity-coin rules {"ruleStr"}, the points help (built once by its module and re-shown),
// the cloud-disk terms dialog (it fetches its own text). The handler gets the notification's userInfo.
inline constexpr const char *kOverlaySignInResult = "signInResult";
inline constexpr const char *kOverlaySignRule = "signRule";
inline constexpr const char *kOverlayActivityCoinRule = "activityCoinRule";
inline constexpr const char *kOverlayIntegralHelp = "integralHelp";
inline constexpr const char *kOverlayCloudTerms = "cloudTerms";

using OverlayMaker = std::function<void(IMainHost &host, const QVariantMap &userInfo)>;
// Replaces any handler registered for the overlay. An empty one removes it.
void registerOverlay(const QString &overlay, OverlayMaker maker);
OverlayMaker overlay(const QString &overlay);

// Replaces any maker (and spare maker) registered for the slot. An empty maker removes it.
void registerPage(const QString &slot, Maker maker);
// For a slot built on first show or released by every switch away from it: a maker of the same page that
// sends nothing and starts no timer until the page first appears (Page::viewWillAppear). The main window keeps
// one such page built ahead, hidden, after its first paint and after each release, and shows it on the user's
// next visit; what the page reads when it is made it reads again as it appears. Register it after the slot's
// maker.
void registerSpare(const QString &slot, Maker spare);
// The registered spare maker, or an empty one.
Maker spare(const QString &slot);
bool hasMaker(const QString &slot);
// The registered maker, or an empty one.
Maker maker(const QString &slot);

// The content pages the main window builds at start besides the home content, in the order it builds them.
// The home content is built with the window; these follow, one at a time, once the window has been
// painted, so the window shows at once. Every other content page is built on first show.
QStringList builtAtStart();

// Work that makes the first show of a slot's page cheaper without sending anything or changing what the
// page shows: its artwork drawn into the cache, its data read. For the slots built on first show or again
// after each release; the main window runs each once, after its first paint, when nothing else is waiting.
// `pageSize` is the size a page of the content area gets there (artwork that follows the page's size is
// drawn at it, so that the first show finds it in the cache).
using Preparation = std::function<void(qreal devicePixelRatio, QSize pageSize)>;
// Replaces any preparation registered for the slot. An empty one removes it.
void registerPreparation(const QString &slot, Preparation preparation);
// The registered preparation, or an empty one.
Preparation preparation(const QString &slot);

// True for the slots of the right content area.
bool isContentSlot(const QString &slot);
// True for the slots whose page is released when another content page is shown.
bool isReleasedOnSwitch(const QString &slot);
// The title of the slot as the plain page shows it ("关于我们", "资费说明", ...); the slot name when unknown.
QString title(const QString &slot);
// Every slot the main window knows, in a fixed order.
QStringList allSlots();

} // namespace MainPages
