/*
 * Stores a control's accessible role, checked state and decorative mark as dynamic properties on
 * the widget, and answers Qt's accessibility queries from them. The setters write the properties;
 * the installed factory reads the role when Qt first asks for a widget's interface and builds a
 * GivenRole with it. That role is then fixed for the life of the interface, while the checked and
 * decorative properties are read afresh at each state query.
 */
#include "Controls/Accessible.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QWidget>

namespace Accessible {

namespace {

constexpr const char *kRole = "accessibleRole";
constexpr const char *kDecorative = "accessibleDecorative";
constexpr const char *kChecked = "accessibleChecked";

// A widget of ours with the role it was given: a button keeps its press and its checked state, a picture that
// decorates is hidden.
class GivenRole : public QAccessibleWidget
{
public:
    GivenRole(QWidget *widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        if (const auto *button = qobject_cast<const QAbstractButton *>(widget())) {
            state.checkable = button->isCheckable();
            state.checked = button->isChecked();
            state.pressed = button->isDown();
        }
        // Read after the button's own state, so a value given through setChecked() wins over
        // isChecked().
        if (const QVariant checked = widget()->property(kChecked); checked.isValid()) {
            state.checkable = true;
            state.checked = checked.toBool();
        }
        if (widget()->property(kDecorative).toBool())
            state.invisible = true;
        return state;
    }

    QString text(QAccessible::Text t) const override
    {
        QString text = QAccessibleWidget::text(t);
        // An accessible name comes first, then the button's text, then the tooltip.
        if (t == QAccessible::Name && text.isEmpty()) {
            if (const auto *button = qobject_cast<const QAbstractButton *>(widget()))
                text = button->text();
            if (text.isEmpty())
                text = widget()->toolTip();
        }
        return text;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        // Press is put first, ahead of the actions the widget already offers.
        if (qobject_cast<const QAbstractButton *>(widget()))
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString &action) override
    {
        auto *button = qobject_cast<QAbstractButton *>(widget());
        // click() runs the button's normal path, signals included, and does nothing on a disabled
        // button.
        if (button && action == pressAction())
            button->click();
        else
            QAccessibleWidget::doAction(action);
    }
};

// Returning null declines the object, and Qt goes on to its other factories, so widgets without a
// given role keep their usual interface.
QAccessibleInterface *givenRole(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    const QVariant role = widget->property(kRole);
    if (role.isValid())
        return new GivenRole(widget, QAccessible::Role(role.toInt()));
    // A button that shows only a picture: named by its tooltip, as the pointer finds it.
    const auto *button = qobject_cast<const QAbstractButton *>(widget);
    if (button && button->text().isEmpty() && widget->accessibleName().isEmpty() && !widget->toolTip().isEmpty())
        return new GivenRole(widget, QAccessible::Button);
    return nullptr;
}

void installOnce()
{
    // A static's initialiser runs once, so repeated calls from the setters register the factory a
    // single time.
    static const bool installed = [] {
        QAccessible::installFactory(givenRole);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

void install()
{
    installOnce();
}

void setChecked(QWidget *control, bool checked)
{
    if (!control)
        return;
    installOnce();
    // A role given earlier, such as a radio button, is kept; check box is only the default.
    if (!control->property(kRole).isValid())
        control->setProperty(kRole, int(QAccessible::CheckBox));
    if (control->property(kChecked) == QVariant(checked))
        return;
    // The property is stored before the event goes out, because a listener may query the state
    // while handling it.
    control->setProperty(kChecked, checked);
    QAccessible::State changed;
    // In a change event the flags name what changed, not the new value, so this is true for
    // unchecking too.
    changed.checked = true;
    QAccessibleStateChangeEvent event(control, changed);
    QAccessible::updateAccessibility(&event);
}

void setName(QWidget *control, const QString &name)
{
    if (control)
        control->setAccessibleName(name);
}

void setRole(QWidget *control, QAccessible::Role role)
{
    if (!control)
        return;
    installOnce();
    control->setProperty(kRole, int(role));
    // The control may have been read already as it was made (Qt reads a button when its text is set, listener
    // or not): that reading goes, and the next one comes with the role given.
    QAccessibleInterface *read = QAccessible::queryAccessibleInterface(control);
    // The role of an existing interface cannot be changed, so one with another role is deleted and
    // the factory builds a new one at the next query. An interface first made by the query above
    // already has the new role and stays.
    if (read && read->role() != role)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(read));
}

void describe(QWidget *control, QAccessible::Role role, const QString &name)
{
    setRole(control, role);
    setName(control, name);
}

void setDecorative(QWidget *picture)
{
    if (!picture)
        return;
    // Set before the role, so an interface built from here on already reports itself invisible.
    picture->setProperty(kDecorative, true);
    setRole(picture, QAccessible::Graphic);
}

} // namespace Accessible
