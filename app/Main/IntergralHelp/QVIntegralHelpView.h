#pragma once

#include <functional>

#include "Main/AlertView/QVAlert.h"
#include "Main/HomeData.h"

class QLabel;
namespace UI {
class VisibleCells;
}
class QVButton;
class QPushButton;

// The points help: what Tarvik点 are for (upper list) and where they come from (lower list, each with a
// button that leads there), both from one call to the account web service, and an OK button.
class QVIntegralHelpView : public QVOverlayView
{
    Q_OBJECT
public:
    // Fetches both lists: done(sources, uses); empty lists on failure.
    using Loader = std::function<void(QObject *context,
                                      std::function<void(const QVector<Home::HelpSource> &, const QVector<Home::HelpUse> &)>)>;

    explicit QVIntegralHelpView(QWidget *host, Loader loader = Loader());

    static Loader webLoader();

    void ConfirmAction();
    QVector<Home::HelpSource> sources() const { return m_sources; }
    QVector<Home::HelpUse> uses() const { return m_uses; }
    bool isLoaded() const { return m_loaded; }
    // The button of a source row in view (rows are made only for those), or null.
    QPushButton *sourceButton(int row) const;
    // The rows that exist in both lists.
    int rowsMade() const;
    QVButton *confirmButton() const { return m_confirmBtn; }

    static constexpr int kPanelWidth = 360;
    static constexpr int kPanelHeight = 370;
    static constexpr int kPanelBottom = 106;
    static constexpr int kRowHeight = 43;

signals:
    // A source row's button; the dialog has already closed.
    void sourceChosen(const Home::HelpSource &source);

protected:
    void layoutPanel() override;

private:
    void fill(const QVector<Home::HelpSource> &sources, const QVector<Home::HelpUse> &uses);

    QWidget *m_panel = nullptr;
    QWidget *m_usesBox = nullptr;
    QWidget *m_sourcesBox = nullptr;
    UI::VisibleCells *m_usesRows = nullptr;
    UI::VisibleCells *m_sourcesRows = nullptr;
    QVButton *m_confirmBtn = nullptr;
    QVector<Home::HelpSource> m_sources;
    QVector<Home::HelpUse> m_uses;
    bool m_loaded = false;
};

// The reminder shown instead of the points help when the service flags one: done(reminder or nullopt).
using ReminderLoader = std::function<void(QObject *context, std::function<void(const std::optional<Home::Reminder> &)>)>;
ReminderLoader webReminderLoader();
