/*
 * Shows the login form and turns what the user does on it into signals, stored settings and opened
 * web pages. The constructor builds the widgets, fills them from the stored settings and accounts,
 * and then starts watching the application's key events. A login runs from the button or Return in
 * the password field through LoginBtnAction to loginRequested; the owner answers a success with
 * loginSucceeded, which is where a password is handed over for storing. The drop-down's state is
 * shared by ChooseAction, hideTable and eventFilter through m_isShowTableView. Settings, clock and
 * web hooks may be absent from the environment, and the form then uses defaults or leaves the step
 * out.
 */
#include "Login/LoginView.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include "CommonTool/CommonTool.h"
#include "CommonTool/HelpMethod.h"
#include "Controls/Accessible.h"
#include "Controls/KeyboardConventions.h"
#include "Controls/ImageNamed.h"
#include "Controls/PlainButton.h"
#include "Controls/WFStateButton.h"
#include "Engine/Events/EngineEvents.h"
#include "Login/LoginRules.h"
#include "Login/AcountComboBox/QVComboBoxView.h"
#include "Login/QVProcolRuleView.h"
#include "Main/PVStatistics/QVPVStatisticsTool.h"
#include "UI/Clock.h"
#include "UI/Design.h"
#include "UI/FirstPaint.h"

namespace {

constexpr quint64 kFindPasswordEvent = 1016;

// Makes a button that is nothing but its picture, used for the drop-down arrow and the two check
// boxes. The parent owns the result; a box's picture is swapped later by setBoxImage, which leaves
// the icon size set here alone.
QPushButton *imageBox(QWidget *parent, const QString &objectName, const QString &image, const QRectF &frame)
{
    auto *button = new PlainButton({}, parent);
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setFocusPolicy(Qt::TabFocus);
    button->setCursor(Qt::PointingHandCursor);
    BottomLeft::setFrame(button, frame);
    button->setIcon(QIcon(imageNamed(image)));
    // The icon size is read back from the button, so this has to follow setFrame: before it, the
    // button does not have its final size yet.
    button->setIconSize(button->size());
    return button;
}

// Makes a frameless, see-through line edit; the parent owns it. It paints no background of its
// own, so the picture below it must be created earlier than the field to lie behind it.
QLineEdit *textField(QWidget *parent, const QString &objectName, const QString &placeholder, const QRectF &frame)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(objectName);
    field->setPlaceholderText(placeholder);
    Accessible::setName(field, placeholder); // the hint is what the field asks for
    field->setFrame(false);
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    Design::setFont(field, 14);
    // The fields lie on the dark field background ("editBack"): white text, grey placeholder.
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::PlaceholderText, Design::rgb(150, 152, 160));
    field->setPalette(palette);
    field->setAutoFillBackground(false);
    field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    BottomLeft::setFrame(field, frame);
    return field;
}

// A line of two runs of plain text in two colours, centred: drawn directly, it needs no rich-text document.
class TwoColourLine : public QWidget
{
public:
    TwoColourLine(const QString &first, const QColor &firstColour, const QString &second, const QColor &secondColour,
                  QWidget *parent)
        : QWidget(parent)
        , m_runs{{first, firstColour}, {second, secondColour}}
    {
    }

protected:
    // Measures both runs first, because the left edge of the first depends on the width of the two
    // together, then draws them one after the other. In a widget 270 wide with runs of 140 and
    // 100, the text starts at (270 - 240) / 2 = 15 and the second run at 155.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(font());
        const QFontMetricsF metrics(font());
        qreal width = 0;
        for (const Run &run : m_runs)
            width += metrics.horizontalAdvance(run.text);
        // A total wider than the widget gives a negative left edge, so the line then sticks out
        // equally on both sides.
        QRectF slot(QPointF((this->width() - width) / 2, 0), QSizeF(0, height()));
        for (const Run &run : m_runs) {
            slot.setWidth(metrics.horizontalAdvance(run.text));
            painter.setPen(run.colour);
            // TextDontClip keeps the last glyph whole when it reaches slightly past its measured
            // advance.
            painter.drawText(slot, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, run.text);
            // QRectF::right() is exactly left + width, so the next run begins where this one ends,
            // with no gap of one pixel as the integer QRect would give.
            slot.moveLeft(slot.right());
        }
    }

private:
    struct Run
    {
        QString text;
        QColor colour;
    };
    // The array order is the drawing order, left to right.
    Run m_runs[2];
};

QPushButton *linkButton(QWidget *parent, const QString &objectName, const QString &text, const QRectF &frame)
{
    PlainButton::Look look;
    look.text = Design::rgb(180, 182, 190);
    look.hoverText = Design::rgb(255, 196, 31);
    auto *button = new PlainButton(text, look, parent);
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setFocusPolicy(Qt::TabFocus);
    button->setCursor(Qt::PointingHandCursor);
    Design::setFont(button, 12);
    BottomLeft::setFrame(button, frame);
    return button;
}

} // namespace

// The order of the steps matters: loadData writes into the fields and boxes that buildControls
// creates, and the version check must exist before a click on the version can reach UpdateVersion.
// The filter on the application needs no removal in the destructor, as Qt drops a filter object
// that is destroyed.
LoginView::LoginView(const LoginEnvironment &environment, QWidget *parent)
    : QWidget(parent)
    , m_env(environment)
{
    setObjectName(QStringLiteral("loginView"));
    resize(kWidth, kHeight);
    buildControls();
    // The engine's report that this client is too old runs a forced check while the form is loaded.
    m_versionCheck = new QVVersionCheck(nullptr, this);
    m_versionCheck->observeEngine(EngineEvents::share());
    connect(m_versionCheck, &QVVersionCheck::announce, this, &LoginView::versionAnnounced);
    loadData();
    // Beginning to type anywhere in the application closes the drop-down.
    qApp->installEventFilter(this);
}

// Cancels the delayed automatic-login saves still waiting, so none runs for a form that is gone.
// The QPointer each callback holds guards the same case a second time.
LoginView::~LoginView()
{
    for (const auto &save : m_pendingSaves)
        save->cancel();
}

// Creates the widgets as children of the form, which owns them. Siblings stack in the order they
// are created, so moving a block can hide a control. Frames count from the bottom edge: the login
// button's (30, 205, 230, 40) in a height of 640 has its top at 640 - 205 - 40 = 395 from the
// upper edge.
void LoginView::buildControls()
{
    // Title and the controls of the designed layout (bottom-left frames in the form's 300 x 640 points).
    auto *title = new QLabel(QStringLiteral("账号登录"), this);
    title->setObjectName(QStringLiteral("loginTitle"));
    Design::setFont(title, 22, true);
    Design::setTextColor(title, Qt::white);
    BottomLeft::setFrame(title, QRectF(30, 440, 230, 40));

    auto *subtitle = new QLabel(QStringLiteral("欢迎使用云电脑"), this);
    subtitle->setObjectName(QStringLiteral("loginSubtitle"));
    Design::setFont(subtitle, 13);
    Design::setTextColor(subtitle, Design::rgb(150, 152, 160));
    BottomLeft::setFrame(subtitle, QRectF(30, 412, 230, 24));

    // Code-built controls, in this order: later ones lie above earlier ones.
    m_procolBtn = new PlainButton({}, this);
    m_procolBtn->setObjectName(QStringLiteral("procolBtn"));
    m_procolBtn->setFlat(true);
    m_procolBtn->setFocusPolicy(Qt::TabFocus);
    m_procolBtn->setCursor(Qt::PointingHandCursor);
    BottomLeft::setFrame(m_procolBtn, QRectF(10, 0, 270, 40));
    {
        // The agreement line: white words, then the yellow title of the terms, both at size 10.
        auto *line = new TwoColourLine(QStringLiteral("登录或者注册即代表您已经同意"), Qt::white,
                                       QStringLiteral("<用户协议与隐私条款>"), Design::rgb(255, 196, 31), m_procolBtn);
        Accessible::setDecorative(line);
        line->setObjectName(QStringLiteral("procolLine"));
        // The line covers the whole button; without this attribute it would be the widget under
        // the mouse instead of the button.
        line->setAttribute(Qt::WA_TransparentForMouseEvents);
        Design::setFont(line, 10);
        // These are ordinary top-left coordinates inside the button, filling its 270 x 40.
        line->setGeometry(0, 0, 270, 40);
    }
    connect(m_procolBtn, &QPushButton::clicked, this, &LoginView::procolAction);
    // The button has no text of its own and its line is marked decorative, so the full sentence is
    // given here as its name. It has to be changed together with the two runs above.
    Accessible::setName(m_procolBtn, QStringLiteral("登录或者注册即代表您已经同意<用户协议与隐私条款>"));

    auto *bgImageView = new QLabel(this);
    Accessible::setDecorative(bgImageView);
    bgImageView->setObjectName(QStringLiteral("bgImageView"));
    BottomLeft::setFrame(bgImageView, QRectF(30, 300, 230, 90));
    // Scaled once to device pixels for a sharp picture: at a ratio of 2, the 230 x 90 label gets
    // 460 x 180 pixels, and setScaledContents fits them back into the label.
    bgImageView->setPixmap(imageNamed(QStringLiteral("editBack")).scaled(bgImageView->size() * devicePixelRatioF(),
                                                                           Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    bgImageView->setScaledContents(true);

    m_account = textField(this, QStringLiteral("account"), QStringLiteral("请输入手机号"), QRectF(70, 347, 160, 30));
    m_password = textField(this, QStringLiteral("password"), QStringLiteral("请输入密码"), QRectF(70, 303, 160, 30));
    m_password->setEchoMode(QLineEdit::Password);
    // Whichever field ends its editing, a typed account is checked again.
    for (QLineEdit *field : {m_account, m_password}) {
        // editingFinished comes on Return as well as on loss of focus. An empty account is left
        // alone here, so merely passing through the fields brings no message.
        connect(field, &QLineEdit::editingFinished, this, [this] {
            if (!m_account->text().isEmpty())
                jurgePass();
        });
    }
    // Return signs in from the password field alone; in the account field it just ends the
    // editing.
    connect(m_password, &QLineEdit::returnPressed, this, &LoginView::LoginBtnAction);

    auto *userImageView = new QLabel(this);
    Accessible::setDecorative(userImageView);
    userImageView->setObjectName(QStringLiteral("userImageView"));
    BottomLeft::setFrame(userImageView, QRectF(30, 347, 40, 40));
    userImageView->setPixmap(imageNamed(QStringLiteral("accountLb")));
    userImageView->setAlignment(Qt::AlignCenter);
    auto *userPwdImageView = new QLabel(this);
    Accessible::setDecorative(userPwdImageView);
    userPwdImageView->setObjectName(QStringLiteral("userPwdImageView"));
    BottomLeft::setFrame(userPwdImageView, QRectF(30, 305, 40, 40));
    userPwdImageView->setPixmap(imageNamed(QStringLiteral("pswdLb")));
    userPwdImageView->setAlignment(Qt::AlignCenter);

    m_chooseBtn = imageBox(this, QStringLiteral("chooseBtn"), QStringLiteral("combo"), QRectF(230, 350, 30, 30));
    m_chooseBtn->setToolTip(QStringLiteral("已记住的账号"));
    connect(m_chooseBtn, &QPushButton::clicked, this, &LoginView::ChooseAction);
    // The unchecked picture is a starting value; loadData puts the stored choice in its place
    // before the constructor ends.
    m_checkedBtn = imageBox(this, QStringLiteral("checkedBtn"), QStringLiteral("unchecked"), QRectF(230, 310, 30, 30));
    m_checkedBtn->setToolTip(QStringLiteral("记住密码"));
    connect(m_checkedBtn, &QPushButton::clicked, this, &LoginView::CheckAction);
    Accessible::setRole(m_checkedBtn, QAccessible::CheckBox);

    // The login button, the links and the third-party buttons sit below the fields.
    PlainButton::Look loginLook;
    loginLook.text = Design::rgb(31, 32, 39);
    loginLook.fill = Design::rgb(255, 196, 31);
    loginLook.pressedFill = Design::rgb(230, 170, 20);
    loginLook.radius = 20;
    m_loginBtn = new PlainButton(QStringLiteral("登录"), loginLook, this);
    m_loginBtn->setObjectName(QStringLiteral("loginBtn"));
    m_loginBtn->setCursor(Qt::PointingHandCursor);
    Design::setFont(m_loginBtn, 16, true);
    BottomLeft::setFrame(m_loginBtn, QRectF(30, 205, 230, 40));
    connect(m_loginBtn, &QPushButton::clicked, this, &LoginView::LoginBtnAction);

    auto *registerBtn = linkButton(this, QStringLiteral("registerBtn"), QStringLiteral("注册账号"), QRectF(30, 170, 76, 24));
    connect(registerBtn, &QPushButton::clicked, this, &LoginView::NewUserRegisterAction);
    auto *forgetPwdBtn = linkButton(this, QStringLiteral("forgetPwdBtn"), QStringLiteral("忘记密码"), QRectF(107, 170, 76, 24));
    connect(forgetPwdBtn, &QPushButton::clicked, this, &LoginView::FindPwdAction);
    auto *cannotUseBtn = linkButton(this, QStringLiteral("cannotUseBtn"), QStringLiteral("联系客服"), QRectF(184, 170, 76, 24));
    connect(cannotUseBtn, &QPushButton::clicked, this, &LoginView::CannotUseAction);

    auto *others = new QLabel(QStringLiteral("其他方式登录"), this);
    others->setObjectName(QStringLiteral("otherLoginLabel"));
    others->setAlignment(Qt::AlignCenter);
    Design::setFont(others, 12);
    Design::setTextColor(others, Design::rgb(150, 152, 160));
    BottomLeft::setFrame(others, QRectF(30, 130, 230, 20));

    // The two buttons' pictures under the mouse or the focus come once the form is on the screen.
    const auto stateImages = [this](WFStateButton *button, const QString &normal, const QString &focus) {
        // For now the normal picture stands in for the focus one too, so the focus picture need
        // not be ready for the first paint. firstPictures relies on this: it lists the normal
        // pictures of the two buttons but not their focus pictures.
        button->setButtonImageForNormal(normal, normal, normal, normal);
        FirstPaint::after(button, [button, normal, focus] {
            // Read before the pictures change, because the mouse may already be on the button and
            // its hover state is put back below.
            const bool hover = button->hover();
            button->setButtonImageForNormal(normal, focus, normal, normal);
            // What the button showed stays: its state, and the mouse or the focus already on it.
            button->setActive(button->active());
            // An inactive button gets no hover state back.
            if (button->active())
                button->setHover(hover);
        });
    };
    m_wechatBtn = new WFStateButton(this);
    m_wechatBtn->setObjectName(QStringLiteral("wechatBtn"));
    stateImages(m_wechatBtn, QStringLiteral("weichatNormal"), QStringLiteral("weichatFocus"));
    m_wechatBtn->setActive(true);
    m_wechatBtn->setToolTip(QStringLiteral("微信登录"));
    BottomLeft::setFrame(m_wechatBtn, QRectF(95, 80, 40, 40));
    connect(m_wechatBtn, &QAbstractButton::clicked, this, &LoginView::wechatRequested);
    m_qqBtn = new WFStateButton(this);
    m_qqBtn->setObjectName(QStringLiteral("qqBtn"));
    stateImages(m_qqBtn, QStringLiteral("qqNormal"), QStringLiteral("qqFocus"));
    m_qqBtn->setActive(true);
    m_qqBtn->setToolTip(QStringLiteral("QQ登录"));
    BottomLeft::setFrame(m_qqBtn, QRectF(165, 80, 40, 40));
    connect(m_qqBtn, &QAbstractButton::clicked, this, &LoginView::qqRequested);

    // The version doubles as the user's version check: a click asks the service.
    PlainButton::Look versionLook;
    versionLook.text = Design::rgb(120, 122, 130);
    versionLook.hoverText = Design::rgb(255, 196, 31);
    // The version text is read once, here, so the application version must be set before the form
    // is made.
    m_versionLabel = new PlainButton(QStringLiteral("V%1").arg(QCoreApplication::applicationVersion()), versionLook, this);
    m_versionLabel->setObjectName(QStringLiteral("versionLabel"));
    m_versionLabel->setFlat(true);
    m_versionLabel->setFocusPolicy(Qt::TabFocus);
    m_versionLabel->setCursor(Qt::PointingHandCursor);
    m_versionLabel->setToolTip(QStringLiteral("检查更新"));
    Design::setFont(m_versionLabel, 11);
    BottomLeft::setFrame(m_versionLabel, QRectF(100, 44, 90, 18));
    connect(m_versionLabel, &QPushButton::clicked, this, &LoginView::checkVersion);

    m_autoLoginBtn = imageBox(this, QStringLiteral("autoLoginBtn"), QStringLiteral("unchecked"), QRectF(29, 271, 19, 16));
    m_autoLoginImage = QStringLiteral("unchecked");
    connect(m_autoLoginBtn, &QPushButton::clicked, this, &LoginView::autoLoginAction);
    Accessible::describe(m_autoLoginBtn, QAccessible::CheckBox, QStringLiteral("自动登录"));
    PlainButton::Look autoLook;
    autoLook.text = Design::rgb(200, 202, 210);
    autoLook.alignment = Qt::AlignLeft;
    auto *autoLabel = new PlainButton(QStringLiteral("自动登录"), autoLook, this);
    autoLabel->setObjectName(QStringLiteral("autoLoginLabel"));
    autoLabel->setFlat(true);
    // The words belong to the box beside them, which is the one stop of the two.
    autoLabel->setFocusPolicy(Qt::NoFocus);
    Design::setFont(autoLabel, 12);
    BottomLeft::setFrame(autoLabel, QRectF(52, 267, 80, 24));
    // The words and the box call the same slot, so a click on either one toggles the choice once.
    connect(autoLabel, &QPushButton::clicked, this, &LoginView::autoLoginAction);

    // Tab walks the form as it reads: the account and its list, the password and the two boxes, the login,
    // the links, the other ways, the agreement and the version.
    const QList<QWidget *> order = {m_account, m_chooseBtn, m_password, m_checkedBtn, m_autoLoginBtn, m_loginBtn,
                                    registerBtn, forgetPwdBtn, cannotUseBtn, m_wechatBtn, m_qqBtn, m_procolBtn,
                                    m_versionLabel};
    // Links each control to the one before it: the 13 entries make 12 pairs. The last entry has to
    // stay the one lastTabStop returns, since the window chains its close button after that.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

// Must name the pictures the form needs for its first paint, and so follows buildControls. Both
// box pictures are listed because the stored choices decide in loadData which of them is shown.
QStringList LoginView::firstPictures()
{
    return {QStringLiteral("editBack"), QStringLiteral("accountLb"), QStringLiteral("pswdLb"), QStringLiteral("combo"),
            QStringLiteral("unchecked"), QStringLiteral("checked"), QStringLiteral("weichatNormal"),
            QStringLiteral("qqNormal")};
}

// Has to match the end of the Tab list in buildControls; otherwise the window's own controls would
// be linked into the middle of the form.
QWidget *LoginView::lastTabStop() const
{
    return m_versionLabel;
}

// Fills the form from the stores, in rising order of precedence. With automatic login stored for
// account A and B first among the remembered accounts, the fields end up showing B and its
// password, while the automatic-login box still shows the stored choice. A missing store counts as
// default settings or an empty list.
void LoginView::loadData()
{
    // The automatic login's account first; the first remembered account wins over it.
    const AutoLoginSettings config = m_env.settings ? m_env.settings->read() : AutoLoginSettings();
    m_isAutoLogin = config.isAutoLogin;
    setBoxImage(m_autoLoginBtn, m_autoLoginImage, m_isAutoLogin);
    if (config.isAutoLogin) {
        m_account->setText(config.userName);
        m_password->setText(config.password);
    }
    const QList<RememberedAccount> remembered = m_env.accounts ? m_env.accounts->accounts() : QList<RememberedAccount>();
    if (!remembered.isEmpty()) {
        // Account and password are replaced together, so the form never pairs one account with the
        // other's password.
        m_account->setText(remembered.first().userName);
        m_password->setText(remembered.first().passWord);
    }
    m_isRememberPwd = UserDefaults_getBool(QString::fromLatin1(kRememberPwdKey));
    setBoxImage(m_checkedBtn, m_rememberImage, m_isRememberPwd);
    // Without a keyring no password can be kept (never in clear): the box that offers it is not shown.
    m_checkedBtn->setVisible(!m_env.accounts || m_env.accounts->canRememberPasswords());
}

// Keeps the picture, its recorded name and the state told to assistive tools in step. The name is
// the caller's member, which rememberImage() and autoLoginImage() report; the boolean behind the
// box is set by the caller beforehand.
void LoginView::setBoxImage(QPushButton *box, QString &name, bool checked)
{
    name = checked ? QStringLiteral("checked") : QStringLiteral("unchecked");
    box->setIcon(QIcon(imageNamed(name)));
    Accessible::setChecked(box, checked);
}

// The same colour the window's content paints behind the left box, so the background does not
// change when the form is hidden.
void LoginView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Design::rgb(43, 46, 59));
}

// Receives the presses that no child control takes, such as those on the bare background, and
// closes the drop-down for them.
void LoginView::mousePressEvent(QMouseEvent *event)
{
    hideTable();
    QWidget::mousePressEvent(event);
}

// Sees the events of the application's objects, not just the form's, so the cheap test of
// m_isShowTableView comes first and ends the work while the list is closed. It watches and
// swallows nothing: the event goes on to its target, and the key that closes the list is still
// typed.
bool LoginView::eventFilter(QObject *watched, QEvent *event)
{
    // Editing beginning in any text control (a key that changes its text) closes the drop-down; taking the
    // focus alone does not.
    if (m_isShowTableView && (event->type() == QEvent::KeyPress || event->type() == QEvent::InputMethod)
        && watched->inherits("QLineEdit")) {
        // Input-method text counts as editing outright; the cast below gives null for such an
        // event, so the key tests are skipped.
        bool edits = event->type() == QEvent::InputMethod;
        if (const auto *key = dynamic_cast<QKeyEvent *>(event)) {
            // Backspace and Delete are named because their text cannot be relied on. Typing "a"
            // has text and counts, the left arrow has none and does not, and Ctrl+C is ruled out
            // by its modifier below. Shift is not among those modifiers, so capitals count.
            edits = !key->text().isEmpty() || key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete;
            // Shortcuts (copy, select all) change nothing.
            edits = edits && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        }
        if (edits)
            hideTable();
    }
    return QWidget::eventFilter(watched, event);
}

// Returns nothing: what the check has to show comes later through announce, which the constructor
// passes on as versionAnnounced.
void LoginView::UpdateVersion(const QString &mode)
{
    m_versionCheck->UpdateVersion(mode);
}

void LoginView::forceUpdate()
{
    UpdateVersion(VersionCheck::kModeForce);
}

void LoginView::checkVersion()
{
    UpdateVersion(VersionCheck::kModeAuto);
}

// Can be called at any time, also before the list was ever made. Flag and visibility change
// together here, as ChooseAction decides from the flag whether to open or close.
void LoginView::hideTable()
{
    m_isShowTableView = false;
    if (m_comboBoxView)
        m_comboBoxView->hide();
}

// Returns the one list of this form, creating it hidden on the first call. Its rows are not filled
// here; ChooseAction reloads them on each opening.
QVComboBoxView *LoginView::accountList()
{
    if (m_comboBoxView)
        return m_comboBoxView;
    // Made when first opened: most starts never open it. It lies over the controls below the account field
    // (ChooseAction raises the automatic-login box above it again).
    m_comboBoxView = new QVComboBoxView(m_env.accounts, this);
    BottomLeft::setFrame(m_comboBoxView, QRectF(30, 250, 230, 100));
    m_comboBoxView->hide();
    connect(m_comboBoxView, &QVComboBoxView::didChooseUserName, this, &LoginView::didChooseUserName);
    // Escape closes the list, the focus back on the button that opened it.
    Keyboard::markSidePopUp(m_comboBoxView, nullptr, nullptr, [this] {
        // The focus moves before the list is hidden: hiding a focused row first would let Qt pass
        // the focus on to some other control.
        m_chooseBtn->setFocus(Qt::OtherFocusReason);
        hideTable();
    });
    return m_comboBoxView;
}

// Toggles the drop-down; a second call closes it. Opening reloads the rows before they are looked
// up for the Tab order, so the order is built from the accounts as they are now.
void LoginView::ChooseAction()
{
    m_isShowTableView = !m_isShowTableView;
    if (m_isShowTableView) {
        QVComboBoxView *list = accountList();
        list->reload();
        list->show();
        // The remembered accounts come right after the button that opened them.
        QWidget *previous = m_chooseBtn;
        for (QPushButton *row : list->findChildren<QPushButton *>()) {
            // Each row is inserted after the one before it. With two rows the order becomes
            // button, row 1, row 2, and then the password field that used to follow the button.
            setTabOrder(previous, row);
            previous = row;
        }
        list->raise();
        m_autoLoginBtn->raise();
    } else {
        hideTable();
    }
}

// Expects the list to be open, as it is when a row is chosen, because ChooseAction toggles: called
// with the list closed, this would open it. Setting the texts in code does not emit
// editingFinished, so no format check runs here.
void LoginView::didChooseUserName(const RememberedAccount &account)
{
    m_account->setText(account.userName);
    m_password->setText(account.passWord);
    ChooseAction();
}

// The choice is saved at once, unlike the automatic-login one. It takes effect at the next
// loginSucceeded; accounts already stored are not touched here.
void LoginView::CheckAction()
{
    m_isRememberPwd = !m_isRememberPwd;
    UserDefaults_save(m_isRememberPwd, QString::fromLatin1(kRememberPwdKey));
    setBoxImage(m_checkedBtn, m_rememberImage, m_isRememberPwd);
}

// Flips the box at once and stores the choice after kAutoLoginSaveDelaySeconds. The save reads the
// choice when it runs, not when it was clicked: with clicks at 0 and 0.2 seconds from "off", the
// saves run at 0.5 and 0.7 and both store "off".
void LoginView::autoLoginAction()
{
    m_isAutoLogin = !m_isAutoLogin;
    setBoxImage(m_autoLoginBtn, m_autoLoginImage, m_isAutoLogin);
    // Every click has its own save; a second click before the first save ran does not cancel it.
    std::erase_if(m_pendingSaves, [](const auto &save) { return save->state() != 0; });
    // An injected clock takes the place of the main one, so whoever supplies it decides when the
    // delayed save runs.
    UI::IClock &clock = m_env.clock ? *m_env.clock : UI::mainClock();
    QPointer<LoginView> self(this);
    // The handle is kept so that the destructor can cancel the save; handles whose state has left
    // 0 are dropped at the next click, which keeps the list from growing.
    m_pendingSaves.push_back(clock.callLater(kAutoLoginSaveDelaySeconds, [self] {
        if (self)
            self->autoLogin();
    }));
}

// Runs from the delayed save and directly from LoginBtnAction. Turning the choice on needs both
// fields filled; turning it off does not, so "off" is stored even from an empty form. The empty
// case returns before anything is written.
void LoginView::autoLogin()
{
    if (m_isAutoLogin && (m_account->text().isEmpty() || m_password->text().isEmpty())) {
        // Nothing to sign in with: the choice is dropped, and the box says so.
        m_isAutoLogin = false;
        setBoxImage(m_autoLoginBtn, m_autoLoginImage, false);
        return;
    }
    if (m_env.settings)
        m_env.settings->saveAutoLogin(m_isAutoLogin, m_account->text(), std::nullopt);
}

// Asks for a message and returns nothing, so it stops no caller: LoginBtnAction goes on to request
// the login after it.
void LoginView::jurgePass()
{
    const QString text = m_account->text();
    if (text.isEmpty() || CommonTool::isAlphabet(text))
        return;
    emit messageRequested(QStringLiteral("请确保输入的账号格式是否字母或者数字！"));
}

// Checks the account before the password, so an empty form gives one message, not two. Only
// emptiness stops the login here. Past these checks both fields are filled, so autoLogin cannot
// drop the choice and stores it without the usual delay.
void LoginView::LoginBtnAction()
{
    // Copied before the signals and calls below, so the login uses the texts as they were at the
    // click.
    const QString account = m_account->text();
    const QString password = m_password->text();
    if (account.isEmpty()) {
        emit messageRequested(QStringLiteral("请输入手机号"));
        return;
    }
    if (password.isEmpty()) {
        emit messageRequested(QStringLiteral("请输入密码"));
        return;
    }
    hideTable();
    jurgePass();
    autoLogin();
    emit loginRequested(account, password);
}

// Called by the window after a login that came from this form succeeded; one started by the
// application's automatic login does not come through here. It uses the account and password that
// were sent, not what the fields hold by now. With the remember box off, nothing is added to the
// remembered accounts.
void LoginView::loginSucceeded(const QString &account, const QString &password)
{
    // The list, where it was opened, shows a new account at once; else the store alone takes it.
    if (m_isRememberPwd && m_comboBoxView)
        m_comboBoxView->addUserItem(account, password);
    else if (m_isRememberPwd && m_env.accounts)
        m_env.accounts->addOrReplace(account, password);
    if (m_env.settings)
        m_env.settings->saveAutoLogin(m_isAutoLogin, account,
                                      m_isAutoLogin ? std::optional<QString>(password) : std::nullopt);
}

// The text arrives through a callback, possibly after the form has gone, hence the QPointer. The
// window answers agreementReady by opening a panel with the text.
void LoginView::procolAction()
{
    QPointer<LoginView> self(this);
    QVLoginTool::getWithType(QStringLiteral("1"), this, [self](const QString &text, const QString &) {
        if (self)
            emit self->agreementReady(text);
    });
}

// Asked anew at each use instead of being stored, so a web root that changes while the form is
// open applies to the next link.
QString LoginView::webRoot() const
{
    return m_env.webRoot ? m_env.webRoot() : CommonTool::webServiceRoot();
}

// The single way out for the form's links, so a supplied openUrl hook catches the password,
// registration and customer-service pages alike. The fallback takes a string, and FullyEncoded
// keeps spaces and non-ASCII characters percent-encoded in it.
void LoginView::openUrl(const QUrl &url) const
{
    if (m_env.openUrl)
        m_env.openUrl(url);
    else
        CommonTool::OpenUrl(url.toString(QUrl::FullyEncoded));
}

void LoginView::FindPwdAction()
{
    openUrl(LoginRules::findPasswordPage(webRoot()));
    QVPVStatisticsTool::share()->statisticsWithEventId(kFindPasswordEvent);
}

// The channel is read from the settings at the click, not taken from what loadData saw; without a
// settings store the default channel goes into the address.
void LoginView::NewUserRegisterAction()
{
    const AutoLoginSettings config = m_env.settings ? m_env.settings->read() : AutoLoginSettings();
    openUrl(LoginRules::registerPage(webRoot(), config.channel));
}

void LoginView::CannotUseAction()
{
    openUrl(QUrl(CommonTool::customerServiceAddress()));
}
