// The slot engine of RV31K508_MP_Tool: device discovery and slot binding,
// the burn sequence of one slot, and the sixteen slot workers.
//
// Threads and who calls what:
//   window thread (the Qt GUI thread, one thread only):
//     construction, CreateSlotWorkers, EnumerateIspDevices,
//     BindArrivedDevices, UnbindRemovedDevices, UpdateRunButtons,
//     OnDeviceChange, Refresh, StartSlot, StartAll, DoubleClick, OnBurnDone,
//     SetSlotRects, settings(), SerialNumberToStore, destruction.
//   any thread: table() (then take table().slotLock for every field; the
//     indicator painter uses table().CopyIndicator), counters().
//   slot workers (sixteen threads owned by the engine): SlotWorkerProc,
//     RunSlotJob, BurnSlot, SendImage, VerifyImage, WriteInfoBlock.
// The engine reaches the window only through WindowPort, whose calls queue
// onto the window thread; it calls the port while holding the slot lock
// only where posting or a repaint request is meant.
//
// Settings: the window owns them (ProductionSettings); the engine keeps a
// reference. Workers read
// firmwarePath, autoIncrease and sensorDirection at every run, enumeration
// reads deviceVid and devicePid. The window changes them only while no slot
// runs (the Settings button is disabled then), so no lock is needed.
//
// Every wait goes through the injected clock.
//
// What the window calls, in order:
//   start-up:  construct (after the window's ProductionSettings exist and
//              before any use of table()), LoadSettings(Firmware) and the
//              firmware check, CreateSlotWorkers, LoadSettings(Device) (seeds
//              slotSerial), SetSlotRects, InitialEnumeration, ApplyLanguage,
//              BindArrivedDevices.
//   hot-plug:  for every queued monitor event, OnDeviceChange(Arrival or
//              Removal); for any other device-change code, OnDeviceChange(Other).
//   Refresh:   Refresh.  Start All: StartAll.  Double click: DoubleClick(x, y).
//   the "runs done" message posted through WindowPort::postBurnDone:
//              OnBurnDone(someReady).
//   exit:      StoreSerialNumber(SerialNumberToStore()), then destroy the
//              engine (the port and the settings must outlive it).
#pragma once

#include "gang_programmer/engine/protocol.h"
#include "gang_programmer/engine/run_recorder.h"
#include "gang_programmer/engine/serial_allocator.h"
#include "gang_programmer/engine/slot_table.h"
#include "gang_programmer/engine/window_port.h"
#include "gang_programmer/image/image_file.h"
#include "gang_programmer/settings/settings_store.h"
#include "platform/clock.h"
#include "platform/hid/hid.h"
#include "platform/records/digest.h"
#include "platform/sync.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace gang {

enum BurnResult : int {
    BurnPassed = 0,   // the finish request was accepted
    BurnStopped = 1,  // the operator's stop request was seen between steps
    BurnFailed = 2,   // a step failed; the reason is in the indicator's topText
};

// What one run works on; each worker keeps one and refills it for every run.
struct BurnContext {
    std::string dataPath;
    std::string commandPath;
    int8_t slot = -1;
    int indicator = -1;  // index of the slot's indicator in the slot table
    std::string imagePath;
    records::ImageDigest imageDigest;  // of the image this run read; empty until then
    int32_t serialNumber = 0;
    int32_t directionCode = 1;
    bool serialFresh = true;   // false: no serial number could be handed out
    bool serialStored = true;  // false: the number after it could not be stored first
};

// What a start hands to a slot's worker.
struct SlotJob {
    std::string dataPath;
    std::string commandPath;
    int8_t slot = -1;
    int indicator = -1;
    platform::AutoResetEvent wakeEvent;
};

// A rectangle in the main window's client coordinates; right and bottom are
// outside.
struct SlotRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

class SlotEngine {
public:
    enum class DeviceChange { Arrival, Removal, Other };

    SlotEngine(std::shared_ptr<hid::Backend> hid, std::shared_ptr<platform::Clock> clock, WindowPort& port,
               ProductionSettings& settings);
    // Ends the workers: each finishes the run it is in, and a slot started
    // but not yet picked up by its worker is still run and recorded; then
    // they leave. The window never ends while a slot runs, so in practice
    // they are all waiting.
    ~SlotEngine();
    SlotEngine(const SlotEngine&) = delete;
    SlotEngine& operator=(const SlotEngine&) = delete;

    SlotTable& table() { return table_; }
    const SlotTable& table() const { return table_; }

    // --- start-up ----------------------------------------------------------
    // Sixteen workers, each waiting on its own auto-reset event. Returns 0.
    int CreateSlotWorkers();
    // Seeds slotSerial (settings_store.h): slot k takes base + k. Start-up
    // seeds it through LoadSettings; this is for tests and the demo.
    void SeedSerials(int32_t base);
    void SetSlotRects(const std::array<SlotRect, SlotCount>& rects);
    // Where finished runs are reported (the production log); set before
    // CreateSlotWorkers, outlives the engine. Null: not reported.
    void SetRunRecorder(RunRecorder* recorder) { recorder_ = recorder; }
    // Runs on a slot's worker each time it wakes, before it looks at its
    // job; tests hold a worker there to order a race. Set before
    // CreateSlotWorkers.
    void SetWorkerWakeHook(std::function<void(int slot)> hook) { wakeHook_ = std::move(hook); }

    // --- discovery and binding (window thread) ------------------------------
    int EnumerateIspDevices();
    void BindArrivedDevices();
    void UnbindRemovedDevices();
    void UpdateRunButtons();
    // Stores ispDeviceCount (under the slot lock).
    void SetIspDeviceCount(int count);
    int ispDeviceCount() const;
    // One hot-plug event: enumerate, then bind arrivals or unbind removals,
    // then update the buttons (any other event code: DeviceChange::Other,
    // only the buttons).
    void OnDeviceChange(DeviceChange change);
    // Refresh button: two enumerations, the second count kept, then binding.
    void Refresh();
    // Start-up: two enumerations (second count kept), Start All disabled when
    // none was found. The window calls BindArrivedDevices after ApplyLanguage.
    void InitialEnumeration();

    const std::array<std::string, SlotCount>& ispDataPaths() const { return ispDataPaths_; }
    const std::array<std::string, SlotCount>& ispCommandPaths() const { return ispCommandPaths_; }

    // --- starting and stopping (window thread) ------------------------------
    void StartSlot(int slot);
    void StartAll();
    // A left double-click at a point in the window's client coordinates:
    // starts a ready slot there or asks a running one to stop.
    void DoubleClick(int x, int y);
    // The window's handling of the "runs done" message (someReady: a slot is
    // ready again): enables the four buttons. Does nothing while a slot runs
    // (a start came after the message was posted).
    void OnBurnDone(bool someReady);

    // --- results -----------------------------------------------------------
    struct Counters {
        int32_t successCount = 0;
        int32_t failCount = 0;
    };
    Counters counters() const;
    // slotSerial of one slot, read under the lock.
    int32_t SerialOfSlot(int slot) const;
    // The value to store as "Serial number" at exit: slot 1's next number or
    // one past the highest number handed out, whichever is larger.
    int32_t SerialNumberToStore() const;
    // Where the write-ahead serial numbers go (StoreSerialNumber by default);
    // tests inject failures here.
    void SetSerialStore(SerialAllocator::StoreHook store) {
        std::lock_guard<SlotLock> lock(table_.slotLock);
        serials_.SetStore(std::move(store));
    }
    // How runs read their image file (ReadImageFile by default); set while
    // no slot runs.
    void SetImageReader(ImageReader reader) { imageReader_ = std::move(reader); }
    // True once after runs that did not start because the next serial
    // number could not be stored: the window then tells the operator where.
    bool TakeSerialStoreFailure() { return serialStoreFailed_.exchange(false); }

    // --- the run (slot workers; public for tests) ---------------------------
    BurnResult BurnSlot(BurnContext& context);
    bool SendImage(hid::Device* command, std::span<const uint8_t> image, BurnContext& context, hid::Device& data,
                   size_t requestLength, long paddedLength);
    bool VerifyImage(hid::Device& data, std::span<const uint8_t> image, BurnContext& context, hid::Device* command,
                     size_t requestLength, long paddedLength);
    bool WriteInfoBlock(hid::Device& command, const BurnContext& context);
    void RunSlotJob(BurnContext& context);
    // Steps the slot's serial number by the ISP device count
    // (SerialAllocator::Step). Called with the slot lock held.
    void StepSerial(int slot);

private:
    void SlotWorkerProc(int slot);
    bool StopRequested(int slot);
    void ShowText(int slot, const std::string& text);
    void SetTopText(int slot, const std::string& text);
    // Shows `row` (a percentage row of the catalogue) after every block of a
    // pass, and stops the pass at the operator's stop request.
    PassHooks ProgressHooks(int slot, int row);
    // Settings, Exit and Refresh follow `idle`, Start All follows `startAll`.
    void EnableButtons(bool idle, bool startAll);
    // Fills the worker's context from its job under the lock, taking the
    // slot's serial number from the allocator.
    void FillContext(int slot, bool autoIncrease, BurnContext& context);
    // Hands a finished run to the recorder.
    void RecordRun(const BurnContext& context, BurnResult result, platform::Duration took);

    std::shared_ptr<hid::Backend> hid_;
    std::shared_ptr<platform::Clock> clock_;
    WindowPort& port_;
    ProductionSettings& settings_;

    SlotTable table_;
    // Guarded by table_.slotLock:
    std::array<SlotJob, SlotCount> jobs_;
    Counters counters_;
    // On the process-wide table of settings_store.h, stored ahead to config.ini.
    SerialAllocator serials_{slotSerial, StoreSerialNumber};
    int ispDeviceCount_ = 0;

    // Window thread only.
    std::array<std::string, SlotCount> ispDataPaths_;
    std::array<std::string, SlotCount> ispCommandPaths_;
    std::array<SlotRect, SlotCount> slotRects_{};

    std::vector<std::thread> workers_;
    std::atomic<bool> quitting_{false};
    RunRecorder* recorder_ = nullptr;
    std::function<void(int)> wakeHook_;
    ImageReader imageReader_ = ReadImageFile;
    std::atomic<bool> serialStoreFailed_{false};
};

}  // namespace gang
