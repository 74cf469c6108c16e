#pragma once

#include <QLabel>
#include <QWidget>

#include "Moudule/CloundPan/QVloudPanTaskModel.h"

class QScrollArea;
class QVBoxLayout;

// What the cloud-disk screens need of the application: the engine bridge, the session manager's
// cloud-disk state and the signed-in user's login type. The main window implements it; tests fake it.
class ICloudPanHost
{
public:
    virtual ~ICloudPanHost() = default;
    // Sends the platform the cloud-disk request with this operation state.
    virtual void sendCloudStorageWithOptState(int optState) = 0;
    // The platform's cloud-disk information ("cloudDiskSize": bytes); empty until it has been sent.
    virtual QVariantMap CDSDic() const = 0;
    virtual bool isAgreeCloudProcal() const = 0;
    virtual void setIsAgreeCloudProcal(bool agreed) = 0;
    // 0 account, 1 WeChat, 2 QQ.
    virtual int loginType() const = 0;
};

namespace CloudPanNotifications {
inline constexpr const char *kBackToMain = "kNotificationName_backToMain";
// {"isAgreeCloudProcal": bool}
inline constexpr const char *kIsAgreeCloudProcal = "kNotificationName_isAgreeCloudProcal";
inline constexpr const char *kCloudPanProcol = "kNotificationName_CloudPanProcol";
inline constexpr const char *kShowShareAppLoginView = "kNotificationName_ShowShareAppLoginView";
} // namespace CloudPanNotifications

// One task row: circle, the two lines and the space it earns.
class QVCloudPantableViewCell : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 70;
    explicit QVCloudPantableViewCell(QWidget *parent = nullptr);
    void setModel(const QVloudPanTaskModel &model);
    const QVloudPanTaskModel &model() const { return m_model; }

    QWidget *box_cell = nullptr;
    QLabel *circleImageView = nullptr;
    QLabel *title1Label = nullptr;
    QLabel *title2Label = nullptr;
    QLabel *volumeLabel = nullptr;

signals:
    void clicked(QVCloudPantableViewCell *cell);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QVloudPanTaskModel m_model;
};

// The table of tasks. Made, it sends the platform the cloud-disk request (state 1) and asks the web
// service for the tasks; any failure leaves it empty. Only the rows in view have widgets.
namespace UI {
class VisibleCells;
}

class QVCloudPanTableView : public QWidget
{
    Q_OBJECT
public:
    QVCloudPanTableView(ICloudPanHost *host, QWidget *parent = nullptr);
    ~QVCloudPanTableView() override;

    void getWebData();
    const QList<QVloudPanTaskModel> &arrM_CloudPanModel() const { return m_tasks; }
    // Where a failed load of the tasks says why (hidden otherwise).
    QLabel *failureLabel() const { return m_failureLabel; }
    // The row widgets that exist: those of the tasks in view, in order.
    QList<QVCloudPantableViewCell *> cells() const;
    QScrollArea *scrollView() const { return m_scrollView; }
    // What a click on the row does (GUI thread).
    void rowClicked(int row);

signals:
    void tasksShown();

private:
    void showTasks(const QList<QVloudPanTaskModel> &tasks);
    void resizeEvent(QResizeEvent *event) override;

    ICloudPanHost *m_host;
    QList<QVloudPanTaskModel> m_tasks;
    QScrollArea *m_scrollView = nullptr;
    QWidget *m_tableView = nullptr;
    UI::VisibleCells *m_cells = nullptr;
    QLabel *m_failureLabel = nullptr;
};
