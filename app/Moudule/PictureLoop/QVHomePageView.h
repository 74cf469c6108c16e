#pragma once

#include <QList>
#include <QWidget>

#include "Moudule/PictureLoop/ContentContext.h"
#include "Moudule/PictureLoop/QVCycleScrllModel.h"
#include "UI/Page.h"

class QVCycleScrollView;
class QVNewsCollectionView;
class QVVedioCollectionView;

// The home content page (810 x 570): the banner carousel over the news and the video strips. It asks for
// the home content once, when built; the carousel and the strips are made when the answer comes. When the
// request fails every area shows the built-in defaults, whose tiles open nothing.
class QVHomePageView : public UI::Page
{
    Q_OBJECT
public:
    explicit QVHomePageView(const ContentContext &context, QWidget *parent = nullptr);
    ~QVHomePageView() override;
    static QVHomePageView *loadHomePageView(const ContentContext &context, QWidget *parent = nullptr)
    {
        return new QVHomePageView(context, parent);
    }

    // Stops the carousel's timer when the carousel exists; never makes it.
    void removeCycleScrollViewTimer();

    // The areas, made on first use and filling their boxes.
    QVCycleScrollView *cycleScrollView();
    QVNewsCollectionView *newsCollectionView();
    QVVedioCollectionView *vedioCollectionView();
    // Whether an area has been made yet (never makes it).
    bool hasCycleScrollView() const { return m_cycleScrollView != nullptr; }
    bool hasContentViews() const { return m_newsCollectionView != nullptr; }

    QWidget *homePageBox() const { return m_homePageBox; }
    QWidget *newsBox() const { return m_newsBox; }
    QWidget *videoBox() const { return m_videoBox; }

    // The built-in defaults: four banners, three videos and five news entries.
    static QList<QVCycleScrllModel> defaultBanners();
    static QList<QVVideoModel> defaultVideos();
    static QList<QVVideoModel> defaultNews();

    // Asks for the content (the constructor does it once).
    void loadThreeView();

private:
    ContentContext m_context;
    QWidget *m_homePageBox;
    QWidget *m_newsBox;
    QWidget *m_videoBox;
    QVCycleScrollView *m_cycleScrollView = nullptr;
    QVNewsCollectionView *m_newsCollectionView = nullptr;
    QVVedioCollectionView *m_vedioCollectionView = nullptr;
};
