#include "Login/LoginWebPlaceholder.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "UI/Design.h"

namespace LoginWebPlaceholder {

QWidget *make(QWidget *parent, const QString &text, const QString &button, std::function<void()> action)
{
    auto *page = new QWidget(parent);
    Design::setBackground(page, Design::rgb(31, 32, 39));
    page->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(page);
    auto *label = new QLabel(text, page);
    label->setObjectName(QStringLiteral("webPlaceholderText"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    Design::setTextColor(label, Design::rgb(150, 152, 160));
    layout->addWidget(label, 1);
    if (!button.isEmpty()) {
        auto *back = new QPushButton(button, page);
        back->setObjectName(QStringLiteral("webBackBtn"));
        // The page is the connection's context, so the link ends with it; the lambda keeps its own
        // copy of the action, and an empty one makes the click do nothing.
        QObject::connect(back, &QPushButton::clicked, page, [action] {
            if (action)
                action();
        });
        layout->addWidget(back);
    }
    return page;
}

} // namespace LoginWebPlaceholder
