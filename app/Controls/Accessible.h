#pragma once

#include <QAccessible>
#include <QString>

class QWidget;

// What a screen reader hears of a control, given where the control is made: its name (the words the user sees,
// or the tooltip's), its role where its class would tell another (a checkable button that is a radio choice or
// a check box, a drawn cell that is pressed), its state (a checkable button's checked state goes with the
// role), and pictures that only decorate left out. Names are plain text as given: a text from a server is read
// as it came, never as markup.
namespace Accessible {

// The control's name.
void setName(QWidget *control, const QString &name);
// The control's role (and, for a checkable button, its checked state with it); the name stays as the widget
// tells it unless set.
void setRole(QWidget *control, QAccessible::Role role);
// Both at once.
void describe(QWidget *control, QAccessible::Role role, const QString &name);
// A picture that carries no meaning: a screen reader passes over it.
void setDecorative(QWidget *picture);
// The checked state of a control drawn checked or not by a picture of its own (a box that is not a checkable
// button): a screen reader hears it change.
void setChecked(QWidget *control, bool checked);

// Makes the roles given here known to the accessibility of this application, and names a button that shows
// only a picture by its tooltip. The composition root calls it at start (before any window); the setters
// above call it too.
void install();

} // namespace Accessible
