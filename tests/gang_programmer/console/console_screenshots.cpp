// Not a test: pictures of the production window and the settings dialog for
// people to look at (offscreen platform, simulated mice in virtual time).
//   gang_console_screenshots [folder]   (default: ./artifacts)
#include "gang_programmer/console/about_dlg.h"
#include "gang_programmer/console/catalogue.h"
#include "gang_programmer/console/main_dlg.h"
#include "gang_programmer/settings/setting_dialog.h"
#include "platform/paths.h"
#include "sim/mouse/simulated_bench.h"

#include <cstdlib>
#include <QAbstractButton>
#include <QApplication>
#include <QTabWidget>
#include <QTest>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace {

// Keeps the program unattended: message boxes are dropped, and a file request gets the empty
// answer, so no scenario waits for a person.
class SilentDialogs : public platform::Dialogs {
public:
    void messageBox(const void*, const std::string&, const std::string&, platform::MessageIcon) override {}
    std::optional<std::string> openFile(const void*, const std::string&, const std::string&,
                                        const std::string&) override {
        return std::nullopt;
    }
};

// Set once in main before the first Save. The default is a relative path, so it depends on the
// working directory.
std::filesystem::path outDir;

// Pending events are handled first so that queued label and layout changes are in the picture. A
// picture that cannot be written is reported on stdout and the run goes on.
void Save(QWidget& w, const std::string& name) {
    QCoreApplication::processEvents();
    const std::string path = (outDir / name).string();
    if (w.grab().save(QString::fromStdString(path))) std::printf("%s\n", path.c_str());
    else std::printf("could not save %s\n", path.c_str());
}

// Language indices run English, Simplified, Traditional; the locales and radios arrays in
// MainWindowScenario must keep the same order.
const char* LangSuffix(int index) { return index == 0 ? "en" : index == 1 ? "zh-CN" : "zh-TW"; }

// Writes a small Intel HEX file: 16 records of 16 bytes, where the byte at address n has the value
// n, from 00 to FF.
void WriteHex(const std::string& path) {
    std::ofstream out(path);
    for (unsigned a = 0; a < 256; a += 16) {
        char line[64];
        // The checksum covers the length and both address bytes as well as the data; the record
        // type is 0 and adds nothing.
        unsigned sum = 16 + (a >> 8) + (a & 0xFF);
        std::snprintf(line, sizeof line, ":10%04X00", a);
        out << line;
        for (unsigned i = 0; i < 16; ++i) {
            sum += (a + i) & 0xFF;
            std::snprintf(line, sizeof line, "%02X", (a + i) & 0xFF);
            out << line;
        }
        // Two's complement of the sum's low byte. First record: 16 + (0+1+...+15) = 136 = 0x88, so
        // 0x100 - 0x88 gives 78. The outer mask turns 0x100 into 00 when the low byte is 0.
        std::snprintf(line, sizeof line, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        out << line;
    }
    out << ":00000001FF\n";
}

// One window: three bound mice; slot 1 passes, slot 2 fails (erase refused),
// slot 3 is stopped. Pictures: idle, running, results.
void MainWindowScenario(const std::filesystem::path& work, int language) {
    auto clock = std::make_shared<platform::VirtualClock>();
    sim::SimulatedBench bench(clock, sim::noLatency());
    auto ids = bench.plugMany(3, false, 6);
    // Only the second mouse gets the fault. The length test comes before data[1] is read.
    bench.bus()->setFault(ids[1], [](const sim::FaultContext& c) {
        return c.op == sim::Exchange::Op::Set && c.len > 1 && c.data[0] == 5 && c.data[1] == 0x45
                   ? sim::FaultAction::Reject
                   : sim::FaultAction::Pass;
    });
    SilentDialogs dialogs;
    // Start in the language of the pictures, so the indicators' texts are
    // in it too (a switch later leaves texts already shown as they were).
    static const char* locales[] = {"en_US.UTF-8", "zh_CN.UTF-8", "zh_TW.UTF-8"};
    // The final 1 replaces the value left by main or by the previous language; the window is built
    // afterwards so that it starts with it.
    setenv("LC_ALL", locales[language], 1);
    gang::CRV31K508_MP_TOOLDlg dlg(bench.bus(), clock, dialogs);
    dlg.OnInitDialog();
    dlg.show();
    static const int radios[] = {1027, 1025, 1026};
    static_cast<QAbstractButton*>(dlg.GetDlgItem(radios[language]))->click();
    const std::string lang = LangSuffix(language);
    Save(dlg, "main-idle-" + lang + ".png");

    // Hold the runs at the erase wait for the "running" picture.
    std::mutex m;
    std::condition_variable cv;
    int held = 0;
    bool open = false;
    // Sleeps of exactly 2000 ms are held here. Slot 2 is refused at its erase and never gets this
    // far, which is why the wait below expects two held runs, not three.
    clock->setSleepHook([&](platform::Duration d) {
        if (d != platform::ms(2000)) return;
        std::unique_lock<std::mutex> lock(m);
        ++held;
        cv.notify_all();
        // Once open is true the condition holds at once, so later sleeps of the same length pass
        // straight through.
        cv.wait(lock, [&] { return open; });
    });
    dlg.OnStartAll();
    (void)QTest::qWaitFor([&] {
        std::lock_guard<std::mutex> lock(m);
        return held >= 2;
    }, 5000);
    QTest::qWait(50);
    Save(dlg, "main-running-" + lang + ".png");
    // Stop slot 3 with a double-click, then let the runs go on.
    const gang::SlotRect r = dlg.rects()[2];
    // Sent while the runs are still held; after the release slot 3 might finish before the stop
    // reached it.
    QTest::mouseDClick(&dlg, Qt::LeftButton, {}, QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
    (void)QTest::qWaitFor([&] { return !dlg.AnySlotRunning() && dlg.GetDlgItem(gang::IdSettings)->isEnabled(); }, 5000);
    QTest::qWait(50);
    Save(dlg, "main-results-" + lang + ".png");
    // The hook refers to m, cv, held and open, which are destroyed before dlg because they are
    // declared after it, so it is removed first.
    clock->setSleepHook({});
    (void)work;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform when QApplication is constructed, so this comes first. A platform
    // already chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LC_ALL", "C");
    QApplication app(argc, argv);
    outDir = argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path("artifacts");
    std::filesystem::create_directories(outDir);
    // The process id keeps the folders of simultaneous runs apart.
    const auto work = std::filesystem::temp_directory_path() / ("console_shots_" + std::to_string(::getpid()));
    std::filesystem::create_directories(work);
    // Makes the work folder the program's own, so the config.ini written below is the one the
    // windows load.
    platform::SetExecutablePathForTesting((work / "RV31K508_MP_Tool").string());
    WriteHex((work / "firmware.hex").string());
    {
        // The stream's block ends before the first window opens, which closes the file and flushes
        // its text.
        std::ofstream ini(work / "config.ini");
        ini << "[Firmware]\nPath=" << (work / "firmware.hex").string() << "\n[Device]\nSerial number=160\n";
    }

    for (int language = 0; language < 3; ++language) MainWindowScenario(work, language);

    // The settings dialog, both pages, in English and Simplified Chinese.
    SilentDialogs dialogs;
    for (int language : {0, 1}) {
        gang::languageIndex = language;
        std::array<int32_t, 16> serials{};
        // 0xA0 is 160, the serial number in config.ini, so both dialogs show the same numbering.
        for (int i = 0; i < 16; ++i) serials[static_cast<size_t>(i)] = 0xA0 + i;
        gang::CSettingDialog dlg(dialogs, serials);
        dlg.path = (work / "firmware.hex").string();
        dlg.OnInitDialog();
        dlg.show();
        Save(dlg, std::string("settings-firmware-") + LangSuffix(language) + ".png");
        static_cast<QTabWidget*>(dlg.GetDlgItem(1018))->setCurrentIndex(1);
        Save(dlg, std::string("settings-device-") + LangSuffix(language) + ".png");
    }
    gang::CAboutDlg about;
    about.show();
    Save(about, "about.png");

    std::error_code ec;
    // The error_code overload does not throw when a file cannot be removed; the pictures are
    // already saved.
    std::filesystem::remove_all(work, ec);
    return 0;
}
