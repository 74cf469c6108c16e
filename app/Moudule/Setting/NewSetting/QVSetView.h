#pragma once

#include <QSize>

#include <functional>

#include "UI/Page.h"

class QVSettingMapView;
class QVSettingOtherView;

namespace UI {
class IClock;
}

// The machine-room picker in map mode: the country map, the dot panel over it (both placed 200 points left
// of and 120 points below the page's origin, sharing one area), the back control and a divider. The panel
// shows the user's place from the user default "position", read once.
class QVSetView : public UI::Page
{
    Q_OBJECT
public:
    struct Actions
    {
        std::function<void(const QString &)> alert;
        std::function<void()> back;
        std::function<void()> switchToList;
    };

    // A page made `held` (a spare made ahead, hidden) puts no room dot on the map, sends nothing and starts
    // no timer until it first appears; then it reads the rooms, the choice and the user's place as a page made
    // at that moment would.
    explicit QVSetView(Actions actions, UI::IClock *clock = nullptr, QWidget *parent = nullptr, bool held = false);

    void viewWillAppear() override;

    // Draws the page's map (lit by the stored room list; the part a page of that size shows, the page's own
    // size when none is given) and its pictures into the caches at a device pixel ratio, as the page's first
    // paint would. Sends nothing.
    static void prepareArtwork(qreal devicePixelRatio, QSize pageSize = QSize());

    QVSettingMapView *SettingMapView() const { return m_map; }
    QVSettingOtherView *SettingOtherView() const { return m_panel; }

    void backAction();

private:
    Actions m_actions;
    bool m_held = false; // made ahead: nothing read or sent until it first appears
    QVSettingMapView *m_map = nullptr;
    QVSettingOtherView *m_panel = nullptr;
};
