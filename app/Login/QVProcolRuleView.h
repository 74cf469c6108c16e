#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QTextEdit;
class QScrollArea;

// Fetches an agreement's text from the account web service (endpoint userAgreement).
namespace QVLoginTool {

// (text, failure text): the text on success, else an empty text and why.
using Completion = std::function<void(const QString &text, const QString &failure)>;

// GET userAgreement?type=<type>, without the user's credentials. The completion runs once on the main
// thread, unless the context object has gone by then.
void getWithType(const QString &type, QObject *context, Completion completion);

// The reply rule: the JSON number 0 in "retcode" with a "result" is the text; otherwise the reply's
// "message" or "暂无活动"; a body that is not a JSON object "数据异常".
void handleResult(const QByteArray &body, const Completion &completion);

} // namespace QVLoginTool

// The agreement panel laid over the whole login window: a dark veil that takes every click, a dark box with
// the title "《用户协议与隐私条款》", the agreement as plain text in a vertical scroller, a separator and
// "确定", which takes the panel away.
class QVProcolRuleView : public QWidget
{
    Q_OBJECT
public:
    // Covers the host (the host's size, at its origin) and builds the panel with the text.
    QVProcolRuleView(QWidget *host, const QString &procolMsg);

    QString procolMsg() const { return m_procolMsg; }
    // "确定": removes the panel from its host and releases it.
    void procolAction();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutParts();

    QString m_procolMsg;
    QWidget *m_box = nullptr;
    QLabel *m_titleLabel = nullptr;
    QScrollArea *m_scrollView = nullptr;
    QLabel *m_procolMsgTextView = nullptr;
    QWidget *m_lineView = nullptr;
    QWidget *m_procolBtn = nullptr;
};
