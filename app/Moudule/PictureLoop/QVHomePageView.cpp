/*
 * Stacks three boxes and fills them with banners, news and videos. The constructor sends one
 * content request, and its callbacks reach the area views through accessors that build each view
 * on first use and then return the same one. Both the request and the stopping of the carousel's
 * timer hang on the page's context object, so destroying that object ends the page's activity even
 * while the widget itself still exists.
 */
#include "Moudule/PictureLoop/QVHomePageView.h"

#include "Moudule/NewsView/QVNewsCollectionView.h"
#include "Moudule/PictureLoop/QVCycleScrollView.h"
#include "Moudule/VideoView/QVVedioCollectionView.h"
#include "UI/Design.h"

namespace {

const QColor kBackground = Design::rgb(31, 32, 39);

QWidget *makeBox(QWidget *parent, const char *name, const QRect &geometry)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QLatin1String(name));
    box->setGeometry(geometry);
    Design::setBackground(box, kBackground);
    return box;
}

// Hands the view to the box, which then owns it. Changing a widget's parent hides it, so show()
// has to come after setParent(). The size is taken once, with no layout behind it, so the box must
// already have its final geometry.
template <typename View>
View *fill(View *view, QWidget *box)
{
    view->setParent(box);
    view->setGeometry(0, 0, box->width(), box->height());
    view->show();
    return view;
}

} // namespace

// The boxes are 7 pixels apart: 0 + 290 + 7 = 297 and 297 + 160 + 7 = 464; the last one ends at
// 567 of the page's 570. The parameter hides the inherited context(), which is why the body calls
// it by its qualified name.
QVHomePageView::QVHomePageView(const ContentContext &context, QWidget *parent)
    : UI::Page(parent),
      m_context(context),
      m_homePageBox(makeBox(this, "homePage_box", QRect(0, 0, 810, 290))),
      m_newsBox(makeBox(this, "news_box", QRect(0, 297, 810, 160))),
      m_videoBox(makeBox(this, "video_box", QRect(0, 464, 810, 103)))
{
    setObjectName(QStringLiteral("QVHomePageView"));
    resize(810, 570);
    Design::setBackground(this, kBackground);
    // The carousel's timer belongs to the page: it stops when the page leaves its navigator.
    connect(UI::Page::context(), &QObject::destroyed, this, &QVHomePageView::removeCycleScrollViewTimer);
    loadThreeView();
}

QVHomePageView::~QVHomePageView()
{
    // The base class drops the context after this part of the page is gone: it must not call back here.
    if (QObject *owned = UI::Page::context())
        disconnect(owned, nullptr, this, nullptr);
}

QList<QVCycleScrllModel> QVHomePageView::defaultBanners()
{
    // Four equal entries, one for each page the carousel can show (kPages).
    return QList<QVCycleScrllModel>(4, QVCycleScrllModel{QStringLiteral("default_loop"), QStringLiteral("errorUrl")});
}

QList<QVVideoModel> QVHomePageView::defaultVideos()
{
    return QList<QVVideoModel>(3, QVVideoModel{QStringLiteral("default_video"), QStringLiteral("error"),
                                               QStringLiteral("errorUrl"), QStringLiteral("error")});
}

QList<QVVideoModel> QVHomePageView::defaultNews()
{
    return QList<QVVideoModel>(5, QVVideoModel{QStringLiteral("default_news"), QStringLiteral("error"),
                                               QStringLiteral("errorUrl"), QStringLiteral("error")});
}

void QVHomePageView::loadThreeView()
{
    // The page's context carries the request: a page that has left the navigator hears no answer.
    QVHomeContentRequest::getVersion(
        m_context.web(), context(),
        [this](const QVHomeContent &content) {
            // A reply can arrive with one of its lists missing, so ok is checked for each area
            // separately: without a banner list the carousel reports an error while news and
            // videos still show.
            cycleScrollView()->setDataSource(content.banners.items, !content.banners.ok);
            newsCollectionView()->setDataSource(content.news.items, !content.news.ok);
            vedioCollectionView()->setDataSource(content.videos.items, !content.videos.ok);
        },
        [this](const QString &) {
            // For the carousel this path leaves dataError() false, unlike a reply that held no
            // banner list.
            cycleScrollView()->setErrorDataSource(defaultBanners());
            newsCollectionView()->setErrorDataSource(defaultNews());
            vedioCollectionView()->setErrorDataSource(defaultVideos());
        });
}

void QVHomePageView::removeCycleScrollViewTimer()
{
    if (m_cycleScrollView)
        m_cycleScrollView->removeTimer();
}

QVCycleScrollView *QVHomePageView::cycleScrollView()
{
    // The pointer isn't cleared when the view dies, so the view must not be deleted apart from its
    // box.
    if (!m_cycleScrollView)
        m_cycleScrollView = fill(QVCycleScrollView::loadCycleScrollView(m_context), m_homePageBox);
    return m_cycleScrollView;
}

QVNewsCollectionView *QVHomePageView::newsCollectionView()
{
    if (!m_newsCollectionView)
        m_newsCollectionView = fill(QVNewsCollectionView::loadNewsCollectionView(m_context), m_newsBox);
    return m_newsCollectionView;
}

QVVedioCollectionView *QVHomePageView::vedioCollectionView()
{
    if (!m_vedioCollectionView)
        m_vedioCollectionView = fill(QVVedioCollectionView::loadVedioCollectionView(m_context), m_videoBox);
    return m_vedioCollectionView;
}
