#include "touchpad_updater/update_worker.h"

#include "touchpad_updater/page_program.h"
#include "touchpad_updater/quillet.h"

#include <utility>

#include "platform/precise_wait.h"

namespace quillet {

namespace {
// Busy holds this long after a transfer, so that the touchpad coming back
// from its update is not taken for a new one; the result goes out after it.
constexpr int kBusyAfterTransferMs = 200;
// The worker thread's time to come up before the window goes on.
constexpr int kWorkerStartMs = 50;
// A running transfer's time to see the stop before the join.
constexpr int kStopGraceMs = 10;
}  // namespace

void UpdateWorker(Quillet* quillet) {
    const DebugLog& log = quillet->debugLog;
    UpdaterContext& context = quillet->context;
    WorkerContext& worker = quillet->worker;
    log.Print("Start Thread");
    platform::Semaphore& startSemaphore = *worker.startSemaphore;
    platform::AutoResetEvent& stopEvent = *worker.stopEvent;
    IspNotifyTarget* window = worker.window;
    const PauseClock& clock = worker.clock;
    // Pauses to the millisecond, when they run on the machine's clock.
    if (platform::IsMachineClock(*clock.clock)) platform::PreparePunctualThread();
    for (;;) {
        // StopWorker sets the event and then releases a count, so a wait on
        // the semaphore wakes for either; the event is looked at first, so
        // requests still queued at close do not start.
        startSemaphore.Acquire();
        if (stopEvent.WaitFor(std::chrono::milliseconds(0))) break;
        log.Print("start work");
        context.busy = true;
        std::shared_ptr<hid::Device> hDevice, hData;
        context.GetHandles(hDevice, hData);
        const platform::Duration started = clock.clock->Now();
        records::ImageDigest programmed;
        const records::Outcome outcome = BurnFirmware(*quillet, hDevice.get(), hData.get(), context.dumpFilePath,
                                                      window, clock, &worker.stopRequested, &programmed, worker.line);
        const bool passed = outcome.Passed();
        if (worker.recorder) {
            UpdateRecord record;
            if (hDevice) record.devicePath = hDevice->Info().path;
            record.vendorId = context.vid;
            record.productId = context.pid;
            record.imagePath = context.dumpFilePath;
            record.imageDigest = programmed;
            record.passed = passed;
            record.stopped = worker.stopRequested;
            record.outcome = outcome;
            record.durationMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(clock.clock->Now() - started).count();
            worker.recorder->RecordUpdate(record);
        }
        hDevice.reset();
        hData.reset();
        if (worker.stopRequested) {
            context.busy = false;
            break;
        }
        SleepMs(kBusyAfterTransferMs, *clock.clock);
        context.busy = false;
        if (window) window->PostIspNotify(ISP_RESULT, passed ? 1 : 0);
        log.Print("work end");
    }
    log.Print("thread exit");
}

void StartWorker(Quillet& quillet, IspNotifyTarget* window, PauseClock clock) {
    StopWorker(quillet);
    WorkerContext& worker = quillet.worker;
    worker.stopRequested = false;
    worker.stopEvent = std::make_unique<platform::AutoResetEvent>();
    worker.startSemaphore = std::make_unique<platform::Semaphore>(0, kMaxQueuedUpdates);
    worker.window = window;
    worker.clock = std::move(clock);
    worker.thread = std::thread(UpdateWorker, &quillet);
    SleepMs(kWorkerStartMs, *worker.clock.clock);
}

bool RequestUpdate(Quillet& quillet) {
    // Marked before the worker wakes, so that a second arrival of the same
    // plug-in, handled before then, sees the update already asked for.
    if (!quillet.worker.startSemaphore) return false;
    quillet.context.busy = true;
    return quillet.worker.startSemaphore->Release(1);
}

void StopWorker(Quillet& quillet) {
    WorkerContext& worker = quillet.worker;
    if (worker.stopEvent) {
        worker.stopRequested = true;
        worker.stopEvent->Set();
        worker.startSemaphore->Release(1);  // fails only when counts are waiting anyway
        SleepMs(kStopGraceMs, *worker.clock.clock);
    }
    if (worker.thread.joinable()) worker.thread.join();
    worker.stopEvent.reset();
    worker.startSemaphore.reset();
    worker.window = nullptr;
    worker.clock = {};
}

}  // namespace quillet
