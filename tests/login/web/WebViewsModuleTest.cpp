// How the client reaches its web pages: the module with the browser engine is loaded only once the login
// window has been painted, and its pages then take the placeholders' places; a module that cannot be loaded
// leaves a line saying so, and the password form and the way back from the WeChat page work as ever.

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "login/LoginTestSupport.h"
#include "Login/LoginView.h"
#include "Login/LoginViewController.h"
#include "Shell/WebViewsModule.h"
#include "foundation/TestSupport.h"
#include "support/ui/ManualClock.h"
#include "support/ui/UiActions.h"

using namespace logintest;
namespace ui = qvtest::ui;

namespace logintest {
extern bool g_engineMappedAtStart;
// The browser engine's core library is mapped into this process (module_main.cpp).
bool engineMapped();
// An OpenGL driver is mapped into this process (module_main.cpp).
bool openGLDriverMapped();
} // namespace logintest

namespace {

constexpr int kLoadTimeoutMs = 30000;

QWidget *childOfClass(QWidget *root, const char *className)
{
    for (QWidget *widget : root->findChildren<QWidget *>())
        if (qstrcmp(widget->metaObject()->className(), className) == 0)
            return widget;
    return nullptr;
}

class WebViewsModuleTest : public ::testing::Test, protected LoginSurroundings
{
protected:
    std::unique_ptr<WebViewsModule> module;
    std::unique_ptr<LoginViewController> window;

    // The pages' addresses lead nowhere unless given: only the module's loading is looked at.
    void open(const QString &moduleFile, const QString &root = QStringLiteral("http://127.0.0.1:9/"))
    {
        module = std::make_unique<WebViewsModule>(QStringList{moduleFile});
        webRoot = root;
        LoginEnvironment env = environment();
        env.webViews = module->makers();
        window = std::make_unique<LoginViewController>(env);
    }

    // The password form takes a login: typed account and password reach the login runner.
    void logInWithTheForm()
    {
        const int before = runner.accountCalls.size();
        window->loginView()->accountField()->setText(QStringLiteral("13800000000"));
        window->loginView()->passwordField()->setText(QStringLiteral("secret-1"));
        ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("loginBtn")));
        ASSERT_EQ(runner.accountCalls.size(), before + 1);
        EXPECT_EQ(runner.accountCalls.last().first, QStringLiteral("13800000000"));
        runner.finishAccount(std::nullopt, QStringLiteral("密码错误"));
        if (window->alertView())
            window->alertView()->dismiss();
    }

    bool settled() const
    {
        return module->state() == WebViewsModule::State::Ready || module->state() == WebViewsModule::State::Failed;
    }

    QWidget *rightBox() const { return window->findChild<QWidget *>(QStringLiteral("rightBox")); }
};

} // namespace

TEST_F(WebViewsModuleTest, TheEngineIsLoadedAfterTheFirstPaintAndThePaneFillsIn)
{
    ASSERT_FALSE(g_engineMappedAtStart) << "this program must not link the browser engine";
    open(QStringLiteral(QV_WEB_VIEWS_MODULE));
    EXPECT_EQ(module->state(), WebViewsModule::State::NotLoaded) << "nothing is loaded before the window shows";
    EXPECT_EQ(childOfClass(rightBox(), "QVAVPlayView"), nullptr);

    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The form works while the engine loads.
    logInWithTheForm();

    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(); }, kLoadTimeoutMs));
    ASSERT_EQ(module->state(), WebViewsModule::State::Ready) << module->error().toStdString();
    EXPECT_TRUE(engineMapped());
    QWidget *pane = childOfClass(rightBox(), "QVAVPlayView");
    ASSERT_NE(pane, nullptr) << "the module's pane took the placeholder's place";
    EXPECT_TRUE(pane->isVisible());
    EXPECT_EQ(pane->size(), rightBox()->size());
    // The pane makes its page view once it has been painted.
    EXPECT_TRUE(QTest::qWaitFor([&] { return childOfClass(pane, "WebPane") != nullptr; }, kLoadTimeoutMs));
    // The page is drawn in software, OpenGL never started for it: the engine's own view inside the page view
    // is shown without an OpenGL driver in the process.
    QWidget *page = childOfClass(pane, "WebPane");
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto views = page->findChildren<QWidget *>();
            return std::any_of(views.begin(), views.end(), [](QWidget *w) { return w->isVisible(); });
        },
        kLoadTimeoutMs));
    EXPECT_FALSE(openGLDriverMapped());

    // The WeChat page comes from the module that is already there.
    ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("wechatBtn")));
    ASSERT_TRUE(window->wechatLoginView());
    EXPECT_NE(childOfClass(window->wechatLoginView(), "WechatLoginView"), nullptr);
}

// Whatever is wrong with the module, the pages say so and nothing else changes.
TEST_F(WebViewsModuleTest, AnUnavailableModuleLeavesALineAndAWorkingForm)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString garbage = dir.filePath(QStringLiteral("qvwebviews.so"));
    {
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("this is not a shared library\n");
    }
    const struct
    {
        const char *name;
        QString file;
    } cases[] = {
        {"missing", dir.filePath(QStringLiteral("nowhere/qvwebviews.so"))},
        {"not a library", garbage},
        {"a library without the entry", QStringLiteral(QV_NOT_WEB_VIEWS_MODULE)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        runner = FakeRunner();
        open(c.file);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return module->state() == WebViewsModule::State::Failed; }, kLoadTimeoutMs));
        EXPECT_FALSE(module->error().isEmpty());
        auto *line = rightBox()->findChild<QLabel *>(QStringLiteral("webPlaceholderText"));
        ASSERT_NE(line, nullptr);
        EXPECT_TRUE(line->isVisible());
        EXPECT_EQ(line->text(), WebViewsModule::kUnavailableText);
        EXPECT_EQ(line->textFormat(), Qt::PlainText);

        logInWithTheForm();

        // The WeChat page has the same line and its way back to the form.
        ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("wechatBtn")));
        QPointer<QWidget> wechat = window->wechatLoginView();
        ASSERT_TRUE(wechat);
        EXPECT_EQ(window->leftBoxFront(), wechat.data());
        auto *wechatLine = wechat->findChild<QLabel *>(QStringLiteral("webPlaceholderText"));
        ASSERT_NE(wechatLine, nullptr);
        EXPECT_EQ(wechatLine->text(), WebViewsModule::kUnavailableText);
        ASSERT_TRUE(ui::clickName(wechat, QStringLiteral("webBackBtn")));
        EXPECT_EQ(window->leftBoxFront(), window->loginView());

        window.reset();
        module.reset();
    }
}

// The window may close while the module is still loading, and the module may go before its pages.
TEST_F(WebViewsModuleTest, PagesOutliveTheirModuleAndTheModuleItsPages)
{
    open(QStringLiteral(QV_WEB_VIEWS_MODULE));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return module->state() != WebViewsModule::State::NotLoaded; }, kLoadTimeoutMs));
    window.reset(); // closed while loading (or just after)
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(); }, kLoadTimeoutMs));
    EXPECT_EQ(module->state(), WebViewsModule::State::Ready) << module->error().toStdString();

    open(QStringLiteral(QV_WEB_VIEWS_MODULE));
    module.reset(); // the makers now only make the line that says the pages are unavailable
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto *line = rightBox()->findChild<QLabel *>(QStringLiteral("webPlaceholderText"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), WebViewsModule::kUnavailableText);
}
