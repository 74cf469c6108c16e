#pragma once

#include <QMap>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "Controls/WFStateButton.h"
#include "Main/HomeData.h"

class QLabel;
class QPushButton;
class dispatchAfter;
namespace UI {
class IClock;
class VisibleCells;
}

// The billing-way switch: the discount-package and pay-by-time picture buttons.
class QVHomeBLWayView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 330;
    static constexpr int kHeight = 100;

    explicit QVHomeBLWayView(QWidget *parent = nullptr);

    // Pictures of the two buttons ("Discount_Package", "Billingtime" and their _def / unusable forms).
    void setImages(const QString &package, const QString &billing);
    QString packageImage() const { return m_packageImage; }
    QString billingImage() const { return m_billingImage; }

    QPushButton *PackageBtn() const { return m_packageBtn; }
    QPushButton *BillingBtn() const { return m_billingBtn; }
    unsigned billingWay() const { return m_way; }

signals:
    // 1: package pressed, 2: pay by time pressed.
    void homeBLWayViewSelectDelegate(unsigned way);

private:
    void press(unsigned way);

    QPushButton *m_packageBtn = nullptr;
    QPushButton *m_billingBtn = nullptr;
    QLabel *m_packageLabel = nullptr;
    QLabel *m_billingLabel = nullptr;
    QString m_packageImage;
    QString m_billingImage;
    unsigned m_way = 0;
};

// One package card: name, daily window, expiry, remaining time, configuration badge.
class QVariantAnimation;

class QVHomePackageViewItem : public QWidget
{
    Q_OBJECT
public:
    explicit QVHomePackageViewItem(QWidget *parent = nullptr);
    void setModel(const Home::Package &package);
    Home::Package model() const { return m_model; }
    QString timeText() const;
    QString expiryText() const;
    QString windowText() const;

private:
    Home::Package m_model;
    QLabel *m_name = nullptr;
    QLabel *m_begin = nullptr;
    QLabel *m_end = nullptr;
    QLabel *m_expiry = nullptr;
    QLabel *m_time = nullptr;
    QLabel *m_badge = nullptr;
};

// The package carousel: a card per package, arrows that wrap both ways, "page / count". Cards exist only
// for the pages the strip shows, one either side and the page a turn goes to. Shortly after it
// is made it turns to the package in use. Turning to a page announces that page's package. When a USB mouse
// is plugged in ("kNotificationName_USBOpticalMouse") it lays its cards out again where they are.
class QVHomePackageView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kPageWidth = 330;
    static constexpr int kCardHeight = 210;
    static constexpr double kStartupDelaySeconds = 1.0;
    // A turn slides the strip to its page in this time.
    static constexpr int kSlideMs = 200;
    static constexpr int kPreviousX = 15;
    static constexpr int kNextX = 285;
    static constexpr int kArrowBottom = 120;

    explicit QVHomePackageView(UI::IClock *clock = nullptr, QWidget *parent = nullptr);
    ~QVHomePackageView() override;

    // Takes the list; the counter moves to the package in use. Neither turns nor announces.
    void setDataSource(const QVector<Home::Package> &packages);
    void previous();
    void next();
    void removeHomePackageViewTimer();
    void setArrowsEnabled(bool enabled);

    int page() const { return m_page; }
    qint64 counter() const { return m_count; }
    QString pageLabel() const;
    // Where the strip stands now, and where the running (or last) turn takes it.
    int stripOffset() const;
    int stripTarget() const { return m_targetX; }
    bool isSliding() const;
    QVector<Home::Package> dataSource() const { return m_packages; }
    WFStateButton *PreviousBtn() const { return m_previousBtn; }
    WFStateButton *NextBtn() const { return m_nextBtn; }
    QVHomePackageViewItem *card(int index) const;

signals:
    void packageSelected(const Home::Package &package);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void jumpTo(qint64 counter);
    // The cards made anew, the strip left where it is; counter and label unchanged.
    void reloadCards();
    // Makes the cards of the pages in view (one either side, and the turn's target) and drops the others.
    void placeCards();

    UI::IClock *m_clock;
    QVector<Home::Package> m_packages;
    qint64 m_count = 1;
    int m_page = 0;
    std::shared_ptr<dispatchAfter> m_timeoutTimer;
    QWidget *m_clip = nullptr;
    QWidget *m_strip = nullptr;
    QVariantAnimation *m_slide = nullptr;
    int m_targetX = 0;
    QMap<int, QVHomePackageViewItem *> m_cards; // by package index
    WFStateButton *m_previousBtn = nullptr;
    WFStateButton *m_nextBtn = nullptr;
    QLabel *m_numLabel = nullptr;
};

// The offers shown when the package way is chosen without a package.
class QVHomeNoPackageView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 43;
    explicit QVHomeNoPackageView(QWidget *parent = nullptr);
    void setDataSource(const QVector<Home::Offer> &offers);
    QVector<Home::Offer> dataSource() const { return m_offers; }
    // The button of a row, scrolled into view (nullptr outside the list).
    QPushButton *rowButton(int row) const;

signals:
    void offerChosen(const Home::Offer &offer);

private:
    QVector<Home::Offer> m_offers;
    // One row per offer; a list longer than the box scrolls, rows are made for what is in view.
    UI::VisibleCells *m_rows = nullptr;
};
