/*
 * Shows a list of entries as a grid of fixed-size tiles, each a picture over one line of text, and
 * opens an entry's link when its tile is clicked. Setting the data rebuilds the tiles from scratch
 * and places each by its index. A tile fills itself from its entry and reports a click by signal;
 * the strip then looks the link up in its own list by the same index. Tiles and list are therefore
 * replaced together.
 */
#include "Moudule/PictureLoop/ContentStripView.h"

#include <QMouseEvent>

#include "Controls/Accessible.h"
#include "Controls/KeyboardConventions.h"
#include "Moudule/PictureLoop/ContentPicture.h"
#include "UI/Design.h"

namespace {
const QColor kBackground = Design::rgb(31, 32, 39);
constexpr int kTextHeight = 20;
} // namespace

ContentStripItem::ContentStripItem(const ContentContext &context, QSize size, QWidget *parent)
    : QWidget(parent),
      m_context(context),
      m_titleField(new QLabel(this)),
      m_image(new ContentPicture(this)),
      m_description(new QLabel(this))
{
    setFixedSize(size);
    setCursor(Qt::PointingHandCursor);
    Keyboard::makePressable(this, [this] { emit clicked(); });
    m_image->setObjectName(QStringLiteral("csImage"));
    // The picture stops 22 above the bottom and the text starts 21 above it: in a tile 120 high
    // the picture takes 0 to 98 and the text 99 to 119, with one point free on either side of the
    // text.
    m_image->setGeometry(0, 0, size.width(), size.height() - kTextHeight - 2);
    m_description->setObjectName(QStringLiteral("csDescription"));
    m_description->setTextFormat(Qt::PlainText);
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setGeometry(4, size.height() - kTextHeight - 1, size.width() - 8, kTextHeight);
    Design::setFont(m_description, 12);
    Design::setTextColor(m_description, Design::rgb(220, 222, 230));
    // The frame around the tile: rounded, with a thin border, and no text of its own.
    m_titleField->setObjectName(QStringLiteral("titleField"));
    m_titleField->setTextFormat(Qt::PlainText);
    m_titleField->setGeometry(rect());
    // The frame lies over the whole tile, so the pointer has to pass through it to reach the
    // description and its tool tip.
    m_titleField->setAttribute(Qt::WA_TransparentForMouseEvents);
    styleTileTitleField(m_titleField);
    m_titleField->raise();
}

void ContentStripItem::setModel(const QVVideoModel &model)
{
    m_model = model;
    switch (ContentPicture::sourceOf(model.pic)) {
    case ContentPicture::Source::None:
        // The model is already replaced here, while picture and text stay those of the entry
        // before.
        return;
    case ContentPicture::Source::Resource:
        m_image->showResource(model.pic);
        setDescription(model.describe);
        return;
    case ContentPicture::Source::Remote:
        m_image->showRemote(m_context.imageLoader(), model.pic);
        // An empty text keeps the description already shown, unlike the resource case above, which
        // clears it.
        if (!model.describe.isEmpty())
            setDescription(model.describe);
        return;
    }
}

void ContentStripItem::setDescription(const QString &text)
{
    m_descriptionText = text;
    // The cut depends on the label's font and width, so the constructor sets both before any text
    // arrives.
    m_description->setText(m_description->fontMetrics().elidedText(text, Qt::ElideRight, m_description->width()));
    // The whole text over an elided one, as text: it comes from the web service.
    Design::setPlainToolTip(m_description, text);
    Accessible::describe(this, QAccessible::Link, text);
}

void ContentStripItem::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    // A button released after dragging off the tile is no click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

ContentStripView::ContentStripView(const ContentContext &context, const Layout &layout, QWidget *parent)
    : QWidget(parent), m_context(context), m_layout(layout)
{
    setObjectName(QStringLiteral("collectionView"));
    resize(layout.frame);
    Design::setBackground(this, kBackground);
}

int ContentStripView::columns() const
{
    const int room = m_layout.frame.width() - m_layout.left - m_layout.right;
    // The last tile of a row needs no spacing after it, so one spacing is added to the room: with
    // room 620, tiles of 200 and spacing 10, 630 / 210 gives 3, where 620 / 210 would give 2. At
    // least 1 is returned because itemOrigin divides by it.
    return qMax(1, (room + m_layout.spacing) / (m_layout.item.width() + m_layout.spacing));
}

QPoint ContentStripView::itemOrigin(int index) const
{
    const int perRow = columns();
    const int row = index / perRow;
    const int column = index % perRow;
    return {m_layout.left + column * (m_layout.item.width() + m_layout.spacing),
            m_layout.top + row * (m_layout.item.height() + m_layout.spacing)};
}

void ContentStripView::setDataSource(const QList<QVVideoModel> &entries, bool failed)
{
    m_content = failed ? QList<QVVideoModel>() : entries;
    m_dataError = failed;
    // The old tiles are destroyed at once, so pointers taken from items() end here.
    qDeleteAll(m_items);
    m_items.clear();
    // Tiles for the rows that reach into the frame and the row after: the strip does not scroll, so a
    // longer list has nothing more to show.
    const int rowPitch = qMax(1, m_layout.item.height() + m_layout.spacing);
    // Rounded up, so a row that is cut off counts: frame height 250, top 10 and pitch 110 give
    // (240 + 109) / 110 = 3, the third row starting at 230. With 3 columns at most 12 tiles are
    // then made.
    const qint64 rowsInView = m_layout.frame.height() > m_layout.top
                                  ? (qint64(m_layout.frame.height()) - m_layout.top + rowPitch - 1) / rowPitch
                                  : 0;
    qDebug("self.content.count: %lld", static_cast<long long>(m_content.size()));
    const qsizetype tiles = qMin<qint64>(m_content.size(), (rowsInView + 1) * columns());
    for (int i = 0; i < tiles; ++i) {
        auto *item = new ContentStripItem(m_context, m_layout.item, this);
        item->setObjectName(QStringLiteral("entry%1").arg(i + 1));
        item->move(itemOrigin(i));
        item->setModel(m_content.at(i));
        connect(item, &ContentStripItem::clicked, this, [this, i] { selectItem(i); });
        // A child added to a parent already on screen stays hidden until it is shown.
        item->show();
        m_items.append(item);
    }
}

void ContentStripView::selectItem(int index)
{
    qDebug("----%d", index);
    if (index < 0 || index >= m_content.size())
        return;
    ContentLinks::open(m_context.urlOpener(), ContentLinks::linkAddress(m_content.at(index).url));
}
