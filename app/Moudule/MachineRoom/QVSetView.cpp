/*
 * Builds the room settings page as layers inside a fixed 810 x 570 design: the map at the back,
 * the panel over it, then the return picture, its button and a black line. Pressing the button
 * goes through backAction to the owner's callback, while alerts and the switch to the list go from
 * the panel straight to theirs. The stored position is handed to the panel last, once everything
 * is built.
 */
#include "Moudule/MachineRoom/QVSetView.h"

#include <QLabel>
#include <QPushButton>

#include "CommonTool/HelpMethod.h"
#include "Controls/ImageNamed.h"
#include "Moudule/MachineRoom/QVSettingMapView.h"
#include "Moudule/MachineRoom/QVSettingOtherView.h"
#include "Moudule/MachineRoom/RoomRecord.h"
#include "UI/Clock.h"
#include "UI/Design.h"

QVSetView::QVSetView(Actions actions, UI::IClock *clock, QWidget *parent) : UI::Page(parent), m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("QVSetView"));
    if (clock)
        setClock(clock);
    resize(810, 570);
    Design::setBackground(this, QVSettingMapView::background());
    setAutoFillBackground(true);

    m_map = new QVSettingMapView(QStringLiteral("china"), this);
    BottomLeft::pinFrame(m_map, QRectF(-200, -120, 860, 670));
    // The constructor argument has been moved from by now, so the callbacks must come from
    // m_actions. The panel takes a clock by reference, hence the main clock when none was given.
    m_panel = new QVSettingOtherView(*this, clock ? *clock : UI::mainClock(), m_actions.alert, m_actions.switchToList, this);
    BottomLeft::pinFrame(m_panel, QRectF(-200, -120, 1060, 670));

    auto *backImage = new QLabel(this);
    backImage->setPixmap(imageNamed(QStringLiteral("returnBtn")));
    backImage->setScaledContents(true);
    BottomLeft::pinFrame(backImage, QRectF(-10, -10, 70, 70));
    auto *back = new QPushButton(QStringLiteral("返回"), this);
    back->setObjectName(QStringLiteral("backBtn"));
    back->setFlat(true);
    back->setCursor(Qt::PointingHandCursor);
    back->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; color: white; }"));
    Design::setFont(back, 16);
    BottomLeft::pinFrame(back, QRectF(18, -10, 70, 70));
    connect(back, &QPushButton::clicked, this, &QVSetView::backAction);

    auto *line = new QWidget(this);
    Design::setBackground(line, Qt::black);
    BottomLeft::pinFrame(line, QRectF(0, 39, 810, 1));

    m_panel->setPositionStr(UserDefaults_getString(RoomKeys::kPosition));
}

void QVSetView::backAction()
{
    // An empty std::function throws when called, so a page without a back callback ignores the
    // press.
    if (m_actions.back)
        m_actions.back();
}
