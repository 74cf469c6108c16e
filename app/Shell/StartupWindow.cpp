/*
 * Builds a small parentless window holding one centred title; it comes back hidden, and the caller
 * owns it.
 */
#include "Shell/StartupWindow.h"

#include <QLabel>
#include <QVBoxLayout>

QWidget *createStartupWindow()
{
    auto *window = new QWidget;
    window->setObjectName(QStringLiteral("StartupWindow"));
    window->setWindowTitle(QStringLiteral("云电脑"));
    auto *layout = new QVBoxLayout(window);
    auto *label = new QLabel(QStringLiteral("云电脑"), window);
    label->setAlignment(Qt::AlignCenter);
    // This is a copy: the new size reaches the label only through setFont().
    QFont font = label->font();
    font.setPointSize(28);
    label->setFont(font);
    layout->addWidget(label);
    window->resize(960, 600);
    return window;
}
