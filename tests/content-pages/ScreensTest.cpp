// Screenshots of the home content page (service content and built-in defaults), the carousel halfway
// through a slide, the start-up advert, and the customer-service, price-list and about pages. No text may
// be clipped.
#include <QCoreApplication>
#include <QTemporaryDir>

#include "CommonTool/CommonTool.h"
#include "ContentTestSupport.h"
#include "Moudule/AboutUs/AboutUsView.h"
#include "Moudule/AdView/QVAdvertiseView.h"
#include "Moudule/ChargesNotes/QVChargeNoteView.h"
#include "Moudule/CustomerService/QVCustomerServiceView.h"
#include "Moudule/PictureLoop/ContentPicture.h"
#include "Moudule/PictureLoop/QVCycleScrollView.h"
#include "Moudule/PictureLoop/QVHomePageView.h"
#include "UI/ClipCheck.h"
#include "UI/Design.h"
#include "support/ui/ScreenGrab.h"

namespace {

// Adds the scale factor to the picture's name so that runs at different scales do not overwrite
// each other: with QT_SCALE_FACTOR=2 "content-home" becomes "content-home@2x", while unset or "1"
// leaves the name as it is.
QString scaled(const char *name)
{
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    return QString::fromLatin1(name)
           + (scale.isEmpty() || scale == "1" ? QString() : QStringLiteral("@%1x").arg(QString::fromLatin1(scale)));
}

void expectNoClipping(QWidget *root)
{
    // The failure message describes the clipped texts, so the log alone tells which ones to look
    // at.
    const auto clipped = Design::findClippedText(root);
    EXPECT_TRUE(clipped.isEmpty()) << Design::describe(clipped).toStdString();
}

struct Screens : contenttest::LiveService
{
    // Waits until the home page has its content and every remote picture has arrived.
    static bool loaded(QVHomePageView &page)
    {
        // Polled from the moment the page is shown, when the carousel may not exist yet, so its
        // tiles are asked for after this check.
        if (!page.hasCycleScrollView())
            return false;
        for (auto *item : page.cycleScrollView()->items()) {
            if (!item->collImageView()->hasPicture())
                return false;
        }
        return true;
    }
};

} // namespace

TEST_F(Screens, HomeContentPageAndTheCarouselMidSlide)
{
    QVHomePageView page(context());
    page.show();
    ASSERT_TRUE(spinUntil([&] { return loaded(page); }, 20000));
    contenttest::settle(300);
    expectNoClipping(&page);
    EXPECT_FALSE(qvtest::grabScreen(&page, scaled("content-home")).isEmpty());

    // The step from page 1 to page 2, mid-slide: the step itself moved the row a third of the way (the slide's
    // frames wait for the clock).
    QVCycleScrollView *carousel = page.cycleScrollView();
    // The slide's frames run on the manual clock, so the carousel stays mid-slide for as long as
    // the checks and the screenshot take.
    clock.advance(2.0);
    clock.advance(2.0);
    EXPECT_TRUE(carousel->sliding());
    // Integer division: a third of 700 is 233.
    EXPECT_EQ(carousel->scrollX(), 700 / QVCycleScrollView::kSlideFrames);
    EXPECT_FALSE(qvtest::grabScreen(&page, scaled("content-carousel-midslide")).isEmpty());
}

TEST_F(Screens, HomeContentDefaults)
{
    // No web service is expected on this port, so the request fails and the page falls back to its
    // built-in content. The wait below therefore asks for the carousel alone, not for remote
    // pictures.
    client.setBaseUrl(QUrl(QStringLiteral("http://127.0.0.1:1")));
    QVHomePageView page(context());
    page.show();
    ASSERT_TRUE(spinUntil([&] { return page.hasCycleScrollView(); }, 20000));
    contenttest::settle(200);
    expectNoClipping(&page);
    EXPECT_FALSE(qvtest::grabScreen(&page, scaled("content-home-defaults")).isEmpty());
}

TEST_F(Screens, StartUpAdvertOverTheHomePage)
{
    // Declared before the page, which becomes its child: locals are destroyed in reverse order, so
    // the page leaves its parent first. The other way round the window would delete an object that
    // lives on the stack.
    QWidget window;
    window.resize(1090, 680);
    Design::setBackground(&window, Design::rgb(43, 46, 59));
    QVHomePageView page(context(), &window);
    page.move(280, 70);
    window.show();
    ASSERT_TRUE(spinUntil([&] { return loaded(page); }, 20000));
    // Created with new because the window is its parent and deletes it.
    auto *advert = new QVAdvertiseView(&window, context());
    ContentPicture *picture = advert->adImageView(peer.baseUrl().toString() + QStringLiteral("/img/advert1.png"));
    advert->show();
    // The advert's picture comes over the network separately from the page's, so it needs a wait
    // of its own.
    ASSERT_TRUE(spinUntil([&] { return picture->hasPicture(); }, 20000));
    contenttest::settle(200);
    EXPECT_FALSE(qvtest::grabScreen(&window, scaled("content-advert")).isEmpty());
}

TEST_F(Screens, CustomerServicePriceListAndAbout)
{
    QVCustomerServiceView service(context());
    service.show();
    contenttest::settle(200);
    expectNoClipping(&service);
    EXPECT_FALSE(qvtest::grabScreen(&service, scaled("content-customer-service")).isEmpty());

    // Five configurations with names and fees of different lengths, so the clipping check sees
    // both short and long price texts.
    struct Source final : IChargeNotesSource
    {
        QVariantList hwConfigs() const override
        {
            QVariantList list;
            const struct
            {
                const char *name;
                int guest, vip;
            } rows[] = {{"入门型 4核8G", 30, 25}, {"标准型 8核16G", 40, 30}, {"高配型 RTX 3060", 125, 100},
                        {"旗舰型 RTX 4090", 250, 200}, {"工作站 双路", 400, 320}};
            for (const auto &row : rows)
                list.append(QVariantMap{{"typeName", QString::fromUtf8(row.name)}, {"guestFee", row.guest}, {"vipFee", row.vip}});
            return list;
        }
        int loginType() const override { return 0; }
    } source;
    QVChargeNoteView prices(context(), source);
    prices.show();
    // The price list takes its configurations 1.5 seconds after it is made; without this step the
    // screenshot would show no tiles.
    clock.advance(1.5);
    contenttest::settle(200);
    expectNoClipping(&prices);
    EXPECT_FALSE(qvtest::grabScreen(&prices, scaled("content-price-list")).isEmpty());

    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("config.plist"));
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>channel</key>"
               "<string>official</string></dict></plist>\n");
    // Closing flushes the text to disk before the page reads the file by its path.
    file.close();
    // Version and support number are set before the page is built, because it puts them in its
    // label.
    QCoreApplication::setApplicationVersion(QStringLiteral("3.2.1"));
    UserDefaults_save(QStringLiteral("800800"), QString::fromLatin1(CommonTool::kSupportQQKey));
    AboutUsView about(context(), config);
    about.show();
    contenttest::settle(200);
    expectNoClipping(&about);
    EXPECT_FALSE(qvtest::grabScreen(&about, scaled("content-about")).isEmpty());
}
