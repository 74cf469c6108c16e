/*
 * Lays out a fixed panel with two scrolling lists and a confirm button, then asks a loader for
 * their content. The constructor makes both row builders before it runs the loader, and fill()
 * stores the vectors before it sets the row counts, because the cell callbacks read the vectors by
 * index. A click on a source row is resolved to its current index, the view closes, and
 * sourceChosen carries the entry out. The web loaders turn a failed reply into empty lists or
 * nullopt.
 */
#include "Main/IntergralHelp/QVIntegralHelpView.h"

#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <limits>

#include "Controls/KeyboardConventions.h"
#include "Controls/QVButton.h"
#include "Network/QVImageLoader.h"
#include "Network/QVWebService.h"
#include "UI/Design.h"
#include "UI/VisibleCells.h"

namespace {

const QColor kPanelFill = Design::rgb(43, 46, 59);

// Fills the label once the image arrives. An address that safeWebAddress() turns into an invalid
// URL starts no request, and a failed load leaves the label as it was, so the caller clears it
// beforehand.
void loadPicture(QLabel *target, const QString &address)
{
    const QUrl url = Home::safeWebAddress(address);
    if (!url.isValid())
        return;
    // The image may come after the row is gone; the QPointer then reads null and the image is
    // dropped.
    QPointer<QLabel> label(target);
    // The last argument is the label's size in device pixels: 26 by 26 at a ratio of 1.5 gives 39
    // by 39.
    QVImageLoader::share()->load(
        url, target,
        [label](const QImage &image, const QString &) {
            if (label && !image.isNull())
                label->setPixmap(QPixmap::fromImage(image).scaled(label->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        },
        (QSizeF(target->size()) * target->devicePixelRatioF()).toSize());
}

// A scrolling list placed in the panel; the rows are made for what is in view (see fill).
QWidget *scrollingList(QWidget *panel, const QRect &frame, QScrollArea **area)
{
    auto *scroll = new QScrollArea(panel);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    Design::setThinScrollBar(scroll->verticalScrollBar(), Design::rgb(0x55, 0x58, 0x5f));
    Design::setBackground(scroll->viewport(), kPanelFill);
    scroll->viewport()->setAutoFillBackground(true);
    scroll->setGeometry(frame);
    auto *inner = new QWidget;
    Design::setBackground(inner, kPanelFill);
    inner->setAutoFillBackground(true);
    scroll->setWidget(inner);
    *area = scroll;
    return inner;
}

// A row of either list: picture, text and (source rows) the button that leads there.
class HelpRow : public QWidget
{
public:
    HelpRow(QWidget *parent, bool withButton) : QWidget(parent)
    {
        m_picture = new QLabel(this);
        m_picture->setGeometry(20, 8, 26, 26);
        m_text = Design::plainLabel(this, 13, Qt::white, Qt::AlignLeft | Qt::AlignVCenter);
        // Without a button the text is 360 - 76 = 284 wide and ends at 340, 20 short of the
        // panel's edge; with one it ends at 256, just before the button at 258.
        m_text->setGeometry(56, 0, withButton ? 200 : QVIntegralHelpView::kPanelWidth - 76,
                            QVIntegralHelpView::kRowHeight);
        if (!withButton)
            return;
        m_button = new QPushButton(this);
        Design::setFont(m_button, 13);
        m_button->setCursor(Qt::PointingHandCursor);
        m_button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; }")
                                    .arg(Design::cssColor(kPanelFill), Design::cssColor(Design::rgb(255, 196, 31))));
        m_button->setGeometry(258, 7, 84, 29);
    }

    void present(const QString &picture, const QString &text, const QString &buttonText = QString())
    {
        // The load may finish later or bring nothing; without this the former entry's picture
        // would stay beside the new text.
        m_picture->clear();
        loadPicture(m_picture, picture);
        m_text->setText(text);
        if (m_button)
            m_button->setText(buttonText);
    }
    QPushButton *button() const { return m_button; }

private:
    QLabel *m_picture = nullptr;
    QLabel *m_text = nullptr;
    QPushButton *m_button = nullptr;
};

QWidget *line(QWidget *parent, int y, int width)
{
    auto *w = new QWidget(parent);
    w->setAttribute(Qt::WA_StyledBackground);
    w->setStyleSheet(QStringLiteral("background: #55585f;"));
    w->setGeometry(0, y, width, 1);
    return w;
}

} // namespace

QVIntegralHelpView::Loader QVIntegralHelpView::webLoader()
{
    return [](QObject *context, auto done) {
        QVWebService::Call call;
        call.endpoint = QStringLiteral("currency");
        call.credentials = QVWebService::Credentials::Required;
        // Both lists are read off the GUI thread: the service may send long ones.
        using Lists = std::pair<QVector<Home::HelpSource>, QVector<Home::HelpUse>>;
        QVWebService::share()->callJudged<Lists>(
            call, context,
            [](const ReplyEnvelope &envelope) -> Lists {
                // A failed or non-object reply yields two empty lists, so done still runs and the
                // view counts as loaded.
                if (!envelope.ok || !envelope.result.isObject())
                    return {};
                const QJsonObject object = envelope.result.toObject();
                return {Home::helpSourcesFrom(object.value(QStringLiteral("sourceM")).toVariant().toList()),
                        Home::helpUsesFrom(object.value(QStringLiteral("introduceM")).toVariant().toList())};
            },
            [done](const Lists &lists) { done(lists.first, lists.second); });
    };
}

ReminderLoader webReminderLoader()
{
    return [](QObject *context, std::function<void(const std::optional<Home::Reminder> &)> done) {
        QVWebService::share()->get(QStringLiteral("dueToRemind"), {}, context,
                                   [done](const QJsonValue &result, const QString &failure) {
                                       // Success is a null failure string: an empty but non-null
                                       // one counts as a failure too.
                                       if (!failure.isNull() || !result.isObject()) {
                                           done(std::nullopt);
                                           return;
                                       }
                                       const QJsonObject o = result.toObject();
                                       // Going through QVariant accepts numbers as well as
                                       // strings: a choice of 1 becomes "1", where
                                       // QJsonValue::toString() would give an empty string.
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
    // The style sheet below selects by this name, so both must change together.
    m_panel->setObjectName(QStringLiteral("box"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    m_panel->setStyleSheet(QStringLiteral("QWidget#box, QWidget#box QLabel, QScrollArea, QScrollArea QWidget { background: %1; }")
                               .arg(Design::cssColor(kPanelFill)));
    m_panel->setFixedSize(kPanelWidth, kPanelHeight);

    auto *title = Design::plainLabel(m_panel, 16, Qt::white, Qt::AlignCenter);
    title->setText(QStringLiteral("帮助"));
    title->setGeometry(0, 8, kPanelWidth, 20);

    QScrollArea *usesArea = nullptr;
    m_usesBox = scrollingList(m_panel, QRect(0, 30, kPanelWidth, 90), &usesArea);
    m_usesRows = new UI::VisibleCells(
        usesArea, m_usesBox, QSize(0, kRowHeight), 1, [](QWidget *parent) { return new HelpRow(parent, false); },
        [this](QWidget *cell, int index) {
            static_cast<HelpRow *>(cell)->present(m_uses.at(index).ico, m_uses.at(index).content);
        });

    QScrollArea *sourcesArea = nullptr;
    m_sourcesBox = scrollingList(m_panel, QRect(0, 120, kPanelWidth, 180), &sourcesArea);
    m_sourcesRows = new UI::VisibleCells(
        sourcesArea, m_sourcesBox, QSize(0, kRowHeight), 1,
        [this](QWidget *parent) {
            auto *row = new HelpRow(parent, true);
            connect(row->button(), &QAbstractButton::clicked, this, [this, row] {
                // Looked up at the click, not captured when the row was made, since a row can come
                // to stand for another entry. A negative index, or one past the list, is ignored.
                const int index = m_sourcesRows->indexOf(row);
                if (index < 0 || index >= m_sources.size())
                    return;
                // A copy, so the signal's argument does not depend on m_sources once the view
                // closes. The emit still uses this object, so close() must not delete it on the
                // spot.
                const Home::HelpSource source = m_sources.at(index);
                close();
                emit sourceChosen(source);
            });
            return row;
        },
        [this](QWidget *cell, int index) {
            const Home::HelpSource &source = m_sources.at(index);
            static_cast<HelpRow *>(cell)->present(source.butPic, source.butContent, source.butText);
        });
    // The lines lie over the lists' edges: between the two lists and under the lower one.
    line(m_panel, 120, kPanelWidth)->raise();
    line(m_panel, 300, kPanelWidth)->raise();

    m_confirmBtn = new QVButton(QStringLiteral("确定"), m_panel);
    Design::setFont(m_confirmBtn, 16);
    m_confirmBtn->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 20px; }")
                                    .arg(Design::cssColor(Design::rgb(255, 196, 31)), Design::cssColor(Design::rgb(31, 32, 39))));
    // Centred: 110 + 140 + 110 = 360. The top is at 370 - 55 = 315, which leaves 15 below the
    // button.
    m_confirmBtn->setGeometry(110, kPanelHeight - 55, 140, 40);
    connect(m_confirmBtn, &QAbstractButton::clicked, this, &QVIntegralHelpView::ConfirmAction);
    Keyboard::markPopUp(this, m_confirmBtn, m_confirmBtn);

    // The loader runs last because it may answer at once, and fill() needs both row builders. The
    // guard covers an answer that comes after the view is gone.
    QPointer<QVIntegralHelpView> self(this);
    (loader ? loader : webLoader())(this, [self](const QVector<Home::HelpSource> &sources, const QVector<Home::HelpUse> &uses) {
        if (self)
            self->fill(sources, uses);
    });
}

void QVIntegralHelpView::fill(const QVector<Home::HelpSource> &sources, const QVector<Home::HelpUse> &uses)
{
    m_sources = sources;
    m_uses = uses;
    // Set for empty lists too, so isLoaded() means that an answer came, not that it held anything.
    m_loaded = true;
    // Rows only for what the lists show: the service may send any number.
    m_usesRows->setCount(int(qMin<qsizetype>(uses.size(), std::numeric_limits<int>::max())));
    // A qsizetype can exceed an int, and a plain cast could turn a huge size negative, so both
    // counts are capped first.
    m_sourcesRows->setCount(int(qMin<qsizetype>(sources.size(), std::numeric_limits<int>::max())));
}

QPushButton *QVIntegralHelpView::sourceButton(int row) const
{
    QWidget *cell = m_sourcesRows->cellAt(row);
    return cell ? static_cast<HelpRow *>(cell)->button() : nullptr;
}

int QVIntegralHelpView::rowsMade() const
{
    return int(m_usesRows->cells().size() + m_sourcesRows->cells().size());
}

// In a window of 1000 by 700 the panel lands at x = (1000 - 360) / 2 = 320 and y = 700 - 106 - 370
// = 224.
void QVIntegralHelpView::layoutPanel()
{
    // Across the window's middle, 106 above its foot.
    m_panel->move((width() - m_panel->width()) / 2, height() - kPanelBottom - m_panel->height());
}

void QVIntegralHelpView::ConfirmAction()
{
    close();
}
