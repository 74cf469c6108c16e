#pragma once

#include <QString>

#include "Moudule/NavigationToolView/QVActivityView/ActivityOverlay.h"

class PictureView;
class QLabel;
class QPushButton;
class QTextEdit;
class QVAlphaImageView;

// The reward pop-up after a successful sign-in: the reward picture (305 x 419), the reward text and a close
// button, over the whole host, on a backdrop of RGB (31, 32, 39) at 80 %.
class QVSignInPopView : public ActivityOverlay
{
    Q_OBJECT
public:
    // host: the widget to cover (the main window's content); cmp: the picture's address; title: the reward text.
    QVSignInPopView(QWidget *host, const QString &cmp, const QString &title);

    QString cmpPic() const { return m_cmpPic; }
    QString signMsg() const { return m_signMsg; }
    void closeAction();

private:
    QString m_cmpPic;
    QString m_signMsg;
    PictureView *m_bgImageView;
    QPushButton *m_closeBtn;
    QLabel *m_signMsgLabel;
};

// The rules pop-up of the sign-in page: the rules text in a red panel across the upper half and the rules
// tab hanging below it at the right, which closes it; on a backdrop of RGB (31, 32, 39) at 70 %.
class QVSignRuleView : public ActivityOverlay
{
    Q_OBJECT
public:
    QVSignRuleView(QWidget *host, const QString &rulePic, const QString &ruleMsg);

    QString rulePic() const { return m_rulePic; }
    QString ruleMsg() const { return m_ruleMsg; }
    QTextEdit *ruleMsgTextView() const { return m_ruleMsgTextView; }
    void ruleAction();

private:
    QString m_rulePic;
    QString m_ruleMsg;
    QVAlphaImageView *m_ruleImageView;
    QPushButton *m_ruleBtn;
    QTextEdit *m_ruleMsgTextView;
};
