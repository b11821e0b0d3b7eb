// RV31K508_MP_Tool_Sim: the production window on a simulated bus of mice
// (realistic USB latency, real time) with the virtual bench beside it.
//
//   RV31K508_MP_Tool_Sim [--screenshot FILE.png] [work-folder]
//
// Its files are RV31K508_MP_Tool_Sim's own (gang::ProgrammerFiles() of the
// simulated edition: the per-user folder, or the work folder when given),
// never the real program's: config.ini and a demo HEX file are made there
// when missing. --screenshot plugs a few mice, runs Start All, saves the
// screen once the runs are done and quits.
#include "gang_programmer/console/app.h"
#include "gang_programmer/console/main_dlg.h"
#include "gang_programmer/console/qt_dialogs.h"
#include "gang_programmer/demo/virtual_bench.h"
#include "gang_programmer/settings/settings_store.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

void SaveScreen(const QString& path) {
    QScreen* screen = QGuiApplication::primaryScreen();
    QPixmap shot = screen ? screen->grabWindow(0) : QPixmap();
    if (!shot.isNull() && shot.save(path))
        std::printf("screenshot saved to %s\n", path.toLocal8Bit().constData());
    else
        std::printf("could not save a screenshot to %s\n", path.toLocal8Bit().constData());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // Before the toolkit: --help and --version need no display.
    gang::WindowCommandLine line;
    const int answered = gang::ReadWindowCommandLine(
        platform::Edition::Simulated, std::vector<std::string>(argv + 1, argv + argc), line, std::cout, std::cerr);
    if (answered >= 0) return answered;
    QApplication qapp(argc, argv);
    const QString screenshot = QString::fromLocal8Bit(line.screenshot.c_str());
    const std::string folder = gang::PrepareDemoFolder(gang::ProgrammerFiles().folder);
    std::printf("work folder: %s\n", folder.c_str());
    std::fflush(stdout);

    auto bench = std::make_shared<sim::SimulatedBench>(platform::RealClock(), sim::UsbFullSpeedLatency());
    gang::QtDialogs dialogs;
    gang::CRV31K508_MP_TOOLApp app(bench->Bus(), platform::RealClock(), dialogs, {});
    app.beforeRun = [&](gang::CRV31K508_MP_TOOLDlg& dlg) {
        dlg.move(10, 10);
        // A child window of the modal main window, so the modality does not block it.
        auto* benchWindow = new gang::VirtualBenchWindow(bench, &dlg);
        benchWindow->move(dlg.frameGeometry().right() + 12, 10);
        benchWindow->show();
        if (screenshot.isEmpty()) return;
        QTimer::singleShot(500, &dlg, [benchWindow] {
            benchWindow->Plug(false, 8, 3);  // three in ISP mode
            benchWindow->Plug(true, 5, 1);   // one that must be switched first
            benchWindow->Plug(false, 0, 1);  // one with no cycles left: fails
        });
        QTimer::singleShot(2000, &dlg, [&dlg] { dlg.OnStartAll(); });
        QTimer::singleShot(3000, &dlg, [screenshot] {
            QString running = screenshot;
            running.replace(QStringLiteral(".png"), QStringLiteral("-running.png"));
            SaveScreen(running);
        });
        // Wait for the runs to settle (at most 30 s), then the final picture.
        auto* poll = new QTimer(&dlg);
        auto started = std::make_shared<int>(0);
        QObject::connect(poll, &QTimer::timeout, &dlg, [&dlg, poll, started, screenshot] {
            if (++*started < 8) return;  // the first 4 s: plugging and starting
            if (dlg.AnySlotRunning() && *started < 60) return;
            poll->stop();
            QTimer::singleShot(700, &dlg, [&dlg, screenshot] {
                SaveScreen(screenshot);
                dlg.done(0);
            });
        });
        poll->start(500);
    };
    app.InitInstance();
    return app.ExitInstance();
}
