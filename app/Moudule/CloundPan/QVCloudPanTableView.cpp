/*
 * Shows the cloud-disk tasks as a scrolling column of rows and carries out what a click on a row
 * means. The table asks QVloudPanTaskModel for tasks already filtered and sorted, keeps them in
 * m_tasks and gives VisibleCells their count; VisibleCells calls back to make row widgets and to
 * fill them by index. A click travels from the cell's signal to rowClicked, which looks the task
 * up in m_tasks and starts the recharge or sends a notification. The list and the count have to
 * agree, since both filling and clicking go by index.
 */
#include "Moudule/CloundPan/QVCloudPanTableView.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <climits>
#include <utility>

#include "CommonTool/CommonTool.h"
#include "CommonTool/HelpMethod.h"
#include "Controls/KeyboardConventions.h"
#include "Main/IMainHost.h"
#include "Controls/ImageNamed.h"
#include "Moudule/DownHintView/QVFlatButton.h"
#include "UI/Design.h"
#include "UI/ReleaseOffThread.h"
#include "UI/VisibleCells.h"

namespace {
const QColor kCell = Design::rgb(52, 59, 85);
const QColor kYellow = Design::rgb(255, 196, 31);
const QColor kSoftText = Design::rgb(135, 143, 167);
const QColor kGreen = QColor(40, 205, 65); // the system green
} // namespace

QVCloudPantableViewCell::QVCloudPantableViewCell(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("QVCloudPantableViewCell"));
    setFixedHeight(kRowHeight);
    setCursor(Qt::PointingHandCursor);
    // This callback and mousePressEvent both end in clicked(this), so the table needs a single
    // connection per row.
    Keyboard::makePressable(this, [this] { emit clicked(this); });
    box_cell = ServiceViews::makeBox(this, QStringLiteral("box_cell"), kCell, 6);
    circleImageView = new QLabel(box_cell);
    circleImageView->setObjectName(QStringLiteral("circleImageView"));
    circleImageView->setFixedSize(24, 24);
    circleImageView->setAlignment(Qt::AlignCenter);
    title1Label = ServiceViews::makeLabel(box_cell, QStringLiteral("title1Label"), QString(), 14, Qt::white, Qt::AlignLeft);
    title2Label = ServiceViews::makeLabel(box_cell, QStringLiteral("title2Label"), QString(), 12, kYellow, Qt::AlignLeft);
    volumeLabel = ServiceViews::makeLabel(box_cell, QStringLiteral("volumeLabel"), QString(), 20, kYellow, Qt::AlignRight);
    volumeLabel->setFont(Design::font(20, true));

    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(20, 5, 20, 5);
    outer->addWidget(box_cell);
    auto *row = new QHBoxLayout(box_cell);
    row->setContentsMargins(20, 6, 24, 6);
    row->setSpacing(14);
    row->addWidget(circleImageView);
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(title1Label);
    column->addWidget(title2Label);
    row->addLayout(column, 1);
    row->addWidget(volumeLabel);
    // Has to run after the last child is made: findChildren goes down the whole tree, and a label
    // left out would receive the press in place of the row.
    for (QWidget *child : findChildren<QWidget *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void QVCloudPantableViewCell::setModel(const QVloudPanTaskModel &model)
{
    m_model = model;
    circleImageView->setPixmap(imageNamed(QStringLiteral("circle")));
    title1Label->setText(model.title1);
    volumeLabel->setText(model.volume);
    // Both branches set text and colour, so a cell that is given another model keeps no green or
    // yellow from the one before.
    if (model.partIn.trimmed() == QLatin1String("1")) {
        title2Label->setText(QStringLiteral("已获得"));
        Design::setTextColor(title2Label, kGreen);
    } else {
        title2Label->setText(model.title2);
        Design::setTextColor(title2Label, kYellow);
    }
}

void QVCloudPantableViewCell::mousePressEvent(QMouseEvent *event)
{
    // The row reacts to the press, not the release, and other mouse buttons do nothing.
    if (event->button() == Qt::LeftButton)
        emit clicked(this);
}

// ---------------------------------------------------------------------------------------------------------

QVCloudPanTableView::QVCloudPanTableView(ICloudPanHost *host, QWidget *parent) : QWidget(parent), m_host(host)
{
    setObjectName(QStringLiteral("cloudPanTableView"));
    // The table also works without a host: the request to the platform is then skipped, while the
    // tasks are still loaded.
    if (m_host)
        m_host->sendCloudStorageWithOptState(1);
    m_scrollView = new QScrollArea(this);
    m_scrollView->setObjectName(QStringLiteral("scrollView"));
    m_scrollView->setFrameShape(QFrame::NoFrame);
    m_scrollView->setWidgetResizable(true);
    m_scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A thin light knob over the dark rows; no track and no arrow buttons.
    m_scrollView->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    Design::setThinScrollBar(m_scrollView->verticalScrollBar(), QColor(255, 255, 255, 128), 6, 24);
    m_tableView = new QWidget;
    m_tableView->setObjectName(QStringLiteral("CloudPan_tableView"));
    m_tableView->setAttribute(Qt::WA_TranslucentBackground);
    m_scrollView->setWidget(m_tableView);
    // Rows of 70 follow each other without a margin: six tasks fill the 420-point table exactly.
    m_cells = new UI::VisibleCells(
        m_scrollView, m_tableView, QSize(0, QVCloudPantableViewCell::kRowHeight), 1,
        [this](QWidget *parent) -> QWidget * {
            auto *cell = new QVCloudPantableViewCell(parent);
            // The index is looked up at the moment of the click rather than captured here, because
            // a cell is not tied to one row: the fill callback below can give it another index.
            connect(cell, &QVCloudPantableViewCell::clicked, this,
                    [this](QVCloudPantableViewCell *clicked) { rowClicked(m_cells->indexOf(clicked)); });
            return cell;
        },
        [this](QWidget *cell, int index) { static_cast<QVCloudPantableViewCell *>(cell)->setModel(m_tasks.at(index)); });
    m_scrollView->viewport()->setAutoFillBackground(false);
    // QScrollArea::setWidget turns the background filling of its widget on, so this has to come
    // after it; otherwise the rows would stand on an opaque ground.
    m_tableView->setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scrollView);
    // Left out of the layout so that it can lie over the scroll area; being made later, it is
    // stacked above it. resizeEvent gives it its place.
    m_failureLabel = ServiceViews::makeLabel(this, QStringLiteral("failureLabel"), QString(), 16, Qt::white,
                                             Qt::AlignCenter);
    m_failureLabel->setWordWrap(true);
    m_failureLabel->hide();
    // Last, because the completion writes to m_failureLabel and m_cells.
    getWebData();
}

void QVCloudPanTableView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Covers the table less 20 at either side: at a width of 810 the text wraps within 770.
    m_failureLabel->setGeometry(rect().adjusted(20, 0, -20, 0));
}

QVCloudPanTableView::~QVCloudPanTableView()
{
    // The exchange leaves m_tasks a valid empty list while the rest of the object is taken down;
    // the old tasks go to releaseOffThread.
    UI::releaseOffThread(std::exchange(m_tasks, {}));
}

QList<QVCloudPantableViewCell *> QVCloudPanTableView::cells() const
{
    return m_cells->cellsAs<QVCloudPantableViewCell>();
}

void QVCloudPanTableView::getWebData()
{
    // A null pointer means failure and an empty list means success without tasks. The list belongs
    // to the reply and is valid during this call, so showTasks keeps its own copy.
    QVloudPanTaskModel::getPreparedTasks(this, [this](const QList<QVloudPanTaskModel> *tasks, const QString &failureText) {
        // A failed load says so where the tasks would be (the page is made afresh at every visit).
        m_failureLabel->setText(tasks ? QString() : failureText);
        m_failureLabel->setVisible(!tasks);
        showTasks(tasks ? *tasks : QList<QVloudPanTaskModel>());
    });
}

void QVCloudPanTableView::showTasks(const QList<QVloudPanTaskModel> &tasks)
{
    // The new list has to be in place before setCount, as the fill callback reads
    // m_tasks.at(index): going from 3 tasks to 6 with the old list would ask for index 5 of 3.
    UI::releaseOffThread(std::exchange(m_tasks, tasks));
    m_cells->setCount(int(qMin<qsizetype>(m_tasks.size(), INT_MAX)));
    emit tasksShown();
}

void QVCloudPanTableView::rowClicked(int row)
{
    // Callers may pass a row that does not exist, such as -1 or one from a longer, earlier list;
    // it is ignored.
    if (row < 0 || row >= m_tasks.size())
        return;
    switch (m_tasks.at(row).clickAction()) {
    case QVloudPanTaskModel::Click::Recharge:
        // Without a host the login type passed on is 0, the account login.
        CommonTool::rechargeOrTell(0, m_host ? m_host->loginType() : 0, QString(QLatin1String("")), &IMainHost::alertIfLive);
        break;
    case QVloudPanTaskModel::Click::ShowQRCode:
        Notification_send(QString::fromLatin1(CloudPanNotifications::kShowShareAppLoginView));
        break;
    case QVloudPanTaskModel::Click::Nothing:
        break;
    }
}
