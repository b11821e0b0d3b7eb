// Pictures of the production window and the settings dialog for people to
// look at (offscreen platform, simulated mice in virtual time).
//   gang_console_screenshots [folder [language...]]
// folder defaults to ./artifacts; languages (en, zh-CN, zh-TW) default to all
// three. On Windows the window starts in the system's language, so a caller
// that wants the indicators' first texts in Chinese runs one language at a
// time in a system of that language.
#include "gang_programmer/catalogue/catalogue.h"
#include "gang_programmer/console/about_dlg.h"
#include "gang_programmer/console/main_dlg.h"
#include "gang_programmer/settings/setting_dialog.h"
#include "platform/paths.h"
#include "sim/mouse/simulated_bench.h"
#include "harness/gang/erase_gate.h"
#include "harness/gang/hex_text.h"
#include "harness/gang/recording_dialogs.h"

#include <cstdlib>
#include <QAbstractButton>
#include <QApplication>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::filesystem::path outDir;

void Save(QWidget& w, const std::string& name) {
    QCoreApplication::processEvents();
    const std::string path = (outDir / name).string();
    if (w.grab().save(QString::fromStdString(path)))
        std::printf("%s\n", path.c_str());
    else
        std::printf("could not save %s\n", path.c_str());
}

const char* LangSuffix(int index) { return index == 0 ? "en" : index == 1 ? "zh-CN" : "zh-TW"; }

void WriteHex(const std::string& path) {
    std::vector<uint8_t> bytes(256);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    std::ofstream(path) << harness::IntelHexText(bytes);
}

// One window: three bound mice; slot 1 passes, slot 2 fails (erase refused),
// slot 3 is stopped. Pictures: idle, running, results, and the widest
// progress texts.
void MainWindowScenario(const std::filesystem::path& work, int language) {
    auto clock = std::make_shared<platform::VirtualClock>();
    sim::SimulatedBench bench(clock, sim::NoLatency());
    auto ids = bench.PlugMany(3, false, 6);
    bench.Bus()->SetFault(ids[1], [](const sim::FaultContext& c) {
        return c.op == sim::Exchange::Op::Set && c.len > 1 && c.data[0] == 5 && c.data[1] == 0x45
                   ? sim::FaultAction::Reject
                   : sim::FaultAction::Pass;
    });
    harness::RecordingDialogs dialogs;  // messages kept unseen, file requests cancelled
    // Start in the language of the pictures, so the indicators' texts are
    // in it too (a switch later leaves texts already shown as they were).
    static const char* locales[] = {"en_US.UTF-8", "zh_CN.UTF-8", "zh_TW.UTF-8"};
    qputenv("LC_ALL", locales[language]);
    gang::CRV31K508_MP_TOOLDlg dlg(bench.Bus(), clock, dialogs);
    dlg.OnInitDialog();
    dlg.show();
    static const int kRadios[] = {gang::IdEnglish, gang::IdSimplifiedChinese, gang::IdTraditionalChinese};
    static_cast<QAbstractButton*>(dlg.GetDlgItem(kRadios[language]))->click();
    const std::string lang = LangSuffix(language);
    Save(dlg, "main-idle-" + lang + ".png");

    // Hold the runs at the erase wait for the "running" picture.
    harness::EraseGate gate(*clock);
    dlg.OnStartAll();
    (void)gate.WaitHeld(2);
    QTest::qWait(50);
    Save(dlg, "main-running-" + lang + ".png");
    // Stop slot 3 with a double-click, then let the runs go on.
    const gang::SlotRect r = dlg.Rects()[2];
    QTest::mouseDClick(&dlg, Qt::LeftButton, {}, QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    gate.Open();
    (void)QTest::qWaitFor([&] { return !dlg.AnySlotRunning() && dlg.GetDlgItem(gang::IdSettings)->isEnabled(); }, 5000);
    QTest::qWait(50);
    Save(dlg, "main-results-" + lang + ".png");

    // The widest texts a run shows: its progress at 100.00% while sending
    // and while reading back, on running (yellow) indicators.
    for (int slot = 0; slot < 3; ++slot) {
        {
            gang::SlotTable& table = dlg.Engine().Table();
            std::lock_guard<gang::SlotLock> lock(table.slotLock);
            gang::SlotIndicator& ind = table.slotIndicators[static_cast<size_t>(slot)];
            ind.topText = dlg.Texts().Format(slot == 1 ? gang::RowReadData : gang::RowSendData, 100.0);
            ind.bottomText.clear();
            ind.state = gang::IndicatorBound;
        }
        dlg.RepaintIndicator(slot);
    }
    Save(dlg, "main-progress-" + lang + ".png");
    (void)work;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LC_ALL", "C");
    QApplication app(argc, argv);
    outDir = argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path("artifacts");
    std::filesystem::create_directories(outDir);
    std::vector<int> languages;
    for (int i = 2; i < argc; ++i)
        for (int language = 0; language < 3; ++language)
            if (std::string(argv[i]) == LangSuffix(language)) languages.push_back(language);
    if (argc > 2 && languages.size() != static_cast<size_t>(argc - 2)) {
        std::fprintf(stderr, "usage: gang_console_screenshots [folder [en|zh-CN|zh-TW...]]\n");
        return 2;
    }
    if (argc <= 2) languages = {0, 1, 2};
    const auto work = std::filesystem::temp_directory_path() /
                      ("console_shots_" + std::to_string(QCoreApplication::applicationPid()));
    std::filesystem::create_directories(work);
    platform::SetExecutablePathForTesting((work / "RV31K508_MP_Tool").string());
    WriteHex((work / "firmware.hex").string());
    {
        std::ofstream ini(work / "config.ini");
        ini << "[Firmware]\nPath=" << (work / "firmware.hex").string() << "\n[Device]\nSerial number=160\n";
    }

    for (int language : languages) MainWindowScenario(work, language);

    // The settings dialog, both pages, in each language.
    harness::RecordingDialogs dialogs;  // messages kept unseen, file requests cancelled
    for (int language : languages) {
        const gang::Catalogue catalogue(language);
        gang::SlotSerialTable serials{};
        for (size_t i = 0; i < serials.size(); ++i) serials[i] = static_cast<int32_t>(0xA0 + i);
        const gang::SettingsStore store;
        gang::CSettingDialog dlg(dialogs, catalogue, store, serials);
        dlg.path = (work / "firmware.hex").string();
        dlg.OnInitDialog();
        dlg.show();
        Save(dlg, std::string("settings-firmware-") + LangSuffix(language) + ".png");
        static_cast<QTabWidget*>(dlg.GetDlgItem(gang::SettingTabs))->setCurrentIndex(1);
        Save(dlg, std::string("settings-device-") + LangSuffix(language) + ".png");
    }
    if (std::find(languages.begin(), languages.end(), 0) != languages.end()) {
        gang::CAboutDlg about;
        about.show();
        Save(about, "about.png");
    }

    std::error_code ec;
    std::filesystem::remove_all(work, ec);
    return 0;
}
