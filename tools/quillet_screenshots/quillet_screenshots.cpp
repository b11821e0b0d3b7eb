// Saves pictures of the updater's window (idle, running, pass, fail) as PNG
// files into the folder given as the argument, on the simulated touchpad in
// virtual time. Run it on the offscreen platform.
#include "platform/clock.h"
#include "platform/paths.h"
#include "sim/bus/sim_bus.h"
#include "sim/touchpad/touchpad_model.h"
#include "touchpad_updater/gui/quillet_dlg.h"
#include "touchpad_updater/touchpad_wire.h"

#include <QApplication>
#include <QDir>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>

int main(int argc, char** argv) {
    // Set before QApplication is constructed, since Qt picks its platform plugin there. A value
    // the caller has already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillet_screenshots <folder>\n");
        return 2;
    }
    const QString out = QDir(argv[1]).absolutePath();
    QDir().mkpath(out);
    // The program's folder: config and firmware as the window reads them.
    const QString home = QDir::temp().filePath("quillet_screenshots");
    // Clears what an earlier run may have left, so the dump written below is the only firmware
    // file in the folder.
    QDir(home).removeRecursively();
    QDir().mkpath(home);
    platform::SetExecutablePathForTesting((home + "/Quillet").toStdString());
    // The ids are decimal here and must match the simulated touchpad plugged in below: 4660 is
    // 0x1234 and 171 is 0x00AB.
    std::ofstream((home + "/config.ini").toStdString()) << "[Device]\nVID=4660\nPID=171\nRetryCnt=1\n";
    {
        std::ofstream dump((home + "/touchpad_v1.2.dump").toStdString(), std::ios::binary);
        for (int i = 0; i < quillet::kImageSize; ++i) dump.put(static_cast<char>(i * 13));
    }
    auto clock = std::make_shared<platform::VirtualClock>();
    auto bus = std::make_shared<sim::SimBus>(clock, sim::NoLatency());
    auto touchpad = std::make_shared<sim::TouchpadModel>(0x1234, 0x00AB);
    const auto id = bus->Plug(touchpad);

    // The touchpad waits at page 8 until the running picture was taken.
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    // Blocks whichever thread makes the exchange with index 1203 (3 + 8 * 150), so it must not be
    // the window's thread, which has to keep running to take the picture. Once set, release stays
    // true, so the second run is not held.
    bus->SetFault(id, [&](const sim::FaultContext& c) {
        if (c.index == 3 + 8 * 150) {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return release; });
        }
        return sim::FaultAction::Pass;
    });

    bool ok = true;
    quillet::Quillet updater;
    quillet::gui::CQuilletDlg dlg(updater, bus, quillet::PauseClock{clock, platform::Duration(0)});
    dlg.show();
    // The pending events run first so the window shows its latest state. In this and the later
    // steps ok stands on the right of &&, so each step still runs after an earlier one failed, and
    // one failure is enough for exit status 1.
    auto save = [&](const char* name) {
        QCoreApplication::processEvents();
        const QString file = out + "/quillet_" + name + ".png";
        ok = dlg.grab().save(file) && ok;
        std::printf("%s\n", file.toLocal8Bit().constData());
    };
    auto* go = static_cast<QPushButton*>(dlg.GetDlgItem(quillet::gui::IDC_GO));
    auto* bar = static_cast<QProgressBar*>(dlg.GetDlgItem(quillet::gui::IDC_PROGRESS));
    save("idle");
    go->click();
    // Waiting through QTest keeps the event loop turning, which lets the bar move while the update
    // is held. On a timeout the pictures go on, but the exit status becomes 1.
    ok = QTest::qWaitFor([&] { return bar->value() == 45; }, 10000) && ok;
    save("running");
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    ok = QTest::qWaitFor([&] { return dlg.StatusState() == quillet::gui::STATUS_PASS; }, 10000) && ok;
    save("pass");
    sim::TouchpadModel::Faults faults;
    faults.badChecksumPage = 11;
    faults.badChecksumTimes = -1;
    // Set only after the first run has passed, so the same window then shows a failure.
    touchpad->SetFaults(faults);
    go->click();
    ok = QTest::qWaitFor([&] { return dlg.StatusState() == quillet::gui::STATUS_FAIL; }, 10000) && ok;
    save("fail");
    dlg.reject();
    QDir(home).removeRecursively();
    return ok ? 0 : 1;
}
