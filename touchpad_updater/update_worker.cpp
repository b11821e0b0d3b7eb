#include "touchpad_updater/update_worker.h"

#include "touchpad_updater/debug_log.h"
#include "touchpad_updater/page_program.h"
#include "touchpad_updater/updater_context.h"

#include <utility>

#include "platform/precise_wait.h"

namespace quillet {

WorkerContext workerContext;

namespace {
// Busy holds this long after a transfer, so that the touchpad coming back
// from its update is not taken for a new one; the result goes out after it.
constexpr int kBusyAfterTransferMs = 200;
// The worker thread's time to come up before the window goes on.
constexpr int kWorkerStartMs = 50;
// A running transfer's time to see the stop before the join.
constexpr int kStopGraceMs = 10;
}  // namespace

void UpdateWorker(WorkerContext* context) {
    DebugLog("Start Thread");
    platform::Semaphore& startSemaphore = *context->startSemaphore;
    platform::AutoResetEvent& stopEvent = *context->stopEvent;
    IspNotifyTarget* window = context->window;
    const PauseClock& clock = context->clock;
    // Pauses to the millisecond, when they run on the machine's clock.
    if (platform::IsMachineClock(*clock.clock)) platform::PreparePunctualThread();
    for (;;) {
        // StopWorker sets the event and then releases a count, so a wait on
        // the semaphore wakes for either; the event is looked at first, so
        // requests still queued at close do not start.
        startSemaphore.acquire();
        if (stopEvent.waitFor(std::chrono::milliseconds(0))) break;
        DebugLog("start work");
        updaterContext.busy = 1;
        std::shared_ptr<hid::Device> hDevice, hData;
        updaterContext.GetHandles(hDevice, hData);
        const platform::Duration started = clock.clock->now();
        records::ImageDigest programmed;
        const int result = BurnFirmware(hDevice.get(), hData.get(), updaterContext.dumpFilePath, window, clock,
                                        &context->stopRequested, &programmed);
        if (context->recorder) {
            UpdateRecord record;
            if (hDevice) record.devicePath = hDevice->info().path;
            record.vendorId = updaterContext.vid;
            record.productId = updaterContext.pid;
            record.imagePath = updaterContext.dumpFilePath;
            record.imageDigest = programmed;
            record.passed = result == 1;
            record.stopped = context->stopRequested;
            record.durationMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(clock.clock->now() - started).count();
            context->recorder->RecordUpdate(record);
        }
        hDevice.reset();
        hData.reset();
        if (context->stopRequested) {
            updaterContext.busy = 0;
            break;
        }
        SleepMs(kBusyAfterTransferMs, *clock.clock);
        updaterContext.busy = 0;
        if (window) window->PostIspNotify(ISP_RESULT, result);
        DebugLog("work end");
    }
    DebugLog("thread exit");
}

void StartWorker(IspNotifyTarget* window, PauseClock clock) {
    StopWorker();
    workerContext.stopRequested = false;
    workerContext.stopEvent = std::make_unique<platform::AutoResetEvent>();
    workerContext.startSemaphore = std::make_unique<platform::Semaphore>(0, kMaxQueuedUpdates);
    workerContext.window = window;
    workerContext.clock = std::move(clock);
    workerContext.thread = std::thread(UpdateWorker, &workerContext);
    SleepMs(kWorkerStartMs, *workerContext.clock.clock);
}

bool RequestUpdate() {
    // Marked before the worker wakes, so that a second arrival of the same
    // plug-in, handled before then, sees the update already asked for.
    if (!workerContext.startSemaphore) return false;
    updaterContext.busy = 1;
    return workerContext.startSemaphore->release(1);
}

void StopWorker() {
    if (workerContext.stopEvent) {
        workerContext.stopRequested = true;
        workerContext.stopEvent->set();
        workerContext.startSemaphore->release(1);  // fails only when counts are waiting anyway
        SleepMs(kStopGraceMs, *workerContext.clock.clock);
    }
    if (workerContext.thread.joinable()) workerContext.thread.join();
    workerContext.stopEvent.reset();
    workerContext.startSemaphore.reset();
    workerContext.window = nullptr;
    workerContext.clock = {};
}

}  // namespace quillet
