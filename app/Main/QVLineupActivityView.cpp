#include "Main/QVLineupActivityView.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include "CommonTool/HelpMethod.h"
#include "Controls/KeyboardConventions.h"
#include "Controls/ImageNamed.h"
#include "Controls/QVButton.h"
#include "Main/ViewController/ConnectStyle.h"
#include "UI/Design.h"

namespace {
const QString kAutoEnterKey = QStringLiteral("lineupIsSelect");

// Where each part sits in the 330-point-wide layout, measured from the panel's top.
struct Frame
{
    const char *name;
    QRect rect;
};
const Frame kFrames[] = {
    {"sub_box", QRect(135, 160, 80, 80)},      {"showLabel", QRect(75, 265, 200, 25)},
    {"ChooseBtn", QRect(60, 305, 40, 40)},     {"lineUpLabel", QRect(75, 315, 200, 40)},
    {"CancelBtn", QRect(75, 365, 200, 40)},    {"switchRoomBtn", QRect(75, 415, 200, 40)},
    {"switchLabel", QRect(75, 470, 200, 40)},
};
} // namespace

QVLineupActivityView::QVLineupActivityView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("QVLineupActivityView"));
    resize(kWidth, kHeight);

    // Only holds the spinner's place; the square and the spokes are painted by the panel.
    m_spinnerBox = new QWidget(this);
    m_spinnerBox->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_spinnerBox->setObjectName(QStringLiteral("sub_box"));

    m_showLabel = ConnectStyle::plainLabel(this, 16, Qt::white);
    m_showLabel->setObjectName(QStringLiteral("showLabel"));

    // Its text stands at the top of its frame, on the line of the tick box beside it.
    m_lineUpLabel = ConnectStyle::plainLabel(this, 13, Qt::white, Qt::AlignHCenter | Qt::AlignTop);
    m_lineUpLabel->setObjectName(QStringLiteral("lineUpLabel"));
    m_lineUpLabel->setText(QStringLiteral("排队成功后自动进入云电脑"));

    m_cancelBtn = ConnectStyle::roundButton(QStringLiteral("退出队列"), this, Design::rgb(255, 196, 31),
                                            Design::rgb(31, 32, 39));
    m_cancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    connect(m_cancelBtn, &QAbstractButton::clicked, this, &QVLineupActivityView::CancelAction);
    m_switchRoomBtn = ConnectStyle::roundButton(QStringLiteral("切换机房"), this, Design::rgb(255, 196, 31),
                                                Design::rgb(31, 32, 39));
    m_switchRoomBtn->setObjectName(QStringLiteral("switchRoomBtn"));
    connect(m_switchRoomBtn, &QAbstractButton::clicked, this, &QVLineupActivityView::switchRoomAction);

    m_switchLabel = ConnectStyle::plainLabel(this, 13, Qt::white);
    m_switchLabel->setObjectName(QStringLiteral("switchLabel"));
    m_switchLabel->setText(QStringLiteral("切换机房则自动退出当前排队"));

    // The tick box comes last: it lies on top of the caption that overlaps its picture, so a click on the
    // picture reaches the box.
    m_chooseBtn = new QPushButton(this);
    m_chooseBtn->setObjectName(QStringLiteral("ChooseBtn"));
    m_chooseBtn->setFlat(true);
    m_chooseBtn->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    m_chooseBtn->setIconSize(QSize(20, 20));
    m_chooseBtn->setCursor(Qt::PointingHandCursor);
    connect(m_chooseBtn, &QPushButton::clicked, this, &QVLineupActivityView::ChooseAction);

    m_spin = new QTimer(this);
    m_spin->setInterval(80);
    connect(m_spin, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update(m_spinnerBox->geometry());
    });
    refreshChoice();
    layoutChildren();
}

void QVLineupActivityView::layoutChildren()
{
    // The layout is 330 x 650 measured from its foot, with its top 20 points above a 630-point panel: a
    // wider panel centres it, a taller one keeps every part's distance from the foot.
    const int left = std::max(0, (width() - kWidth) / 2);
    const int top = height() - kHeight;
    for (const Frame &f : kFrames) {
        if (QWidget *w = findChild<QWidget *>(QString::fromLatin1(f.name), Qt::FindDirectChildrenOnly))
            w->setGeometry(f.rect.translated(left, top));
    }
}


void QVLineupActivityView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

void QVLineupActivityView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_spin->start();
    // The focus starts where the user acts in the queue: "退出队列", not the first tile of the window.
    QWidget *focused = window()->focusWidget();
    if (!Keyboard::topPopUp(this) && (!focused || !isAncestorOf(focused) || !focused->isVisible()))
        m_cancelBtn->setFocus(Qt::OtherFocusReason);
}

void QVLineupActivityView::hideEvent(QHideEvent *event)
{
    m_spin->stop();
    QWidget::hideEvent(event);
}

bool QVLineupActivityView::isSpinning() const
{
    return m_spin->isActive();
}

void QVLineupActivityView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const QPixmap back = imageNamed(QStringLiteral("winmainBack_home"));
    if (!back.isNull())
        p.drawPixmap(rect(), back);
    // The spinner: a white 50-point square 10 points in from the grey square's left and bottom edges, and
    // twelve grey spokes on it, the darkest at the current angle.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Design::rgb(150, 150, 150));
    const QRectF box(m_spinnerBox->geometry());
    p.drawRoundedRect(box, 20, 20);
    const QRectF indicator = spinnerFrame();
    p.fillRect(indicator, Qt::white);
    const QPointF centre = indicator.center();
    for (int i = 0; i < 12; ++i) {
        p.save();
        p.translate(centre);
        p.rotate(m_angle + i * 30);
        QColor c = Design::rgb(96, 96, 96);
        c.setAlphaF(0.25 + 0.75 * (i / 11.0));
        p.setPen(QPen(c, 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -12), QPointF(0, -24));
        p.restore();
    }
}

QRect QVLineupActivityView::spinnerFrame() const
{
    const QRect box = m_spinnerBox->geometry();
    return {box.left() + 10, box.bottom() + 1 - 10 - 50, 50, 50};
}

void QVLineupActivityView::showLineup(qint64 position, qint64 waitMinutes)
{
    m_showLabel->setText(QStringLiteral("排在第%1名，等待%2分钟").arg(position).arg(waitMinutes));
}

QString QVLineupActivityView::showText() const
{
    return m_showLabel->text();
}

void QVLineupActivityView::setAutoEnterHidden(bool hidden)
{
    m_chooseBtn->setHidden(hidden);
    m_lineUpLabel->setHidden(hidden);
    refreshChoice();
}

bool QVLineupActivityView::autoEnterHidden() const
{
    return m_chooseBtn->isHidden();
}

void QVLineupActivityView::refreshChoice()
{
    m_chooseBtn->setIcon(QIcon(imageNamed(UserDefaults_getBool(kAutoEnterKey) ? QStringLiteral("selectCycle")
                                                                               : QStringLiteral("noSelectCycle"))));
}

void QVLineupActivityView::ChooseAction()
{
    UserDefaults_save(UserDefaults_getBool(kAutoEnterKey) ? QStringLiteral("0") : QStringLiteral("1"), kAutoEnterKey);
    refreshChoice();
}

void QVLineupActivityView::CancelAction()
{
    emit exitLineup(false);
}

void QVLineupActivityView::switchRoomAction()
{
    emit exitLineup(true);
}
