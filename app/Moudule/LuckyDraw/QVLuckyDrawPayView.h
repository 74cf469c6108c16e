#pragma once

#include <QLabel>
#include <QList>
#include <QScrollArea>
#include <QWidget>

#include <optional>

#include "Moudule/LuckyDraw/LuckyDrawRecords.h"

namespace UI {
class VisibleCells;
}

// One tier row: the mark picture and the texts "充值<n>元", "得<n>Tarvik点", "抽奖<n>次" (size 10, the number
// size 14, brown). A click anywhere on the row marks it.
class QVLuckyDrawPayCell : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 50;

    explicit QVLuckyDrawPayCell(QWidget *parent = nullptr);
    void setModel(const QVLuckyDrawPayModel &model);
    const QVLuckyDrawPayModel &model() const { return m_model; }
    // "moneySel" for a marked tier, "moneyNor" otherwise.
    QString imageName() const;
    // The mark's picture for a marked or an unmarked row.
    static QString markName(bool marked);

    // The row's text for one of its labels, as rich text built here (the number escaped).
    static QString attributedText(const QString &prefix, const QString &number, const QString &suffix);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QVLuckyDrawPayModel m_model;
    QLabel *m_image;
    QLabel *m_payLabel;
    QLabel *m_coinLabel;
    QLabel *m_luckyLabel;
    bool m_pressed = false;
};

// The list of paid tiers beside the wheel, one row of 50 each; exactly one row is marked (the first
// until the user marks another). Marking a row announces the tier's amount text unchanged. Only the rows
// in view have widgets, however many tiers the service sends.
class QVLuckyDrawPayView : public QWidget
{
    Q_OBJECT
public:
    explicit QVLuckyDrawPayView(QWidget *parent = nullptr);
    static QVLuckyDrawPayView *loadLuckyDrawPayView(QWidget *parent = nullptr) { return new QVLuckyDrawPayView(parent); }
    // Draws the rows' marks (marked and not) into the artwork cache at a device pixel ratio.
    static void prepareArtwork(qreal devicePixelRatio);

    // Shows the tiers and marks the first (without announcing it).
    void setDataSource(const QList<QVLuckyDrawPayModel> &tiers);
    // The tiers as the service sent them (their isSelect as it came); tier(row) carries the mark.
    const QList<QVLuckyDrawPayModel> &dataSource() const { return m_tiers; }
    QVLuckyDrawPayModel tier(int row) const;
    // The marked tier; none for an empty list.
    std::optional<QVLuckyDrawPayModel> selectModel() const;
    int selectedRow() const { return m_selected; }
    // The row widgets that exist: those of the tiers in view, in order.
    QList<QVLuckyDrawPayCell *> rows() const;
    QScrollArea *scrollView() const { return m_scroll; }

    // Marks a row, as a click on it does (also when it is marked already) and announces it.
    void selectRow(int row);

signals:
    // The marked tier's amount, as the service wrote it ("10.5" stays "10.5").
    void payMarked(const QString &payNumber);

private:
    void reload();

    QList<QVLuckyDrawPayModel> m_tiers;
    int m_selected = -1;
    QScrollArea *m_scroll;
    QWidget *m_content;
    UI::VisibleCells *m_cells;
};
