/*
 * Builds the two sign-in pop-ups as overlays on a host widget. Each constructor takes its texts
 * and picture addresses, creates the controls at fixed frames and wires one button that removes
 * the overlay. There are no setters afterwards, so showing other content means making a new
 * pop-up. Frames are measured from the bottom left, so a larger y lies higher up.
 */
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/QVSignPopups.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>

#include "Controls/ImageNamed.h"
#include "Controls/KeyboardConventions.h"
#include "Controls/QVButton.h"
#include "Moudule/NavigationToolView/QVActivityView/RemotePicture.h"
#include "UI/Design.h"

QVSignInPopView::QVSignInPopView(QWidget *host, const QString &cmp, const QString &title)
    : ActivityOverlay(host, Design::rgb(31, 32, 39, 0.8)), m_cmpPic(cmp), m_signMsg(title)
{
    setObjectName(QStringLiteral("signInPopView"));
    // The reward's frames are given in the main window's nominal area, kept in the middle of the host.
    BottomLeft::setNominalArea(this, BottomLeft::kMainWindowNominal);
    // Created before the message label because later siblings stack on top: the label's band, y
    // 211 to 231, lies inside this picture's 161 to 580 and would otherwise be hidden.
    m_bgImageView = new PictureView(this);
    m_bgImageView->setObjectName(QStringLiteral("bgImageView"));
    place(m_bgImageView, QRectF(420, 161, 305, 419));
    RemotePicture::load(m_bgImageView, m_cmpPic);

    m_closeBtn = new QPushButton(this);
    m_closeBtn->setObjectName(QStringLiteral("closeBtn"));
    m_closeBtn->setFlat(true);
    // Tab can reach the button, but a mouse click does not move the focus to it.
    m_closeBtn->setFocusPolicy(Qt::TabFocus);
    m_closeBtn->setIcon(QIcon(imageNamed(QStringLiteral("CloseBtn"))));
    m_closeBtn->setIconSize(QSize(40, 40));
    m_closeBtn->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
    // The button's top edge is at 109 + 40 = 149, which leaves a gap of 12 below the picture's
    // bottom edge at 161.
    place(m_closeBtn, QRectF(550, 109, 40, 40));
    connect(m_closeBtn, &QPushButton::clicked, this, [this] { closeAction(); });
    Keyboard::markPopUp(this, m_closeBtn, m_closeBtn);

    m_signMsgLabel = new QLabel(this);
    m_signMsgLabel->setObjectName(QStringLiteral("signMsgLabel"));
    // Plain text keeps any markup in the reward text visible as typed characters.
    m_signMsgLabel->setTextFormat(Qt::PlainText);
    m_signMsgLabel->setAlignment(Qt::AlignCenter);
    Design::setFont(m_signMsgLabel, 14);
    Design::setTextColor(m_signMsgLabel, Qt::white);
    m_signMsgLabel->setText(m_signMsg);
    place(m_signMsgLabel, QRectF(490, 211, 150, 20));
}

// Emits no signal of its own, so the code that opened the pop-up is not told from here that it
// closed.
void QVSignInPopView::closeAction()
{
    removeFromSuperview();
}

QVSignRuleView::QVSignRuleView(QWidget *host, const QString &rulePic, const QString &ruleMsg)
    : ActivityOverlay(host, Design::veil()), m_rulePic(rulePic), m_ruleMsg(ruleMsg)
{
    setObjectName(QStringLiteral("signRuleView"));
    m_ruleImageView = new QVAlphaImageView(this);
    m_ruleImageView->setObjectName(QStringLiteral("ruleImageView"));
    place(m_ruleImageView, QRectF(730, 240, 42, 48));
    RemotePicture::load(m_ruleImageView, m_rulePic);

    // The transparent button has the same frame as the tab picture and lies over it, so the
    // picture supplies the look and the button takes the clicks.
    m_ruleBtn = new QPushButton(this);
    m_ruleBtn->setObjectName(QStringLiteral("ruleBtn"));
    m_ruleBtn->setFlat(true);
    m_ruleBtn->setFocusPolicy(Qt::TabFocus);
    m_ruleBtn->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
    place(m_ruleBtn, QRectF(730, 240, 42, 48));
    connect(m_ruleBtn, &QPushButton::clicked, this, [this] { ruleAction(); });
    Keyboard::markPopUp(this, m_ruleBtn, m_ruleBtn);

    m_ruleMsgTextView = new QTextEdit(this);
    m_ruleMsgTextView->setObjectName(QStringLiteral("ruleMsgTextView"));
    m_ruleMsgTextView->setReadOnly(true);
    m_ruleMsgTextView->setAcceptRichText(false);
    m_ruleMsgTextView->setFrameShape(QFrame::NoFrame);
    m_ruleMsgTextView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_ruleMsgTextView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_ruleMsgTextView->setLineWrapMode(QTextEdit::WidgetWidth);
    Design::setFont(m_ruleMsgTextView, 14);
    m_ruleMsgTextView->setStyleSheet(QStringLiteral("QTextEdit { background: %1; color: white; border: none; }")
                                         .arg(Design::cssColor(Design::rgb(209, 0, 56))));
    // setPlainText is what keeps tags in the rules literal; setAcceptRichText(false) only concerns
    // what a user inserts.
    m_ruleMsgTextView->setPlainText(m_ruleMsg);
    // From 285 up to 570, the full height of the page design. The tab ends at 240 + 48 = 288, so
    // the two overlap by 3.
    place(m_ruleMsgTextView, QRectF(0, 285, 810, 285));
}

void QVSignRuleView::ruleAction()
{
    removeFromSuperview();
}
