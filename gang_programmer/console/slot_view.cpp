#include "gang_programmer/console/slot_view.h"

#include "gang_programmer/catalogue/catalogue.h"
#include "gang_programmer/console/main_window_ids.h"

#include <cstdio>
#include <mutex>

namespace gang {

namespace {

// How a failure shows at the moment it happens; the run's end repaints the
// whole indicator red after it in any case.
enum class Shown {
    TopLine,     // the upper text, its line repainted
    Whole,       // the upper text, the lower one cleared, all repainted
    WithTheEnd,  // the upper text, painted with the run's end
};

struct FailureText {
    RunCode code;
    int row;
    Shown shown;
};

constexpr FailureText FailureTexts[] = {
    {RunCode::OpenDeviceFailed, RowOpenDeviceFail, Shown::TopLine},
    {RunCode::NoCyclesLeft, RowLeftNum0, Shown::Whole},
    {RunCode::ImageUnreadable, RowOpenFileFail, Shown::WithTheEnd},
    {RunCode::ImageTooBig, RowFileTooBig, Shown::TopLine},
    {RunCode::EraseFailed, RowEraseFail, Shown::TopLine},
    {RunCode::WriteFailed, RowSendDataFail, Shown::TopLine},
    {RunCode::ReadBackFailed, RowReadBackFail, Shown::TopLine},
    {RunCode::InfoBlockRejected, RowBurnFail, Shown::TopLine},
    {RunCode::FinishRejected, RowBurnFail, Shown::TopLine},
    {RunCode::SerialNotStored, RowSerialSaveFail, Shown::WithTheEnd},
    {RunCode::NoSerialLeft, RowBurnFail, Shown::WithTheEnd},
};

}  // namespace

int SlotView::SlotAt(int x, int y) const {
    for (int i = 0; i < SlotCount; ++i)
        if (slotRects_[static_cast<size_t>(i)].contains(x, y)) return i;
    return -1;
}

void SlotView::SetTopText(int slot, const std::string& text) {
    std::lock_guard<SlotLock> lock(table_->slotLock);
    table_->slotIndicators[static_cast<size_t>(slot)].topText = text;
}

void SlotView::SetTexts(int slot, const std::string& top, const std::string& bottom) {
    std::lock_guard<SlotLock> lock(table_->slotLock);
    table_->slotIndicators[static_cast<size_t>(slot)].topText = top;
    table_->slotIndicators[static_cast<size_t>(slot)].bottomText = bottom;
}

void SlotView::ShowText(int slot, const std::string& text) {
    SetTopText(slot, text);
    screen_.repaintIndicatorTopLine(slot);
}

void SlotView::slotBound(int slot, int timesLeft) {
    {
        std::lock_guard<SlotLock> lock(table_->slotLock);
        SlotIndicator& ind = table_->slotIndicators[static_cast<size_t>(slot)];
        ind.topText = catalogue_.Format(RowDeviceArrival, slot + 1);
        ind.bottomText = timesLeft >= 0 ? catalogue_.Format(RowTimesLeft, timesLeft) : std::string();
        ind.state = IndicatorBound;
    }
    screen_.repaintIndicator(slot);
}

void SlotView::slotUnbound(int slot) {
    {
        std::lock_guard<SlotLock> lock(table_->slotLock);
        SlotIndicator& ind = table_->slotIndicators[static_cast<size_t>(slot)];
        ind.topText = catalogue_.Text(RowNoDevice);
        ind.bottomText.clear();
        ind.state = IndicatorNoDevice;
    }
    screen_.repaintIndicator(slot);
}

void SlotView::runStep(int slot, RunStep step) {
    switch (step) {
    case RunStep::OpenDevice:
        ShowText(slot, catalogue_.Text(RowOpenDevice));
        break;
    case RunStep::DeviceOpen:
        ShowText(slot, catalogue_.Text(RowOpenIsOk));
        break;
    case RunStep::Erasing:
        SetTexts(slot, catalogue_.Text(RowErasing), {});
        screen_.repaintIndicatorTopLine(slot);
        screen_.repaintIndicator(slot);
        break;
    }
}

void SlotView::blockDone(int slot, ImagePass pass, float percent) {
    ShowText(slot,
             catalogue_.Format(pass == ImagePass::Write ? RowSendData : RowReadData, static_cast<double>(percent)));
}

void SlotView::runFailed(int slot, RunCode code) {
    for (const FailureText& f : FailureTexts) {
        if (f.code != code) continue;
        switch (f.shown) {
        case Shown::TopLine:
            ShowText(slot, catalogue_.Text(f.row));
            break;
        case Shown::Whole:
            SetTexts(slot, catalogue_.Text(f.row), {});
            screen_.repaintIndicator(slot);
            break;
        case Shown::WithTheEnd:
            SetTopText(slot, catalogue_.Text(f.row));
            break;
        }
        return;
    }
}

void SlotView::runEnded(int slot, RunCode code, int32_t serial, const RunCounters& counters) {
    {
        std::lock_guard<SlotLock> lock(table_->slotLock);
        SlotIndicator& ind = table_->slotIndicators[static_cast<size_t>(slot)];
        if (code == RunCode::Passed) {
            ind.topText = catalogue_.Text(RowSuccessful);
            char sn[32];
            std::snprintf(sn, sizeof sn, "SN:%xH", static_cast<unsigned>(serial));
            ind.bottomText = sn;
            ind.state = IndicatorPassed;
        } else if (code == RunCode::Stopped) {
            ind.topText = catalogue_.Text(RowStop);
            ind.state = IndicatorBound;
        } else {
            ind.state = IndicatorFailed;  // the failure's text stays
        }
    }
    screen_.repaintIndicator(slot);
    screen_.setCounterTexts(std::to_string(counters.successCount), std::to_string(counters.failCount));
}

void SlotView::buttonsChanged(bool idle, bool startAll) {
    screen_.enableControl(IdSettings, idle);
    screen_.enableControl(IdStartAll, startAll);
    screen_.enableControl(IdExit, idle);
    screen_.enableControl(IdRefresh, idle);
}

void SlotView::noDeviceAtStart() { screen_.enableControl(IdStartAll, false); }

void SlotView::postBurnDone(bool someReady) { screen_.postBurnDone(someReady); }

}  // namespace gang
