/*
 * Builds a fixed-size sign-in form from the shared design helpers, with object names on its
 * widgets so that they can be found by name. The constructor does all the work: a column layout
 * takes the rows from top to bottom, and the field backdrop alone positions its children by hand
 * from bottom-based frames. Two local functions make the picture labels and the tick buttons.
 * Widgets are parented to the form or its backdrop, and Qt deletes them with it.
 */
#include "SampleScreen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include "Controls/ImageNamed.h"
#include "UI/Design.h"

namespace {

QLabel *imageLabel(const QString &name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setPixmap(imageNamed(name));
    // The logical size is used, so a picture rendered at 2x does not make the label twice as
    // large.
    label->setFixedSize(label->pixmap().deviceIndependentSize().toSize());
    return label;
}

QPushButton *tickButton(const QString &objectName, const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setCheckable(true);
    button->setFlat(true);
    button->setIcon(QIcon(imageNamed(QStringLiteral("unchecked"))));
    button->setIconSize(QSize(16, 16));
    Design::setFont(button, 13);
    Design::setTextColor(button, Design::rgb(102, 102, 102));
    // Two of these and the spacing of 10 fill the row: 110 + 10 + 110 = 230, the form's 290 less
    // the two margins of 30.
    button->setFixedSize(110, 24);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; padding: 0; }"));
    // The unchecked icon set above matches the initial state, since toggled is emitted only on a
    // change. With button as context the connection ends when the button does.
    QObject::connect(button, &QPushButton::toggled, button, [button](bool on) {
        button->setIcon(QIcon(imageNamed(on ? QStringLiteral("checked") : QStringLiteral("unchecked"))));
    });
    return button;
}

} // namespace

SampleScreen::SampleScreen(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SampleScreen"));
    setFixedSize(290, 420);
    Design::setBackground(this, Design::rgb(255, 255, 255));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(30, 24, 30, 24);
    column->setSpacing(12);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(imageLabel(QStringLiteral("BarTitle"), this));
    auto *title = new QLabel(QStringLiteral("账号登录"), this);
    title->setObjectName(QStringLiteral("title"));
    Design::setFont(title, 18, true);
    Design::setTextColor(title, Design::rgb(51, 51, 51));
    titleRow->addWidget(title);
    titleRow->addStretch();
    column->addLayout(titleRow);

    // The two fields lie over their backdrop: the only absolute placement of the screen.
    auto *fields = imageLabel(QStringLiteral("editBack"), this);
    // setFixedSize in imageLabel has already resized the label, so its height is valid before any
    // layout has run.
    const qreal backHeight = fields->height();
    auto place = [&](QWidget *widget, const QRectF &frame) {
        widget->setGeometry(BottomLeft::toTopLeftRect(frame, backHeight));
    };
    // For a backdrop 90 high the account icon lands at 90 - 47 - 40 = 3 from the top and the
    // password icon at 90 - 3 - 40 = 47.
    place(imageLabel(QStringLiteral("accountLb"), fields), QRectF(0, 47, 40, 40));
    place(imageLabel(QStringLiteral("pswdLb"), fields), QRectF(0, 3, 40, 40));
    auto *account = new QLineEdit(fields);
    account->setObjectName(QStringLiteral("account"));
    account->setPlaceholderText(QStringLiteral("账号"));
    account->setFrame(false);
    Design::setFont(account, 14);
    place(account, QRectF(44, 52, 150, 30));
    auto *password = new QLineEdit(fields);
    password->setObjectName(QStringLiteral("password"));
    password->setPlaceholderText(QStringLiteral("密码"));
    password->setEchoMode(QLineEdit::Password);
    password->setFrame(false);
    Design::setFont(password, 14);
    place(password, QRectF(44, 8, 150, 30));
    // The backdrop is a dark field: white text, grey placeholder.
    for (QLineEdit *field : {account, password}) {
        QPalette palette = field->palette();
        // Without a transparent base the field would paint its own background over the backdrop.
        palette.setColor(QPalette::Base, Qt::transparent);
        palette.setColor(QPalette::Text, Qt::white);
        palette.setColor(QPalette::PlaceholderText, Design::rgb(150, 152, 160));
        field->setPalette(palette);
    }
    auto *combo = imageLabel(QStringLiteral("combo"), fields);
    place(combo, QRectF(200, 50, 30, 30));
    column->addWidget(fields);

    auto *labels = new QHBoxLayout;
    for (const auto &[name, text] : {std::pair{"accountLabel", "账号"}, std::pair{"passwordLabel", "密码"}}) {
        auto *label = new QLabel(QString::fromUtf8(text), this);
        label->setObjectName(QString::fromLatin1(name));
        Design::setFont(label, 12);
        Design::setTextColor(label, Design::rgb(153, 153, 153));
        label->setFixedSize(40, 18);
        labels->addWidget(label);
    }
    labels->addStretch();
    column->addLayout(labels);

    auto *ticks = new QHBoxLayout;
    ticks->setSpacing(10);
    ticks->addWidget(tickButton(QStringLiteral("rememberPassword"), QStringLiteral("记住密码"), this));
    ticks->addWidget(tickButton(QStringLiteral("autoLogin"), QStringLiteral("自动登录"), this));
    ticks->addStretch();
    column->addLayout(ticks);

    auto *login = new QPushButton(QStringLiteral("登录"), this);
    login->setObjectName(QStringLiteral("login"));
    login->setFixedSize(230, 40);
    Design::setFont(login, 16, true);
    login->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px; }")
                             .arg(Design::cssColor(Design::rgb(255, 196, 31)), Design::cssColor(Design::rgb(51, 51, 51))));
    column->addWidget(login);

    auto *hint = new QLabel(QStringLiteral("没有账号？请先在官网注册，注册后即可使用云电脑。"), this);
    hint->setObjectName(QStringLiteral("hint"));
    hint->setWordWrap(true);
    // 24 glyphs of 12 pixels come to about 288, so the text takes two lines at a width of 230, and
    // 40 pixels hold both.
    hint->setFixedSize(230, 40);
    Design::setFont(hint, 12);
    Design::setTextColor(hint, Design::rgb(153, 153, 153));
    column->addWidget(hint);

    auto *others = new QHBoxLayout;
    others->setSpacing(16);
    others->addStretch();
    for (const char *name : {"weichatNormal", "qqNormal"})
        others->addWidget(imageLabel(QString::fromLatin1(name), this));
    others->addStretch();
    column->addLayout(others);
    // Takes up the height left over, so that the rows keep to the top instead of spreading out.
    column->addStretch();
}
