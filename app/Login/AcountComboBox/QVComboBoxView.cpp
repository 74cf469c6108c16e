/*
 * Lists the accounts of a store as rows and turns clicks into either a signal carrying the account
 * or a removal from the store. The store holds the truth: reload() reads it, and showAccounts()
 * copies the result into m_userArray and rebuilds the rows from it. A row's number is therefore
 * its index in m_userArray and in the store alike, and a change to the store's order or length has
 * to be followed by reload(). With no accounts, a label takes the place of the scroll area.
 */
#include "Login/AcountComboBox/QVComboBoxView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "UI/Design.h"

namespace {

// One row: the name (a flat button that chooses the account) and the delete button.
QWidget *makeRow(QWidget *parent, int index, const RememberedAccount &account, QVComboBoxView *owner,
                 const std::function<void(int)> &choose, const std::function<void(int)> &remove)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("comboRow%1").arg(index));
    row->setFixedHeight(QVComboBoxView::kRowHeight);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 0, 4, 0);
    layout->setSpacing(4);

    auto *name = new QPushButton(account.userName, row);
    name->setObjectName(QStringLiteral("comboName%1").arg(index));
    name->setFlat(true);
    // Reached with Tab but not focused by a click, so a mouse choice leaves the keyboard focus
    // where it was.
    name->setFocusPolicy(Qt::TabFocus);
    name->setCursor(Qt::PointingHandCursor);
    Design::setFont(name, 14);
    name->setStyleSheet(QStringLiteral("QPushButton { color: white; text-align: left; border: none; background: transparent; }"
                                       "QPushButton:hover { color: rgb(255, 196, 31); }"));
    // Replaces the button's own minimum, which is the width of its text. Without it a long name
    // would widen the row past the view, and with the horizontal scroll bar off the delete button
    // would be out of reach.
    name->setMinimumWidth(40);
    // The view is the connection's context, so the handler goes when the view does. `choose` is
    // captured as a copy because the caller's function object is gone by the time of a click.
    QObject::connect(name, &QPushButton::clicked, owner, [choose, index] { choose(index); });

    auto *del = new QPushButton(QStringLiteral("✕"), row);
    del->setObjectName(QStringLiteral("comboDelete%1").arg(index));
    del->setToolTip(QStringLiteral("删除"));
    del->setFixedSize(24, 24);
    del->setFocusPolicy(Qt::TabFocus);
    Design::setFont(del, 12);
    del->setStyleSheet(QStringLiteral("QPushButton { color: rgb(170, 170, 170); border: none; background: rgb(31, 31, 31); }"
                                      "QPushButton:hover { color: white; }"));
    QObject::connect(del, &QPushButton::clicked, owner, [remove, index] { remove(index); });

    // The name takes what the fixed parts leave: in a row 230 wide, 230 - 14 (margins) - 4
    // (spacing) - 24 (button) = 188.
    layout->addWidget(name, 1);
    layout->addWidget(del);
    return row;
}

} // namespace

QVComboBoxView::QVComboBoxView(IRememberedAccountStore *store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("comboBoxView"));

    m_scrollView = new QScrollArea(this);
    m_scrollView->setObjectName(QStringLiteral("comboScroll"));
    m_scrollView->setFrameShape(QFrame::NoFrame);
    m_scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The table follows the viewport's width and grows with its rows: at a height of 100 three
    // rows (90) fit, a fourth (120) brings the scroll bar.
    m_scrollView->setWidgetResizable(true);
    m_scrollView->setStyleSheet(QStringLiteral(
        "QScrollArea { background: rgb(31, 31, 31); }"
        "QScrollBar:vertical { background: transparent; width: 6px; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 0.5); border-radius: 3px; min-height: 20px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"));

    m_table = new QWidget;
    m_table->setObjectName(QStringLiteral("comboTable"));
    Design::setBackground(m_table, Design::rgb(31, 31, 31));
    m_rows = new QVBoxLayout(m_table);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    // Keeps a short list at the top. It stays the layout's last item for good: showAccounts()
    // clears down to it and inserts rows before it.
    m_rows->addStretch(1);
    // The scroll area takes ownership of the table, which was made without a parent. The layout
    // has to be in place before this call.
    m_scrollView->setWidget(m_table);

    m_noItemLabel = new QLabel(QStringLiteral("没有用户账号记录"), this);
    m_noItemLabel->setObjectName(QStringLiteral("comboEmptyLabel"));
    m_noItemLabel->setAlignment(Qt::AlignCenter);
    m_noItemLabel->setTextFormat(Qt::PlainText);
    Design::setFont(m_noItemLabel, 14);
    Design::setTextColor(m_noItemLabel, Qt::white);

    resize(230, 100);
    // Comes last because showAccounts() uses the scroll area, the row layout and the label.
    reload();
}

void QVComboBoxView::paintEvent(QPaintEvent *)
{
    // Seen only behind the empty label; while there are rows the scroll area covers the whole
    // view.
    QPainter painter(this);
    painter.fillRect(rect(), Design::rgb(31, 32, 39));
}

void QVComboBoxView::resizeEvent(QResizeEvent *)
{
    layoutParts();
}

void QVComboBoxView::layoutParts()
{
    m_scrollView->setGeometry(rect());
    // The label's frame is (0, 0, 230, 70) from the bottom-left corner.
    m_noItemLabel->setGeometry(BottomLeft::toTopLeftRect(QRectF(0, 0, width(), 70), height()));
}

void QVComboBoxView::reload()
{
    // Without a store the list is empty and the label shows.
    showAccounts(m_store ? m_store->accounts() : QList<RememberedAccount>());
}

void QVComboBoxView::addUserItem(const QString &userName, const QString &passWord)
{
    if (!m_store)
        return;
    // Looked up before the write, since afterwards the name is in the store either way. The
    // comparison is exact, upper and lower case included, like the store's own.
    bool known = false;
    for (const RememberedAccount &account : m_store->accounts())
        known = known || account.userName == userName;
    m_store->addOrReplace(userName, passWord);
    // A replaced entry keeps its row as listed; a new one shows at once.
    if (!known)
        reload();
}

// Every row is rebuilt, so the rows after the deleted one get new numbers: with three rows,
// deleting row 1 turns the old row 2 into row 1.
void QVComboBoxView::deleteUserItem(int index)
{
    if (!m_store)
        return;
    m_store->removeAt(index);
    reload();
}

bool QVComboBoxView::showsEmptyLabel() const
{
    // Asks for the label's own hidden flag; isVisible() would also be false whenever the view
    // itself is not on screen.
    return !m_noItemLabel->isHidden();
}

void QVComboBoxView::showAccounts(const QList<RememberedAccount> &accounts)
{
    m_userArray = accounts;
    while (m_rows->count() > 1) {
        QLayoutItem *item = m_rows->takeAt(0);
        if (QWidget *widget = item->widget()) {
            // Off the list at once; deleted later, as the row's own button may be running this.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt() hands the layout item to the caller; deleting it does not delete the row widget
        // it stood for.
        delete item;
    }
    // Handlers look the row up when they run: a row deleted and re-listed never acts on a stale entry.
    const auto choose = [this](int index) {
        if (index >= 0 && index < m_userArray.size())
            emit didChooseUserName(m_userArray.at(index));
    };
    const auto remove = [this](int index) { deleteUserItem(index); };
    for (int i = 0; i < accounts.size(); ++i)
        m_rows->insertWidget(i, makeRow(m_table, i, accounts.at(i), this, choose, remove));

    const bool empty = accounts.isEmpty();
    m_scrollView->setHidden(empty);
    m_noItemLabel->setHidden(!empty);
    // A view not yet on screen gets its resize event only when shown, so the parts are placed here
    // as well.
    layoutParts();
}
