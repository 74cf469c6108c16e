#include "Controls/KeyboardConventions.h"

#include "Controls/Accessible.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QHash>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStyleOption>

namespace Keyboard {

namespace {

constexpr const char *kLeaveKeysAlone = "keyboardLeftAlone";
constexpr const char *kFocusRadius = "focusRadius";
constexpr const char *kClose = "keyboardClose";
const QColor kRingColour(255, 196, 31);

// The ring's place: kMargin points around the control, above its siblings (an overlay that covers the
// control covers the ring too only when the control cannot have the focus anyway: pop-ups keep it).
class MarkStyle : public QProxyStyle
{
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        if (metric == PM_FocusFrameHMargin || metric == PM_FocusFrameVMargin)
            return FocusMark::kMargin;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_FocusFrame_AboveWidget)
            return 1;
        if (hint == SH_FocusFrame_Mask)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

struct PopUp
{
    QPointer<QAbstractButton> defaultButton;
    QPointer<QAbstractButton> cancelButton;
    std::function<void()> leave; // what Escape does when there is no cancel button
    // Where the focus was before the pop-up came; it goes back there when the pop-up goes.
    QPointer<QWidget> before;
    quint64 shownAt = 0;
    bool side = false; // takes no focus when it comes
};

bool windowLeavesKeys(const QWidget *widget)
{
    const QWidget *window = widget ? widget->window() : nullptr;
    return window && window->property(kLeaveKeysAlone).toBool();
}

// The embedded web page the widget belongs to (the view or one of the engine's widgets in it), or null.
QWidget *webViewOf(QWidget *widget)
{
    for (QWidget *w = widget; w && !w->isWindow(); w = w->parentWidget()) {
        if (w->inherits("QWebEngineView"))
            return w;
    }
    return nullptr;
}

bool isTabStop(QWidget *w, const QWidget *window)
{
    if (!w || w->window() != window || !w->isVisible() || !w->isEnabled() || w->focusProxy())
        return false;
    if ((w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus)
        return false;
    // Inside a web page only the page itself is a stop (the engine's widget that takes its keys).
    if (QWidget *view = webViewOf(w))
        return view->focusProxy() == w || view == w;
    return true;
}

// The next (or previous) stop of the window's chain after `from` for which `inScope` holds (any when empty),
// skipping what lies in `skip`; wraps around; null when there is none.
QWidget *nextStop(QWidget *from, bool forward, const std::function<bool(QWidget *)> &inScope, const QWidget *skip)
{
    const QWidget *window = from->window();
    QWidget *w = from;
    for (int guard = 0; guard < 10000; ++guard) {
        w = forward ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == from)
            return nullptr;
        if (inScope && !inScope(w))
            continue;
        if (skip && (skip == w || skip->isAncestorOf(w)))
            continue;
        if (isTabStop(w, window))
            return w;
    }
    return nullptr;
}

const char *const kReadingOrderProperty = "qvTabInReadingOrder";

// Where a widget is seen in another that holds it: the part its boxes (and `in`) leave in sight; where none is,
// the part of the box that hides it in sight (a carousel's banner turned out of sight is read where the
// carousel shows its banners).
QRect placeIn(const QWidget *w, const QWidget *in)
{
    if (w == in || !w->parentWidget())
        return in->rect();
    const QRect box = placeIn(w->parentWidget(), in);
    const QRect seen = QRect(w->mapTo(in, QPoint(0, 0)), w->size()).intersected(box);
    return seen.isEmpty() ? box : seen;
}

// Reading order of two boxes: the one wholly above first, else the one wholly to the left; 0 when they overlap.
int readingOrder(const QRect &a, const QRect &b)
{
    if (a.bottom() < b.top())
        return -1;
    if (b.bottom() < a.top())
        return 1;
    if (a.right() < b.left())
        return -1;
    if (b.right() < a.left())
        return 1;
    return 0;
}

// The box under `common` that holds w (w itself when its parent is `common`).
const QWidget *boxUnder(const QWidget *w, const QWidget *common)
{
    while (w->parentWidget() && w->parentWidget() != common)
        w = w->parentWidget();
    return w;
}

// Whether control a is read before control b of the same window: the boxes that hold each under the box they
// share are read in order (a band across the top, then the columns under it left to right, each top to
// bottom; boxes that overlap by where they start). A box comes before what it holds.
bool readsBefore(const QWidget *a, const QWidget *b)
{
    if (a == b || a->isAncestorOf(b))
        return a != b;
    if (b->isAncestorOf(a))
        return false;
    const QWidget *common = a->parentWidget();
    while (common && !common->isAncestorOf(b))
        common = common->parentWidget();
    if (!common)
        return false;
    const QRect placeA = placeIn(boxUnder(a, common), common);
    const QRect placeB = placeIn(boxUnder(b, common), common);
    if (const int order = readingOrder(placeA, placeB); order != 0)
        return order < 0;
    // One over the other (arrows over a banner's edges, the close button over the content's corner): the one
    // that starts higher, then further left.
    return placeA.top() != placeB.top() ? placeA.top() < placeB.top() : placeA.left() < placeB.left();
}

// The next (or previous) stop after `from` in the window's reading order, as nextStop() chooses among stops;
// the chain's order settles what reading order leaves open.
QWidget *nextReadStop(QWidget *from, bool forward, const std::function<bool(QWidget *)> &inScope, const QWidget *skip)
{
    QWidget *window = from->window();
    QList<QWidget *> stops;
    QWidget *w = window;
    for (int guard = 0; guard < 10000; ++guard) {
        w = w->nextInFocusChain();
        if (!w || w == window)
            break;
        const bool skipped = (inScope && !inScope(w)) || (skip && (skip == w || skip->isAncestorOf(w)));
        if (w == from || (!skipped && isTabStop(w, window)))
            stops.append(w);
    }
    // An insertion sort: stable, and sound even where reading order is not transitive (boxes that overlap).
    for (qsizetype i = 1; i < stops.size(); ++i) {
        qsizetype j = i;
        while (j > 0 && readsBefore(stops.at(i), stops.at(j - 1)))
            --j;
        stops.move(i, j);
    }
    const qsizetype n = stops.size();
    const qsizetype at = stops.indexOf(from);
    for (qsizetype k = 1; k <= n; ++k) {
        const qsizetype i = at < 0 ? (forward ? k - 1 : n - k) : ((at + (forward ? k : -k)) % n + n) % n;
        if (stops.at(i) != from)
            return stops.at(i);
    }
    return nullptr;
}

std::function<bool(QWidget *)> inside(const QWidget *scope)
{
    return [scope](QWidget *w) { return w != scope && scope->isAncestorOf(w); };
}

// The control with the focus in this window: the application's while the window has the keyboard, else the
// one the window gives the focus to when it gets the keyboard (a window not yet activated, or another's turn).
QWidget *focusInWindow(const QWidget *window)
{
    QWidget *focused = QApplication::focusWidget();
    if (focused && focused->window() == window)
        return focused;
    return window ? window->focusWidget() : nullptr;
}

bool isMultiLineText(const QWidget *w)
{
    return w && (w->inherits("QTextEdit") || w->inherits("QPlainTextEdit"));
}

bool pressable(const QAbstractButton *button)
{
    return button && button->isVisible() && button->isEnabled();
}

class Conventions : public QObject
{
public:
    explicit Conventions(QObject *parent)
        : QObject(parent)
    {
        // A control that goes with the focus (deleted, or its window closed) takes no ring along.
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
            if (!now && m_mark)
                m_mark->setWidget(nullptr);
        });
    }
    ~Conventions() override { delete m_mark.data(); }

    // The ring lives in the window of the control it marks and goes with that window.
    FocusMark *ring()
    {
        if (!m_mark)
            m_mark = new FocusMark;
        return m_mark;
    }

    void mark(QWidget *popUp, QAbstractButton *defaultButton, QAbstractButton *cancelButton,
              std::function<void()> leave = {}, bool side = false)
    {
        const bool known = m_popUps.contains(popUp);
        PopUp &entry = m_popUps[popUp];
        entry.defaultButton = defaultButton;
        entry.cancelButton = cancelButton;
        entry.leave = std::move(leave);
        entry.side = side;
        // A screen reader reads a pop-up as a dialog, its words with its buttons (unless it was given a role).
        if (!side && !popUp->property("accessibleRole").isValid())
            Accessible::setRole(popUp, QAccessible::Dialog);
        if (!known)
            connect(popUp, &QObject::destroyed, this, [this, popUp] { m_popUps.remove(popUp); });
        if (popUp->isVisible())
            shown(popUp);
    }

    // `remember`: where the focus is now is where it goes back when the pop-up goes (not when it comes back
    // from a pop-up above it that went).
    void focus(QWidget *popUp, bool remember = true)
    {
        const auto it = m_popUps.find(popUp);
        if (it == m_popUps.end() || !popUp->isVisible())
            return;
        QWidget *window = popUp->window();
        QWidget *focused = focusInWindow(window);
        if (remember && focused && focused != popUp && !popUp->isAncestorOf(focused)) {
            // The focus only lies where it fell while the control due to have it is disabled: that control
            // is where it goes back.
            const QPointer<QWidget> due = m_due.value(window);
            it->before = due ? due.data() : focused;
        }
        QWidget *target = pressable(it->defaultButton) ? it->defaultButton.data() : nullptr;
        if (!target)
            target = nextStop(popUp, true, inside(popUp), nullptr);
        if (target && !(target->hasFocus()))
            target->setFocus(Qt::OtherFocusReason);
    }

    void setHome(QWidget *window, QWidget *home)
    {
        if (home)
            m_homes.insert(window, home);
    }

    // The window's first focus: its home, or once enabled when it is disabled for now.
    void focusHome(QWidget *window)
    {
        QWidget *home = m_homes.value(window);
        if (!home || !home->isVisible())
            return;
        if (home->isEnabled())
            home->setFocus(Qt::OtherFocusReason);
        else
            m_due.insert(window, home);
    }

    // Whether nothing of the window acts on keys at this control: a window whose keys are left alone, outside
    // its pop-ups.
    bool leftAlone(const QWidget *widget) const { return windowLeavesKeys(widget) && !popUpOf(widget); }

    void addPressable(QWidget *control, std::function<void()> press)
    {
        if (!m_pressables.contains(control))
            connect(control, &QObject::destroyed, this, [this, control] { m_pressables.remove(control); });
        m_pressables.insert(control, std::move(press));
    }

    QWidget *top(const QWidget *inWindow) const
    {
        const QWidget *window = inWindow ? inWindow->window() : nullptr;
        QWidget *best = nullptr;
        quint64 bestAt = 0;
        for (auto it = m_popUps.constBegin(); it != m_popUps.constEnd(); ++it) {
            QWidget *popUp = it.key();
            if (!it->side && popUp->window() == window && popUp->isVisible() && it->shownAt >= bestAt) {
                best = popUp;
                bestAt = it->shownAt;
            }
        }
        return best;
    }

    FocusMark *focusMark() const { return m_mark; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Show:
            if (auto *w = qobject_cast<QWidget *>(watched); w && m_popUps.contains(w))
                shown(w);
            break;
        case QEvent::Hide:
            if (auto *w = qobject_cast<QWidget *>(watched); w && m_popUps.contains(w))
                hidden(w);
            break;
        case QEvent::EnabledChange:
            if (watched->isWidgetType())
                enabledChanged(static_cast<QWidget *>(watched));
            break;
        case QEvent::FocusOut:
            if (watched->isWidgetType())
                m_left = static_cast<QWidget *>(watched);
            break;
        case QEvent::FocusIn:
            if (watched->isWidgetType())
                focusIn(static_cast<QWidget *>(watched), static_cast<QFocusEvent *>(event)->reason());
            break;
        case QEvent::MouseButtonPress:
            // The user moves the focus (a click, Tab): it is no longer due anywhere else.
            if (watched->isWidgetType() && !m_due.isEmpty())
                m_due.remove(static_cast<QWidget *>(watched)->window());
            break;
        case QEvent::KeyPress:
            if (const int key = static_cast<QKeyEvent *>(event)->key();
                watched->isWidgetType() && !m_due.isEmpty() && (key == Qt::Key_Tab || key == Qt::Key_Backtab))
                m_due.remove(static_cast<QWidget *>(watched)->window());
            if (watched->isWidgetType())
                return keyPress(static_cast<QWidget *>(watched), static_cast<QKeyEvent *>(event));
            break;
        default:
            break;
        }
        return false;
    }

private:
    // The innermost pop-up shown that holds the widget (or is it), or null.
    QWidget *popUpOf(const QWidget *widget) const
    {
        for (const QWidget *w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
            auto *candidate = const_cast<QWidget *>(w);
            if (m_popUps.contains(candidate) && candidate->isVisible())
                return candidate;
        }
        return nullptr;
    }

    bool isSide(const QWidget *popUp) const
    {
        const auto it = m_popUps.constFind(const_cast<QWidget *>(popUp));
        return it != m_popUps.constEnd() && it->side;
    }

    // Within any side pop-up of the window shown.
    std::function<bool(QWidget *)> insideSidePopUps(const QWidget *window) const
    {
        return [this, window](QWidget *w) {
            QWidget *popUp = popUpOf(w);
            return popUp && popUp != w && popUp->window() == window && isSide(popUp);
        };
    }

    void shown(QWidget *popUp)
    {
        PopUp &entry = m_popUps[popUp];
        entry.shownAt = ++m_shown;
        entry.before = nullptr;
        if (!entry.side)
            focus(popUp);
    }

    void hidden(QWidget *popUp)
    {
        PopUp &entry = m_popUps[popUp];
        QWidget *before = entry.before;
        entry.before = nullptr;
        const bool side = entry.side;
        QWidget *window = popUp->window();
        QWidget *focused = focusInWindow(window);
        const bool lost = !focused || focused == popUp || popUp->isAncestorOf(focused) || !focused->isVisible();
        if (side && !lost)
            return; // a bar or banner the user was not in
        const auto usable = [window](QWidget *w) { return w && w->isVisible() && w->isEnabled() && w->window() == window; };
        if (QWidget *next = top(popUp)) {
            // Back where the focus was in the pop-up below (the notice of the list that a message came over),
            // else to that pop-up's first control.
            if (lost && usable(before) && next->isAncestorOf(before) && !before->property(kClose).toBool())
                before->setFocus(Qt::OtherFocusReason);
            else
                focus(next, false);
            return;
        }
        if (!lost)
            return;
        m_due.remove(window);
        if (usable(before) && !before->property(kClose).toBool()) {
            before->setFocus(Qt::OtherFocusReason);
            return;
        }
        // The control that had the focus (or the window's home) is there but disabled for a moment (a press
        // of "开始连接" disables it while its attempt runs): the focus falls where Qt puts it and goes to the
        // control once it is enabled, unless the user has moved it meanwhile.
        const auto waiting = [window](QWidget *w) { return w && w->isVisible() && !w->isEnabled() && w->window() == window; };
        QWidget *home = m_homes.value(window);
        if (waiting(before) && !before->property(kClose).toBool()) {
            m_due.insert(window, before);
            return;
        }
        // The user was in a banner reached from a bar: back to the bar while one is shown.
        if (side && windowLeavesKeys(popUp)) {
            if (QWidget *next = nextStop(popUp, true, insideSidePopUps(window), popUp)) {
                next->setFocus(Qt::OtherFocusReason);
                return;
            }
        }
        if (usable(home))
            home->setFocus(Qt::OtherFocusReason);
        else if (waiting(home))
            m_due.insert(window, home);
    }

    // A control the focus is due to has been enabled: it takes the focus, unless a pop-up has it now. A control
    // with the focus that disables itself (a button whose work runs) had it taken by Qt to the next control:
    // the focus is due back to it.
    void enabledChanged(QWidget *widget)
    {
        QWidget *window = widget->window();
        if (!widget->isEnabled()) {
            if (widget == m_left && widget->isVisible() && !widget->property(kClose).toBool()) {
                QWidget *focused = focusInWindow(window);
                if (!focused || !popUpOf(focused))
                    m_due.insert(window, widget);
            }
            return;
        }
        const auto due = m_due.constFind(window);
        if (due == m_due.constEnd() || due.value() != widget || !widget->isEnabled() || !widget->isVisible())
            return;
        m_due.remove(window);
        QWidget *focused = focusInWindow(window);
        if (focused && popUpOf(focused))
            return;
        widget->setFocus(Qt::OtherFocusReason);
    }

    void focusIn(QWidget *widget, Qt::FocusReason reason)
    {
        // A menu that closes (a field's context menu left with Escape) gives the focus back as it was: the ring
        // comes back with it where it was.
        if (reason == Qt::PopupFocusReason) {
            if (m_mark && m_mark->widget() == widget) {
                m_mark->show();
                m_mark->update();
            }
            return;
        }
        // A click says where the user is; the ring is for finding the focus by keyboard.
        if (reason == Qt::MouseFocusReason || leftAlone(widget)
            || m_popUps.contains(widget) || widget->isWindow()) {
            if (m_mark) {
                m_mark->setWidget(nullptr);
                m_mark->hide();
            }
            return;
        }
        // A control reached by Tab out of its list's sight (the row below the last one shown) comes into it,
        // in every scroll area it lies in, the innermost first; the window's own order does this through the
        // scroll area, the reading order does not pass by it.
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) {
            for (QWidget *p = widget->parentWidget(); p && !p->isWindow(); p = p->parentWidget()) {
                auto *area = qobject_cast<QScrollArea *>(p);
                if (area && area->widget() && area->widget()->isAncestorOf(widget))
                    area->ensureWidgetVisible(widget);
            }
        }
        if (ring()->widget() != widget)
            ring()->setWidget(widget);
        else
            ring()->update();
    }

    bool keyPress(QWidget *receiver, QKeyEvent *key)
    {
        // A key travels from the focused control up to its window; it is judged once, where it starts.
        QWidget *focused = QApplication::focusWidget();
        if (focused ? receiver != focused : !receiver->isWindow())
            return false;
        if (leftAlone(receiver) || key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            return false;
        // The side pop-up the focus is in, else the pop-up on top.
        QWidget *popUp = popUpOf(receiver);
        if (!popUp || !isSide(popUp))
            popUp = top(receiver);
        const PopUp *entry = popUp ? &m_popUps[popUp] : nullptr;
        switch (key->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab: {
            const bool forward = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
            QWidget *view = webViewOf(receiver);
            if (entry && entry->side && !windowLeavesKeys(receiver)) {
                popUp = nullptr; // a list beside a form: the window's own order
                entry = nullptr;
            }
            const bool readingOrder = receiver->window()->property(kReadingOrderProperty).toBool();
            if (!popUp && !view && !readingOrder)
                return false; // the window's own order
            QWidget *from = receiver;
            if (popUp && !popUp->isAncestorOf(receiver))
                from = popUp;
            std::function<bool(QWidget *)> scope;
            if (entry && entry->side)
                scope = insideSidePopUps(receiver->window());
            else if (popUp)
                scope = inside(popUp);
            if (QWidget *next = readingOrder ? nextReadStop(from, forward, scope, view) : nextStop(from, forward, scope, view))
                next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
        case Qt::Key_Space:
            if (!m_pressables.contains(receiver))
                return false;
            [[fallthrough]];
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (key->isAutoRepeat())
                return true;
            if (const auto it = m_pressables.constFind(receiver); it != m_pressables.constEnd()) {
                const std::function<void()> press = it.value(); // it may take the control away
                if (press && receiver->isEnabled())
                    press();
                return true;
            }
            if (auto *button = qobject_cast<QAbstractButton *>(receiver); pressable(button)) {
                button->click();
                return true;
            }
            if (entry && pressable(entry->defaultButton) && !isMultiLineText(receiver)) {
                entry->defaultButton->click();
                return true;
            }
            return false;
        case Qt::Key_Escape:
            if (!entry)
                return false;
            if (key->isAutoRepeat())
                return true;
            if (pressable(entry->cancelButton)) {
                entry->cancelButton->click();
            } else if (!entry->cancelButton && entry->leave) {
                const std::function<void()> leave = entry->leave; // it may take the pop-up away
                leave();
            }
            return true;
        default:
            return false;
        }
    }

    QHash<QWidget *, PopUp> m_popUps;
    QHash<QWidget *, QPointer<QWidget>> m_homes; // per window whose keys are left alone
    QPointer<QWidget> m_left; // the control that lost the focus last
    QHash<QWidget *, QPointer<QWidget>> m_due;   // per window: the disabled control the focus goes to once enabled
    QHash<QWidget *, std::function<void()>> m_pressables;
    quint64 m_shown = 0;
    QPointer<FocusMark> m_mark;
};

QPointer<Conventions> g_conventions;

} // namespace

void install()
{
    Accessible::install();
    if (g_conventions || !qApp)
        return;
    g_conventions = new Conventions(qApp);
    qApp->installEventFilter(g_conventions);
}

void markPopUp(QWidget *popUp, QAbstractButton *defaultButton, QAbstractButton *cancelButton)
{
    install();
    if (g_conventions && popUp)
        g_conventions->mark(popUp, defaultButton, cancelButton);
}

void markLeavablePopUp(QWidget *popUp, QAbstractButton *defaultButton, std::function<void()> leave)
{
    install();
    if (g_conventions && popUp)
        g_conventions->mark(popUp, defaultButton, nullptr, std::move(leave));
}

void markSidePopUp(QWidget *popUp, QAbstractButton *defaultButton, QAbstractButton *cancelButton,
                   std::function<void()> leave)
{
    install();
    if (g_conventions && popUp)
        g_conventions->mark(popUp, defaultButton, cancelButton, std::move(leave), true);
}

void makePressable(QWidget *control, std::function<void()> press)
{
    install();
    if (!g_conventions || !control)
        return;
    control->setFocusPolicy(Qt::TabFocus);
    g_conventions->addPressable(control, std::move(press));
}

void focusPopUp(QWidget *popUp)
{
    if (g_conventions && popUp)
        g_conventions->focus(popUp);
}

void leaveKeysAlone(QWidget *window)
{
    if (window)
        window->setProperty(kLeaveKeysAlone, true);
}

void tabInReadingOrder(QWidget *window)
{
    install();
    if (window)
        window->setProperty(kReadingOrderProperty, true);
}

void setHome(QWidget *window, QWidget *home)
{
    install();
    if (g_conventions && window)
        g_conventions->setHome(window, home);
}

void focusHome(QWidget *window)
{
    if (g_conventions && window)
        g_conventions->focusHome(window);
}

void markClose(QWidget *closeButton)
{
    if (closeButton)
        closeButton->setProperty(kClose, true);
}

bool popUpHasKeys(const QWidget *focused)
{
    return windowLeavesKeys(focused) && g_conventions && !g_conventions->leftAlone(focused);
}

QWidget *topPopUp(const QWidget *inWindow)
{
    return g_conventions ? g_conventions->top(inWindow) : nullptr;
}

QFocusFrame *focusMark()
{
    return g_conventions ? g_conventions->focusMark() : nullptr;
}

FocusMark::FocusMark(QWidget *parent)
    : QFocusFrame(parent)
{
    setObjectName(QStringLiteral("focusMark"));
    auto *style = new MarkStyle;
    style->setParent(this);
    setStyle(style);
}

bool FocusMark::eventFilter(QObject *watched, QEvent *event)
{
    const bool handled = QFocusFrame::eventFilter(watched, event);
    // A control that moves into sight (a carousel turning to it) has its ring shown again, and one that
    // moves out of it loses it.
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && widget() && widget()->isVisible()
        && parentWidget()) {
        const bool inSight = parentWidget()->rect().intersects(geometry());
        if (inSight != isVisible())
            setVisible(inSight);
    }
    return handled;
}

void FocusMark::paintEvent(QPaintEvent *)
{
    const QWidget *target = widget();
    if (!target)
        return;
    // The ring's corners follow the control's: its "focusRadius", else the radius its style sheet draws with.
    bool ok = false;
    qreal radius = target->property(kFocusRadius).toReal(&ok);
    if (!ok) {
        static const QRegularExpression styled(QStringLiteral("border-radius:\\s*(\\d+)px"));
        const QRegularExpressionMatch match = styled.match(target->styleSheet());
        if (match.hasMatch())
            radius = match.captured(1).toDouble(&ok);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(kRingColour, 2);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF ring = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal r = ok ? std::min(radius + kMargin - 1, std::min(ring.width(), ring.height()) / 2) : 4;
    painter.drawRoundedRect(ring, r, r);
}

} // namespace Keyboard
