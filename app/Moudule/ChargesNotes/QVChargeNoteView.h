#pragma once

#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QVariantList>
#include <QWidget>

#include <functional>

#include "Moudule/PictureLoop/ContentContext.h"
#include "UI/Page.h"

namespace UI {
class VisibleCells;
}

// Where the price list takes its configurations and the signed-in user's login type from. The main window
// passes the home panel's store; tests hand in their own.
class IChargeNotesSource
{
public:
    virtual ~IChargeNotesSource() = default;
    // The hardware configurations, cheapest first (records with typeName, guestFee, vipFee).
    virtual QVariantList hwConfigs() const = 0;
    // 0 account, 1 WeChat, 2 QQ.
    virtual int loginType() const = 0;
};

// The configurations the engine stores under "kUserDefaultsKey_HwConfigData"; the login type from the
// function the main window gives (0 without one).
class StoredChargeNotesSource final : public IChargeNotesSource
{
public:
    explicit StoredChargeNotesSource(std::function<int()> loginType = {}) : m_loginType(std::move(loginType)) {}
    QVariantList hwConfigs() const override;
    int loginType() const override { return m_loginType ? m_loginType() : 0; }

private:
    std::function<int()> m_loginType;
};

// One configuration's prices, as the home panel stores it.
struct ChargeNoteRecord
{
    QString typeName;
    quint64 guestFee = 0; // Tarvik点 per 15 minutes, non-members
    quint64 vipFee = 0;   // the same for members

    static ChargeNoteRecord fromVariant(const QVariant &record);

    // Per hour: yuan rounded to whole yuan, points exact.
    static QString yuanPerHour(quint64 feePer15Minutes);
    static quint64 pointsPerHour(quint64 feePer15Minutes);
    // The two lines of a tile: the non-member part (with the type name) and the member part.
    QString guestText() const;
    QString vipText() const;
};

// A price tile (354 x 155): the configuration's name and its hourly prices, non-members in white and
// members in orange.
class QVChargeNoteCollectionViewItem : public QWidget
{
    Q_OBJECT
public:
    explicit QVChargeNoteCollectionViewItem(QWidget *parent = nullptr);
    void setModel(const ChargeNoteRecord &model);
    const ChargeNoteRecord &model() const { return m_model; }
    QLabel *titleField() const { return m_titleField; }

private:
    ChargeNoteRecord m_model;
    QLabel *m_titleField;
};

// The price-list page (810 x 570): every configuration's hourly price, two tiles a row in a scrolling grid
// over the picture "130", a recharge link and a back button. It takes the configurations once, 1.5 s
// after it is built, and keeps them for its life. Tiles exist only for the rows in view (and one either
// side), so a list of any length costs a screenful.
class QVChargeNoteView : public UI::Page
{
    Q_OBJECT
public:
    static constexpr double kLoadDelaySeconds = 1.5;

    QVChargeNoteView(const ContentContext &context, IChargeNotesSource &source, QWidget *parent = nullptr);
    static QVChargeNoteView *loadChargeNoteView(const ContentContext &context, IChargeNotesSource &source,
                                                QWidget *parent = nullptr)
    {
        return new QVChargeNoteView(context, source, parent);
    }

    // Takes the configurations from the source and rebuilds the grid.
    void dataSource();
    // The recharge link: the recharge page for the signed-in user's login type, with no amount.
    void RechangeAction();
    void backToMain();

    const QList<ChargeNoteRecord> &content() const { return m_content; }
    // The tiles that exist (the rows in view and one either side), in list order.
    QList<QVChargeNoteCollectionViewItem *> items() const;
    QScrollArea *collectionScrollView() const { return m_scroll; }
    QPushButton *rechrgeBtn() const { return m_rechargeBtn; }
    QPushButton *backBtn() const { return m_backBtn; }

private:
    ContentContext m_context;
    IChargeNotesSource &m_source;
    QList<ChargeNoteRecord> m_content;
    QScrollArea *m_scroll;
    QWidget *m_grid;
    UI::VisibleCells *m_cells = nullptr;
    QPushButton *m_rechargeBtn;
    QPushButton *m_backBtn;
};
