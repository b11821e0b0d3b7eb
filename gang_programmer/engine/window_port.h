// What the slot engine asks of the main window. The window implements it by
// queueing onto its own thread, so every call may come from any thread, also
// while holding the slot lock.
#pragma once

#include "gang_programmer/engine/main_window_ids.h"

#include <string>

namespace gang {

class WindowPort {
public:
    virtual ~WindowPort() = default;
    // Repaint the whole indicator of a slot, background erased.
    virtual void repaintIndicator(int slot) = 0;
    // Repaint only the upper text line of a slot's indicator, (15,57)-(115,75).
    virtual void repaintIndicatorTopLine(int slot) = 0;
    // Show the two counter texts in IdSuccessCount and IdFailCount. Must
    // queue (never wait for the window): the engine calls it holding the slot
    // lock, so that texts arrive in the order the counts were taken.
    virtual void setCounterTexts(const std::string& success, const std::string& fail) = 0;
    // Enable or disable a button of the main window (MainWindowControl).
    virtual void enableControl(int id, bool enabled) = 0;
    // Post the "runs done" message, 0x7E9 (someReady false: no slot ready) or
    // 0x7EA (true: a slot is ready); the window handles it later on its own
    // thread and hands it to SlotEngine::OnBurnDone.
    virtual void postBurnDone(bool someReady) = 0;
};

}  // namespace gang
