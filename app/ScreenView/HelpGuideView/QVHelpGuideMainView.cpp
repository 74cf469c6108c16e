/*
 * Lays out the help menu from a table of six buttons and runs each choice through one shared path.
 * A click calls the member function in its table row, which hands its own step to act(); that
 * releases the remote mouse button, runs the step and hides the menu. Topics do not open their
 * pages directly: they send a notification named after the page.
 */
#include "ScreenView/HelpGuideView/QVHelpGuideMainView.h"

#include <QMouseEvent>

#include "CommonTool/CommonTool.h"
#include "CommonTool/HelpMethod.h"
#include "Controls/Accessible.h"
#include "Controls/KeyboardConventions.h"
#include "ScreenView/HelpGuideView/GuideNames.h"

QVHelpGuideMainView::QVHelpGuideMainView(const QRect &frame, QWidget *parent)
    : QVHelpGuideOverlay(frame, parent, true)
{
    setObjectName(QStringLiteral("QVHelpGuideMainView"));
    // Children made later lie above earlier ones, so the pictures come first and the buttons end
    // up on top.
    addPicture("renwuImageView", QStringLiteral("renwu"), 0, 0, 841, 758);
    addPicture("helloImageView", QStringLiteral("hello"), 671, 634, 806, 292);
    addPicture("sunImageView", QStringLiteral("taiyangyun"), 1354, 842, 218, 142);
    addPicture("feijiImageView", QStringLiteral("feiji"), 305, 773, 433, 166);
    struct Button
    {
        const char *property;
        const char *picture;
        float x, y;
        void (QVHelpGuideMainView::*action)();
    };
    // Two columns (x 878 and 1142) by three rows. The origin is bottom left, so y 495 is the top
    // row and 250 the bottom one.
    const Button buttons[] = {
        {"ClickWrongBtn", "diancuole", 1142, 250, &QVHelpGuideMainView::ClickWrongAction},
        {"ConnectCosomerServiceBtn", "lianxikefu", 878, 250, &QVHelpGuideMainView::ConnectCosomerServiceAction},
        {"AboutDownMachineBtn", "guanyuxiaji", 1142, 372, &QVHelpGuideMainView::AboutDownMachineAction},
        {"AboutTimePlimeBtn", "guanyuguaji", 878, 372, &QVHelpGuideMainView::AboutTimePlimeAction},
        {"AboutTempLeaveBtn", "guanyuzanli", 1142, 495, &QVHelpGuideMainView::AboutTempLeaveAction},
        {"ImageQualityBtn", "huazhibuhao", 878, 495, &QVHelpGuideMainView::ImageQualityAction},
    };
    WFStateButton *clickWrong = nullptr;
    for (const Button &entry : buttons) {
        WFStateButton *button = addButton(entry.property, entry.x, entry.y);
        const QString picture = QString::fromLatin1(entry.picture);
        button->setActive(true);
        button->setButtonImageForNormal(picture, picture + QLatin1Char('s'), picture, picture);
        Accessible::setName(button, GuideNames::wordsOfPicture(picture));
        // Copied out because the table and the loop variable are gone once the constructor
        // returns, while the click handler lives as long as the button.
        const auto action = entry.action;
        connect(button, &QAbstractButton::clicked, this, [this, action] { (this->*action)(); });
        // Remembered for the Escape key, which needs the button itself and not its table row.
        if (entry.action == &QVHelpGuideMainView::ClickWrongAction)
            clickWrong = button;
    }
    // Escape is "点错了".
    Accessible::setRole(this, QAccessible::Dialog);
    Keyboard::markPopUp(this, nullptr, clickWrong);
}

// The release comes first so that the remote side is not left with a button held down while a page
// or the browser takes over.
void QVHelpGuideMainView::act(const std::function<void()> &step)
{
    releaseRemoteButton();
    step();
    // Off the screen only: the session keeps this menu and shows it again.
    hide();
}

void QVHelpGuideMainView::ImageQualityAction()
{
    act([] { Notification_send(GuideNames::kHelpGuideImageQuality); });
}

void QVHelpGuideMainView::AboutTempLeaveAction()
{
    act([] { Notification_send(GuideNames::kHelpGuideTempLeave); });
}

void QVHelpGuideMainView::AboutTimePlimeAction()
{
    act([] { Notification_send(GuideNames::kHelpGuideTimePlime); });
}

void QVHelpGuideMainView::AboutDownMachineAction()
{
    act([] { Notification_send(GuideNames::kHelpGuideDownMachine); });
}

void QVHelpGuideMainView::ConnectCosomerServiceAction()
{
    act([] { CommonTool::OpenUrl(CommonTool::customerServiceAddress()); });
}

void QVHelpGuideMainView::ClickWrongAction()
{
    // An empty step: only the release and the hiding are wanted.
    act([] {});
}

void QVHelpGuideMainView::mousePressEvent(QMouseEvent *event)
{
    // An ignored press would be passed on to the parent widget, so a click between the buttons
    // stops here.
    event->accept();
}
