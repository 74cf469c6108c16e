/*
 * Builds the overlay pages of the tour and picks one by its notification name. A page's button
 * releases the remote mouse button, sends the next page's notification when the tour goes on, and
 * takes its own page away; pages hold no pointers to each other. The order is first, image
 * quality, temporary leave, time plane, down and help, then cloud storage for a new user. Skipping
 * on the first page jumps straight to help, where the tour is recorded as done.
 */
#include "ScreenView/HelpGuideView/QVHelpGuidePages.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVariantMap>

#include "CommonTool/HelpMethod.h"
#include "Controls/Accessible.h"
#include "Controls/KeyboardConventions.h"
#include "ScreenView/HelpGuideView/GuideNames.h"
#include "ScreenView/SessionAccount.h"
#include "Resources/Artwork.h"
#include "ScreenView/ScreenViewController/QVScreenViewController.h"
#include "UI/Design.h"

// ----- QVHelpGuideOverlay

QVHelpGuideOverlay::QVHelpGuideOverlay(const QRect &frame, QWidget *parent, bool dims)
    : QWidget(parent)
    , m_canvas(GuideCanvas::forPage(frame.size()))
    , m_dims(dims)
{
    setGeometry(frame);
    setCursor(Qt::ArrowCursor);
}

void QVHelpGuideOverlay::releaseRemoteButton()
{
    // Without a session screen there is nothing to release, so the pages also work on their own.
    if (QVScreenViewController *screen = QVScreenViewController::share())
        screen->releaseMouseup();
}

void QVHelpGuideOverlay::removeFromSuperview()
{
    // Called from the click handlers of the page's own buttons, so the page must outlive the call:
    // it vanishes now, and deleteLater frees it with its children once control is back in the
    // event loop.
    hide();
    deleteLater();
}

QLabel *QVHelpGuideOverlay::addPicture(const char *property, const QString &picture, float x, float y, float w, float h)
{
    auto *view = new QLabel(this);
    view->setObjectName(QString::fromLatin1(property));
    const QRect rect = m_canvas.pictureRect(x, y, w, h);
    view->setGeometry(rect);
    // Rendered for exactly this rectangle and pixel ratio, so the geometry has to be worked out
    // first.
    view->setPixmap(Artwork::renderUncached(picture, devicePixelRatioF(), rect.size()));
    // Pictures may overlap a button or the page; clicks on them fall through to what lies below.
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    view->show();
    return view;
}

WFStateButton *QVHelpGuideOverlay::addButton(const char *property, float x, float y)
{
    auto *button = new WFStateButton(this);
    button->setObjectName(QString::fromLatin1(property));
    button->setGeometry(m_canvas.buttonRect(x, y));
    button->setCursor(Qt::PointingHandCursor);
    // A child added to a page already on screen stays hidden until it is shown. cloudStorage2()
    // relies on this, as it adds its button after the first click.
    button->show();
    return button;
}

void QVHelpGuideOverlay::paintEvent(QPaintEvent *event)
{
    // A page that does not dim is expected to cover itself, as the cloud-storage page does with
    // its full-size label.
    if (!m_dims)
        return;
    QPainter painter(this);
    Design::fillRepaint(painter, event, Design::veil());
}

// ----- the tour pages

namespace {
// N as normal, selected and disabled picture, N + "s" under the pointer.
void setButtonImages(WFStateButton *button, const QString &picture)
{
    button->setActive(true);
    // For "haode" the pointer-over picture is "haodes"; the other three states share "haode".
    button->setButtonImageForNormal(picture, picture + QLatin1Char('s'), picture, picture);
    Accessible::setName(button, GuideNames::wordsOfPicture(picture));
}
} // namespace

QVHelpGuideTourPage::QVHelpGuideTourPage(const QRect &frame, QWidget *parent)
    : QVHelpGuideOverlay(frame, parent, true)
{
}

// The shared build of every page but the first: the figure, the plane and the button sit at fixed
// places, while the layout moves the arrow, the sun and the small picture. The layout is read only
// during construction; just the next page's name is kept.
QVHelpGuideTourPage::QVHelpGuideTourPage(const QRect &frame, QWidget *parent, const PageLayout &layout)
    : QVHelpGuideOverlay(frame, parent, true)
    , m_next(layout.next)
{
    setObjectName(QString::fromLatin1(layout.className));
    addPicture("renwuImageView", QStringLiteral("renwu"), 0, 0, 841, 758);
    addPicture(layout.largeProperty, QString::fromLatin1(layout.largePicture), 778, 490, 806, 293);
    addPicture("sunImageView", QStringLiteral("taiyangyun"), layout.sunX, layout.sunY, 181, 122);
    addPicture(layout.smallProperty, QString::fromLatin1(layout.smallPicture), layout.smallX, layout.smallY, layout.smallW,
               layout.smallH);
    addPicture("feijiImageView", QStringLiteral("feiji"), 231, 714, 433, 166);
    addPicture("jiantouImageView", QStringLiteral("jiantou"), layout.arrowX, layout.arrowY, 139, 123);
    m_button = addButton("mingbaileBtn", 1080, 359);
    setButtonImages(m_button, QString::fromLatin1(layout.buttonPicture));
    // The page's one button answers Return and Escape once the keyboard is in the page.
    Accessible::setRole(this, QAccessible::Dialog);
    Keyboard::markSidePopUp(this, m_button, m_button);
    // The lambda calls the virtual function at click time, so the help page's override runs
    // although the connection is made here in the base class.
    connect(m_button, &QAbstractButton::clicked, this, [this] { mingbaileAction(); });
}

void QVHelpGuideTourPage::postNext(const QString &notification) const
{
    // Callers test the going-on flag first, so a notification sent from here carries true and the
    // receiver can pass it on to the page it makes.
    Notification_send(notification, QVariantMap{{GuideNames::kIsNextPage, m_isNextPage}});
}

void QVHelpGuideTourPage::mingbaileAction()
{
    releaseRemoteButton();
    // The next name is empty on a page built with the short constructor, which then simply closes.
    if (m_isNextPage && !m_next.isEmpty())
        postNext(m_next);
    // Comes last, after the notification has been sent from a page that is still whole.
    removeFromSuperview();
}

void QVHelpGuideTourPage::mousePressEvent(QMouseEvent *event)
{
    // A click beside the buttons does nothing and reaches nothing below the page.
    event->accept();
}

// Uses the short constructor, since this page has two buttons with different targets and no single
// next name.
QVHelpGuideFirstView::QVHelpGuideFirstView(const QRect &frame, QWidget *parent)
    : QVHelpGuideTourPage(frame, parent)
{
    setObjectName(QStringLiteral("QVHelpGuideFirstView"));
    addPicture("renwuImageView", QStringLiteral("renwu"), 0, 0, 841, 758);
    addPicture("helloImageView", QStringLiteral("guide_first"), 671, 634, 806, 292);
    addPicture("sunImageView", QStringLiteral("taiyangyun"), 1354, 842, 218, 142);
    addPicture("feijiImageView", QStringLiteral("feiji"), 305, 773, 433, 166);
    m_left = addButton("leftButton", 878, 495);
    m_right = addButton("rightButton", 1142, 495);
    setButtonImages(m_left, QStringLiteral("laotie"));
    setButtonImages(m_right, QStringLiteral("zhijiao"));
    // Makes mingbaileBtn() return the left button here, so code that handles tour pages alike does
    // not get null.
    setButton(m_left);
    Accessible::setRole(this, QAccessible::Dialog);
    Keyboard::markSidePopUp(this, m_right, m_left); // Escape skips the tour
    connect(m_left, &QAbstractButton::clicked, this, [this] { leftAction(); });
    connect(m_right, &QAbstractButton::clicked, this, [this] { rightAction(); });
}

void QVHelpGuideFirstView::leftAction()
{
    releaseRemoteButton();
    // Skipping still leads to the help page when the tour goes on, because that page's button is
    // what stores the tour as seen.
    if (isNextPage())
        postNext(GuideNames::kHelpGuideHelp);
    removeFromSuperview();
}

void QVHelpGuideFirstView::rightAction()
{
    releaseRemoteButton();
    // Accepting starts the tour at its first topic; the pages after it chain through their own
    // next names.
    if (isNextPage())
        postNext(GuideNames::kHelpGuideImageQuality);
    removeFromSuperview();
}

// The layout is filled by position: object and picture names, then the small picture's x, y, width
// and height (651, 834, 257, 105), the arrow (910, 785), the sun (1440, 687), the button picture
// and the next page. Swapping two numbers still compiles, so keep to the order of PageLayout.
QVHelpGuideImageQualityView::QVHelpGuideImageQualityView(const QRect &frame, QWidget *parent)
    : QVHelpGuideTourPage(frame, parent,
                          {"QVHelpGuideImageQualityView", "imageQualityImageView", "imageQuality", "fpsImageView", "fps",
                           651, 834, 257, 105, 910, 785, 1440, 687, "zhidaole", GuideNames::kHelpGuideTempLeave})
{
}

// The small picture and the arrow move together from page to page: here x 1024 and 1137, on the
// next page 1102 and 1210.
QVHelpGuideTmpLeaveView::QVHelpGuideTmpLeaveView(const QRect &frame, QWidget *parent)
    : QVHelpGuideTourPage(frame, parent,
                          {"QVHelpGuideTmpLeaveView", "tmpLeaveImageView", "tmpLeave", "susImageView", "sus", 1024, 834,
                           106, 105, 1137, 785, 1440, 687, "haode", GuideNames::kHelpGuideTimePlime})
{
}

QVHelpGuideTimePlaneView::QVHelpGuideTimePlaneView(const QRect &frame, QWidget *parent)
    : QVHelpGuideTourPage(frame, parent,
                          {"QVHelpGuideTimePlaneView", "timePlaneImageView", "timePlane", "hookImageView", "hook", 1102,
                           830, 106, 105, 1210, 776, 1440, 687, "youdaoli", GuideNames::kHelpGuideDownMachine})
{
}

QVHelpGuideDownView::QVHelpGuideDownView(const QRect &frame, QWidget *parent)
    : QVHelpGuideTourPage(frame, parent,
                          {"QVHelpGuideDownView", "downMachineImageView", "downMachine", "quitImageView", "quit", 1194,
                           830, 106, 105, 1310, 771, 1440, 687, "mingbaile", GuideNames::kHelpGuideHelp})
{
}

QVHelpGuideHelpView::QVHelpGuideHelpView(const QRect &frame, QWidget *parent)
    : QVHelpGuideTourPage(frame, parent,
                          {"QVHelpGuideHelpView", "tmpLeaveImageView", "guide_help", "susImageView", "guide_close", 1020,
                           914, 106, 105, 1107, 865, 1220, 760, "gaoci", GuideNames::kHelpGuideCloudStorage})
{
}

void QVHelpGuideHelpView::mingbaileAction()
{
    // The closing page goes on whatever isNextPage says: the tour is done.
    releaseRemoteButton();
    // Stored before the new-user test, so the tour counts as seen for existing users too.
    UserDefaults_save(true, GuideNames::kHelpGuideKey);
    // The flag is only read here. It is cleared by the last button of the cloud-storage page, so a
    // user who never reaches that button stays new.
    if (ISessionAccount::share()->isNewUser())
        Notification_send(GuideNames::kHelpGuideCloudStorage);
    removeFromSuperview();
}

// ----- QVHelpGuideCloudStorageView

QVHelpGuideCloudStorageView::QVHelpGuideCloudStorageView(const QRect &frame, QWidget *parent)
    : QVHelpGuideOverlay(frame, parent, false)
    , m_bg(new QLabel(this))
{
    // The background label was made in the initialiser list, which puts it below the hit area and
    // the button added later.
    setObjectName(QStringLiteral("QVHelpGuideCloudStorageView"));
    m_bg->setObjectName(QStringLiteral("bgImageView"));
    m_bg->setGeometry(0, 0, frame.width(), frame.height());
    m_bg->setAttribute(Qt::WA_TransparentForMouseEvents);
    cloudStorage1();
}

void QVHelpGuideCloudStorageView::cloudStorage1()
{
    m_step = 1;
    // size() is already the frame's size, because the base constructor has set the geometry.
    m_bg->setPixmap(Artwork::renderUncached(QStringLiteral("guide_cloudStorage1"), devicePixelRatioF(), size()));
    // An invisible hit area over the first picture; its size grows with the scales.
    m_hitArea = new QPushButton(this);
    m_hitArea->setObjectName(QStringLiteral("cloudStorageButton"));
    m_hitArea->setFlat(true);
    // Keeps the keyboard focus off a control that nobody can see.
    m_hitArea->setFocusPolicy(Qt::NoFocus);
    m_hitArea->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    // On a 1920 x 1080 page both scales are 1: the area is 90 x 100 at x 1440, with its top edge
    // 1080 - 888 - 100 = 92 below the page's top.
    const QRectF frame(1440.0f / widthScale(), 888.0f / heightScale(), 90.0f * widthScale(), 100.0f * heightScale());
    m_hitArea->setGeometry(BottomLeft::toTopLeftRect(frame, height()));
    m_hitArea->setCursor(Qt::PointingHandCursor);
    connect(m_hitArea, &QPushButton::clicked, this, [this] { cloudStorageAction(); });
}

void QVHelpGuideCloudStorageView::cloudStorageAction()
{
    cloudStorage2();
}

void QVHelpGuideCloudStorageView::cloudStorage2()
{
    m_step = 2;
    m_bg->setPixmap(Artwork::renderUncached(QStringLiteral("guide_cloudStorage2"), devicePixelRatioF(), size()));
    // Hidden and not deleted: this runs inside the area's own click, and cloudStorageButton()
    // still hands out the pointer.
    m_hitArea->hide();
    // cloudStorageAction() is public and may run again at step 2; the test prevents a second
    // button on top of the first.
    if (!m_button) {
        m_button = addButton("mingbaileBtn", 1578, 160);
        const QString picture = QStringLiteral("haode");
        m_button->setButtonImageForNormal(picture, picture, picture, picture);
        Accessible::setName(m_button, GuideNames::wordsOfPicture(picture));
        // Never made active: it keeps the one picture, with no pointer-over change.
        m_button->setActive(false);
        connect(m_button, &QAbstractButton::clicked, this, [this] { mingbaileAction(); });
    }
}

void QVHelpGuideCloudStorageView::mingbaileAction()
{
    // From here on the help page no longer leads a user to this page.
    ISessionAccount::share()->setIsNewUser(false);
    releaseRemoteButton();
    removeFromSuperview();
}

// The page belongs to the given parent and is not shown here. Tour pages start with isNextPage
// false, so a caller that wants the tour to go on must set it; the cloud-storage page is no
// QVHelpGuideTourPage and has no such flag.
QVHelpGuideOverlay *makeGuidePage(const QString &notification, const QRect &frame, QWidget *parent)
{
    using namespace GuideNames;
    if (notification == kHelpGuideFirst)
        return new QVHelpGuideFirstView(frame, parent);
    if (notification == kHelpGuideImageQuality)
        return new QVHelpGuideImageQualityView(frame, parent);
    if (notification == kHelpGuideTempLeave)
        return new QVHelpGuideTmpLeaveView(frame, parent);
    if (notification == kHelpGuideTimePlime)
        return new QVHelpGuideTimePlaneView(frame, parent);
    if (notification == kHelpGuideDownMachine)
        return new QVHelpGuideDownView(frame, parent);
    if (notification == kHelpGuideHelp)
        return new QVHelpGuideHelpView(frame, parent);
    if (notification == kHelpGuideCloudStorage)
        return new QVHelpGuideCloudStorageView(frame, parent);
    return nullptr;
}
