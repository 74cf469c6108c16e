// The signed update package, the generated pictures and the product site's pages.

#include "PackageSigner.h"
#include "httpclient.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

using namespace wstest;
using peers::WebServicePeer;

namespace {

// GoogleTest builds a new fixture for each test, so each one runs against its own peer, and a
// version set or a picture fetched in one test does not show up in another.
class WebServiceFiles : public ::testing::Test
{
protected:
    // The peer is started before its base address is handed to the client. A failed start is a
    // fatal failure here, so the test body is skipped instead of failing at every request.
    void SetUp() override
    {
        ASSERT_TRUE(peer.start());
        client.setBase(peer.baseUrl());
    }

    // Splits at the first question mark, because the client takes the path and the parameters
    // apart. "/qq/test.php?token=00:1a" becomes the path "/qq/test.php" and the pair token,
    // "00:1a"; without a question mark the path goes out whole with no parameters.
    HttpResult get(const QString &pathAndQuery)
    {
        const qsizetype q = pathAndQuery.indexOf(QLatin1Char('?'));
        Params params;
        // The items are decoded fully because the client encodes them again. Left encoded, a "%3A"
        // here would go out as "%253A".
        if (q >= 0)
            for (const auto &item : QUrlQuery(pathAndQuery.mid(q + 1)).queryItems(QUrl::FullyDecoded))
                params.append(item);
        return client.run(QStringLiteral("GET"), q < 0 ? pathAndQuery : pathAndQuery.left(q), params);
    }

    WebServicePeer peer;
    HttpClient client;
};

TEST_F(WebServiceFiles, UpdatePackageSignatureVerifiesWithThePublishedKey)
{
    // The version is set before the link is asked for, since the link must name it; the last check
    // of the test relies on the same change.
    peer.setLatestVersion(QStringLiteral("3.0.1"));
    const QJsonObject link = client.api(QStringLiteral("renew_version"), {{QStringLiteral("package"), QStringLiteral("3")},
                                                                          {QStringLiteral("version"), QStringLiteral("1")},
                                                                          {QStringLiteral("channel"), QStringLiteral("qv-linux")}})
                                 .object();
    const QUrl package(link[QStringLiteral("result")][QStringLiteral("downloadLink")].toString());
    ASSERT_TRUE(package.isValid());
    EXPECT_EQ(package.host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(package.port(), peer.port());
    EXPECT_TRUE(package.path().contains(QLatin1String("3.0.1")));

    const HttpResult bytes = get(package.path());
    const HttpResult signature = get(package.path() + QStringLiteral(".sig"));
    ASSERT_EQ(bytes.status, 200);
    ASSERT_EQ(signature.status, 200);
    // An empty body would leave the byte offsets used further down without a valid position, so
    // the test stops here.
    ASSERT_FALSE(bytes.body.isEmpty());
    EXPECT_EQ(signature.body.size(), 64);
    // A tar archive: "ustar" at offset 257 of the first header.
    EXPECT_EQ(bytes.body.mid(257, 5), QByteArray("ustar"));

    const QByteArray key = peer.publicKeyPem();
    ASSERT_TRUE(key.startsWith("-----BEGIN PUBLIC KEY-----"));
    // This success gives the refusals below their meaning: the same key, package and signature are
    // accepted until one of them changes.
    EXPECT_TRUE(peers::PackageSigner::verify(key, bytes.body, signature.body));

    // The first, middle and last bytes are tried in turn, to show that the signature covers the
    // package from end to end. A body of 10240 bytes would be changed at offsets 0, 5120 and
    // 10239.
    for (qsizetype at : {qsizetype(0), bytes.body.size() / 2, bytes.body.size() - 1}) {
        QByteArray flipped = bytes.body;
        // Writing through the index detaches the copy, so the fetched body stays intact for the
        // next round. Only the lowest bit of one byte differs.
        flipped[at] = static_cast<char>(flipped[at] ^ 0x01);
        EXPECT_FALSE(peers::PackageSigner::verify(key, flipped, signature.body)) << at;
    }
    QByteArray badSignature = signature.body;
    badSignature[10] = static_cast<char>(badSignature[10] ^ 0x80);
    EXPECT_FALSE(peers::PackageSigner::verify(key, bytes.body, badSignature));
    // Another run's key does not verify this run's package.
    EXPECT_FALSE(peers::PackageSigner::verify(peers::PackageSigner().publicKeyPem(), bytes.body, signature.body));
    // The old version's package is gone.
    EXPECT_EQ(get(QStringLiteral("/download/qvclient-2.1.0.tar")).status, 404);
}

TEST_F(WebServiceFiles, PicturesAreRealImagesAndHitsAreCounted)
{
    // File name and format are separate columns because they can differ: "advert1.jpg" must be
    // served and recognised as "jpeg".
    struct Row
    {
        const char *file;
        const char *format;
        QSize size;
    };
    for (const Row &row : {Row{"banner2.png", "png", {700, 300}}, Row{"goods101.png", "png", {200, 200}},
                           Row{"advert1.jpg", "jpeg", {800, 450}}, Row{"qr_getcode.png", "png", {240, 240}}}) {
        SCOPED_TRACE(row.file);
        const QString file = QString::fromLatin1(row.file);
        // Nothing has asked for this picture yet. The fetch below and the repeat at the end of the
        // round make two hits, each file being counted by its own name.
        EXPECT_EQ(peer.imageHits(file), 0);
        const HttpResult r = get(QStringLiteral("/img/") + file);
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.contentType, QByteArray("image/") + row.format);
        QBuffer buffer;
        buffer.setData(r.body);
        // The buffer has no file name, so the reader finds the format from the bytes and not from
        // the name the picture was served under. It also opens the buffer itself.
        QImageReader reader(&buffer);
        EXPECT_EQ(reader.format(), QByteArray(row.format));
        const QImage image = reader.read();
        // A null image has no pixels to read, so the comparison below needs this to be fatal.
        ASSERT_FALSE(image.isNull());
        // The two samples compared next depend on the size. For the 700 by 300 banner they are the
        // points (175, 150) and (525, 100), which must differ in colour.
        EXPECT_EQ(image.size(), row.size);
        // Not a blank picture.
        EXPECT_NE(image.pixel(image.width() / 4, image.height() / 2), image.pixel(3 * image.width() / 4, image.height() / 3));
        get(QStringLiteral("/img/") + file);
        EXPECT_EQ(peer.imageHits(file), 2);
    }
    // The same picture exists as a PNG, so the ending is part of the name and is not ignored.
    EXPECT_EQ(get(QStringLiteral("/img/banner2.gif")).status, 404);
    EXPECT_EQ(get(QStringLiteral("/img/../download/x.png")).status, 404);
}

// Both answers claim to be PNG pictures. One announces huge dimensions in a tiny body, the other
// is not a picture at all.
TEST_F(WebServiceFiles, HostilePicturesForTheLoaderLimits)
{
    const HttpResult oversize = get(QStringLiteral("/img/oversize.png"));
    EXPECT_EQ(oversize.contentType, QByteArray("image/png"));
    QBuffer buffer;
    buffer.setData(oversize.body);
    QImageReader reader(&buffer);
    // The size comes from the picture's header, without decoding it. Decoded at four bytes a
    // pixel, 40000 by 40000 would take 6.4 GB, while the body stays under 200 bytes.
    EXPECT_EQ(reader.size(), QSize(40000, 40000));
    EXPECT_LT(oversize.body.size(), 200);

    const HttpResult notImage = get(QStringLiteral("/img/notimage.png"));
    EXPECT_EQ(notImage.contentType, QByteArray("image/png"));
    EXPECT_TRUE(notImage.body.startsWith("<html>"));
    // The decoder goes by the content, so the PNG content type does not help an HTML body and the
    // image comes out null.
    EXPECT_TRUE(QImage::fromData(notImage.body).isNull());
}

TEST_F(WebServiceFiles, LoginPagesCarryTheTokenAndTalkToTheClient)
{
    // The WeChat page shows a code for the device identity and posts to the view's handler.
    const HttpResult wx = get(QStringLiteral("/ucenter/newPcWxLogin/index.php?token=00:1a:2b:3c:4d:5e&presentor=qv-linux"));
    ASSERT_EQ(wx.status, 200);
    EXPECT_TRUE(wx.contentType.startsWith("text/html"));
    EXPECT_TRUE(wx.body.contains("window.webkit.messageHandlers.callbackHandler.postMessage"));
    EXPECT_TRUE(wx.body.contains("00:1a:2b:3c:4d:5e"));
    // The page writes the token into the picture's address with its colons percent-encoded:
    // "00:1a" appears there as "00%3A1a".
    EXPECT_TRUE(wx.body.contains("/img/qr_00%3A1a%3A2b%3A3c%3A4d%3A5e.png"));
    // The log is read before the next request, while the page is still its last entry.
    EXPECT_EQ(peer.requestLog().last().endpoint, QStringLiteral("newPcWxLogin/index"));
    EXPECT_EQ(get(QStringLiteral("/img/qr_00%3A1a%3A2b%3A3c%3A4d%3A5e.png")).status, 200);

    // The QQ page moves on to an authorisation address holding "oauth2.0", which posts to the handler.
    const HttpResult qq = get(QStringLiteral("/qq/test.php?token=00:1a:2b:3c:4d:5e&presentor=qv-linux"));
    ASSERT_EQ(qq.status, 200);
    // The search gives -1 when the address is missing, which the check on the next line turns into
    // a fatal failure.
    const qsizetype at = qq.body.indexOf("/qq/oauth2.0/authorize.php?");
    ASSERT_GT(at, 0);
    EXPECT_TRUE(qq.body.contains("window.location.href"));
    // The client runs no scripts, so the step the page would take by itself is made here by hand,
    // with a query of its own.
    const HttpResult authorize = get(QStringLiteral("/qq/oauth2.0/authorize.php?client_id=101010&state=00:1a"));
    EXPECT_EQ(authorize.status, 200);
    EXPECT_TRUE(authorize.body.contains("window.webkit.messageHandlers.callbackHandler.postMessage"));
    EXPECT_EQ(peer.requestLog().last().endpoint, QStringLiteral("qq/oauth2.0/authorize"));
}

TEST_F(WebServiceFiles, PagesEscapeWhatTheyEcho)
{
    // The value holds both kinds of quote and a closing script tag, so it would break out of a
    // quoted string as well as out of a script block if it were echoed as it stands.
    const QString hostile = QStringLiteral("x'\"</script><script>alert(1)</script>");
    for (const QString &path : {QStringLiteral("/ucenter/newPcWxLogin/index.php"), QStringLiteral("/qq/test.php"),
                                QStringLiteral("/qq/oauth2.0/authorize.php"), QStringLiteral("/ucenter/userReg.php")}) {
        SCOPED_TRACE(path.toStdString());
        // Each page gets the same parameters, whichever of them it echoes.
        const HttpResult r = client.run(QStringLiteral("GET"), path,
                                        {{QStringLiteral("token"), hostile}, {QStringLiteral("state"), hostile},
                                         {QStringLiteral("presentor"), hostile}, {QStringLiteral("type"), QStringLiteral("4")}});
        ASSERT_EQ(r.status, 200);
        EXPECT_FALSE(r.body.contains("<script>alert(1)"));
        // The value has two closing tags and one opening tag. A page with one script block of its
        // own would count three against two if the value came through unescaped.
        EXPECT_EQ(r.body.count("</script>"), r.body.count("<script>"));
    }
}

// The signed-in page decodes its key and signs in whom it names: an account by its password, a WeChat or
// QQ login by its union id; the page code picks recharge or the personal centre.
TEST_F(WebServiceFiles, SignedInPageSaysWhomTheKeySignsIn)
{
    // Builds a key the way the page expects to read it. The values after the first carry eight
    // leading characters, so page "2" is sent as "123456782" and an empty union id as the eight
    // characters alone.
    const auto keyFor = [](int type, const QString &third, const QString &password, const QString &page) {
        const QString prefix = QStringLiteral("12345678");
        const QStringList members{
            QStringLiteral("\"param1\":\"%1\"").arg(type),
            QStringLiteral("\"param2\":\"%1\"").arg(prefix + third),
            QStringLiteral("\"param3\":\"%1\"").arg(prefix + QStringLiteral("6161")),
            QStringLiteral("\"param4\":\"%1\"").arg(QString::fromLatin1((prefix + password).toUtf8().toBase64())),
            QStringLiteral("\"param5\":\"%1\"").arg(prefix + page),
            QStringLiteral("\"param6\":\"%1\"").arg(prefix),
            QStringLiteral("\"param7\":\"%1\"").arg(prefix + QStringLiteral("4")),
        };
        // The members are joined by commas without surrounding braces, and the whole text is then
        // base64. The password has already been encoded once inside it, so it is wrapped twice.
        return QString::fromLatin1(members.join(QLatin1Char(',')).toUtf8().toBase64());
    };
    const struct
    {
        const char *name;
        QString key;
        const char *contains;
    } cases[] = {
        {"account, recharge", keyFor(0, {}, QStringLiteral("secret-Passw0rd"), QStringLiteral("0")), "已登录：<b>tester</b>"},
        {"account, personal centre", keyFor(0, {}, QStringLiteral("secret-Passw0rd"), QStringLiteral("2")), "个人中心"},
        {"wrong password", keyFor(0, {}, QStringLiteral("guess"), QStringLiteral("0")), "请先登录"},
        {"WeChat", keyFor(1, QStringLiteral("oTester-unionid-0001"), {}, QStringLiteral("0")), "微信登录"},
        {"unknown union id", keyFor(2, QStringLiteral("someone-else"), {}, QStringLiteral("0")), "请先登录"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The key goes in as a parameter, so that the "+", "/" and "=" of base64 are
        // percent-encoded on the way.
        const HttpResult r = client.run(QStringLiteral("GET"), QStringLiteral("/ucenter/userLogin.php"), {{QStringLiteral("key"), c.key}});
        // A refused key is answered with 200 as well, so only the text of the page tells a sign-in
        // from a refusal.
        ASSERT_EQ(r.status, 200);
        EXPECT_TRUE(QString::fromUtf8(r.body).contains(QString::fromUtf8(c.contains))) << r.body.toStdString();
    }
}

TEST_F(WebServiceFiles, SitePagesAndUnknownAddresses)
{
    struct Row
    {
        const char *path;
        const char *contains;
    };
    // The address ending in ".mp4" must answer with an HTML page like the others, and a key that
    // names nobody leads to the request to sign in first.
    for (const Row &row : {Row{"/newPC_client_web/index.php", "/img/banner1.png"}, Row{"/ucenter/userReg.php?type=4&presentor=qv", "注册"},
                           Row{"/ucenter/userPwdfind.php", "找回密码"}, Row{"/ucenter/userLogin.php?key=abc", "请先登录"},
                           Row{"/ucenter/kefu.php", "在线客服"}, Row{"/video/js7m.mp4", "云盘"},
                           Row{"/ucenter/getcode.php?act=getcode&type=4", "兑换码"}, Row{"/", "Tarvik云电脑"}}) {
        SCOPED_TRACE(row.path);
        const HttpResult r = get(QString::fromLatin1(row.path));
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(r.contentType.startsWith("text/html"));
        EXPECT_TRUE(r.body.contains(row.contains));
    }
    const HttpResult missing = get(QStringLiteral("/ucenter/app_api/noSuchThing.php"));
    EXPECT_EQ(missing.status, 404);
    // An unknown address is logged too, under its file name without the folder and the ".php"
    // ending.
    EXPECT_EQ(peer.requestLog().last().endpoint, QStringLiteral("noSuchThing"));
}

} // namespace
