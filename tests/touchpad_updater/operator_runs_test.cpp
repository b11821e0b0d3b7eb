// Seeded random operator sequences against the updater window (offscreen) on
// the simulated touchpad in virtual time: plug, pull, "Go", Auto on or off,
// faults, and closing at any moment. A failing seed prints itself;
// OPERATOR_SEED=<n> replays it alone.
#include "tests/support/quillet/quillet_fixture.h"

#include "touchpad_updater/gui/quillet_dlg.h"
#include "touchpad_updater/update_worker.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

namespace quillet::testing {
namespace {

// Runs the window and its worker on the simulated touchpad, one seed at a time. Play acts as the
// operator and calls Check after each step; both report through a callback instead of gtest
// assertions, so the test can print the violations together with the seed that caused them.
class OperatorRuns : public QuilletFixture {
protected:
    // Plays one seed; returns the violations found.
    std::vector<std::string> Play(uint64_t seed, int steps) {
        std::mt19937_64 rng(seed);
        auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        const bool autoStart = uniform(0, 1) == 1;
        // One attempt per request is what the count after closing relies on: with retries, a
        // touchpad could see more than one end command for a single request.
        WriteConfig(std::string("RetryCnt=1\n") + (autoStart ? "Auto=1\n" : ""));
        WriteImage(TestImage(4096));
        auto dlg = std::make_unique<gui::CQuilletDlg>(Updater(), bus_, pauses_);
        dlg->show();
        auto* go = static_cast<QPushButton*>(dlg->GetDlgItem(gui::IDC_GO));
        std::vector<std::string> bad;
        auto violation = [&](int step, const std::string& what) {
            // Ten messages are enough to see what went wrong; a broken state would otherwise add
            // one or more at each later step.
            if (bad.size() < 10) bad.push_back("step " + std::to_string(step) + ": " + what);
        };
        sim::PlugId plugged = 0;
        int updatesEnded = 0;
        // With 120 steps the window closes after 60 to 120 of them, so the close can meet an idle
        // worker, a running update or a touchpad just pulled out.
        const int closeAt = uniform(steps / 2, steps);
        for (int step = 0; step < closeAt; ++step) {
            // Six equal chances: 4 and 5 fall through to the default and give steps in which
            // nothing but events and time go by.
            switch (uniform(0, 5)) {
            case 0:
                if (!plugged) plugged = PlugTouchpad();
                break;
            case 1:
                if (plugged) {
                    // Ended updates are added once per plug: here, after a pull by a fault, or
                    // after the close. Each time plugged goes to 0 or the run is over, so no plug
                    // is counted twice.
                    updatesEnded += touchpad_->EndCount();
                    bus_->Unplug(plugged);
                    plugged = 0;
                }
                break;
            case 2:
                if (go->isEnabled()) QTest::mouseClick(go, Qt::LeftButton);
                break;
            case 3:
                if (plugged) {
                    const int at = uniform(1, 300);
                    // The counter lives on the heap because the fault handler outlasts this step,
                    // and copies of the handler have to share one count. It starts at 0 with each
                    // new fault, so at counts reports from this moment on.
                    auto seen = std::make_shared<int>(0);
                    const auto what = uniform(0, 1) ? sim::FaultAction::Reject : sim::FaultAction::Unplug;
                    bus_->SetFault(plugged, [at, what, seen](const sim::FaultContext&) {
                        return ++*seen == at ? what : sim::FaultAction::Pass;
                    });
                }
                break;
            default:
                break;
            }
            // The window's events, and a little real time for the worker.
            QCoreApplication::processEvents();
            // The worker runs in real time beside this loop, so a seed repeats the same random
            // numbers but not necessarily the same meeting of worker and operator.
            std::this_thread::sleep_for(std::chrono::microseconds(uniform(0, 2000)));
            QCoreApplication::processEvents();
            if (plugged && !bus_->IsPlugged(plugged)) {
                updatesEnded += touchpad_->EndCount();
                plugged = 0;  // pulled by a fault
            }
            Check(step, *dlg, violation);
        }
        // Close at this moment, whatever runs.
        dlg->reject();
        if (Updater().worker.thread.joinable()) violation(closeAt, "worker still running after close");
        if (log_.Count("thread exit") != 1) violation(closeAt, "no clean thread exit");
        if (plugged) updatesEnded += touchpad_->EndCount();
        // Fewer ends than requests is normal, as an update may fail or be cut short by the close.
        // More ends than requests would mean that an update ran unasked.
        if (updatesEnded > log_.Count("JJJ"))
            violation(closeAt, std::to_string(updatesEnded) + " updates ended for " +
                                   std::to_string(log_.Count("JJJ")) + " requests");
        // The window was built on the updater, which the caller replaces after this returns, so it
        // has to be destroyed first. The events left behind are then handled while the old updater
        // still exists.
        dlg.reset();
        QCoreApplication::processEvents();
        return bad;
    }

    template <class V>
    void Check(int step, gui::CQuilletDlg& dlg, V& violation) {
        // Each count is taken once, so the message shows the same numbers that were compared.
        const int requests = log_.Count("JJJ"), started = log_.Count("start work");
        if (started > requests)
            violation(step, std::to_string(started) + " updates started for " + std::to_string(requests) + " requests");
        if (Updater().context.busy) {
            if (dlg.GetDlgItem(gui::IDC_GO)->isEnabled()) violation(step, "Go enabled while an update is requested");
            if (dlg.StatusState() != gui::STATUS_IDLE)
                violation(step, "lamp shows a result while an update is requested");
        }
    }
};

TEST_F(OperatorRuns, RandomSequencesKeepTheStateTable) {
    const char* only = std::getenv("OPERATOR_SEED");
    // An empty OPERATOR_SEED counts as unset, and then seeds 1 to 12 are played.
    const uint64_t first = only && *only ? std::strtoull(only, nullptr, 10) : 1;
    const int seeds = only && *only ? 1 : 12;
    for (uint64_t seed = first; seed < first + static_cast<uint64_t>(seeds); ++seed) {
        const auto bad = Play(seed, 120);
        std::string all;
        for (const auto& b : bad) all += "\n  " + b;
        EXPECT_TRUE(bad.empty()) << "replay with OPERATOR_SEED=" << seed << all;
        // A fresh updater for the next seed.
        quillet_ = std::make_unique<Quillet>();
        // The new updater has its own debugLog, so the capture must be installed again. Clearing
        // it matters too, since Play expects exactly one "thread exit" line per seed.
        log_.Install(Updater().debugLog);
        log_.Clear();
        bus_ = std::make_shared<sim::SimBus>(clock_, sim::NoLatency());
    }
}

}  // namespace
}  // namespace quillet::testing
