#pragma once

#include <QLabel>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "Moudule/LuckyDraw/LuckyDrawRecords.h"
#include "Moudule/LuckyDraw/QVLuckyDrawRotaryTableModel.h"
#include "UI/Page.h"

class ILuckyDrawHost;
class QFrame;
class QVButton;
class WFStateButton;
class QVLuckyDrawPayView;
class QVLuckyDrawRotaryTableView;

// The rules panel of the lucky-draw page: its picture and the rules text (plain text, 12, white).
class QVLuckyDrawRulesView : public QWidget
{
    Q_OBJECT
public:
    explicit QVLuckyDrawRulesView(QWidget *parent = nullptr);
    void setRulesStr(const QString &rules);
    QString rulesStr() const;

private:
    QLabel *m_imageView = nullptr;
    QLabel *m_rulesLabel = nullptr;
};

// The lucky-draw page (810 x 572): the prize wheel, the draws left with a refresh link, the paid tiers
// with the recharge button, the rules, and the links to the prize record and to help.
//
// It loads the draws left at once and the prizes, tiers and rules once for its life (they are handed
// to the wheel, the tier list and the rules 0.1 s after both loads have answered). The counter follows
// every answered draw ("kLuckyDrawNotification") and every points exchange.
//
// A failed load of the draws left shows its failure text where the count stands (never a count of 0 the
// user may not have), and a failed load of the tiers shows its failure text in the tier list; either is
// loaded again by "刷新" and when the page is next shown.
class QVLuckyDrawView : public UI::Page
{
    Q_OBJECT
public:
    // drawData: the running draw, none while it is not known yet. clock: the time source of the page and
    // its wheel (the main clock when null; it must outlive the page).
    QVLuckyDrawView(const std::optional<QVLuckDrawData> &drawData, ILuckyDrawHost *host, QWidget *parent = nullptr,
                    UI::IClock *clock = nullptr);
    // A page made ahead, hidden: it asks for nothing until it first appears, and then takes the draw
    // `drawDataThen` gives at that moment, as a page made then would.
    using DrawDataReader = std::function<std::optional<QVLuckDrawData>()>;
    static QVLuckyDrawView *held(ILuckyDrawHost *host, UI::IClock *clock, DrawDataReader drawDataThen);
    ~QVLuckyDrawView() override;

    // Draws the page's pictures (its own, its wheel's and its tier marks') into the artwork cache at a device
    // pixel ratio, as its construction and first paint would, the background also at the height a page of
    // `pageSize` gives it (the page fills the main window's content area). Sends nothing.
    static void prepareArtwork(qreal devicePixelRatio, QSize pageSize = QSize());

    void loadDrawNumber();
    void refreshAction();
    void reChargeAction();
    void luckyRecordAction();
    void helpAction();

    quint64 luckyDrawNumber() const { return m_luckyDrawNumber; }
    // The failure texts of the latest draws-left and tier loads, null when they did not fail.
    QString drawNumberFailure() const { return m_countFailure; }
    QString tierFailure() const { return m_tierFailure; }
    QLabel *tierFailureLabel() const { return m_tierNotice; }

    void viewWillAppear() override;
    QString counterText() const;
    // The amount the recharge button sends: the marked tier's amount as the service wrote it.
    QString payAmount() const { return m_payNum; }
    QList<RotaryModelPtr> prizeModels() const { return m_prizeModels; }
    QVLuckyDrawRotaryTableView *rotaryTable() const { return m_rotaryTable; }
    QVLuckyDrawPayView *payView() const { return m_payView; }
    QVLuckyDrawRulesView *rulesView() const { return m_rulesView; }

protected:
    // A page taller than the design (the main window's content area) gives the panel and its background the
    // height above the design's; everything on it keeps its place from the foot.
    void resizeEvent(QResizeEvent *event) override;

private:
    QVLuckyDrawView(const std::optional<QVLuckDrawData> &drawData, ILuckyDrawHost *host, QWidget *parent,
                    UI::IClock *clock, DrawDataReader drawDataThen);
    void placeBox();
    void buildElements();
    void loadData();
    void drawCountAction();
    void showCount(const QString &failureText);
    void loadTiers();
    void showTierFailure(const QString &failureText);
    void handOver(const QList<RotaryModelPtr> &prizes, const QList<QVLuckyDrawPayModel> &tiers, const QString &rules);

    std::optional<QVLuckDrawData> m_drawData;
    DrawDataReader m_drawDataThen; // set while the page is held
    ILuckyDrawHost *m_host;
    UI::IClock *m_clock;
    quint64 m_luckyDrawNumber = 0;
    QString m_payNum = QStringLiteral("0");
    QList<RotaryModelPtr> m_prizeModels;
    std::optional<QList<QVLuckyDrawPayModel>> m_payModels;
    QString m_countFailure;
    QString m_tierFailure;
    QLabel *m_tierNotice = nullptr;

    QFrame *m_box = nullptr;
    QWidget *m_background = nullptr;
    QLabel *m_drawCountLabel = nullptr;
    QVButton *m_refreshBtn = nullptr;
    QVButton *m_helpBtn = nullptr;
    QVButton *m_luckyRecordBtn = nullptr;
    WFStateButton *m_reChargeBtn = nullptr;
    QWidget *m_rotaryBox = nullptr;
    QWidget *m_payBox = nullptr;
    QWidget *m_rulesBox = nullptr;
    QVLuckyDrawRotaryTableView *m_rotaryTable = nullptr;
    QVLuckyDrawPayView *m_payView = nullptr;
    QVLuckyDrawRulesView *m_rulesView = nullptr;
};

namespace LuckyDrawLook {
// A borderless text link: white, underlined, system font 12.
QVButton *textLink(const QString &title, const QString &objectName, QWidget *parent);
// A picture by name filling a label placed at a bottom-left frame of the parent.
QLabel *artwork(const QString &name, const QRectF &frame, QWidget *parent, const QString &objectName);
} // namespace LuckyDrawLook
