// Texts from outside with markup in them, through the road the text takes: the account web service and the
// platform of the test cloud serve their texts with markup in front (bold and an entity; a picture of the user's
// own, as a local file), and the client is walked to each place that shows such a text. Wherever a text from
// outside is shown (a label, a tooltip as the pointer rests on it, a text box, a button, a window's title, what
// a screen reader reads), it is shown as the text it is: the markup's characters are there, nothing drew them.
// Every place is reached: its text shows up there.
#include "RoadKit.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSet>
#include <QTemporaryDir>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Main/HomeContentViews.h"
#include "Main/AlertView/QVAlert.h"
#include "Main/HomeViewController.h"
#include "Main/MainPages.h"
#include "Main/ViewController/QVCloudServiceProcolView.h"
#include "Main/ViewController/QVConnectController.h"
#include "Main/ViewController/ViewController.h"
#include "WebServicePeer.h"
#include "support/ui/UiActions.h"
#include "testcloud.h"

namespace {

const QString kHostilePassword = QStringLiteral("secret-Passw0rd");

// A hostile text: the markup before a place's mark (which a shown text keeps in front of it) and after it. A mark
// is the text's own letters and the place's name: the texts a case leaves behind (the notices stay stored) are
// not the next case's.
struct Hostile
{
    const char *name;
    const char *letters;
    const char *before;
    const char *after; // "%1": a local picture's address
};

const Hostile kHostile[] = {
    {"BoldAndAnEntity", "ZQ", "<b>", "</b>&amp;<i>斜</i>"},
    {"ALocalPicture", "ZX", "<i>", "</i><img src=\"%1\" width=\"9\" height=\"9\">"},
};

// What the web service serves with markup, by endpoint: the keys of its texts, and the place's mark.
struct WebTexts
{
    const char *endpoint;
    QStringList keys;
    const char *place;
};

const WebTexts kWebTexts[] = {
    {"pcVersion/index", {QStringLiteral("describe"), QStringLiteral("title")}, "news"},
    {"draw_content", {QStringLiteral("drawContent"), QStringLiteral("drawName")}, "draw"},
    {"prize", {QStringLiteral("title"), QStringLiteral("dsc")}, "goods"},
    {"integralDetails", {QStringLiteral("title")}, "points"},
    {"activityCoin", {QStringLiteral("title"), QStringLiteral("activityCentent")}, "coins"},
    {"currency", {QStringLiteral("content"), QStringLiteral("butContent"), QStringLiteral("butText")}, "help"},
    {"userAgreement", {QStringLiteral("result")}, "terms"},
    {"cloud_sw", {QStringLiteral("title1"), QStringLiteral("title2")}, "tasks"},
    {"region", {QStringLiteral("province"), QStringLiteral("city"), QStringLiteral("district")}, "where"},
    {"dueToRemind", {QStringLiteral("content")}, "remind"},
};
// Every text of the platform's (the user's name, packages, rooms and their games, notices).
const char *const kPlatformPlace = "platform";

// One stop of the walk: how a user comes to it, and the places whose texts show there.
struct Stop
{
    const char *name;
    std::function<bool(ViewController *main)> go;
    std::vector<const char *> places;
    // What a person does while waiting there (answers a notice that came in the way); nothing when empty.
    std::function<void(ViewController *main)> tend = {};
    // How a person leaves it (closes a list over the window) once its places were seen; nothing when empty.
    std::function<bool(ViewController *main)> leave = {};
};

class HostileTextRoad : public ::testing::TestWithParam<Hostile>
{
protected:
    QString before() const { return QString::fromUtf8(GetParam().before); }
    QString letters() const { return QString::fromLatin1(GetParam().letters); }
    QString textFor(const char *place) const
    {
        return before() + letters() + QString::fromLatin1(place) + QString::fromUtf8(GetParam().after).arg(m_picture);
    }

    void SetUp() override
    {
        if (!road::g_display)
            GTEST_SKIP() << road::g_displayNote;
        ASSERT_TRUE(m_pictures.isValid());
        m_picture = QUrl::fromLocalFile(m_pictures.filePath(QStringLiteral("mine.png"))).toString();
        QImage picture(9, 9, QImage::Format_RGB32);
        picture.fill(Qt::red);
        ASSERT_TRUE(picture.save(m_pictures.filePath(QStringLiteral("mine.png"))));
    }

    // Every text a user is shown in the application's windows (and what a screen reader reads of them), in the
    // form it is shown: each one that carries a place's mark must show the markup in front of the mark as it is.
    // The places seen are added to seen; a text that lost its markup goes to wrong.
    void look(QSet<QString> &seen, QStringList &wrong)
    {
        const auto judge = [&](const QString &shown, const QString &where) {
            for (qsizetype at = shown.indexOf(letters()); at >= 0; at = shown.indexOf(letters(), at + 2)) {
                qsizetype end = at + letters().size();
                while (end < shown.size() && shown.at(end).isLetter() && shown.at(end).unicode() < 0x80)
                    ++end;
                const QString place = shown.mid(at + letters().size(), end - at - letters().size());
                seen.insert(place);
                if (at < before().size() || shown.mid(at - before().size(), before().size()) != before()) {
                    const QString entry = where + QStringLiteral(": ") + shown;
                    if (!wrong.contains(entry))
                        wrong.append(entry);
                }
            }
        };
        for (QWidget *widget : QApplication::allWidgets()) {
            if (!widget->isVisible())
                continue;
            const QString where = QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ')
                                  + widget->objectName();
            if (auto *label = qobject_cast<QLabel *>(widget))
                judge(qvtest::ui::shownText(label), where);
            else if (auto *button = qobject_cast<QAbstractButton *>(widget))
                judge(button->text(), where);
            else if (auto *edit = qobject_cast<QLineEdit *>(widget))
                judge(edit->text(), where);
            else if (auto *text = qobject_cast<QTextEdit *>(widget))
                judge(text->toPlainText(), where);
            else if (auto *plain = qobject_cast<QPlainTextEdit *>(widget))
                judge(plain->toPlainText(), where);
            if (widget->isWindow())
                judge(widget->windowTitle(), where + QStringLiteral(" (title)"));
            // The pointer resting on it brings its tooltip: once for each text it is given.
            if (widget->toolTip().contains(letters())) {
                const QString key = QString::number(quintptr(widget)) + widget->toolTip();
                if (!m_tipsShown.contains(key)) {
                    m_tipsShown.insert(key);
                    judge(qvtest::ui::shownToolTip(widget), where + QStringLiteral(" (tooltip)"));
                }
            }
            if (QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(widget)) {
                judge(reader->text(QAccessible::Name), where + QStringLiteral(" (read name)"));
                judge(reader->text(QAccessible::Description), where + QStringLiteral(" (read description)"));
            }
        }
    }

    // Walks to the stop and looks until its places have shown up; false (with the places missing) when they
    // have not within the wait.
    bool visit(const Stop &stop, ViewController *main, QSet<QString> &seen, QStringList &wrong, std::string &missing)
    {
        if (!stop.go(main)) {
            missing = "the stop could not be reached";
            return false;
        }
        const auto arrived = [&] {
            if (stop.tend)
                stop.tend(main);
            look(seen, wrong);
            for (const char *place : stop.places) {
                if (!seen.contains(QString::fromLatin1(place)))
                    return false;
            }
            return true;
        };
        if (road::waitFor(arrived, 30000)) {
            if (stop.leave && !stop.leave(main)) {
                missing = "the stop could not be left";
                return false;
            }
            return true;
        }
        for (const char *place : stop.places) {
            if (!seen.contains(QString::fromLatin1(place)))
                missing += std::string(place) + " ";
        }
        return false;
    }

    QTemporaryDir m_pictures;
    QString m_picture;
    QSet<QString> m_tipsShown;
};

QAbstractButton *sidebarButton(ViewController *main, const char *name)
{
    QWidget *sidebar = main->page(QString::fromLatin1(MainPages::kSidebar));
    return sidebar ? sidebar->findChild<QAbstractButton *>(QString::fromLatin1(name)) : nullptr;
}

bool showPage(ViewController *main, const char *slot)
{
    main->showPage(QString::fromLatin1(slot));
    return road::waitFor([main, slot] { return main->currentPage() == QLatin1String(slot); }, 10000);
}

// The page's control of that name, pressed once it has come (a page builds some of them with its data).
bool pressOnPage(ViewController *main, const char *slot, const char *control)
{
    QWidget *page = nullptr;
    return showPage(main, slot) && road::waitFor([&] {
        page = main->page(QString::fromLatin1(slot));
        QWidget *found = page ? page->findChild<QWidget *>(QString::fromLatin1(control)) : nullptr;
        return found && found->isVisible();
    }, 15000) && qvtest::ui::click(page->findChild<QWidget *>(QString::fromLatin1(control)));
}

// Answers the notice over the main window as a person does ("确定").
bool answerNotice(ViewController *main)
{
    for (QVAlert *notice : main->findChildren<QVAlert *>()) {
        if (!notice->isVisible())
            continue;
        for (QAbstractButton *button : notice->findChildren<QAbstractButton *>()) {
            if (button->isVisible() && button->text() == QStringLiteral("确定"))
                return road::xClickWidget(button);
        }
    }
    return false;
}

} // namespace

TEST_P(HostileTextRoad, EveryTextFromOutsideIsShownAsTextWhereverItIsShown)
{
    cloudsim::TestCloudConfig config;
    config.userName = textFor(kPlatformPlace).toStdString();
    config.catalogue.textPrefix = textFor(kPlatformPlace).toStdString();
    config.catalogue.notices = {"一条通知"};
    road::Road road(config);
    std::string why;
    ASSERT_TRUE(road.start(why)) << why;
    for (const WebTexts &texts : kWebTexts) {
        // The reminder speaks of points (积分): answering it leads on to the points help.
        const QString remindsOfPoints = qstrcmp(texts.place, "remind") == 0 ? QStringLiteral("积分") : QString();
        road.web().setTextPrefix(QString::fromLatin1(texts.endpoint), texts.keys, textFor(texts.place) + remindsOfPoints);
    }

    QSet<QString> seen;
    QStringList wrong;
    ASSERT_TRUE(road.signIn(kHostilePassword));
    ASSERT_TRUE(road.waitMainWindow(30000)) << "no main window after signing in";
    ViewController *main = ViewController::share();
    ASSERT_NE(main, nullptr);
    HomeViewController *home = QVConnectController::forHost(*main)->homePage();
    ASSERT_NE(home, nullptr);
    // What pops up by itself (the platform's notices among it) is looked at before it is closed.
    EXPECT_TRUE(road.settleMainWindow([&] {
        look(seen, wrong);
        return true;
    }, 60000)) << "the main window never settled";

    const Stop stops[] = {
        {"the home page (news and videos)", [](ViewController *m) { return showPage(m, MainPages::kHomeContent); },
         {"news", kPlatformPlace}},
        {"the notice list", [](ViewController *m) { return qvtest::ui::click(sidebarButton(m, "NoticeBtn")); },
         {kPlatformPlace}, {},
         [](ViewController *m) {
             return qvtest::ui::click(m->noticeView()->findChild<QWidget *>(QStringLiteral("removeSelf")))
                    && road::waitFor([m] { return !m->noticeView()->isVisible(); }, 5000);
         }},
        {"the packages", [home](ViewController *) { return qvtest::ui::clickName(home, QStringLiteral("PackageBtn")); },
         {kPlatformPlace}},
        // The points' help button: the service's reminder first (when it is due), which leads on to the help when
        // answered.
        {"the points help", [home](ViewController *) { return qvtest::ui::clickName(home, QStringLiteral("IntegralHelpButton")); },
         {"remind", "help"}, [](ViewController *m) { answerNotice(m); }},
        {"the lucky draw", [](ViewController *m) { return showPage(m, MainPages::kLuckyDraw); }, {"draw"}},
        {"the exchange shop", [](ViewController *m) { return showPage(m, MainPages::kIntergralExchange); }, {"goods"}},
        {"the points record",
         [](ViewController *m) { return pressOnPage(m, MainPages::kIntergralExchange, "integralRecordBtn"); },
         {"points"}},
        {"the activity coins' rules", [](ViewController *m) { return pressOnPage(m, MainPages::kActivityCoin, "ruleBtn"); },
         {"coins"}},
        {"the room list", [](ViewController *m) { return showPage(m, MainPages::kRoomList); }, {kPlatformPlace}},
        {"the room map", [](ViewController *m) { return showPage(m, MainPages::kRoomMap); }, {kPlatformPlace, "where"}},
        {"the cloud disk", [](ViewController *m) { return showPage(m, MainPages::kCloudPan); }, {"tasks"}},
        {"the cloud disk's terms", [](ViewController *m) { return pressOnPage(m, MainPages::kCloudPan, "procolBtn"); },
         {"terms"}},
    };
    for (const Stop &stop : stops) {
        std::string missing;
        EXPECT_TRUE(visit(stop, main, seen, wrong, missing)) << stop.name << ": not shown there: " << missing;
        road::grabStage(road.currentWindow(),
                        QStringLiteral("hostile-%1-%2").arg(QString::fromLatin1(GetParam().name)).arg(&stop - stops));
    }
    EXPECT_TRUE(wrong.isEmpty()) << "shown with its markup drawn:\n" << wrong.join(QLatin1Char('\n')).toStdString();
    // Every text the service and the platform served with markup was shown somewhere.
    for (const WebTexts &texts : kWebTexts)
        EXPECT_TRUE(seen.contains(QString::fromLatin1(texts.place))) << texts.endpoint << "'s texts never showed";
    EXPECT_TRUE(seen.contains(QString::fromLatin1(kPlatformPlace))) << "the platform's texts never showed";
}

INSTANTIATE_TEST_SUITE_P(Texts, HostileTextRoad, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<Hostile> &info) { return std::string(info.param.name); });
