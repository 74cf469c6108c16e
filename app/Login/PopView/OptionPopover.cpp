/*
 * Shows a small frameless popover with the user's name and account above a table of name and
 * detail rows. The user record is turned into a list of row models, and the table is rebuilt from
 * that list rather than edited in place. The first showing fills the header and the table; after
 * that a change of the record refetches the list and rebuilds the rows, while the header labels
 * keep their text. Shape and border are painted here, without a window frame.
 */
#include "Login/PopView/OptionPopover.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "CommonTool/HelpMethod.h"
#include "Manager/QVUserManager.h"
#include "UI/Design.h"

QList<QVPopUserModel> QVPopUserModel::MyData(const std::optional<QVUser> &user)
{
    // Without a user a default record stands in, so the list has the same six rows either way.
    const QVUser record = user.value_or(QVUser());
    const QString coupon = record.coupon.isEmpty() ? QStringLiteral("0") : record.coupon;
    QString trial = record.freeTriaFlag;
    // Only "1" and "0" are translated; another value, empty included, is shown as it came.
    if (trial == QLatin1String("1"))
        trial = QStringLiteral("可使用");
    else if (trial == QLatin1String("0"))
        trial = QStringLiteral("已使用");
    // The end date is the start date moved on by the package's months; "--" without a readable start.
    QString endTime = record.packageStopDate();
    if (endTime.isEmpty())
        endTime = QStringLiteral("--");
    return {
        {QStringLiteral("QV_point"), QStringLiteral("Tarvik点"), coupon},
        {QStringLiteral("change_code"), QStringLiteral("密码"), record.pwd},
        {QStringLiteral("free_use"), QStringLiteral("免费体验"), trial},
        {QStringLiteral("free_package"), QStringLiteral("优惠套餐"), QString()},
        {QStringLiteral("page_endtime"), QStringLiteral("套餐到期时间"), endTime},
        {QStringLiteral("page_time"), QStringLiteral("套餐剩余时间"), QStringLiteral("剩余%1分钟").arg(record.packageMinute)},
    };
}

QString QVPopUserModel::shownDetail() const
{
    // Detail still holds the real password; only the shown text is masked. The row is found by its
    // name, so this text must stay equal to the one MyData gives, or the password would appear in
    // the table.
    return Name == QStringLiteral("密码") ? QStringLiteral("******") : Detail;
}

OptionPopover::OptionPopover(QVUserManager *user, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
    , m_user(user ? user : QVUserManager::share())
{
    setObjectName(QStringLiteral("optionPopover"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The height is fixed for the six rows MyData returns plus 10 points below them; a seventh row
    // needs this line and the table's geometry changed too.
    setFixedSize(kWidth, kHeaderHeight + 6 * kRowHeight + 10);

    m_userName = new QLabel(this);
    m_userName->setObjectName(QStringLiteral("user_name"));
    m_userName->setTextFormat(Qt::PlainText);
    Design::setFont(m_userName, 15, true);
    Design::setTextColor(m_userName, Qt::white);
    m_userName->setGeometry(20, 12, kWidth - 40, 22);
    m_userName2 = new QLabel(this);
    m_userName2->setObjectName(QStringLiteral("user_name2"));
    m_userName2->setTextFormat(Qt::PlainText);
    Design::setFont(m_userName2, 12);
    Design::setTextColor(m_userName2, Design::rgb(150, 152, 160));
    m_userName2->setGeometry(20, 36, kWidth - 40, 18);

    m_table = new QWidget(this);
    m_table->setObjectName(QStringLiteral("popoverTable"));
    m_table->setGeometry(0, kHeaderHeight, kWidth, 6 * kRowHeight);
    m_rows = new QVBoxLayout(m_table);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);

    // Every change of the user record rebuilds the rows, on the main thread, shown or not.
    if (m_user)
        connect(m_user, &QVUserManager::userChanged, this, &OptionPopover::handleUserInfoUpdateNotificate,
                Qt::QueuedConnection);
}

OptionPopover::~OptionPopover() = default;

// showPopup calls this until m_loaded is set. The name comes from the stored "userName" value, the
// account from the user manager.
void OptionPopover::viewDidLoad()
{
    m_loaded = true;
    m_userName->setText(readFile(QStringLiteral("userName")).toString());
    getData();
    m_userName2->setText(m_user ? m_user->account() : QString());
    reloadTable();
}

void OptionPopover::getData()
{
    m_dataArr = QVPopUserModel::MyData(m_user ? m_user->user() : std::nullopt);
}

void OptionPopover::reloadTable()
{
    // takeAt hands over the layout item but not its widget, so the two are released separately.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Off the list at once; deleted later, as the row's own button may be running this.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    // These pointers belong to the rows just removed; kept, they would dangle once the deferred
    // deletion runs.
    m_detailLabels.clear();
    for (int i = 0; i < m_dataArr.size(); ++i) {
        const QVPopUserModel &model = m_dataArr.at(i);
        auto *row = new QWidget(m_table);
        row->setObjectName(QStringLiteral("popRow%1").arg(i));
        row->setFixedHeight(kRowHeight);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(20, 0, 20, 0);
        auto *name = new QLabel(model.Name, row);
        name->setObjectName(QStringLiteral("popName%1").arg(i));
        name->setTextFormat(Qt::PlainText);
        Design::setFont(name, 13);
        Design::setTextColor(name, Design::rgb(150, 152, 160));
        auto *detail = new QLabel(model.shownDetail(), row);
        detail->setObjectName(QStringLiteral("popDetail%1").arg(i));
        detail->setTextFormat(Qt::PlainText);
        detail->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        Design::setFont(detail, 13);
        Design::setTextColor(detail, Qt::white);
        layout->addWidget(name);
        layout->addStretch(1);
        layout->addWidget(detail);
        m_rows->addWidget(row);
        // Appended in row order, so the index in this list is the row number detailShown takes.
        m_detailLabels.append(detail);
    }
}

// Before the first showing only the data is refreshed; viewDidLoad fetches it again and builds the
// rows then.
void OptionPopover::handleUserInfoUpdateNotificate()
{
    getData();
    if (m_loaded)
        reloadTable();
}

void OptionPopover::showPopup(QWidget *anchor)
{
    if (!m_loaded)
        viewDidLoad();
    if (anchor) {
        // The middle of the anchor's bottom edge, in screen coordinates. With an anchor 40 wide at
        // x 100 this is x 120, and a popover 200 wide would start at x 20, 4 points below the
        // anchor. Without an anchor the popover isn't moved.
        const QPoint below = anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height()));
        move(below.x() - width() / 2, below.y() + 4);
    }
    show();
    raise();
}

void OptionPopover::dismissPopup()
{
    if (isVisible())
        hide();
}

bool OptionPopover::isShown() const
{
    return isVisible();
}

QString OptionPopover::userName() const
{
    return m_userName->text();
}

QString OptionPopover::userAccount() const
{
    return m_userName2->text();
}

QString OptionPopover::detailShown(int row) const
{
    // A row out of range gives an empty string, as does every row before the table is first built.
    return row >= 0 && row < m_detailLabels.size() ? m_detailLabels.at(row)->text() : QString();
}

void OptionPopover::resizeEvent(QResizeEvent *)
{
    // Rounded corners without a compositor: the window is cut to its shape.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void OptionPopover::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-point inset centres the 1-wide pen on whole pixels: at width 100 the outline runs
    // from 0.5 to 99.5 and its stroke covers 0 to 100, so the mask doesn't cut the straight edges.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(path, Design::rgb(31, 32, 39));
    painter.setPen(QPen(Design::rgb(60, 63, 78), 1));
    painter.drawPath(path);
    // The divider lies in the header's last pixel row, just above the table, which starts at
    // kHeaderHeight and would otherwise share that row.
    painter.drawLine(QPointF(16, kHeaderHeight - 0.5), QPointF(width() - 16, kHeaderHeight - 0.5));
}
