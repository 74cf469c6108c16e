// The basic platform session, used when the platform code is not built in: it opens and watches
// the TCP link (so the application learns when the platform cannot be reached or the link drops)
// and logs every request it cannot carry out.

#include "misc.h"
#include "netio.h"
#include "platformsession.h"

#include <cerrno>
#include <sys/socket.h>

namespace UC {

namespace {

class BasicPlatformSession final : public PlatformSession
{
public:
    ~BasicPlatformSession() override { net::closeFd(m_fd); }

    int tick() override
    {
        if (m_fd < 0)
            return -1;
        const int r = net::waitReadable(m_fd, 1);
        if (r < 0) {
            net::closeFd(m_fd);
            return -1;
        }
        if (r > 0) {
            char scratch[4096];
            const ssize_t n = ::recv(m_fd, scratch, sizeof scratch, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                net::closeFd(m_fd);
                return -1;
            }
        }
        return 0;
    }

    int openLink(const std::string &host, int port) override
    {
        return fast_connect(m_fd, host.c_str(), port);
    }

    void closeLink() override { net::closeFd(m_fd); }

    void requestInitInfo() override { unsupported("requestInitInfo"); }
    void RequestGameSvc() override { unsupported("RequestGameSvc"); }
    void SendCreateUser(const std::string &, int32_t) override { unsupported("SendCreateUser"); }
    void SendExitWaitQueue() override { unsupported("SendExitWaitQueue"); }
    void performServiceStop() override { unsupported("performServiceStop"); }
    void performManualBreak() override { unsupported("performManualBreak"); }
    void SendPlatformPacket(uint16_t opcode, const char *, uint16_t) override
    {
        writeToLog("platform packet %u not sent: no platform session\n", static_cast<unsigned>(opcode));
    }
    void sendSaveUserSetting(int32_t, int32_t, int32_t) override { unsupported("sendSaveUserSetting"); }

private:
    static void unsupported(const char *what) { writeToLog("%s: no platform session\n", what); }

    int m_fd = -1;
};

} // namespace

std::unique_ptr<PlatformSession> createPlatformSession(AppMessageSink &, ConnectionHooks &)
{
    return std::make_unique<BasicPlatformSession>();
}

} // namespace UC
