#pragma once

#include <QString>

class IMainHost;

// What the activity pages (activity-coin page, sign-in page) ask of their window.
class IActivityHost
{
public:
    virtual ~IActivityHost() = default;
    // The window's message box, the text shown as plain text; dismissing it only closes it.
    virtual void showAlertView(const QString &text) = 0;
    // The signed-in user's login type: 0 account, 1 WeChat, 2 QQ.
    virtual int loginType() const = 0;
    // The signed-in user's activity-coin count, as the platform's user record last gave it.
    virtual quint32 coinCount() const = 0;
};

// The host the main window gives: its message box, the session's user record and the coin count the
// platform last reported.
class MainActivityHost final : public IActivityHost
{
public:
    explicit MainActivityHost(IMainHost *host) : m_host(host) {}
    void showAlertView(const QString &text) override;
    int loginType() const override;
    quint32 coinCount() const override;

private:
    IMainHost *m_host;
};

// The coin count ("chestTimes") of the platform's user record, kept from every user-record update.
namespace ActivityCoinBalance {
// Starts following the updates (once per process; later calls do nothing).
void track();
quint32 current();
// Tests and the log-out set it directly.
void set(quint32 count);
} // namespace ActivityCoinBalance
