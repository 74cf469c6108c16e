#pragma once

#include <functional>
#include <memory>

#include "CommonTool/HelpMethod.h"

// The time source of the screens' own delays (page timers, the settings flush). The real one runs tasks on
// the main thread through dispatch_after_on_main; tests hand in a clock they move by hand.
namespace UI {

class IClock
{
public:
    virtual ~IClock() = default;
    // Seconds since an arbitrary start, never going back.
    virtual double now() const = 0;
    // Runs the task on the main thread once `seconds` have passed; the handle cancels it.
    virtual std::shared_ptr<dispatchAfter> callLater(double seconds, std::function<void()> task) = 0;
};

// The main-queue clock (a steady clock and precise main-thread timers).
IClock &mainClock();

} // namespace UI
