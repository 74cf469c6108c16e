#include "Moudule/LuckyDraw/QVLuckyDrawPayView.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "Resources/Artwork.h"
#include "UI/Design.h"
#include "UI/RowWidgets.h"

namespace {
const QColor kTierText = Design::rgb(84, 42, 12);
constexpr int kMarkSide = 24;
} // namespace

QVLuckyDrawPayCell::QVLuckyDrawPayCell(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("QVLuckyDrawPayCell"));
    setFixedHeight(kRowHeight);
    setCursor(Qt::PointingHandCursor);
    m_image = new QLabel(this);
    m_image->setObjectName(QStringLiteral("ImageView"));
    m_image->setFixedSize(kMarkSide, kMarkSide);
    auto makeLabel = [this](const char *name) {
        auto *label = new QLabel(this);
        label->setObjectName(QString::fromLatin1(name));
        label->setTextFormat(Qt::RichText);
        label->setFont(Design::font(10));
        label->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        return label;
    };
    m_payLabel = makeLabel("PayLabel");
    m_coinLabel = makeLabel("CoinLabel");
    m_luckyLabel = makeLabel("LuckyLabel");
    m_image->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 6, 0);
    layout->setSpacing(6);
    layout->addWidget(m_image);
    layout->addWidget(m_payLabel, 3);
    layout->addWidget(m_coinLabel, 4);
    layout->addWidget(m_luckyLabel, 3);
}

QString QVLuckyDrawPayCell::attributedText(const QString &prefix, const QString &number, const QString &suffix)
{
    return QStringLiteral("<span style=\"font-size:%1px; color:%2; white-space:pre\">%3"
                          "<span style=\"font-size:%4px\">%5</span>%6</span>")
        .arg(Design::fontPixelSize(10))
        .arg(kTierText.name(), prefix.toHtmlEscaped())
        .arg(Design::fontPixelSize(14))
        .arg(number.toHtmlEscaped(), suffix.toHtmlEscaped());
}

void QVLuckyDrawPayCell::setModel(const QVLuckyDrawPayModel &model)
{
    m_model = model;
    m_image->setPixmap(Artwork::render(imageName(), devicePixelRatioF(), QSize(kMarkSide, kMarkSide)));
    m_payLabel->setText(attributedText(QStringLiteral("充值"), model.payNumber, QStringLiteral("元")));
    m_coinLabel->setText(attributedText(QStringLiteral("得"), model.coinNumber, QStringLiteral("Tarvik点")));
    m_luckyLabel->setText(attributedText(QStringLiteral("抽奖"), model.luckyDrawNumber, QStringLiteral("次")));
}

QString QVLuckyDrawPayCell::imageName() const
{
    return m_model.isSelect ? QStringLiteral("moneySel") : QStringLiteral("moneyNor");
}

void QVLuckyDrawPayCell::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void QVLuckyDrawPayCell::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click)
        emit clicked();
}

QVLuckyDrawPayView::QVLuckyDrawPayView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("luckyDrawPayView"));
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("scrollView"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->setAttribute(Qt::WA_TranslucentBackground);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("tableView"));
    m_content->setAutoFillBackground(false);
    auto *rows = new QVBoxLayout(m_content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->addStretch(1);
    m_scroll->setWidget(m_content);
    // The list lies on its backdrop picture: neither the scroll area nor its content paints a background
    // (setWidget turns the content's background on).
    m_content->setAutoFillBackground(false);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);
}

void QVLuckyDrawPayView::setDataSource(const QList<QVLuckyDrawPayModel> &tiers)
{
    m_tiers = tiers;
    m_selected = -1;
    if (!m_tiers.isEmpty()) {
        m_tiers.first().isSelect = true;
        m_selected = 0;
    }
    reload();
}

std::optional<QVLuckyDrawPayModel> QVLuckyDrawPayView::selectModel() const
{
    if (m_selected < 0 || m_selected >= m_tiers.size())
        return std::nullopt;
    return m_tiers.at(m_selected);
}

void QVLuckyDrawPayView::selectRow(int row)
{
    if (row < 0 || row >= m_tiers.size())
        return;
    if (m_selected >= 0 && m_selected < m_tiers.size())
        m_tiers[m_selected].isSelect = false;
    m_tiers[row].isSelect = true;
    m_selected = row;
    reload();
    emit payMarked(m_tiers.at(row).payNumber);
}

void QVLuckyDrawPayView::reload()
{
    auto *layout = static_cast<QVBoxLayout *>(m_content->layout());
    // Rows are reused; extra ones go, missing ones are added before the closing stretch.
    UI::syncRows(m_rows, m_tiers, [this, layout](int row) {
        auto *cell = new QVLuckyDrawPayCell(m_content);
        connect(cell, &QVLuckyDrawPayCell::clicked, this, [this, row] { selectRow(row); });
        layout->insertWidget(row, cell);
        return cell;
    });
}
