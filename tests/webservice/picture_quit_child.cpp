// One run of the picture quit attack (PictureAttackTest): the test web service answers every picture with a
// file that takes a decoder minutes, the image loader asks for two of them, and once they are being decoded
// (or already answered) the application leaves its event loop as every way out of the client does (the quit
// menu, Ctrl+Q, the last window closed). It prints "quit <steady clock ns>" at that moment and then ends the
// way main() does: the loader, the client and the application object go. The parent measures how long the
// process lived after that line.
// Usage: picture_quit_child jpeg|png
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "Network/QVImageLoader.h"
#include "Network/QVWebService.h"
#include "WebServiceImages.h"
#include "WebServicePeer.h"
#include "support/process_usage.h"

int main(int argc, char **argv)
{
    if (argc != 2 || (std::strcmp(argv[1], "jpeg") != 0 && std::strcmp(argv[1], "png") != 0)) {
        std::fprintf(stderr, "usage: picture_quit_child jpeg|png\n");
        return 2;
    }
    const bool jpeg = std::strcmp(argv[1], "jpeg") == 0;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    qputenv("QV_HOME_OVERRIDE", home.path().toLocal8Bit());
    QGuiApplication app(argc, argv);

    peers::WebServicePeer peer;
    if (!peer.start())
        return 2;
    peer.setPictureReply(jpeg ? peers::endlessScanJpeg(QSize(3840, 2160), 100000)
                              : peers::textChunkPng(QSize(640, 480), 40, 7900000));
    QVWebService client;
    client.setBaseUrl(peer.baseUrl());
    QVImageLoader loader(&client);
    constexpr int kPictures = 2;
    int answered = 0;
    for (int i = 0; i < kPictures; ++i) {
        QUrl url = peer.baseUrl();
        url.setPath(QStringLiteral("/img/picture%1.png").arg(i));
        loader.load(url, &app, [&answered](const QImage &, const QString &) { ++answered; }, QSize(700, 260));
    }

    // Quits once both pictures are answered, or once the decoders have spent half a second of processor time
    // on them (a decoder is then in the middle of a picture).
    const double cpuAtStart = qvtest::processCpuSeconds();
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        const bool decoding = peer.imageHits(QStringLiteral("picture0.png")) + peer.imageHits(QStringLiteral("picture1.png")) ==
                                  kPictures &&
                              qvtest::processCpuSeconds() - cpuAtStart > 0.5;
        if (answered < kPictures && !decoding)
            return;
        poll.stop();
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::printf("quit %lld answered %d\n", static_cast<long long>(std::chrono::nanoseconds(now).count()), answered);
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    poll.start();
    return app.exec();
}
