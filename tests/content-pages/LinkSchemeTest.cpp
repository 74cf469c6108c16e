// Link texts from the service, clicked on a banner: the scheme is read first, and only http, https and
// mailto reach the desktop, each as itself.
#include "ContentTestSupport.h"
#include "Moudule/PictureLoop/QVCycleScrollView.h"
#include "support/ui/UiActions.h"

namespace {

struct SchemeCase
{
    // Link text as the service would send it, stray spaces and upper case included.
    const char *given;
    const char *opened; // empty: nothing opens
};

const SchemeCase kSchemeCases[] = {
    {"https://example.test/x?a=1", "https://example.test/x?a=1"},
    {"  http://127.0.0.1:8080/ucenter/a.php  ", "http://127.0.0.1:8080/ucenter/a.php"},
    {"mailto:x@example.test", "mailto:x@example.test"},
    {"MAILTO:service@example.test?subject=hi", "mailto:service@example.test?subject=hi"},
    {"www.example.test/promo", "https://www.example.test/promo"},
    {"example.test:8080/promo", "https://example.test:8080/promo"},
    {"localhost:8080/promo", "https://localhost:8080/promo"},
    {"mailto:", ""},
    {"javascript:alert(1)//http://x", ""},
    {"file:///etc/passwd", ""},
    {"weixin://dl/chat", ""},
    {"data:text/html,<b>hi</b>", ""},
    {"ftp://example.test/file", ""},
    {"smb://host/share", ""},
    {"https://", ""},
    {"errorUrl", ""},
};

struct LinkScheme : ::testing::TestWithParam<SchemeCase>
{
    qvtest::ManualClock clock;
    qvtest::UrlOpenerSpy opener;
    // Declared before images and context, which take its address while the fixture is being built.
    QVWebService client; // no address: remote pictures fail without a request
    QVImageLoader images{&client};
    ContentContext context{&client, &images, &opener, &clock};
};

TEST_P(LinkScheme, ABannerClickOpensOnlyWhatItsSchemeAllows)
{
    const SchemeCase &c = GetParam();
    QVCycleScrollView view(context);
    view.setDataSource({{QStringLiteral("default_loop"), QString::fromUtf8(c.given)}});
    view.resize(810, 290);
    view.show();
    // Stops the test here, since the next line indexes the first tile.
    ASSERT_FALSE(view.items().isEmpty());
    ASSERT_TRUE(qvtest::ui::click(view.items()[0]));
    // An empty string starts with its terminating zero, so this picks the rows that must open
    // something.
    if (*c.opened) {
        ASSERT_EQ(opener.opened.size(), 1);
        EXPECT_EQ(opener.opened.first().toString(QUrl::FullyEncoded), QString::fromUtf8(c.opened));
    } else {
        // value(0) gives an empty URL for an empty list, so building the message needs no check.
        EXPECT_TRUE(opener.opened.isEmpty()) << opener.opened.value(0).toString().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Schemes, LinkScheme, ::testing::ValuesIn(kSchemeCases),
                         [](const ::testing::TestParamInfo<SchemeCase> &info) { return "case" + std::to_string(info.index); });

} // namespace
