#include "UI/Clock.h"

#include <chrono>

namespace UI {

namespace {

class MainClock final : public IClock
{
public:
    double now() const override
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    std::shared_ptr<dispatchAfter> callLater(double seconds, std::function<void()> task) override
    {
        return dispatch_after_on_main(std::move(task), seconds);
    }
};

} // namespace

IClock &mainClock()
{
    static MainClock clock;
    return clock;
}

} // namespace UI
