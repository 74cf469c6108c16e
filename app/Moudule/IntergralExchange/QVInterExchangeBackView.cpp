/*
 * Builds the bar of buttons above the exchange pages and turns clicks into notifications. It opens
 * no page itself: each action sends a notification, and those for the two record pages carry a
 * flag saying whether the page should show. Two members remember these flags, and the back button
 * reads them to choose between closing a record page and leaving for the main view.
 */
#include "Moudule/IntergralExchange/QVInterExchangeBackView.h"

#include <QDebug>
#include <QLabel>
#include <QVariantMap>

#include "CommonTool/HelpMethod.h"
#include "Moudule/IntergralExchange/IntergralExchangeHost.h"
#include "Resources/Artwork.h"
#include "UI/Design.h"

using namespace IntergralExchangeNotifications;

QVInterExchangeBackView::QVInterExchangeBackView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("QVInterExchangeBackView"));
    resize(810, 40);
    m_backBtn = makeButton("backBtn", QStringLiteral("返回"), QRectF(10, 5, 100, 32), QStringLiteral("returnBtn"));
    connect(m_backBtn, &QPushButton::clicked, this, &QVInterExchangeBackView::BackAction);
    // The icon is added before its button on purpose: their frames overlap, and a later sibling
    // lies on top in Qt, so the button gets the clicks made on the icon. The two pairs below
    // follow the same order.
    addIcon("integralRecordIcon", QStringLiteral("IntegralRecord"), QRectF(320, 5, 50, 32));
    m_integralRecordBtn = makeButton("integralRecordBtn", QStringLiteral("积分纪录"), QRectF(320, 5, 100, 32));
    connect(m_integralRecordBtn, &QPushButton::clicked, this, &QVInterExchangeBackView::integralRecordAction);
    addIcon("writeAddrIcon", QStringLiteral("Plus"), QRectF(470, 5, 50, 32));
    m_writeAddrBtn = makeButton("writeAddrBtn", QStringLiteral("填写收货信息"), QRectF(455, 5, 150, 32));
    connect(m_writeAddrBtn, &QPushButton::clicked, this, &QVInterExchangeBackView::writeAddrAction);
    addIcon("myExchangeIcon", QStringLiteral("ExchangeRecord"), QRectF(635, 5, 50, 32));
    m_myExchangeBtn = makeButton("myExchangeBtn", QStringLiteral("我的兑换"), QRectF(640, 5, 100, 32));
    connect(m_myExchangeBtn, &QPushButton::clicked, this, &QVInterExchangeBackView::myExchangeAction);
}

// Makes a flat text button pinned at the frame; an empty image name leaves it without an icon.
QPushButton *QVInterExchangeBackView::makeButton(const char *name, const QString &title, const QRectF &frame,
                                                 const QString &image)
{
    auto *button = new QPushButton(title, this);
    button->setObjectName(QString::fromLatin1(name));
    // Verdana where it is installed; the design family for the Chinese titles and where it is not.
    QFont font = Design::font(16);
    // The design family is read from the font before setFamilies() replaces the list, so it stays
    // as the fallback.
    font.setFamilies({QStringLiteral("Verdana"), font.family()});
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::TabFocus);
    // Titles sit at the right edge, clear of the icon at the left.
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: white;"
                                         " text-align: right; padding: 0px; }"
                                         "QPushButton:hover { color: rgba(255, 255, 255, 0.7); }"));
    if (!image.isEmpty()) {
        button->setIcon(QIcon(Artwork::render(image, devicePixelRatioF(), QSize(24, 24))));
        button->setIconSize(QSize(24, 24));
    }
    BottomLeft::pinFrame(button, frame);
    return button;
}

// Adds a picture that handles no clicks, drawn at the screen's pixel ratio to stay sharp.
void QVInterExchangeBackView::addIcon(const char *name, const QString &image, const QRectF &frame)
{
    auto *icon = new QLabel(this);
    icon->setObjectName(QString::fromLatin1(name));
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(Artwork::render(image, devicePixelRatioF(), QSize(22, 22)));
    BottomLeft::pinFrame(icon, frame);
}

// Closes one thing per press, the points record first. If both flags are set, the first press
// closes the points record, the second the exchange record, and the third goes back to the main
// view.
void QVInterExchangeBackView::BackAction()
{
    if (m_isIntegralRecordView) {
        // Cleared before sending, so the flag already matches the false that the notification
        // carries.
        m_isIntegralRecordView = false;
        Notification_send(QString::fromLatin1(kIntegralRecord), {{QStringLiteral("isIntegralRecordView"), false}});
    } else if (m_isIntegralExchangeRecordView) {
        m_isIntegralExchangeRecordView = false;
        Notification_send(QString::fromLatin1(kIntegralExchangeRecord),
                          {{QStringLiteral("isIntegralExchangeRecordView"), false}});
    } else {
        Notification_send(QString::fromLatin1(kBackToMain));
    }
}

// Works as a toggle: starting from false, one press sends true and the next sends false. The
// exchange record's flag is left alone, so both can be set at once.
void QVInterExchangeBackView::integralRecordAction()
{
    m_isIntegralRecordView = !m_isIntegralRecordView;
    qDebug() << "isIntegralRecordView:" << m_isIntegralRecordView;
    Notification_send(QString::fromLatin1(kIntegralRecord),
                      {{QStringLiteral("isIntegralRecordView"), m_isIntegralRecordView}});
}

// The same toggle for the exchange record, with its own flag and notification; BackAction() can
// clear this flag too.
void QVInterExchangeBackView::myExchangeAction()
{
    m_isIntegralExchangeRecordView = !m_isIntegralExchangeRecordView;
    Notification_send(QString::fromLatin1(kIntegralExchangeRecord),
                      {{QStringLiteral("isIntegralExchangeRecordView"), m_isIntegralExchangeRecordView}});
}

// Keeps no flag, so every press sends the same request and the back button has nothing to undo for
// it.
void QVInterExchangeBackView::writeAddrAction()
{
    Notification_send(QString::fromLatin1(kWriteAddress));
}
