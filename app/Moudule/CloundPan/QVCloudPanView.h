#pragma once

#include <QLabel>
#include <QPushButton>
#include <QVariantMap>

#include "Moudule/CloundPan/QVCloudPanTableView.h"
#include "UI/Page.h"

// The cloud-disk page: the capacity, the terms tick box and links, and the tasks table. A new page is made
// each time the user comes to it; its capacity is read once, when it is made.
class QVCloudPanView : public UI::Page
{
    Q_OBJECT
public:
    // The user-defaults key of the stored terms acceptance ("1" or "0").
    static constexpr const char *kAgreeKey = "isAgreeCloudProcal";
    static constexpr double kLinkLockSeconds = 1.5;

    explicit QVCloudPanView(ICloudPanHost *host, QWidget *parent = nullptr);
    static QVCloudPanView *loadCloudPanView(ICloudPanHost *host) { return new QVCloudPanView(host); }

    // Whole GiB of the platform's "cloudDiskSize" (bytes; absent or unreadable: 0).
    static qint64 capacityGiB(const QVariantMap &cds);
    // The explainer video's address below the product site; empty unless it is https (or http on this machine).
    static QUrl explainerAddress();

    QLabel *startVolumeLabel() const { return m_startVolumeLabel; }
    QLabel *currentVolume() const { return m_currentVolume; }
    QVCloudPanTableView *cloudPanTableView() const { return m_table; }
    QPushButton *checkBtn() const { return m_checkBtn; }
    QPushButton *procolBtn() const { return m_procolBtn; }
    QPushButton *explainCloudPanBtn() const { return m_explainCloudPanBtn; }
    // Name of the tick box's image ("check" or "uncheck").
    const QString &checkImage() const { return m_checkImage; }

    void backAction();
    void checkAction();
    void procolAction();
    void explainCloudPanAction();

protected:
    // The design is 810 x 570. A taller page (the main window's content area) keeps the capacity strip at
    // its top and the links strip at its foot and gives the tasks table the height between them.
    void resizeEvent(QResizeEvent *event) override;

private:
    static constexpr int kDesignWidth = 810;
    static constexpr int kDesignHeight = 570;
    void placeTallParts();
    void changeCheckImage(const QVariantMap &userInfo);
    void setCheckImage(bool agreed);

    ICloudPanHost *m_host;
    QLabel *m_startVolumeLabel = nullptr;
    QLabel *m_currentVolume = nullptr;
    QVCloudPanTableView *m_table = nullptr;
    QPushButton *m_checkBtn = nullptr;
    QPushButton *m_procolBtn = nullptr;
    QPushButton *m_explainCloudPanBtn = nullptr;
    QWidget *m_low = nullptr;
    QWidget *m_high = nullptr;
    QWidget *m_back = nullptr;
    QString m_checkImage;
};
