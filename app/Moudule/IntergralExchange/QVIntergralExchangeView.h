#pragma once

#include <QFrame>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QWidget>

#include "Moudule/IntergralExchange/QVIntergralExchangeData.h"
#include "UI/Page.h"

class IIntergralExchangeHost;
class QScrollArea;
class QVImageLoader;
class QVInterExchangeBackView;
class QVIntegralExchangeRecordView;
class QVIntegralRecordView;
namespace UI {
class VisibleCells;
}

// One tile of the goods grid: picture, name, points icon and price. Clicking it chooses the good.
class QVInterExchangeCollectionItem : public QWidget
{
    Q_OBJECT
public:
    explicit QVInterExchangeCollectionItem(QVImageLoader *loader, QWidget *parent = nullptr);
    void setModel(const QVInterExchangeModel &model);
    const QVInterExchangeModel &model() const { return m_model; }
    QLabel *imageView() const { return m_imageView; }
    QLabel *nameLabel() const { return m_nameLabel; }
    QLabel *integralLabel() const { return m_integralLabel; }
    bool hasPicture() const { return m_hasPicture; }

signals:
    void chosen();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QVImageLoader *m_loader;
    QVInterExchangeModel m_model;
    QLabel *m_imageView;
    QLabel *m_nameLabel;
    QLabel *m_integralImageView;
    QLabel *m_integralLabel;
    QObject *m_pictureContext = nullptr; // replaced with every model, so a late picture cannot land
    bool m_hasPicture = false;
};

// The goods grid: four tiles a row, in the order of the reply, scrolled when there are more than two rows.
// A failed load shows its failure text in place of the goods.
class QVInterExchangeCollectionView : public QWidget
{
    Q_OBJECT
public:
    explicit QVInterExchangeCollectionView(IIntergralExchangeHost *host, QVImageLoader *loader,
                                           QWidget *parent = nullptr);
    void setDataSource(const QList<QVInterExchangeModel> &goods);
    // The load failed: no goods and the failure shown.
    void setFailure(const QString &failureText);

    const QList<QVInterExchangeModel> &contentArray() const { return m_contentArray; }
    // The tiles that exist: those of the rows in view, in the order of the goods they show.
    QList<QVInterExchangeCollectionItem *> items() const;
    bool hasFailed() const { return m_failed; }
    QLabel *failureLabel() const { return m_failureLabel; }
    // Chooses the good at an index: the host opens its confirmation dialog.
    void didSelectItem(int index);

private:
    IIntergralExchangeHost *m_host;
    QVImageLoader *m_loader;
    QList<QVInterExchangeModel> m_contentArray;
    QScrollArea *m_scroll;
    QWidget *m_content;
    UI::VisibleCells *m_cells;
    QLabel *m_failureLabel;
    bool m_failed = false;
};

// The points-exchange shop (810 x 572, taller in a taller content area): the goods area with the goods grid
// or one of the two record pages, and the button strip below it. The goods are requested once, when the
// page is built.
class QVIntergralExchangeView : public UI::Page
{
    Q_OBJECT
public:
    explicit QVIntergralExchangeView(IIntergralExchangeHost *host, QWidget *parent = nullptr,
                                     UI::IClock *clock = nullptr);

    QFrame *interExchangeCollectionViewBox() const { return m_collectionBox; }
    QFrame *interExchangeBackBox() const { return m_backBox; }
    QVInterExchangeCollectionView *interExchangeCollectionView() const { return m_collectionView; }
    QVInterExchangeBackView *interExchangeBackView() const { return m_backView; }
    // The record pages, made on first use and kept.
    QVIntegralRecordView *integralRecordView();
    QVIntegralExchangeRecordView *integralExchangeRecordView();
    bool hasRecordViews() const { return m_recordView || m_exchangeRecordView; }
    // What the goods area shows now.
    QWidget *shownInGoodsArea() const;

    void loadIEDataSource();
    void viewWillAppear() override;

private:
    void handleIntegralRecordViewNotification(const QVariantMap &userInfo);
    void handleIntegralExchangeRecordViewNotification(const QVariantMap &userInfo);
    void showInGoodsArea(QWidget *shown);
    // Pins a view of the goods area over all of it.
    void fillGoodsArea(QWidget *view);

    static constexpr int kPageHeight = 572;
    static constexpr int kGoodsHeight = 532;
    void releaseWithShop(UI::Page *page);

    IIntergralExchangeHost *m_host;
    UI::IClock *m_clock;
    bool m_goodsFailed = false;
    QVImageLoader *m_loader;
    QFrame *m_collectionBox;
    QFrame *m_backBox;
    QVInterExchangeCollectionView *m_collectionView = nullptr;
    QVInterExchangeBackView *m_backView = nullptr;
    QPointer<QVIntegralRecordView> m_recordView;
    QPointer<QVIntegralExchangeRecordView> m_exchangeRecordView;
};
