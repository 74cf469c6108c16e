#pragma once

#include <QLabel>
#include <QWidget>

#include <functional>

#include "ModelStore/QVNoticeModel.h"
#include "Moudule/DownHintView/QVDownHintView.h"

class QScrollArea;
class QVBoxLayout;
class QPushButton;

namespace NoticeText {
// The text wrapped at any character into at most maxLines lines of the width; when it needs more, the
// last line ends in an ellipsis. Lines are joined with "\n".
QString elidedLines(const QString &text, const QFont &font, int width, int maxLines);
// The reward line of the pop-up: "礼包码: <extra_text>" for mode "1", else "Tarvik点: <num>" when num is
// not empty, else "".
QString rewardLine(const QVNoticeModel &notice);
} // namespace NoticeText

// A label that shows its text wrapped at any character, the last visible line ending in an ellipsis.
class QVElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit QVElidedLabel(QWidget *parent = nullptr);
    void setFullText(const QString &text);
    const QString &fullText() const { return m_fullText; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();
    QString m_fullText;
};

// One row of the notice panel: read mark, title, text, time.
namespace UI {
class VisibleCells;
}

class QVNoticeMainCell : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 100;
    explicit QVNoticeMainCell(QWidget *parent = nullptr);
    void setModel(const QVNoticeModel::Ptr &model);
    const QVNoticeModel::Ptr &model() const { return m_model; }
    // Name of the read-mark image shown ("Notice_Light" unread, "Notice_Default" read).
    const QString &markImage() const { return m_markImage; }

    QLabel *ImageView = nullptr;
    QLabel *NameLabel = nullptr;
    QVElidedLabel *DetailLabel = nullptr;
    QLabel *TimeLabel = nullptr;

signals:
    void clicked(QVNoticeMainCell *cell);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QVNoticeModel::Ptr m_model;
    QString m_markImage;
};

// The notice panel: the signed-in account's notices, newest first, over the whole main view. Only the rows
// in view have widgets, however many notices the account holds.
class QVNoticeView : public QVVeilView
{
    Q_OBJECT
public:
    explicit QVNoticeView(QWidget *host);
    ~QVNoticeView() override;
    static QVNoticeView *loadNoticeView(QWidget *host) { return new QVNoticeView(host); }

    // Re-reads the list (off the GUI thread) and redraws the panel once it is read.
    void reloadTable();
    // Close and clear controls.
    void removeSelf();
    void removeSqlItem();

    const QVNoticeModel::List &dataArr() const { return m_dataArr; }
    // The row widgets that exist: those of the notices in view, in order.
    QList<QVNoticeMainCell *> cells() const;
    QScrollArea *scrollView() const { return m_scrollView; }
    QLabel *imageView() const { return m_imageView; }
    QLabel *NoticeLabel() const { return m_noticeLabel; }

protected:
    void relayoutOverlay() override;

private:
    void placeEmptyState();
    // Reads the list off the GUI thread, one read at a time: asked for while one runs, it reads once more
    // after it. A clear or a row click drops what a read under way brings.
    void readList(bool showEmptyState);
    void rebuildRows();
    void rowClicked(QVNoticeMainCell *cell);

    QVNoticeModel::List m_dataArr;
    quint64 m_readGeneration = 0; // bumped by a clear and a row click
    bool m_reading = false;
    bool m_readAgain = false;
    bool m_showEmptyStateOnRead = false;
    QWidget *m_box = nullptr;
    QScrollArea *m_scrollView = nullptr;
    QWidget *m_tableView = nullptr;
    UI::VisibleCells *m_cells = nullptr;
    QLabel *m_imageView = nullptr;
    QLabel *m_noticeLabel = nullptr;
    QPushButton *m_closeBtn = nullptr;
    QPushButton *m_clearBtn = nullptr;
};

// The notice pop-up: one notice's title, text, reward line and time.
class QVNoticeShowView : public QVVeilView
{
    Q_OBJECT
public:
    explicit QVNoticeShowView(QWidget *host);
    static QVNoticeShowView *loadNoticeShowView(QWidget *host) { return new QVNoticeShowView(host); }

    void setModel(const QVNoticeModel &notice);
    // Close: leaves the screen, then runs the cancel block when one is set.
    void cannelAction();
    void setCancelBlock(std::function<void()> block) { m_cancelBlock = std::move(block); }

    QLabel *titleLable = nullptr;
    QVElidedLabel *detailLabel = nullptr;
    QLabel *numLabel = nullptr;
    QLabel *timeLabel = nullptr;

protected:
    void relayoutOverlay() override;

private:
    QWidget *m_box = nullptr;
    std::function<void()> m_cancelBlock;
    QPushButton *m_closeBtn = nullptr;
};
