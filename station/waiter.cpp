/*
 * Builds the real-time waiter on an auto-reset event, so one Wake() ends one wait and leaves
 * nothing set for the next.
 */
#include "station/waiter.h"

#include "platform/sync.h"

namespace station {

namespace {

class EventWaiter : public Waiter {
public:
    bool WaitFor(std::chrono::milliseconds d) override { return event_.waitFor(d); }
    void Wake() override { event_.set(); }

private:
    platform::AutoResetEvent event_;
};

}  // namespace

std::shared_ptr<Waiter> MakeWaiter() { return std::make_shared<EventWaiter>(); }

}  // namespace station
