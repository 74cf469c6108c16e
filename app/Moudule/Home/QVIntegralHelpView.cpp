/*
 * Shows a help panel over a host widget, with a list of uses above a list of sources, and supplies
 * the web loaders that fetch the help data and a reminder. The constructor builds the empty panel
 * and starts the loader; the reply reaches fill(), which creates the rows. Choosing a source
 * closes the panel and emits sourceChosen with that source, while the confirm button just closes
 * it. A failed fetch arrives as two empty lists, so the panel then stays open without rows.
 */
#include "Moudule/Home/QVIntegralHelpView.h"

#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Controls/QVButton.h"
#include "Network/QVImageLoader.h"
#include "Network/QVWebService.h"
#include "UI/Design.h"

namespace {

const QColor kPanelFill = Design::rgb(43, 46, 59);

// An address that safeWebAddress turns into an invalid URL leaves the label without a picture, and
// so does a failed load, which is seen by its null image.
void loadPicture(QLabel *target, const QString &address)
{
    const QUrl url = Home::safeWebAddress(address);
    if (!url.isValid())
        return;
    // The picture may arrive after the row is gone, so the callback holds a guarded pointer and
    // checks it first.
    QPointer<QLabel> label(target);
    QVImageLoader::share()->load(url, target, [label](const QImage &image, const QString &) {
        if (label && !image.isNull())
            label->setPixmap(QPixmap::fromImage(image).scaled(label->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    });
}

// A scrolling list of rows placed in the panel.
QWidget *scrollingList(QWidget *panel, const QRect &frame, QVBoxLayout **layout)
{
    auto *scroll = new QScrollArea(panel);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the inner widget take the viewport's width and grow with its rows; without it the
    // widget would keep its own size.
    scroll->setWidgetResizable(true);
    Design::setThinScrollBar(scroll->verticalScrollBar(), Design::rgb(0x55, 0x58, 0x5f));
    Design::setBackground(scroll->viewport(), kPanelFill);
    scroll->viewport()->setAutoFillBackground(true);
    scroll->setGeometry(frame);
    auto *inner = new QWidget;
    Design::setBackground(inner, kPanelFill);
    inner->setAutoFillBackground(true);
    *layout = new QVBoxLayout(inner);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(0);
    (*layout)->addStretch(1);
    // Set once the layout is in place, as QScrollArea expects. The scroll area owns the inner
    // widget from here on; the caller gets it as the parent for rows, and its layout through the
    // out parameter.
    scroll->setWidget(inner);
    return inner;
}

QWidget *line(QWidget *parent, int y, int width)
{
    auto *w = new QWidget(parent);
    w->setAttribute(Qt::WA_StyledBackground);
    w->setStyleSheet(QStringLiteral("background: #55585f;"));
    w->setGeometry(0, y, width, 1);
    return w;
}

} // namespace

// The returned loader answers through done on both paths, so the view need not tell a failure from
// an empty result.
QVIntegralHelpView::Loader QVIntegralHelpView::webLoader()
{
    return [](QObject *context, auto done) {
        QVWebService::Call call;
        call.endpoint = QStringLiteral("currency");
        call.credentials = QVWebService::Credentials::Required;
        QVWebService::share()->call(call, context, [done](const QJsonValue &result, const QString &failure) {
            // Success is a null failure string, not an empty one: an empty but non-null message
            // takes the failure branch. A result that is not an object is treated the same way.
            if (!failure.isNull() || !result.isObject()) {
                done({}, {});
                return;
            }
            const QJsonObject object = result.toObject();
            // A missing key, or one that holds no array, becomes an empty list here, so one half
            // of the help can be shown without the other.
            done(Home::helpSourcesFrom(object.value(QStringLiteral("sourceM")).toVariant().toList()),
                 Home::helpUsesFrom(object.value(QStringLiteral("introduceM")).toVariant().toList()));
        });
    };
}

// Hands over std::nullopt on failure, which keeps "no answer" apart from a reminder whose texts
// are empty.
ReminderLoader webReminderLoader()
{
    return [](QObject *context, std::function<void(const std::optional<Home::Reminder> &)> done) {
        QVWebService::share()->get(QStringLiteral("dueToRemind"), {}, context,
                                   [done](const QJsonValue &result, const QString &failure) {
                                       if (!failure.isNull() || !result.isObject()) {
                                           done(std::nullopt);
                                           return;
                                       }
                                       const QJsonObject o = result.toObject();
                                       // Going through QVariant also accepts numbers: a choice
                                       // sent as 1 becomes "1", where QJsonValue::toString() alone
                                       // would give a null string.
                                       done(Home::Reminder{o.value(QStringLiteral("content")).toVariant().toString(),
                                                           o.value(QStringLiteral("choice")).toVariant().toString()});
                                   });
    };
}

QVIntegralHelpView::QVIntegralHelpView(QWidget *host, Loader loader)
    : QVOverlayView(host)
{
    setObjectName(QStringLiteral("QVIntegralHelpView"));
    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("box"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    m_panel->setStyleSheet(QStringLiteral("QWidget#box, QWidget#box QLabel, QScrollArea, QScrollArea QWidget { background: %1; }")
                               .arg(Design::cssColor(kPanelFill)));
    m_panel->setFixedSize(kPanelWidth, kPanelHeight);

    auto *title = Design::plainLabel(m_panel, 16, Qt::white, Qt::AlignCenter);
    title->setText(QStringLiteral("帮助"));
    title->setGeometry(0, 8, kPanelWidth, 24);

    // The vertical positions depend on each other: this list ends at 36 + 90 = 126, the line sits
    // at 128, the next list runs from 130 to 310, and the second line starts there. Changing one
    // height means moving what follows.
    m_usesBox = scrollingList(m_panel, QRect(0, 36, kPanelWidth, 90), &m_usesLayout);
    line(m_panel, 128, kPanelWidth);

    m_sourcesBox = scrollingList(m_panel, QRect(0, 130, kPanelWidth, 180), &m_sourcesLayout);
    line(m_panel, 310, kPanelWidth);

    m_confirmBtn = new QVButton(QStringLiteral("确定"), m_panel);
    Design::setFont(m_confirmBtn, 16);
    m_confirmBtn->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 20px; }")
                                    .arg(Design::cssColor(Design::rgb(255, 196, 31)), Design::cssColor(Design::rgb(31, 32, 39))));
    // The button is 40 high, so starting 55 above the bottom edge leaves 15 below it; the 20px
    // radius in its style is half that height and gives round ends.
    m_confirmBtn->setGeometry(110, kPanelHeight - 55, 140, 40);
    connect(m_confirmBtn, &QAbstractButton::clicked, this, &QVIntegralHelpView::ConfirmAction);

    // The loader starts last because it may answer at once, and fill() needs both boxes and
    // layouts. An empty loader argument selects webLoader(). The guarded pointer drops a reply
    // that comes after the view is destroyed.
    QPointer<QVIntegralHelpView> self(this);
    (loader ? loader : webLoader())(this, [self](const QVector<Home::HelpSource> &sources, const QVector<Home::HelpUse> &uses) {
        if (self)
            self->fill(sources, uses);
    });
}

// Meant to run once per view: rows and buttons are added and earlier ones are not removed.
// m_loaded becomes true for empty lists too, so it says that the loader answered, not that there
// is data.
void QVIntegralHelpView::fill(const QVector<Home::HelpSource> &sources, const QVector<Home::HelpUse> &uses)
{
    m_sources = sources;
    m_uses = uses;
    m_loaded = true;
    for (int i = 0; i < uses.size(); ++i) {
        auto *row = new QWidget(m_usesBox);
        row->setFixedHeight(kRowHeight);
        auto *icon = new QLabel(row);
        icon->setGeometry(20, 8, 26, 26);
        loadPicture(icon, uses[i].ico);
        auto *text = Design::plainLabel(row, 13, Qt::white, Qt::AlignLeft | Qt::AlignVCenter);
        text->setText(uses[i].content);
        text->setGeometry(56, 0, kPanelWidth - 76, kRowHeight);
        // Inserting at i keeps the rows in order and ahead of the stretch from scrollingList: two
        // rows take places 0 and 1 and the stretch moves to 2, which holds a short list at the
        // top.
        m_usesLayout->insertWidget(i, row);
    }
    for (int i = 0; i < sources.size(); ++i) {
        // A copy, which the click handler below captures by value, so it does not depend on the
        // caller's vector after fill() returns.
        const Home::HelpSource source = sources[i];
        auto *row = new QWidget(m_sourcesBox);
        row->setFixedHeight(kRowHeight);
        auto *picture = new QLabel(row);
        picture->setGeometry(20, 8, 26, 26);
        loadPicture(picture, source.butPic);
        auto *text = Design::plainLabel(row, 13, Qt::white, Qt::AlignLeft | Qt::AlignVCenter);
        text->setText(source.butContent);
        // The text ends at 56 + 200 = 256, just short of the button at 258.
        text->setGeometry(56, 0, 200, kRowHeight);
        auto *button = new QPushButton(source.butText, row);
        Design::setFont(button, 13);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; }")
                                  .arg(Design::cssColor(kPanelFill), Design::cssColor(Design::rgb(255, 196, 31))));
        button->setGeometry(258, 7, 84, 29);
        // The panel is closed before the signal goes out, so a receiver that opens another view
        // does not find this one still in front. This relies on close() not destroying the view at
        // once.
        connect(button, &QPushButton::clicked, this, [this, source] {
            close();
            emit sourceChosen(source);
        });
        m_sourcesLayout->insertWidget(i, row);
        m_sourceButtons.append(button);
    }
}

// Rows count from 0 in the order of the sources; the result is null for a row out of range, and
// for every row until fill() has run.
QPushButton *QVIntegralHelpView::sourceButton(int row) const
{
    return row >= 0 && row < m_sourceButtons.size() ? m_sourceButtons[row] : nullptr;
}

// In a host smaller than the panel the offsets turn negative, and the panel overhangs both sides
// about equally.
void QVIntegralHelpView::layoutPanel()
{
    m_panel->move((width() - m_panel->width()) / 2, (height() - m_panel->height()) / 2);
}

void QVIntegralHelpView::ConfirmAction()
{
    close();
}
