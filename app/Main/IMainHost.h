#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

// What the main window does for a message box when the user dismisses it. The caller chooses it; the text
// shown never decides anything (server texts pass through these boxes).
enum class QVAlertAction {
    None,            // only closes the box
    LoginFailure,    // a login or connection failure was dismissed: the login form comes back
    NotEnoughPoints, // a not-enough-points notice was dismissed
    UpdateVersion,   // the user accepts downloading the new version (kNotificationName_UpdateVersion)
};

// The navigation sidebar's operations, one per entry; the main window decides what each does.
enum class NavigationOperation {
    HomePage,         // home content page
    AboutUs,          // about page
    ChooseRoom,       // machine-room picker, list mode
    IndividualCenter, // personal centre (account login) or the password page (WeChat, QQ)
    RechargeAction,   // recharge page in the browser
    PostInfo,         // notice list over the window
    ServiceAction,    // customer service
    ChargeNote,       // price list
    SwitchAccount,    // sign out and back to the login window
    ShowLuckyDraw,    // lucky draw
    ShowSignActivity, // daily sign-in
    ShowIntegration,  // points exchange
    ShowCloudPan,     // cloud disk
};

// What a page of the main window may ask of it. Pages get it from their maker (MainPages) and must not keep
// it beyond their own life; IMainHost::current() is null while another window is the current window.
class IMainHost
{
public:
    virtual ~IMainHost() = default;

    // The live main window, or null (login window or session window up). Every outside caller goes through
    // it and must expect null.
    static IMainHost *current();
    // Shows the text in the live main window's message box; nothing when no main window is up.
    static void alertIfLive(const QString &text);

    // Shows the slot's page (MainPages::k*): a content page by a page switch, kRoomList/kRoomMap as the
    // machine-room picker, kHome/kQueue in the left column, kNotice over the window.
    virtual void showPage(const QString &slot) = 0;
    // A sidebar entry was chosen (the sidebar makes its own checks first).
    virtual void navigationToolAction(NavigationOperation operation) = 0;
    // Back to the home content page.
    virtual void goBack() = 0;
    // The slot of the content page on screen.
    virtual QString currentPage() const = 0;

    // The application-wide message box, with the text as plain text. `action` is what dismissing it does;
    // `onDismiss`, when given, runs after that.
    virtual void showAlert(const QString &text, QVAlertAction action = QVAlertAction::None,
                           std::function<void()> onDismiss = {}) = 0;
    // The loading overlay over the whole window; calls nest (each show needs its hide).
    virtual void showLoading() = 0;
    virtual void hideLoading() = 0;

    // Opens a web address in the browser (http and https only).
    virtual void openUrl(const QUrl &url) = 0;
    // The signed-in account's name (empty when none).
    virtual QString currentAccount() const = 0;

    // The widget that covers the whole window: overlays and dialogs are laid on it as children, sized to it.
    virtual QWidget *overlayHost() const = 0;
    // The right content area (for the few pop-ups that lie over the content pages only).
    virtual QWidget *contentArea() const = 0;
};
