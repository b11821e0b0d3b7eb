#include "touchpad_updater/update_worker.h"

#include "touchpad_updater/page_program.h"
#include "touchpad_updater/updater_config.h"

#include "platform/precise_wait.h"

namespace quillet {

WorkerContext workerContext;

void UpdateWorker(WorkerContext* context) {
    if (platform::IsMachineClock(*UpdaterClock())) platform::PreparePunctualThread();  // pauses to the millisecond
    DebugLog("Start Thread");
    platform::Semaphore& startSemaphore = *context->startSemaphore;
    platform::AutoResetEvent& stopEvent = *context->stopEvent;
    IspNotifyTarget* window = context->window;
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
        const int result = BurnFirmware(hDevice.get(), hData.get(), updaterContext.dumpFilePath, window,
                                        &context->stopRequested);
        hDevice.reset();
        hData.reset();
        if (context->stopRequested) {
            updaterContext.busy = 0;
            break;
        }
        SleepMs(200);
        updaterContext.busy = 0;
        if (window) window->PostIspNotify(ISP_RESULT, result);
        DebugLog("work end");
    }
    DebugLog("thread exit");
}

void StartWorker(IspNotifyTarget* window) {
    StopWorker();
    workerContext.stopRequested = false;
    workerContext.stopEvent = std::make_unique<platform::AutoResetEvent>();
    workerContext.startSemaphore = std::make_unique<platform::Semaphore>(0, 100);
    workerContext.window = window;
    workerContext.thread = std::thread(UpdateWorker, &workerContext);
    SleepMs(50);
}

bool RequestUpdate() {
    return workerContext.startSemaphore && workerContext.startSemaphore->release(1);
}

void StopWorker() {
    if (workerContext.stopEvent) {
        workerContext.stopRequested = true;
        workerContext.stopEvent->set();
        workerContext.startSemaphore->release(1);  // fails only when counts are waiting anyway
        SleepMs(10);
    }
    if (workerContext.thread.joinable()) workerContext.thread.join();
    workerContext.stopEvent.reset();
    workerContext.startSemaphore.reset();
    workerContext.window = nullptr;
}

}  // namespace quillet
