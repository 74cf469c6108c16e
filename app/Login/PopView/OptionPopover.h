#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

#include "Manager/QVUser.h"

class QLabel;
class QVBoxLayout;
class QVUserManager;

// One row of the user pop-over: the image name of its icon, its title and its value.
struct QVPopUserModel
{
    QString Icon;
    QString Name;
    QString Detail;

    // The six rows for a user (none: every value missing): points, password, free trial, discount package,
    // package end time, package time left.
    static QList<QVPopUserModel> MyData(const std::optional<QVUser> &user);
    // The value a row shows: the password row never shows the password.
    QString shownDetail() const;

    bool operator==(const QVPopUserModel &) const = default;
};

// The signed-in user's summary that the home panel shows while the pointer rests on its portrait button:
// the user's name and account on top, the six rows below on the dark colour. The home panel makes one,
// calls showPopup(button) when the pointer enters the button and dismissPopup() when it leaves; the
// pop-over never closes by itself. The rows follow every change of the user record, shown or not; the two
// names keep what the first show found.
class OptionPopover : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 280;
    static constexpr int kHeaderHeight = 64;
    static constexpr int kRowHeight = 35;

    // `user`: the session state the rows come from (null: QVUserManager::share()).
    explicit OptionPopover(QVUserManager *user = nullptr, QWidget *parent = nullptr);
    ~OptionPopover() override;

    // Shows the pop-over under the anchor (its bottom edge), loading the names and rows on the first show.
    void showPopup(QWidget *anchor);
    void dismissPopup();
    bool isShown() const;

    // Rebuilds the rows from the current user record and shows them.
    void reloadTable();
    void getData();
    void handleUserInfoUpdateNotificate();

    const QList<QVPopUserModel> &dataArr() const { return m_dataArr; }
    QString userName() const;
    QString userAccount() const;
    // The value label of a row as shown (tests).
    QString detailShown(int row) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void viewDidLoad();

    QPointer<QVUserManager> m_user;
    QList<QVPopUserModel> m_dataArr;
    bool m_loaded = false;
    QLabel *m_userName = nullptr;
    QLabel *m_userName2 = nullptr;
    QWidget *m_table = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QList<QLabel *> m_detailLabels;
};
