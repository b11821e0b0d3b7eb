// What the slot engine asks of the main window. The window implements it by
// queueing onto its own thread, so every call may come from any thread, also
// while holding the slot lock.
#pragma once

#include <string>

namespace gang {

// Control ids of the main window that the engine enables and sets.
enum ControlId : int {
    IdStartAll = 1,
    IdExit = 2,
    IdSettings = 1016,
    IdSuccessCount = 1033,
    IdFailCount = 1034,
    IdRefresh = 1044,
};

class WindowPort {
public:
    virtual ~WindowPort() = default;
    // Repaint the whole indicator of a slot, background erased.
    virtual void repaintIndicator(int slot) = 0;
    // Repaint only the upper text line of a slot's indicator, (15,57)-(115,75).
    virtual void repaintIndicatorTopLine(int slot) = 0;
    // Show the two counter texts in controls 1033 and 1034. Must queue (never
    // wait for the window): the engine calls it holding the slot lock, so
    // that texts arrive in the order the counts were taken.
    virtual void setCounterTexts(const std::string& success, const std::string& fail) = 0;
    // Enable or disable one of the buttons above.
    virtual void enableControl(int id, bool enabled) = 0;
    // Post 0x7E9 (someReady false: WM_BURN_DONE_NONE_READY) or 0x7EA (true:
    // WM_BURN_DONE_SOME_READY); the window handles it later on its own thread.
    virtual void postBurnDone(bool someReady) = 0;
};

}  // namespace gang
