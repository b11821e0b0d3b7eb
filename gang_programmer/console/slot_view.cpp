/*
 * Turns the engine's events into indicator texts, states and button changes. Each event first
 * writes the slot's fields in the attached table under the slot lock, then asks the screen for a
 * repaint, which reads those fields back. During a run the steps and block progress replace the
 * upper text, a failure leaves its text there, and the run's end sets the final state and the
 * counters. Attach must come before the first event that writes a slot, as the table pointer
 * starts out null.
 */
#include "gang_programmer/console/slot_view.h"

#include "gang_programmer/catalogue/catalogue.h"
#include "gang_programmer/console/main_window_ids.h"

#include <cstdio>
#include <mutex>

namespace gang {

namespace {

using records::ResultCode;

// How a failure's text (catalogue ResultRow) shows at the moment it happens;
// the run's end repaints the whole indicator red after it in any case.
enum class Shown {
    TopLine,     // the upper text, its line repainted
    Whole,       // the upper text, the lower one cleared, all repainted
    WithTheEnd,  // the upper text, painted with the run's end
};

// Picks how much to repaint for a failure. A code not listed here falls to the default and
// repaints just the upper line, so a new code whose lower text must go needs its own case.
Shown HowShown(ResultCode code) {
    switch (code) {
    case ResultCode::NoTimesLeft:
        return Shown::Whole;
    case ResultCode::ImageUnreadable:
    case ResultCode::SerialNotStored:
    case ResultCode::NoSerialLeft:
    case ResultCode::WrongImage:
    case ResultCode::LineUnreachable:
    case ResultCode::JournalNotWritable:
    case ResultCode::JobSerialsUsedUp:
        return Shown::WithTheEnd;
    default:
        return Shown::TopLine;
    }
}

}  // namespace

// Right and bottom edges are outside, so of two touching rectangles only one holds a point on the
// shared edge. Until SetSlotRects is called the rectangles are empty and every point gives -1.
int SlotView::SlotAt(int x, int y) const {
    for (int i = 0; i < kSlotCount; ++i)
        if (slotRects_[static_cast<size_t>(i)].Contains(x, y)) return i;
    return -1;
}

void SlotView::SetTopText(int slot, const std::string& text) {
    std::lock_guard<SlotLock> lock(table_->slotLock);
    table_->slotIndicators[static_cast<size_t>(slot)].topText = text;
}

// Both texts change under one lock, so a paint that copies the fields cannot catch the new upper
// text with the old lower one.
void SlotView::SetTexts(int slot, const std::string& top, const std::string& bottom) {
    std::lock_guard<SlotLock> lock(table_->slotLock);
    table_->slotIndicators[static_cast<size_t>(slot)].topText = top;
    table_->slotIndicators[static_cast<size_t>(slot)].bottomText = bottom;
}

void SlotView::ShowText(int slot, const std::string& text) {
    SetTopText(slot, text);
    screen_.RepaintIndicatorTopLine(slot);
}

void SlotView::SlotBound(int slot, int timesLeft) {
    {
        std::lock_guard<SlotLock> lock(table_->slotLock);
        SlotIndicator& ind = table_->slotIndicators[static_cast<size_t>(slot)];
        // Slots count from 0 here but from 1 on screen: slot 0 is shown as 1.
        ind.topText = catalogue_.Format(RowDeviceArrival, slot + 1);
        // A negative count means there is no number to show, and the lower line stays empty; 0 is
        // still shown as a count.
        ind.bottomText = timesLeft >= 0 ? catalogue_.Format(RowTimesLeft, timesLeft) : std::string();
        ind.state = IndicatorBound;
    }
    screen_.RepaintIndicator(slot);
}

// Resets all three fields together, so neither a result nor a serial number of the previous device
// stays on the slot.
void SlotView::SlotUnbound(int slot) {
    {
        std::lock_guard<SlotLock> lock(table_->slotLock);
        SlotIndicator& ind = table_->slotIndicators[static_cast<size_t>(slot)];
        ind.topText = catalogue_.Text(RowNoDevice);
        ind.bottomText.clear();
        ind.state = IndicatorNoDevice;
    }
    screen_.RepaintIndicator(slot);
}

void SlotView::StepReached(int slot, RunStep step) {
    switch (step) {
    case RunStep::OpenDevice:
        ShowText(slot, catalogue_.Text(RowOpenDevice));
        break;
    case RunStep::DeviceOpen:
        ShowText(slot, catalogue_.Text(RowOpenIsOk));
        break;
    case RunStep::Erasing:
        SetTexts(slot, catalogue_.Text(RowErasing), {});
        screen_.RepaintIndicatorTopLine(slot);
        // The top-line repaint does not reach the lower text, which was just cleared, so the whole
        // indicator is needed too.
        screen_.RepaintIndicator(slot);
        break;
    }
}

void SlotView::BlockDone(int slot, ImagePass pass, float percent) {
    ShowText(slot,
             catalogue_.Format(pass == ImagePass::Write ? RowSendData : RowReadData, static_cast<double>(percent)));
}

// Writes the text but leaves the state alone; the colour changes in RunEnded. That call keeps the
// text it finds on a failure, so this one has to come before it.
void SlotView::RunFailed(int slot, const records::Outcome& outcome) {
    const std::string text = catalogue_.Text(ResultRow(outcome.code));
    switch (HowShown(outcome.code)) {
    case Shown::TopLine:
        ShowText(slot, text);
        break;
    case Shown::Whole:
        SetTexts(slot, text, {});
        screen_.RepaintIndicator(slot);
        break;
    case Shown::WithTheEnd:
        // No repaint is requested here: the one in RunEnded shows this text together with the
        // failed state.
        SetTopText(slot, text);
        break;
    }
}

void SlotView::RunEnded(int slot, const records::Outcome& outcome, int32_t serial, const RunCounters& counters) {
    {
        std::lock_guard<SlotLock> lock(table_->slotLock);
        SlotIndicator& ind = table_->slotIndicators[static_cast<size_t>(slot)];
        if (outcome.Passed()) {
            ind.topText = catalogue_.Text(ResultRow(outcome.code));
            char sn[32];
            // The serial is printed in lower-case hex without padding: 0x1A2B gives "SN:1a2bH".
            // Even eight digits fit the buffer easily.
            std::snprintf(sn, sizeof sn, "SN:%xH", static_cast<unsigned>(serial));
            ind.bottomText = sn;
            ind.state = IndicatorPassed;
        } else if (outcome.Stopped()) {
            ind.topText = catalogue_.Text(ResultRow(outcome.code));
            // A stopped run returns the slot to its bound state and leaves the lower text as it
            // was.
            ind.state = IndicatorBound;
        } else {
            ind.state = IndicatorFailed;  // the failure's text stays
        }
    }
    screen_.RepaintIndicator(slot);
    screen_.SetCounterTexts(std::to_string(counters.successCount), std::to_string(counters.failCount));
}

// Settings, exit and refresh follow `idle` together; the start button has its own flag, since an
// idle window may still have nothing to start.
void SlotView::ButtonsChanged(bool idle, bool startAll) {
    screen_.EnableControl(IdSettings, idle);
    screen_.EnableControl(IdStartAll, startAll);
    screen_.EnableControl(IdExit, idle);
    screen_.EnableControl(IdRefresh, idle);
}

void SlotView::NoDeviceAtStart() { screen_.EnableControl(IdStartAll, false); }

void SlotView::PostBurnDone(bool someReady) { screen_.PostBurnDone(someReady); }

}  // namespace gang
