#pragma once

#include <functional>

#include "Main/AlertView/QVAlert.h"

class QLabel;
class QTextBrowser;
class QVButton;

// The cloud-disk service terms: the text from the account web service, "拒绝" and "同意". Agree stays
// disabled until the text has arrived; a failed fetch shows its error with a retry. The dialog deletes
// itself when answered.
class QVCloudServiceProcolView : public QVOverlayView
{
    Q_OBJECT
public:
    // Fetches the terms text: calls done(text, failureText) once, failureText null on success.
    using Loader = std::function<void(QObject *context, std::function<void(const QString &, const QString &)> done)>;

    explicit QVCloudServiceProcolView(QWidget *host, Loader loader = Loader());

    // Starts (again) to fetch the text.
    void load();
    void ConfirmAction();
    void CancelAction();

    QString procolMsg() const;
    QVButton *confirmButton() const { return m_confirmBtn; }
    QVButton *cancelButton() const { return m_cancelBtn; }
    QVButton *retryButton() const { return m_retryBtn; }
    QString statusText() const;

    static constexpr int kPanelWidth = 480;
    static constexpr int kPanelHeight = 327;
    static Loader webLoader();

signals:
    void agreed(bool accepted);

protected:
    void layoutPanel() override;

private:
    Loader m_loader;
    QWidget *m_panel = nullptr;
    QTextBrowser *m_text = nullptr;
    QLabel *m_status = nullptr;
    QVButton *m_retryBtn = nullptr;
    QVButton *m_confirmBtn = nullptr;
    QVButton *m_cancelBtn = nullptr;
};
