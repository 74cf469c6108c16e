// The thread runner in a process without a Qt application, as the test cloud runs it: it brings
// its own, serves plain HTTP clients, draws pictures with text, and can run again after a stop.
// The client side here is POSIX sockets, so this thread never touches Qt's event machinery.

#include "WebServicePeer.h"

#include <QCoreApplication>
#include <QImage>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// One HTTP/1.0 GET on 127.0.0.1:port; the whole answer (head and body), or "" on failure.
std::string httpGet(quint16 port, const std::string &target)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return {};
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buf[4096];
            ssize_t n;
            while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
                answer.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

std::string bodyOf(const std::string &answer)
{
    const auto at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

TEST(WebServiceThreadWithoutApplication, ServesAndRunsAgainAfterStop)
{
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    peers::WebServiceThread runner;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(runner.start());
        const quint16 port = static_cast<quint16>(runner.baseUrl().port());
        ASSERT_NE(port, 0);

        const std::string reply = httpGet(port, "/ucenter/app_api/signInNDays.php?uname=tester&type=0&uword=secret-Passw0rd");
        EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
        EXPECT_NE(bodyOf(reply).find("\"retcode\":0"), std::string::npos) << reply;

        // Captions need a GUI application: the runner's own one draws them, so the banner
        // carries white text pixels in its middle band.
        const std::string png = bodyOf(httpGet(port, "/img/banner1.png"));
        const QImage image = QImage::fromData(reinterpret_cast<const uchar *>(png.data()), static_cast<int>(png.size()), "PNG");
        ASSERT_FALSE(image.isNull());
        int white = 0;
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, image.height() / 2)) > 240)
                ++white;
        EXPECT_GT(white, 10);

        ASSERT_NE(runner.peer(), nullptr);
        EXPECT_EQ(runner.peer()->requestLog().size(), 2);
        runner.stop();
        EXPECT_TRUE(httpGet(port, "/").empty());
    }
}

} // namespace
