#pragma once

#include <QLabel>
#include <QPushButton>

#include "Moudule/DownHintView/QVDownHintView.h"

// The dimmed overlay over the whole main view that shows the QR code of the share address. Any click on
// it (picture, close button or background) removes it.
class QVShareAppLoginView : public QVVeilView
{
    Q_OBJECT
public:
    // The user-defaults key of the address the QR code carries; without one the application's "qrcode"
    // picture is shown.
    static constexpr const char *kShareAddressKey = "kUserDefaultsKey_ShareAppURL";
    static constexpr int kCodeSide = 200;

    QVShareAppLoginView(QWidget *host, const QString &shareAddress);

    QLabel *qrCodeImageView() const { return m_qrCodeImageView; }
    QPushButton *closeBtn() const { return m_closeBtn; }
    const QImage &codeImage() const { return m_code; }

    void closeAction();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void relayoutOverlay() override;

private:
    QLabel *m_qrCodeImageView = nullptr;
    QPushButton *m_closeBtn = nullptr;
    QImage m_code;
};
