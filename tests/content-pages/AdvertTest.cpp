// The start-up advert: its request, the choice of the advert to show, and the overlay's clicks.
#include <QPushButton>
#include <QTest>

#include "ContentTestSupport.h"
#include "WebServiceImages.h"
#include "Moudule/AdView/QVAdvertiseModel.h"
#include "Moudule/AdView/QVAdvertiseView.h"
#include "Moudule/PictureLoop/ContentPicture.h"
#include "support/ui/UiActions.h"

using contenttest::LiveService;

namespace {

struct Advert : LiveService
{
    struct Outcome
    {
        int calls = 0;
        QList<QVAdvertiseModel> adverts;
        QString failure;
    };

    Outcome fetch(const QString &channel)
    {
        Outcome outcome;
        QObject context;
        QVAdvertiseModel::getAdvertiseCompletion(client, channel, &context,
                                                 [&](const QList<QVAdvertiseModel> &adverts, const QString &failure) {
                                                     ++outcome.calls;
                                                     outcome.adverts = adverts;
                                                     outcome.failure = failure;
                                                 });
        EXPECT_TRUE(spinUntil([&] { return outcome.calls > 0; }, 20000));
        contenttest::settle(50);
        return outcome;
    }
};

// A widget that counts its paints.
struct PaintCounter : QWidget
{
    using QWidget::QWidget;
    int paints = 0;
    void paintEvent(QPaintEvent *) override { ++paints; }
};

// A widget under the advert that counts the clicks reaching it.
struct ClickCounter : QWidget
{
    int presses = 0;
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

} // namespace

TEST(AdvertChoice, OnlyAFirstAdvertWithDotPngShows)
{
    auto advert = [](const char *pic) {
        QVAdvertiseModel model;
        model.pic = QString::fromUtf8(pic);
        return model;
    };
    const struct
    {
        QList<QVAdvertiseModel> adverts;
        bool shows;
    } cases[] = {
        {{advert("https://cdn.example.test/ad.png")}, true},
        {{advert("https://cdn.example.test/ad.png?v=3")}, true},
        {{advert("https://cdn.example.test/a.png.d/x.jpg")}, true},
        {{advert("https://cdn.example.test/AD.PNG")}, false},
        {{advert("https://cdn.example.test/png/ad.jpg")}, false},
        {{advert("")}, false},
        {{advert("https://cdn.example.test/ad.jpg"), advert("https://cdn.example.test/ad.png")}, false},
        {{}, false},
    };
    for (const auto &c : cases) {
        const auto chosen = QVAdvertiseModel::advertToShow(c.adverts);
        EXPECT_EQ(chosen.has_value(), c.shows) << (c.adverts.isEmpty() ? "empty" : c.adverts[0].pic.toStdString());
        if (chosen) {
            EXPECT_EQ(chosen->pic, c.adverts.first().pic);
        }
    }
}

TEST_F(Advert, AsksForThePackageAndChannelWithoutCredentials)
{
    const Outcome outcome = fetch(QStringLiteral("abc"));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.failure.isNull());
    ASSERT_EQ(outcome.adverts.size(), 1);
    EXPECT_EQ(outcome.adverts[0].id, 31u);
    EXPECT_TRUE(outcome.adverts[0].pic.endsWith("/img/advert1.png"));
    EXPECT_EQ(outcome.adverts[0].key, "startup");
    ASSERT_TRUE(QVAdvertiseModel::advertToShow(outcome.adverts).has_value());

    const auto requests = requestsTo(QStringLiteral("app_advertising"));
    ASSERT_EQ(requests.size(), 1);
    const QList<QPair<QString, QString>> expected = {{"package", "4"}, {"channel", "abc"}};
    EXPECT_EQ(requests[0].params, expected);
}

TEST_F(Advert, FailuresCompleteOnceWithoutAList)
{
    const peers::WebServicePeer::Fault faults[] = {peers::WebServicePeer::Fault::RetcodeNonZero,
                                                   peers::WebServicePeer::Fault::NotJson,
                                                   peers::WebServicePeer::Fault::MissingResult,
                                                   peers::WebServicePeer::Fault::ConnectionReset};
    for (auto fault : faults) {
        // Until cleared: the network layer may resend a GET whose connection was reset.
        peer.setFault(QStringLiteral("app_advertising"), fault);
        const Outcome outcome = fetch(QStringLiteral("abc"));
        peer.clearFaults();
        EXPECT_EQ(outcome.calls, 1) << int(fault);
        EXPECT_TRUE(outcome.adverts.isEmpty()) << int(fault);
        EXPECT_FALSE(outcome.failure.isEmpty()) << int(fault);
    }
}

TEST_F(Advert, PictureClickOpensTheLinkAndCloses)
{
    const struct
    {
        const char *url;
        QUrl opens; // empty: nothing opens
    } cases[] = {
        {"", QUrl()}, // the service root, filled in below
        {"promo.example.test/spring", QUrl("https://promo.example.test/spring")},
        {"https://promo.example.test/a", QUrl("https://promo.example.test/a")},
        {"http://promo.example.test/b", QUrl("http://promo.example.test/b")},
        {"file:///home/x?https://y", QUrl()},
        {"errorUrl", QUrl("https://errorUrl")}, // the banners' no-link marker means nothing here
    };
    for (const auto &c : cases) {
        QWidget host;
        host.resize(1140, 680);
        opener.opened.clear();
        auto *advert = new QVAdvertiseView(&host, context());
        advert->setUrl(QString::fromUtf8(c.url));
        QPointer<QVAdvertiseView> alive(advert);
        host.show();
        ASSERT_TRUE(qvtest::ui::click(advert->imageBtn()));
        const QUrl expected = *c.url == '\0' ? root() : c.opens;
        if (expected.isEmpty())
            EXPECT_TRUE(opener.opened.isEmpty()) << c.url;
        else
            EXPECT_EQ(opener.opened, QList<QUrl>{expected}) << c.url;
        EXPECT_EQ(advert->parentWidget(), nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(alive.isNull());
    }
}

TEST_F(Advert, CloseButtonClosesAndTheVeilSwallowsClicks)
{
    ClickCounter host;
    host.resize(1140, 680);
    auto *advert = new QVAdvertiseView(&host, context());
    advert->setUrl(QStringLiteral("https://promo.example.test/"));
    ContentPicture *picture = advert->adImageView(peer.baseUrl().toString() + QStringLiteral("/img/advert1.png"));
    EXPECT_EQ(advert->adImageView(QStringLiteral("https://other.example.test/x.png")), picture);
    host.show();
    EXPECT_EQ(advert->geometry(), host.rect());
    // Bottom-left frames: the picture 120 above the bottom, the close button 90 above it.
    EXPECT_EQ(picture->geometry(), QRect(200, 680 - 120 - 440, 740, 440));
    EXPECT_EQ(advert->closeBtn()->geometry(), QRect(553, 680 - 90 - 35, 35, 35));
    ASSERT_TRUE(spinUntil([&] { return picture->hasPicture(); }, 20000));

    QTest::mouseClick(advert, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(host.presses, 0);
    EXPECT_EQ(advert->parentWidget(), &host);

    host.resize(1300, 800);
    EXPECT_EQ(advert->geometry(), host.rect());
    // In a wider window the picture stays in the middle, as in the main window's nominal width.
    EXPECT_EQ(picture->geometry(), QRect(200 + 80, 800 - 120 - 440, 740, 440));
    EXPECT_EQ(picture->geometry().center().x(), host.rect().center().x());

    ASSERT_TRUE(qvtest::ui::click(advert->closeBtn()));
    EXPECT_TRUE(opener.opened.isEmpty());
    EXPECT_TRUE(host.findChildren<QVAdvertiseView *>().isEmpty());
}

TEST_F(Advert, StartupAdvertShowsOnlyForAPngFirstAdvert)
{
    QWidget host;
    host.resize(1140, 680);
    host.show();
    QVAdvertiseView *shown = nullptr;
    QVAdvertiseView::showStartupAdvert(&host, context(), QStringLiteral("abc"), [&](QVAdvertiseView *view) { shown = view; });
    ASSERT_TRUE(spinUntil([&] { return shown != nullptr; }, 20000));
    EXPECT_EQ(shown->parentWidget(), &host);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->url(), peer.baseUrl().toString() + "/newPC_client_web/index.php");
    ASSERT_TRUE(spinUntil([&] { return shown->imageView()->hasPicture(); }, 20000));
    ASSERT_TRUE(qvtest::ui::click(shown->imageBtn()));
    ASSERT_EQ(opener.opened.size(), 1);
    EXPECT_EQ(opener.opened[0].path(), "/newPC_client_web/index.php");

    // A failed request lays nothing over the host.
    QWidget other;
    peer.setFault(QStringLiteral("app_advertising"), peers::WebServicePeer::Fault::RetcodeNonZero);
    QVAdvertiseView::showStartupAdvert(&other, context(), QStringLiteral("abc"));
    ASSERT_TRUE(spinUntil([&] { return requestsTo(QStringLiteral("app_advertising")).size() == 2; }, 20000));
    contenttest::settle(200);
    EXPECT_TRUE(other.findChildren<QVAdvertiseView *>().isEmpty());
}

// Beneath the advert's picture nothing is painted again while the picture covers it with opaque pixels: the
// carousel sliding under it would otherwise repaint itself, the picture and its click area for nothing anyone
// sees. Beside the picture, under the veil, what moves is painted (the veil lets it show), and so it is under
// a picture with transparent pixels.
TEST_F(Advert, WhatLiesBeneathAnOpaquePictureIsNotPaintedAgain)
{
    const struct
    {
        QImage::Format format;
        bool beneathPainted;
    } cases[] = {{QImage::Format_RGB32, false}, {QImage::Format_ARGB32, true}};
    for (const auto &c : cases) {
        peer.setPictureReply(peers::plainPng(QSize(740, 440), c.format));
        QWidget host;
        host.resize(1140, 680);
        // The picture lies at (200, 120) to (940, 560) of the host.
        auto *beneath = new PaintCounter(&host);
        beneath->setGeometry(400, 250, 100, 100);
        auto *beside = new PaintCounter(&host);
        beside->setGeometry(20, 20, 100, 100);
        auto *advert = new QVAdvertiseView(&host, context());
        // A picture of its own each case: the loader keeps the pictures it decoded by their address.
        ContentPicture *picture = advert->adImageView(peer.baseUrl().toString() +
                                                      QStringLiteral("/img/advert%1.png").arg(int(c.format)));
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        ASSERT_TRUE(spinUntil([&] { return picture->hasPicture(); }, 20000)) << c.format;
        // Both ask at once: their paints come in one pass over the window.
        contenttest::settle(50);
        beneath->paints = beside->paints = 0;
        beneath->update();
        beside->update();
        ASSERT_TRUE(spinUntil([&] { return beside->paints > 0; }, 20000)) << c.format;
        EXPECT_EQ(beneath->paints > 0, c.beneathPainted) << c.format;
    }
}
