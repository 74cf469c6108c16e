#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

#include "Moudule/PictureLoop/ContentContext.h"
#include "Moudule/PictureLoop/QVCycleScrllModel.h"
#include "UI/Clock.h"

class ContentPicture;
class WFStateButton;

// One banner tile (700 x 250): the banner's picture, "loading" while it has no address.
class QVCycleScrollCollectionViewItem : public QWidget
{
    Q_OBJECT
public:
    explicit QVCycleScrollCollectionViewItem(const ContentContext &context, QWidget *parent = nullptr);
    void setModel(const QVCycleScrllModel &model);
    const QVCycleScrllModel &model() const { return m_model; }
    ContentPicture *collImageView() const { return m_image; }

signals:
    void clicked();
    // Tab brought the focus here.
    void focused();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    ContentContext m_context;
    QVCycleScrllModel m_model;
    ContentPicture *m_image;
};

// The banner carousel (810 x 290): a 700 x 250 window onto a row of banners 700 apart, of which the first
// four can be paged to. A repeating 2-second timer and the two arrows step a shared counter; four marks
// show the page in view; a click on a banner opens its link. Hidden or wholly covered by other windows, the timer is
// held on its grid and its steps are counted when the carousel is seen again; beneath a pop-up's veil they only
// count.
class QVCycleScrollView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kPageWidth = 700;
    static constexpr int kPageHeight = 250;
    static constexpr int kPages = 4;
    static constexpr double kStepSeconds = 2.0;
    static constexpr int kSlideMs = 100;
    // The slide's frames: about 30 a second are enough for a tenth of a second, and each frame repaints the
    // banner and whatever lies over it. Three frames: the first, a third of the way, is drawn by the step
    // itself, the other two by the slide's timer on the carousel's clock, 35 ms apart, each where the slide is
    // by then; the second comes after the rest of the slide has ended, so it draws the end, and no further frame
    // follows to move the row the last few pixels. A tick that runs late past the next one's time is the last.
    static constexpr int kSlideFrameMs = 35;
    static constexpr int kSlideFrames = 3;
    // The rest of the slide after the step's own frame: shorter than two of the timer's ticks, so that the
    // second tick finds it over.
    static constexpr int kSlideRestMs = 60;

    explicit QVCycleScrollView(const ContentContext &context, QWidget *parent = nullptr);
    ~QVCycleScrollView() override;
    static QVCycleScrollView *loadCycleScrollView(const ContentContext &context, QWidget *parent = nullptr)
    {
        return new QVCycleScrollView(context, parent);
    }

    // Replaces the banners (one tile each, in order, for the pages the carousel reaches and the one
    // after). failed: the reply held no banner list; the row is
    // then empty and dataError() says so.
    void setDataSource(const QList<QVCycleScrllModel> &banners, bool failed = false);
    // The built-in banners shown when the request failed.
    void setErrorDataSource(const QList<QVCycleScrllModel> &banners) { setDataSource(banners, false); }
    const QList<QVCycleScrllModel> &content() const { return m_content; }
    bool dataError() const { return m_dataError; }

    // Stops the paging timer; does nothing when it is stopped already.
    void removeTimer();
    bool timerRunning() const { return m_timer.isActive(); }

    // Paging steps: the timer's, the next arrow's and the previous arrow's.
    void nextItem();
    void nextItemPic();
    void previousItemPic();
    int count() const { return m_count; }

    // The page (1-4) a counter shows and the x it scrolls to.
    static int pageForCount(int count);
    static int xForCount(int count);

    // The x the row is scrolled to now, and the x it is sliding to.
    int scrollX() const;
    int targetX() const { return m_targetX; }
    // Whether the last step's slide is still under way (its last frame not drawn yet).
    bool sliding() const { return m_slide.isActive(); }
    // Page marks 1-4; the one in view is green.
    QWidget *pageMark(int page) const;
    bool isMarkGreen(int page) const;

    QList<QVCycleScrollCollectionViewItem *> items() const { return m_items; }
    WFStateButton *previousBtn() const { return m_previousBtn; }
    WFStateButton *nextBtn() const { return m_nextBtn; }
    // Acts as a click on the banner at that index (out of range does nothing).
    void selectItem(int index);

private:
    // Shows the counter's banner; `stepDue`: the moment of the timer's step that moved the counter, which the
    // slide's frames keep (none: an arrow's step, the slide counted from now).
    void jumpToBtn(std::optional<double> stepDue = std::nullopt);
    // Holds the paging timer while nothing of the carousel is seen; catchUp() counts the steps held and
    // shows their banner at once.
    void holdUnseen();
    void catchUp();
    void scrollToXPosition(int x, std::optional<double> stepDue = std::nullopt);
    void slideFrame();
    void paintMarks(int greenPage);

    ContentContext m_context;
    int m_count = 0;
    int m_targetX = 0;
    bool m_stepUnshown = false; // a step of the timer came while out of sight
    bool m_dataError = false;
    QList<QVCycleScrllModel> m_content;
    QList<QVCycleScrollCollectionViewItem *> m_items;
    QWidget *m_viewport;
    QWidget *m_row;
    // The slide under way: from the step's own frame to the target, begun at this time of the clock.
    UI::RepeatingTimer m_slide;
    int m_slideFrom = 0;
    double m_slideStart = 0;
    QList<QWidget *> m_marks;
    WFStateButton *m_previousBtn;
    WFStateButton *m_nextBtn;
    UI::RepeatingTimer m_timer; // pages every 2 s on its own grid however late one step runs
};
