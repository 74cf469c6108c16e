#pragma once

#include "Moudule/NavigationToolView/NavigationToolView.h"

class IMainHost;

// The sidebar's presses as the main window's navigation operations.
class MainNavigationDelegate final : public NavigationToolViewDelegate
{
public:
    explicit MainNavigationDelegate(IMainHost *host) : m_host(host) {}
    bool HomePageViewDelegate(NavigationToolView *) override;
    bool AboutUsViewDelegate(NavigationToolView *) override;
    bool ChooseRoomViewDelegate(NavigationToolView *) override;
    bool IndividualCenterViewDelegate(NavigationToolView *) override;
    bool RechargeActionViewDelegate(NavigationToolView *) override;
    bool postInfoViewDelegate(NavigationToolView *) override;
    bool serviceActionViewDelegate(NavigationToolView *) override;
    bool ChargeNoteViewDelegate(NavigationToolView *) override;
    bool SwitchAccounViewDelegate(NavigationToolView *) override;
    bool showLuckyDrawViewDelegate(NavigationToolView *) override;
    bool showSignActivityViewDelegate(NavigationToolView *) override;
    bool showIntegrationViewDelegate(NavigationToolView *) override;
    bool showCloudPanViewDelegate(NavigationToolView *) override;

private:
    bool run(int operation);
    IMainHost *m_host;
};

// Registers with the main window: the sidebar (slot kSidebar), the sign-in page (kSignIn), the activity-coin
// page (kActivityCoin), and the sign-in reward, sign-in rules and activity-coin rules overlays. Starts
// following the coin count of the platform's user record.
void registerActivityPages();
