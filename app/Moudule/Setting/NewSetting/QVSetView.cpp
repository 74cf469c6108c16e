/*
 * Builds the page that shows the room map and connects its parts: the map at the bottom, the dot
 * panel over it, then the back control and the divider. The map and the panel share one origin and
 * height, which keeps the dots on their cities. A normal page reads the user's place and the rooms
 * while it is constructed; a held one leaves both to its first viewWillAppear. prepareArtwork
 * fills the picture caches ahead of the first paint.
 */
#include "Moudule/Setting/NewSetting/QVSetView.h"

#include <utility>

#include <QLabel>
#include <QPushButton>

#include "CommonTool/HelpMethod.h"
#include "Controls/ImageNamed.h"
#include "Moudule/Setting/NewSetting/QVSettingMapView.h"
#include "Moudule/Setting/NewSetting/QVSettingOtherView.h"
#include "Moudule/Setting/QVSettingView.h"
#include "Moudule/Setting/RoomRecord.h"
#include "UI/Clock.h"
#include "UI/Design.h"

namespace {
const QRectF kMapFrame(-200, -120, 860, 670);
// The page's own size; the main window places it larger.
const QSize kOwnSize(810, 570);
} // namespace

QVSetView::QVSetView(Actions actions, UI::IClock *clock, QWidget *parent, bool held)
    : UI::Page(parent), m_actions(std::move(actions)), m_held(held)
{
    setObjectName(QStringLiteral("QVSetView"));
    if (clock)
        setClock(clock);
    resize(kOwnSize);
    Design::setBackground(this, QVSettingMapView::background());
    setAutoFillBackground(true);

    // Created before the panel because later siblings stack higher; the dots have to lie over the
    // map.
    m_map = new QVSettingMapView(QStringLiteral("china"), this);
    BottomLeft::pinFrame(m_map, kMapFrame);
    // The callbacks are taken from m_actions, since the parameter was already moved from in the
    // initialiser list.
    m_panel = new QVSettingOtherView(*this, clock ? *clock : UI::mainClock(), m_actions.alert, m_actions.switchToList,
                                     this, held);
    BottomLeft::pinFrame(m_panel, QRectF(-200, -120, 1060, 670));

    connect(addRoomPageBackControl(this), &QPushButton::clicked, this, &QVSetView::backAction);

    auto *line = new QWidget(this);
    Design::setBackground(line, Qt::black);
    BottomLeft::pinFrame(line, QRectF(0, 39, 810, 1));

    if (!m_held)
        m_panel->setPositionStr(UserDefaults_getString(RoomKeys::kPosition));
}

void QVSetView::viewWillAppear()
{
    // The exchange clears the flag as it tests it, so the rooms are read on the first appearance
    // and not again when the page comes back.
    if (!std::exchange(m_held, false))
        return;
    m_panel->setPositionStr(UserDefaults_getString(RoomKeys::kPosition));
    m_panel->readRooms();
}

void QVSetView::prepareArtwork(qreal devicePixelRatio, QSize pageSize)
{
    if (pageSize.isEmpty())
        pageSize = kOwnSize;
    const QRect map = BottomLeft::toTopLeft(kMapFrame, pageSize.height()).toRect();
    // File name, size, ratio, lit regions and visible part all go into the cache key. They have to
    // equal what the map's paintEvent passes later, or the picture is drawn a second time.
    QVSettingMapView::drawn(QStringLiteral("china"), map.size(), devicePixelRatio, QVSettingMapView::litRegions(),
                            QVSettingMapView::shownPart(map.size(), map.topLeft(), pageSize));
    // The pictures over the map: the position mark, the sea inset, the room dots' colours and the automatic
    // choice's box.
    for (const char *name : {"user", "SouthSea", "oval_green", "oval_yellow", "oval_red", "oval_purple",
                             "auto_check_yes", "auto_check_no"})
        imageNamed(QString::fromLatin1(name));
}

void QVSetView::backAction()
{
    if (m_actions.back)
        m_actions.back();
}
