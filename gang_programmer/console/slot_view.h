// The main window's side of the slot engine, without Qt: what the window
// shows for each of the engine's events, and which slot a point of the
// window is on.
//
// Owns: every text and colour of the indicators (the indicator fields of the
// slot table, written under the slot lock), the counter texts, the control
// ids of the buttons, the slot rectangles.
// May not: change a run state, a binding or a count, or wait for the window
// thread (the engine's workers call it, some holding the slot lock).
#pragma once

#include "gang_programmer/catalogue/catalogue.h"
#include "gang_programmer/engine/slot_table.h"
#include "gang_programmer/engine/window_port.h"

#include <array>
#include <string>

namespace gang {

// What the view asks of the main window's widgets. The Qt window queues
// every call from another thread onto its own, so each may be called from
// any thread, also while holding the slot lock.
class MainWindowScreen {
public:
    virtual ~MainWindowScreen() = default;
    // Repaint the whole indicator of a slot, background erased.
    virtual void RepaintIndicator(int slot) = 0;
    // Repaint only the upper text line of a slot's indicator, (15,57)-(115,75).
    virtual void RepaintIndicatorTopLine(int slot) = 0;
    // Show the two counter texts in IdSuccessCount and IdFailCount; must
    // queue, never wait for the window.
    virtual void SetCounterTexts(const std::string& success, const std::string& fail) = 0;
    // Enable or disable a control of the main window (MainWindowControl).
    virtual void EnableControl(int id, bool enabled) = 0;
    // Post the "runs done" message, 0x7E9 (someReady false: no slot ready) or
    // 0x7EA (true: a slot is ready); the window handles it later on its own
    // thread and hands it to SlotScheduler::OnBurnDone.
    virtual void PostBurnDone(bool someReady) = 0;
};

// A rectangle in the main window's client coordinates; right and bottom are
// outside.
struct SlotRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

class SlotView : public WindowPort {
public:
    // `catalogue` (the language of the moment) outlives the view.
    SlotView(const Catalogue& catalogue, MainWindowScreen& screen) : catalogue_(catalogue), screen_(screen) {}

    // The engine's table, whose indicator fields the view writes; set once,
    // before the engine's first event. It outlives the view's use.
    void Attach(SlotTable& table) { table_ = &table; }

    // The indicators' rectangles, for double-clicks.
    void SetSlotRects(const std::array<SlotRect, kSlotCount>& rects) { slotRects_ = rects; }
    const std::array<SlotRect, kSlotCount>& SlotRects() const { return slotRects_; }
    // The slot whose indicator holds the point, or -1.
    int SlotAt(int x, int y) const;

    // WindowPort
    void SlotBound(int slot, int timesLeft) override;
    void SlotUnbound(int slot) override;
    void StepReached(int slot, RunStep step) override;
    void BlockDone(int slot, ImagePass pass, float percent) override;
    void RunFailed(int slot, const records::Outcome& outcome) override;
    void RunEnded(int slot, const records::Outcome& outcome, int32_t serial, const RunCounters& counters) override;
    void ButtonsChanged(bool idle, bool startAll) override;
    void NoDeviceAtStart() override;
    void PostBurnDone(bool someReady) override;

private:
    // Sets the upper text, then repaints the upper line.
    void ShowText(int slot, const std::string& text);
    void SetTopText(int slot, const std::string& text);
    void SetTexts(int slot, const std::string& top, const std::string& bottom);

    const Catalogue& catalogue_;
    MainWindowScreen& screen_;
    SlotTable* table_ = nullptr;
    std::array<SlotRect, kSlotCount> slotRects_{};
};

}  // namespace gang
