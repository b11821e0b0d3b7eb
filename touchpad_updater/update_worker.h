// The updater's worker thread: runs one transfer per requested update.
#pragma once

#include "platform/sync.h"
#include "station/run_gate.h"
#include "touchpad_updater/delay.h"
#include "touchpad_updater/isp_notify.h"
#include "touchpad_updater/update_recorder.h"

#include <atomic>
#include <memory>
#include <thread>

namespace quillet {

class Quillet;

// Updates asked for and not yet started, at most.
inline constexpr int kMaxQueuedUpdates = 100;

// Filled by StartWorker for the window.
struct WorkerContext {
    std::unique_ptr<platform::Semaphore> startSemaphore;  // one count per requested update
    std::unique_ptr<platform::AutoResetEvent> stopEvent;  // set: the worker ends
    IspNotifyTarget* window = nullptr;                    // receives progress and results
    PauseClock clock;                                     // the transfers' pauses and the worker's sleeps
    // Set with stopEvent; a running transfer ends at its next report.
    std::atomic<bool> stopRequested{false};
    // Told about every try (the production log); set before StartWorker.
    UpdateRecorder* recorder = nullptr;
    // On a production line: asked before each try touches the touchpad; set
    // before StartWorker. Null: no line.
    station::RunGate* line = nullptr;
    std::thread thread;
};

// The thread function: serves quillet's worker context.
void UpdateWorker(Quillet* quillet);

// Creates the stop event and the semaphore, starts UpdateWorker for `window`
// with its waits on `clock` and sleeps 50 ms on it. Window thread.
void StartWorker(Quillet& quillet, IspNotifyTarget* window, PauseClock clock);

// Asks for one update and marks it (context.busy) at once; false when no
// worker runs or kMaxQueuedUpdates are already waiting.
bool RequestUpdate(Quillet& quillet);

// Ends the worker: a running transfer stops at its next report, and the
// thread is joined before the objects it waits on are released. Safe to call
// more than once and when no worker was started. Window thread.
void StopWorker(Quillet& quillet);

}  // namespace quillet
