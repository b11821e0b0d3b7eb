// A main window's screen that records what the slot view asks of the
// window. Each repaint request records the indicator's fields as the painter
// would copy them at that moment.
#pragma once

#include "gang_programmer/console/slot_view.h"
#include "gang_programmer/engine/slot_table.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace harness {

class RecordingPort : public gang::MainWindowScreen {
public:
    struct Repaint {
        int slot;
        bool topLineOnly;
        gang::SlotIndicator fields;
    };

    // The engine's table, for the copies taken at repaint requests (may stay null).
    const gang::SlotTable* table = nullptr;

    void RepaintIndicator(int slot) override { NoteRepaint(slot, false); }
    void RepaintIndicatorTopLine(int slot) override { NoteRepaint(slot, true); }
    void SetCounterTexts(const std::string& success, const std::string& fail) override;
    void EnableControl(int id, bool enabled) override;
    void PostBurnDone(bool someReady) override;

    // Blocks until n done messages were posted in all; false after `limit`
    // (a guard that keeps a broken engine from hanging the suite).
    bool WaitDone(size_t n, std::chrono::seconds limit = std::chrono::seconds(20));
    std::vector<bool> Done();
    // A control never enabled or disabled counts as enabled.
    bool IsEnabled(int id);
    std::vector<Repaint> Repaints(int slot);
    // The upper-line texts of a slot's top-line repaints, in order.
    std::vector<std::string> TopLineTexts(int slot);
    std::pair<std::string, std::string> Counters();
    // Forgets the repaints and the done messages.
    void Clear();

private:
    void NoteRepaint(int slot, bool topLine);

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Repaint> repaints_;
    std::map<int, bool> enabled_;
    std::vector<bool> done_;
    std::pair<std::string, std::string> counterTexts_;
};

}  // namespace harness
