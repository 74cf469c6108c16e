#pragma once

#include <QLabel>
#include <QPushButton>

#include "Moudule/DownHintView/QVDownHintView.h"

// The dimmed overlay over the whole main view that shows the application's QR code picture ("qrcode"). Any
// click on it (picture, close button or background) removes it.
class QVShareAppLoginView : public QVVeilView
{
    Q_OBJECT
public:
    static constexpr int kCodeSide = 200;

    explicit QVShareAppLoginView(QWidget *host);

    QLabel *qrCodeImageView() const { return m_qrCodeImageView; }
    QPushButton *closeBtn() const { return m_closeBtn; }

    void closeAction();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void relayoutOverlay() override;

private:
    QLabel *m_qrCodeImageView = nullptr;
    QPushButton *m_closeBtn = nullptr;
};
