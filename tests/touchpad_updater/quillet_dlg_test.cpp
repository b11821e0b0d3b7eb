// The window on the offscreen platform, against the simulated touchpad in
// virtual time. Waits pump the event loop until the worker's queued messages
// have arrived (ctest's time-out is the only limit).
#include "tests/support/quillet/quillet_fixture.h"

#include "platform/sync.h"
#include "touchpad_updater/debug_log.h"
#include "touchpad_updater/gui/quillet_dlg.h"
#include "touchpad_updater/update_worker.h"
#include "tests/support/window_main/text_fit.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <thread>

namespace quillet::testing {
namespace {

using gui::CQuilletDlg;

class WindowTest : public QuilletFixture {
protected:
    void Open(const std::string& config = "RetryCnt=1\n") {
        WriteConfig(config);
        WriteImage(TestImage());
        dlg_ = std::make_unique<CQuilletDlg>(Updater(), bus_, pauses_);
        dlg_->show();
    }
    void TearDown() override {
        dlg_.reset();
        QuilletFixture::TearDown();
    }
    QString DeviceText() { return static_cast<QLineEdit*>(dlg_->GetDlgItem(gui::IDC_DEVICE))->text(); }
    bool GoEnabled() { return dlg_->GetDlgItem(gui::IDC_GO)->isEnabled(); }
    int Progress() { return static_cast<QProgressBar*>(dlg_->GetDlgItem(gui::IDC_PROGRESS))->value(); }
    void ClickGo() { QTest::mouseClick(static_cast<QPushButton*>(dlg_->GetDlgItem(gui::IDC_GO)), Qt::LeftButton); }
    // Pumps events until the worker has posted n results and they were handled.
    bool WaitForResults(int n) {
        const bool ok = QTest::qWaitFor(
            [&] { return log_.Count("work end") >= n && GoEnabled() && !Updater().context.busy; }, 60000);
        Drain();
        return ok;
    }
    // "work end" is logged after the worker posted its last message, which
    // may still wait in the queue when a wait's condition turns true.
    void Drain() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    // Pumps events until every update requested so far ("JJJ") has ended and
    // its result was handled: with Auto, each collection's arrival may
    // request one.
    bool WaitForAllRequested() {
        const bool ok = QTest::qWaitFor(
            [&] {
                const int requested = log_.Count("JJJ");
                return requested >= 1 && log_.Count("work end") == requested && GoEnabled() && !Updater().context.busy;
            },
            60000);
        Drain();
        return ok;
    }
    void Settle() { QCoreApplication::processEvents(); }
    // What the lamp shows, from the centre pixel of the status picture:
    // "green", "red", "grey" or "?".
    std::string Lamp() {
        auto* status = static_cast<QLabel*>(dlg_->GetDlgItem(gui::IDC_STATUS));
        const QImage image = status->pixmap().toImage();
        if (image.isNull()) return "?";
        const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
        if (c.green() > c.red() + 60 && c.green() > c.blue() + 60) return "green";
        if (c.red() > c.green() + 60 && c.red() > c.blue() + 60) return "red";
        if (std::abs(c.red() - c.green()) < 20 && std::abs(c.green() - c.blue()) < 20 && c.red() > 60 && c.red() < 220)
            return "grey";
        return "?";
    }

    // Holds the touchpad at its n-th report until Release().
    void HoldAtReport(int n) {
        bus_->SetFault(plugId_, [this, n](const sim::FaultContext& c) {
            if (c.index == n) {
                std::unique_lock<std::mutex> lock(m_);
                held_ = true;
                cv_.notify_all();
                cv_.wait(lock, [&] { return released_; });
            }
            return sim::FaultAction::Pass;
        });
    }
    void WaitHeld() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return held_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_);
        released_ = true;
        cv_.notify_all();
    }

    std::unique_ptr<CQuilletDlg> dlg_;
    int requests_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false, released_ = false;
};

TEST_F(WindowTest, OpensWithoutTouchpadIdleAndGoEnabled) {
    Open();
    EXPECT_EQ(dlg_->windowTitle(), "Vozav Ore ZIV v1.2");
    EXPECT_EQ(DeviceText(), "Device OUT");
    EXPECT_TRUE(GoEnabled());
    EXPECT_EQ(dlg_->StatusState(), gui::STATUS_IDLE);
    EXPECT_EQ(Lamp(), "grey");
    EXPECT_EQ(Progress(), 0);
    EXPECT_EQ(static_cast<QLineEdit*>(dlg_->GetDlgItem(gui::IDC_FWINFO))->text().toStdString(), Folder() + "fw.dump");
}

TEST_F(WindowTest, EveryControlIsFoundByItsIdAndCarriesItsName) {
    Open();
    struct Case {
        int id;
        const char* name;
        const char* kind;
    };
    const Case cases[] = {
        {gui::IDC_GO, "IDC_GO", "QPushButton"},       {gui::IDC_PROGRESS, "IDC_PROGRESS", "QProgressBar"},
        {gui::IDC_STATUS, "IDC_STATUS", "QLabel"},    {gui::IDC_DEVICE, "IDC_DEVICE", "QLineEdit"},
        {gui::IDC_FWINFO, "IDC_FWINFO", "QLineEdit"},
    };
    for (const auto& c : cases) {
        QWidget* control = dlg_->GetDlgItem(c.id);
        ASSERT_TRUE(control) << c.name;
        EXPECT_EQ(control->objectName().toStdString(), c.name);
        EXPECT_STREQ(control->metaObject()->className(), c.kind) << c.name;
    }
    EXPECT_EQ(std::size(gui::kControlIds), std::size(cases));
    EXPECT_EQ(dlg_->GetDlgItem(1000), nullptr);
    EXPECT_EQ(dlg_->GetDlgItem(1006), nullptr);
}

// Every label, the footer among them, and "Go" hold their whole text.
TEST_F(WindowTest, EveryTextFitsItsControl) {
    Open();
    EXPECT_EQ(testsupport::TextsThatDoNotFit(*dlg_).join(QLatin1Char('\n')).toStdString(), "");
}

TEST_F(WindowTest, GoWithoutTouchpadEndsOnTheFailLamp) {
    Open("RetryCnt=3\n");
    ClickGo();
    EXPECT_FALSE(GoEnabled());
    ASSERT_TRUE(WaitForResults(1));
    EXPECT_EQ(dlg_->StatusState(), gui::STATUS_FAIL);
    EXPECT_EQ(Lamp(), "red");
    EXPECT_EQ(Progress(), 100);
    EXPECT_EQ(log_.Count(kInitFailedNoHandle), 3);
    EXPECT_EQ(log_.Count("JJJ"), 1);
}

TEST_F(WindowTest, AutoStartOnArrivalEndsOnThePassLamp) {
    Open("Auto=1\n");
    EXPECT_EQ(DeviceText(), "Device OUT");
    PlugTouchpad();
    ASSERT_TRUE(WaitForAllRequested());
    EXPECT_EQ(DeviceText(), "Device IN");
    EXPECT_EQ(dlg_->StatusState(), gui::STATUS_PASS);
    EXPECT_EQ(Lamp(), "green");
    EXPECT_EQ(Progress(), 100);
    EXPECT_EQ(touchpad_->Flash(), TestImage());
    EXPECT_GE(log_.Count("Device IN, " + bus_->PathOf(plugId_, 0)), 1);
    // Each collection arrives on its own; in virtual time the worker may not
    // be busy yet for the second one, so up to three updates may start.
    EXPECT_GE(log_.Count("JJJ"), 1);
}

// Every collection of one plug-in arrives on its own. The worker is held
// before it starts its transfer, so every later arrival is handled while the
// first update is asked for but not yet under way: still one update.
TEST_F(WindowTest, OnePlugInWithAutoGivesOneUpdateEvenBeforeTheWorkerWakes) {
    Open("Auto=1\n");
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    const auto release = [&] {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    };
    // On every way out: the worker goes on and the recorder takes the log back.
    struct Restore {
        std::function<void()> fn;
        ~Restore() { fn(); }
    } restore{[&] {
        release();
        log_.Install(Updater().debugLog);
    }};
    Updater().debugLog.SetSink([&](const std::string& text) {
        if (text == "start work") {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return open; });
        }
        std::lock_guard<std::mutex> lock(m);
        requests_ += text == "JJJ";
    });
    PlugTouchpad();
    ASSERT_TRUE(QTest::qWaitFor([&] { return DeviceText() == "Device IN"; }, 60000));
    Drain();
    const bool goDuringRequest = GoEnabled();
    release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return GoEnabled() && !Updater().context.busy; }, 60000));
    Drain();
    EXPECT_FALSE(goDuringRequest);
    EXPECT_EQ(requests_, 1);
    EXPECT_EQ(touchpad_->EndCount(), 1);
    EXPECT_EQ(dlg_->StatusState(), gui::STATUS_PASS);
}

TEST_F(WindowTest, ArrivalWithoutAutoStartOnlyShowsDeviceIn) {
    Open();
    QPushButton* go = static_cast<QPushButton*>(dlg_->GetDlgItem(gui::IDC_GO));
    go->setEnabled(false);
    PlugTouchpad();
    ASSERT_TRUE(QTest::qWaitFor([&] { return DeviceText() == "Device IN"; }, 60000));
    Settle();
    EXPECT_TRUE(GoEnabled());
    EXPECT_EQ(log_.Count("JJJ"), 0);
    EXPECT_EQ(Updater().worker.startSemaphore->Count(), 0);
    EXPECT_EQ(dlg_->StatusState(), gui::STATUS_IDLE);
}

TEST_F(WindowTest, ArrivalWhoseFindDeviceFailsThreeTimesChangesNothing) {
    // The touchpad's arrival is heard, but it is gone again when looked for.
    PlugTouchpad();
    const std::string path = bus_->PathOf(plugId_, 1);
    bus_->Unplug(plugId_);
    Open();
    static_cast<QPushButton*>(dlg_->GetDlgItem(gui::IDC_GO))->setEnabled(false);
    // The worker logs its start on its own thread; the start-up's 50 ms
    // pause is virtual, so wait for it before looking at the log.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log_.Count("Start Thread") == 1; }, 60000));
    std::vector<platform::Duration> sleeps;
    std::mutex m;
    clock_->SetSleepHook([&](platform::Duration d) {
        std::lock_guard<std::mutex> lock(m);
        sleeps.push_back(d);
    });
    log_.Clear();
    dlg_->OnDeviceChange({hid::HotplugEvent::Kind::Arrival, path, kVid, kPid});
    clock_->SetSleepHook({});
    // 200 ms before the first try and after each failed one.
    EXPECT_EQ(sleeps, std::vector<platform::Duration>(4, platform::Ms(200)));
    ASSERT_FALSE(log_.Lines().empty());
    EXPECT_EQ(log_.Lines().front(), "Device IN, " + path);
    EXPECT_EQ(log_.Count("FindDevice: VID_1234&PID_00AB"), 3);
    EXPECT_EQ(DeviceText(), "Device OUT");
    EXPECT_FALSE(GoEnabled());
    EXPECT_EQ(log_.Count("JJJ"), 0);
}

TEST_F(WindowTest, TouchpadPresentAtStartDoesNotStartAnUpdate) {
    PlugTouchpad();
    Open("Auto=1\n");
    Settle();
    EXPECT_EQ(DeviceText(), "Device IN");
    EXPECT_EQ(log_.Count("JJJ"), 0);
    EXPECT_EQ(Updater().worker.startSemaphore->Count(), 0);
}

TEST_F(WindowTest, OtherDevicesArrivingAndLeavingChangeNothing) {
    PlugTouchpad();
    Open();
    const auto other = bus_->Plug(std::make_shared<sim::TouchpadModel>(kVid, 0x00AC));
    Settle();
    bus_->Unplug(other);
    Settle();
    EXPECT_EQ(DeviceText(), "Device IN");
    EXPECT_TRUE(GoEnabled());
    EXPECT_EQ(log_.Count("FindDevice: VID_1234&PID_00AB"), 1);  // start-up only
}

TEST_F(WindowTest, ArrivalWhileBusyIsIgnored) {
    PlugTouchpad();
    Open();
    HoldAtReport(100);
    ClickGo();
    WaitHeld();
    ASSERT_TRUE(Updater().context.busy);
    std::shared_ptr<hid::Device> before, beforeData;
    Updater().context.GetHandles(before, beforeData);
    dlg_->OnDeviceChange({hid::HotplugEvent::Kind::Arrival, bus_->PathOf(plugId_, 1), kVid, kPid});
    std::shared_ptr<hid::Device> after, afterData;
    Updater().context.GetHandles(after, afterData);
    EXPECT_EQ(before, after);
    EXPECT_EQ(log_.Count("FindDevice: VID_1234&PID_00AB"), 1);
    Release();
    ASSERT_TRUE(WaitForResults(1));
    EXPECT_EQ(dlg_->StatusState(), gui::STATUS_PASS);
}

TEST_F(WindowTest, RemovalDuringTransferShowsOutThenTheFailLamp) {
    PlugTouchpad();
    Open();
    bus_->SetFault(plugId_, [](const sim::FaultContext& c) {
        return c.index == 400 ? sim::FaultAction::Unplug : sim::FaultAction::Pass;
    });
    ClickGo();
    ASSERT_TRUE(WaitForResults(1));
    EXPECT_EQ(DeviceText(), "Device OUT");
    EXPECT_EQ(dlg_->StatusState(), gui::STATUS_FAIL);
    EXPECT_EQ(Progress(), 100);
    EXPECT_TRUE(GoEnabled());  // enabled again although the touchpad is gone
}

// A touchpad that takes the whole image but gives no reply to the end
// command has not been updated: every attempt fails, the lamp turns red.
TEST_F(WindowTest, MissingEndReplyEndsOnTheFailLamp) {
    PlugTouchpad();
    Open("RetryCnt=2\n");
    touchpad_->SetFaults({.endReplyFails = true});
    ClickGo();
    ASSERT_TRUE(WaitForResults(1));
    EXPECT_EQ(touchpad_->EndCount(), 2);
    EXPECT_EQ(log_.Count("Get end failed. err=0x20"), 2);
    EXPECT_EQ(dlg_->StatusState(), gui::STATUS_FAIL);
    EXPECT_EQ(Lamp(), "red");
    EXPECT_EQ(Progress(), 100);
}

// After a finished update the lamp and the bar show its result; pulling the
// touchpad out resets both.
TEST_F(WindowTest, RemovalWhenIdleDisablesGoAndResetsTheDisplay) {
    PlugTouchpad();
    Open();
    ClickGo();
    ASSERT_TRUE(WaitForResults(1));
    ASSERT_EQ(Lamp(), "green");
    ASSERT_EQ(Progress(), 100);
    bus_->Unplug(plugId_);
    ASSERT_TRUE(QTest::qWaitFor([&] { return DeviceText() == "Device OUT"; }, 60000));
    EXPECT_FALSE(GoEnabled());
    EXPECT_EQ(dlg_->StatusState(), gui::STATUS_IDLE);
    EXPECT_EQ(Lamp(), "grey");
    EXPECT_EQ(Progress(), 0);
}

// "Go" after a finished update resets the lamp and the bar at once, before
// the worker has sent anything.
TEST_F(WindowTest, GoResetsTheDisplayBeforeTheTransfer) {
    PlugTouchpad();
    Open();
    ClickGo();
    ASSERT_TRUE(WaitForResults(1));
    ASSERT_EQ(Lamp(), "green");
    HoldAtReport(bus_->Record(plugId_).size() + 1);
    ClickGo();
    WaitHeld();
    EXPECT_EQ(Lamp(), "grey");
    EXPECT_EQ(Progress(), 0);
    EXPECT_FALSE(GoEnabled());
    Release();
    ASSERT_TRUE(WaitForResults(2));
    EXPECT_EQ(Lamp(), "green");
}

TEST_F(WindowTest, ClosingDuringTransferStopsAndJoinsTheWorker) {
    PlugTouchpad();
    Open();
    HoldAtReport(100);
    ClickGo();
    WaitHeld();
    std::thread releaser([&] {
        while (!Updater().worker.stopRequested) std::this_thread::yield();
        Release();
    });
    dlg_->reject();
    releaser.join();
    EXPECT_FALSE(Updater().worker.thread.joinable());
    EXPECT_EQ(log_.Count("thread exit"), 1);
    EXPECT_EQ(log_.Count("work end"), 0);
    EXPECT_EQ(bus_->Record(plugId_).size(), 100u);
    dlg_.reset();
    Settle();  // a queued message for the closed window goes nowhere
}

TEST_F(WindowTest, ClosingWhileIdleLogsThreadExit) {
    Open();
    dlg_->reject();
    EXPECT_EQ(log_.Lines().back(), "thread exit");
}

}  // namespace
}  // namespace quillet::testing
