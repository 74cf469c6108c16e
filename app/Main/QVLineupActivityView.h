#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QTimer;
class QVButton;

// The queue panel that takes the home panel's place while the user waits for a cloud computer: position
// and wait, a spinner, the enter-automatically tick box ("lineupIsSelect"), leave the queue, switch room.
class QVLineupActivityView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 330;
    static constexpr int kHeight = 630;

    explicit QVLineupActivityView(QWidget *parent = nullptr);

    void showLineup(qint64 position, qint64 waitMinutes);
    // The free configuration's panel: no auto-enter choice.
    void setAutoEnterHidden(bool hidden);

    void ChooseAction();
    void CancelAction();
    void switchRoomAction();

    QString showText() const;
    bool autoEnterHidden() const;
    QPushButton *chooseButton() const { return m_chooseBtn; }
    QVButton *cancelButton() const { return m_cancelBtn; }
    QVButton *switchRoomButton() const { return m_switchRoomBtn; }
    bool isSpinning() const;
    // Where the spinner turns: its white square, inside the grey one.
    QRect spinnerFrame() const;

signals:
    // Leave the queue; switchRoom when the user wants another machine room.
    void exitLineup(bool switchRoom);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refreshChoice();
    void layoutChildren();

    QWidget *m_spinnerBox = nullptr;
    QLabel *m_showLabel = nullptr;
    QPushButton *m_chooseBtn = nullptr;
    QLabel *m_lineUpLabel = nullptr;
    QVButton *m_cancelBtn = nullptr;
    QVButton *m_switchRoomBtn = nullptr;
    QLabel *m_switchLabel = nullptr;
    QTimer *m_spin = nullptr;
    int m_angle = 0;
};
