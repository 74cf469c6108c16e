#pragma once

#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <QWidget>

#include "ScreenView/TarvikAskAndAnswer/QVQuesModel.h"

class QLabel;
class QPushButton;

// The daily-quiz dialog over the whole session screen: one question with three shuffled answers under A, B
// and C. A right answer records the day, claims the reward for the service's questions and tells the
// session (kNotificationName_RemoveQuesAndAnswerView); a wrong one brings another question. There is no
// other way out. Every text from the service is shown as plain text.
class QVQuesAndAnswerView : public QWidget
{
    Q_OBJECT
public:
    static inline const QString kRewardLine = QStringLiteral("点击选项回答，回答正确奖励10Tarvik点");
    static inline const QString kRightAnswer = QStringLiteral("回答正确");
    static constexpr int kDialogWidth = 363;
    static constexpr int kDialogHeight = 387;

    explicit QVQuesAndAnswerView(const QRect &frame, QWidget *parent = nullptr);

    // The built-in questions: no reward is claimed and no reward line shown. Set before setDataArray.
    void setIsLocal(bool isLocal) { m_isLocal = isLocal; }
    bool isLocal() const { return m_isLocal; }
    // Takes the questions in a random order and shows one.
    void setDataArray(const QList<QVQuesModel> &questions);
    const QList<QVQuesModel> &dataArray() const { return m_dataArray; }
    qsizetype selectIndex() const { return m_selectIndex; }

    // A random order of the elements: every element exactly once, whatever the elements are.
    template <typename T>
    static QList<T> getRandomArrFrome(const QList<T> &array);

    void answerWrongAndNextQuestion();
    void examineAnswer(const QString &text);
    void chooseAnswer1Action() { examineAnswer(m_answers[0]); }
    void chooseAnswer2Action() { examineAnswer(m_answers[1]); }
    void chooseAnswer3Action() { examineAnswer(m_answers[2]); }

    QString answer(int n) const { return n >= 1 && n <= 3 ? m_answers[n - 1] : QString(); }
    QLabel *questionLabel() const { return m_questionLabel; }
    QLabel *answerLabel(int n) const { return n >= 1 && n <= 3 ? m_answerLabels[n - 1] : nullptr; }
    QPushButton *chooseAnswerBtn(int n) const { return n >= 1 && n <= 3 ? m_answerButtons[n - 1] : nullptr; }
    QLabel *tailLabel() const { return m_tailLabel; }
    QWidget *mainView() const { return m_mainView; }
    // Reward claims sent so far (one per right answer to a service question).
    int rewardRequests() const { return m_rewardRequests; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void getReward();

    bool m_isLocal = false;
    QList<QVQuesModel> m_dataArray;
    qsizetype m_selectIndex = 0;
    QString m_answers[3];
    QPushButton *m_bgButton;
    QWidget *m_mainView;
    QLabel *m_questionLabel = nullptr;
    QLabel *m_answerLabels[3] = {};
    QPushButton *m_answerButtons[3] = {};
    QLabel *m_tailLabel;
    int m_rewardRequests = 0;
};

template <typename T>
QList<T> QVQuesAndAnswerView::getRandomArrFrome(const QList<T> &array)
{
    QList<T> result = array;
    for (qsizetype i = result.size() - 1; i > 0; --i) {
        const qsizetype j = qsizetype(QRandomGenerator::global()->bounded(quint64(i) + 1));
        std::swap(result[i], result[j]);
    }
    return result;
}

// The answer's toast: a dark box near the bottom of the session screen; clicks on the toast go nowhere.
class QVQuesResultView : public QWidget
{
    Q_OBJECT
public:
    explicit QVQuesResultView(QWidget *view);
    QLabel *AlertLabel() const { return m_alertLabel; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QWidget *m_box;
    QLabel *m_alertLabel;
};
