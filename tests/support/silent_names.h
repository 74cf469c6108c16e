#pragma once
// A name server that does not answer for one name until let go, for the engine's connects: while it stands
// in, the system's look-up of that name waits inside it; let go, it answers with this machine's address.
// Other names are looked up as usual; an address written as numbers never reaches it. Make it before, and let
// it go only after, the connects that may ask.

#include "netio.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include <netdb.h>

namespace qvtest {

class SilentNameServer
{
public:
    explicit SilentNameServer(std::string name) : m_name(std::move(name))
    {
        UC::net::setNameLookupForTesting([this](const char *host, const char *service, const addrinfo *hints,
                                                addrinfo **res) {
            if (m_name != host)
                return ::getaddrinfo(host, service, hints, res);
            std::unique_lock<std::mutex> guard(m_lock);
            ++m_asked;
            ++m_inside;
            m_changed.notify_all();
            m_changed.wait(guard, [this] { return m_answer; });
            // The answer, when it finally comes: this machine.
            const int result = ::getaddrinfo("127.0.0.1", service, hints, res);
            --m_inside;
            m_changed.notify_all();
            return result;
        });
    }
    ~SilentNameServer()
    {
        answer();
        // The look-ups left behind end before the stand-in goes.
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [this] { return m_inside == 0; });
        UC::net::setNameLookupForTesting({});
    }
    // Waits (up to 20 s) until the name was asked for this many times in all.
    bool waitAsked(int times)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(20), [&] { return m_asked >= times; });
    }
    void answer()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_answer = true;
        m_changed.notify_all();
    }

private:
    const std::string m_name;
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_asked = 0;
    int m_inside = 0;
    bool m_answer = false;
};

} // namespace qvtest
