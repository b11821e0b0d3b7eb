// What the operator driver needs of a real main window: the operator's
// actions as clicks, keys and close requests, and what the window shows.
// The tests implement it on the production window; this header has no Qt so
// that the driver builds without the windows.
#pragma once

#include "gang_programmer/engine/slot_engine.h"
#include "platform/clock.h"
#include "platform/hid/hid.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace harness {

class RecordingPort;

class OperatorWindow {
public:
    enum ExitWay { EscKey, ExitButton, CloseRequest, ExitWayCount };

    virtual ~OperatorWindow() = default;

    // The window's own engine.
    virtual gang::SlotEngine& Engine() = 0;

    // A double-click at the centre of a slot's indicator.
    virtual void DoubleClickSlot(int slot) = 0;
    // A click on a button, enabled or not.
    virtual void ClickButton(int id) = 0;
    // A click on Settings; an opened dialog is answered OK (with the sensor
    // direction chosen) or Cancel. True when the dialog opened.
    virtual bool Settings(bool ok, int sensorDirection) = 0;
    // True when the window ended; it is then shown again.
    virtual bool ExitAttempt(ExitWay way) = 0;

    virtual bool IsEnabled(int id) = 0;
    // The success and fail counts as shown.
    virtual std::pair<std::string, std::string> CounterTexts() = 0;

    // Lets the event loop handle everything posted to the window.
    virtual void ProcessEvents() = 0;
    // True when a slot worker handed something to the window since the last
    // processEvents.
    virtual bool Queued() = 0;
};

// Builds the window on the driver's bench. Every request its engine makes of
// the window is also recorded in `record`. `folder` holds the firmware image
// at `firmwarePath`'s image path; the window's config.ini goes there too.
struct OperatorWindowSetup {
    std::shared_ptr<hid::Backend> bus;
    std::shared_ptr<platform::Clock> clock;
    std::string folder;
    std::string firmwarePath;
    RecordingPort* record = nullptr;
};
using OperatorWindowFactory = std::function<std::unique_ptr<OperatorWindow>(const OperatorWindowSetup&)>;

}  // namespace harness
