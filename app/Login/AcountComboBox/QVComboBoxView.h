#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include "Login/LoginBackends.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

// The remembered-accounts drop-down under the login form's account field: one 30-point row per account
// (its name, and a delete button), or "没有用户账号记录" when there is none. Choosing a row hands its
// account to the form; deleting removes that entry from the store and lists the store again.
class QVComboBoxView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 30;

    explicit QVComboBoxView(IRememberedAccountStore *store, QWidget *parent = nullptr);

    // Lists the store again.
    void reload();
    // Appends or replaces an account in the store; a new name shows at once at the end of the list, a
    // replaced one keeps its row.
    void addUserItem(const QString &userName, const QString &passWord);
    // Removes the entry at the row's index from the store and lists it again.
    void deleteUserItem(int index);

    const QList<RememberedAccount> &userArray() const { return m_userArray; }
    bool showsEmptyLabel() const;

signals:
    void didChooseUserName(const RememberedAccount &account);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void showAccounts(const QList<RememberedAccount> &accounts);
    void layoutParts();

    IRememberedAccountStore *m_store;
    QList<RememberedAccount> m_userArray;
    QScrollArea *m_scrollView = nullptr;
    QWidget *m_table = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QLabel *m_noItemLabel = nullptr;
};
