// The main window through its real widgets: start-up, binding, runs, stop,
// failure, the buttons, the language switch, and the indicator's colours.
#include "console_fixture.h"
#include "platform/records/production_log.h"

#include "gang_programmer/console/about_dlg.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QRadioButton>

#include <map>

namespace consoletest {
namespace {

constexpr QRgb kWhite = 0xFFFFFFFF, kYellow = 0xFFFFFF00, kGreen = 0xFF00FF00, kRed = 0xFFFF0000;

class MainWindowTest : public ConsoleFixture {
protected:
    void ExpectBody(int slot, QRgb colour) {
        for (auto& p : kBodyPoints)
            EXPECT_EQ(PixelAt(slot, p[0], p[1]).rgba(), colour) << "slot " << slot << " at " << p[0] << "," << p[1];
    }
    // On the radio mark: a radio button takes clicks on its mark and text only.
    void ClickRadio(int id) {
        QWidget* w = dlg_->GetDlgItem(id);
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2));
    }
    void ExpectButtons(bool settings, bool startAll, bool exit, bool refresh) {
        EXPECT_EQ(Enabled(gang::IdSettings), settings);
        EXPECT_EQ(Enabled(gang::IdStartAll), startAll);
        EXPECT_EQ(Enabled(gang::IdExit), exit);
        EXPECT_EQ(Enabled(gang::IdRefresh), refresh);
    }
};

TEST_F(MainWindowTest, StartsWithoutSettingsFile) {
    Open();
    ASSERT_EQ(dialogs_.messages.size(), 1u);
    EXPECT_EQ(dialogs_.messages[0].text, "Please select firmware!");
    EXPECT_EQ(dialogs_.messages[0].caption, "Warning");
    EXPECT_EQ(dialogs_.messages[0].icon, platform::MessageIcon::Warning);
    EXPECT_EQ(dialogs_.messages[0].owner, static_cast<const void*>(static_cast<QWidget*>(dlg_.get())));
    ExpectButtons(true, false, true, true);
    for (int i = 0; i < gang::kSlotCount; ++i) {
        EXPECT_EQ(Indicator(i).topText, "No device");
        EXPECT_EQ(Indicator(i).bottomText, "");
        EXPECT_EQ(Indicator(i).state, 0);
    }
    ExpectBody(0, kWhite);
    ExpectBody(15, kWhite);
    EXPECT_EQ(dlg_->windowTitle(), "MV31K508 MP Tool");
    EXPECT_EQ(Text(gang::IdFirmwarePath), "Firmware Path:");
    EXPECT_EQ(Text(gang::IdLanguageGroup), QString::fromUtf8("語言設置"));
    EXPECT_EQ(Text(gang::IdBuildLabel), QString("Build in ") + gang::CRV31K508_MP_TOOLDlg::kBuildDate);
    EXPECT_EQ(Text(gang::IdProductLabel), "RV31K508 MP TooL");
    EXPECT_TRUE(static_cast<QRadioButton*>(dlg_->GetDlgItem(gang::IdEnglish))->isChecked());
    // Defaults: serial numbers 1..16, the default ids.
    EXPECT_EQ(dlg_->Engine().SerialOfSlot(0), 1);
    EXPECT_EQ(dlg_->Engine().SerialOfSlot(15), 16);
    EXPECT_EQ(dlg_->Settings().deviceVid, 0x0603);
    EXPECT_EQ(dlg_->Settings().devicePid, 0xA014);
}

TEST_F(MainWindowTest, FirmwareCheckAtStartup) {
    struct Case {
        const char* name;
        bool writeHex, writeImage;
        std::string expectedMessage;  // empty: none
        bool imageAfter;
    };
    const std::string missing = Path("missing.hex");
    for (const Case& c : {Case{"missing HEX", false, false, missing + " not exist!", false},
                          Case{"HEX without image: converted", true, false, "", true},
                          Case{"image present: kept", true, true, "", true}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Path("fw.bin"));
        dialogs_.messages.clear();
        std::string hex = missing;
        if (c.writeHex) hex = WriteHex("fw.hex");
        if (c.writeImage) WriteFile("fw.bin", "kept");
        WriteFile("config.ini", "[Firmware]\nPath=" + hex + "\n");
        Open();
        if (c.expectedMessage.empty()) {
            EXPECT_TRUE(dialogs_.messages.empty());
        } else {
            ASSERT_EQ(dialogs_.messages.size(), 1u);
            EXPECT_EQ(dialogs_.messages[0].text, c.expectedMessage);
            EXPECT_EQ(dialogs_.messages[0].caption, "Warning");
        }
        EXPECT_EQ(std::filesystem::exists(Path("fw.bin")), c.imageAfter);
        if (c.writeImage) {
            EXPECT_EQ(ReadFile("fw.bin"), "kept");
        }
        EXPECT_EQ(Text(gang::IdFirmwarePath).toStdString(), "Firmware Path:" + hex);
        dlg_.reset();
    }
}

// A HEX file that does not convert: its error, shown by the window, and no
// image file.
TEST_F(MainWindowTest, BadHexAtStartupShowsTheConversionError) {
    WriteFile("fw.hex", ":0100000001FF\n");
    WriteFile("config.ini", "[Firmware]\nPath=" + Path("fw.hex") + "\n");
    Open();
    ASSERT_EQ(dialogs_.messages.size(), 1u);
    EXPECT_EQ(dialogs_.messages[0].text, Path("fw.hex") + ": bad record at line 1: wrong checksum");
    EXPECT_EQ(dialogs_.messages[0].caption, "Error");
    EXPECT_EQ(dialogs_.messages[0].icon, platform::MessageIcon::Error);
    EXPECT_EQ(dialogs_.messages[0].owner, static_cast<const void*>(static_cast<QWidget*>(dlg_.get())));
    EXPECT_FALSE(std::filesystem::exists(Path("fw.bin")));
}

TEST_F(MainWindowTest, DeviceBoundAtStartup) {
    WriteConfigWithFirmware();
    sim::IspMouseOptions options;
    options.timesLeft = 5;
    bench_.PlugIsp(options);
    Open();
    EXPECT_EQ(Indicator(0).topText, "Device1 Arrival");
    EXPECT_EQ(Indicator(0).bottomText, "TimesLeft:5");
    EXPECT_EQ(Indicator(0).state, 1);
    EXPECT_EQ(Indicator(1).topText, "No device");
    ExpectBody(0, kYellow);
    ExpectBody(1, kWhite);
    EXPECT_TRUE(Enabled(gang::IdStartAll));
}

TEST_F(MainWindowTest, HotplugArrivalAndRemovalRunTheDeviceChangeSteps) {
    WriteConfigWithFirmware();
    Open();
    EXPECT_FALSE(Enabled(gang::IdStartAll));
    // An application-mode mouse is told to switch and comes back in ISP mode.
    auto app = bench_.PlugApp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Indicator(0).state == 1; }, 5000));
    EXPECT_EQ(Indicator(0).topText, "Device1 Arrival");
    EXPECT_TRUE(Enabled(gang::IdStartAll));
    bench_.Unplug(bench_.IspOf(app));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Indicator(0).state == 0; }, 5000));
    EXPECT_EQ(Indicator(0).topText, "No device");
    EXPECT_FALSE(Enabled(gang::IdStartAll));
}

// A burst of events is handled together: one enumeration for every event
// queued when the window turns to them, whatever their number.
TEST_F(MainWindowTest, HotplugBurstIsHandledWithOneEnumerationPerTurn) {
    WriteConfigWithFirmware();
    Open();
    int opens = 0;
    bench_.Bus()->SetOpenLatency([&](size_t) {
        ++opens;
        return platform::Duration{0};
    });
    bench_.PlugMany(3, false);  // two collections each: six events
    dlg_->OnHotplug();
    // One enumeration opens the six collections, then each data collection
    // once more for its times-left record.
    EXPECT_EQ(opens, 6 + 3);
    EXPECT_EQ(Indicator(0).topText, "Device1 Arrival");
    EXPECT_EQ(Indicator(2).topText, "Device3 Arrival");
    // The turns the monitor's wakeups queued find nothing left to do.
    QCoreApplication::processEvents();
    EXPECT_EQ(opens, 6 + 3);

    // Application-mode mice: one turn tells all three to switch, a later one
    // binds what they became.
    bench_.PlugMany(3, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Indicator(5).state == 1; }, 5000));
    QCoreApplication::processEvents();
    // The twelve collections present (six of each mode), then the twelve
    // in ISP mode and the three new data collections.
    EXPECT_EQ(opens, 9 + 12 + (12 + 3));
}

TEST_F(MainWindowTest, StartAllPassesAndButtonsFollowTheRuns) {
    WriteConfigWithFirmware();
    bench_.PlugMany(2, false);
    Open();
    {
        EraseGate gate(*clock_);
        ClickStartAll();
        ASSERT_TRUE(gate.WaitHeld(2));
        QCoreApplication::processEvents();
        ExpectButtons(false, false, false, false);
        // The window cannot end while a slot runs: Esc, Exit and close are refused.
        QTest::keyClick(dlg_.get(), Qt::Key_Escape);
        dlg_->reject();
        QCloseEvent close;
        QCoreApplication::sendEvent(dlg_.get(), &close);
        EXPECT_FALSE(close.isAccepted());
        EXPECT_TRUE(dlg_->isVisible());
        // Still yellow while running.
        ExpectBody(0, kYellow);
    }
    ASSERT_TRUE(WaitSettled(2, 0));
    EXPECT_EQ(Indicator(0).topText, "Successful");
    EXPECT_EQ(Indicator(0).bottomText, "SN:1H");
    EXPECT_EQ(Indicator(1).bottomText, "SN:2H");
    EXPECT_EQ(Indicator(0).state, 2);
    ExpectBody(0, kGreen);
    ExpectBody(1, kGreen);
    EXPECT_EQ(Text(gang::IdSuccessCount), "2");
    EXPECT_EQ(Text(gang::IdFailCount), "0");
    // The done message says no slot is ready any more.
    ExpectButtons(true, false, true, true);
    // Enter runs Start All (nothing is ready) and never closes the window.
    QTest::keyClick(dlg_.get(), Qt::Key_Return);
    EXPECT_TRUE(dlg_->isVisible());
}

TEST_F(MainWindowTest, EnterRunsStartAll) {
    WriteConfigWithFirmware();
    bench_.PlugIsp();
    Open();
    QTest::keyClick(dlg_.get(), Qt::Key_Return);
    ASSERT_TRUE(WaitSettled(1, 0));
    EXPECT_TRUE(dlg_->isVisible());
    EXPECT_EQ(Indicator(0).topText, "Successful");
}

// Enter presses the focused push button, and Start All only when it is the
// focused one or no push button has the focus: Exit, Refresh or Settings
// never start a run (each would cost every bound mouse a programming cycle).
TEST_F(MainWindowTest, EnterPressesTheFocusedButton) {
    struct Case {
        const char* name;
        int focus;  // the control given the focus; 0: none
        int pressed;
    } cases[] = {
        {"Exit", gang::IdExit, gang::IdExit},
        {"Refresh", gang::IdRefresh, gang::IdRefresh},
        {"Settings", gang::IdSettings, gang::IdSettings},
        {"Start All", gang::IdStartAll, gang::IdStartAll},
        {"a language choice", gang::IdEnglish, gang::IdStartAll},
        {"nothing", 0, gang::IdStartAll},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteConfigWithFirmware();
        const sim::PlugId id = bench_.PlugIsp();
        Open();
        dlg_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg_.get()));
        std::map<int, int> presses;
        for (int button : {gang::IdSettings, gang::IdRefresh, gang::IdStartAll, gang::IdExit})
            QObject::connect(static_cast<QPushButton*>(dlg_->GetDlgItem(button)), &QPushButton::clicked,
                             [&presses, button] { ++presses[button]; });
        if (c.pressed == gang::IdSettings)
            QTimer::singleShot(0, [] {
                if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
            });
        if (c.focus) {
            dlg_->GetDlgItem(c.focus)->setFocus();
        } else if (QWidget* w = QApplication::focusWidget()) {
            w->clearFocus();
        }
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dlg_.get(), Qt::Key_Return);
        QCoreApplication::processEvents();

        EXPECT_EQ(presses, (std::map<int, int>{{c.pressed, 1}}));
        const bool startsAll = c.pressed == gang::IdStartAll;
        if (startsAll) {
            ASSERT_TRUE(WaitSettled(1, 0));
        }
        EXPECT_FALSE(dlg_->AnySlotRunning());
        EXPECT_EQ(bench_.Isp(id)->EraseCount(), startsAll ? 1 : 0);
        EXPECT_EQ(dlg_->isVisible(), c.pressed != gang::IdExit);
        dlg_.reset();
        bench_.Unplug(id);
    }
}

TEST_F(MainWindowTest, DoubleClickStopsARunAndStartsItAgain) {
    WriteConfigWithFirmware();
    bench_.PlugMany(2, false);
    Open();
    {
        EraseGate gate(*clock_);
        ClickStartAll();
        ASSERT_TRUE(gate.WaitHeld(2));
        DoubleClickSlot(0);
    }
    ASSERT_TRUE(WaitSettled(1, 0));
    EXPECT_EQ(Indicator(0).topText, "Stop");
    EXPECT_EQ(Indicator(0).state, 1);
    ExpectBody(0, kYellow);
    ExpectBody(1, kGreen);
    // The done message says a slot is ready: the stopped one.
    ExpectButtons(true, true, true, true);
    // A double-click starts it again.
    DoubleClickSlot(0);
    ASSERT_TRUE(WaitSettled(2, 0));
    EXPECT_EQ(Indicator(0).topText, "Successful");
    // A double-click on an empty slot does nothing.
    DoubleClickSlot(5);
    QCoreApplication::processEvents();
    EXPECT_FALSE(dlg_->AnySlotRunning());
}

// The first request of a run and the one that ends it: a device that
// refuses either has failed.
TEST_F(MainWindowTest, FailedRunTurnsRed) {
    struct Case {
        const char* name;
        uint8_t command;  // the refused request, by its fill byte
        const char* text;
    };
    for (const Case& c : {Case{"erase refused", 0x45, "Erase fail"}, Case{"end refused", 0x55, "Burn fail"}}) {
        SCOPED_TRACE(c.name);
        WriteConfigWithFirmware();
        auto id = bench_.PlugIsp();
        bench_.Bus()->SetFault(id, [command = c.command](const sim::FaultContext& f) {
            return f.op == sim::Exchange::Op::Set && f.len > 1 && f.data[0] == 5 && f.data[1] == command
                       ? sim::FaultAction::Reject
                       : sim::FaultAction::Pass;
        });
        Open();
        ClickStartAll();
        ASSERT_TRUE(WaitSettled(0, 1));
        EXPECT_EQ(Indicator(0).state, 3);
        EXPECT_EQ(Indicator(0).topText, c.text);
        ExpectBody(0, kRed);
        EXPECT_EQ(Text(gang::IdSuccessCount), "0");
        EXPECT_EQ(Text(gang::IdFailCount), "1");
        ExpectButtons(true, false, true, true);
        dlg_.reset();
        bench_.Unplug(id);
    }
}

TEST_F(MainWindowTest, RunsAreLoggedAndAnUnwritableLogIsToldOnce) {
    WriteConfigWithFirmware();
    bench_.PlugMany(2, false);
    Open();
    ClickStartAll();
    ASSERT_TRUE(WaitSettled(2, 0));
    const std::string day = records::LocalDay(std::chrono::system_clock::now());
    EXPECT_EQ(records::ReadLogFile((dir_ / "logs" / (day + ".csv")).string()).rows.size(), 2u);

    // A file where the log folder should be: told once, the runs (of the
    // same two mice, bound anew by a new window) go on.
    dlg_.reset();
    std::filesystem::remove_all(dir_ / "logs");
    std::ofstream(dir_ / "logs") << "not a folder";
    const size_t before = dialogs_.messages.size();
    Open();
    ClickStartAll();
    ASSERT_TRUE(WaitSettled(2, 0));
    QTest::qWait(50);
    ASSERT_EQ(dialogs_.messages.size(), before + 1);
    EXPECT_NE(dialogs_.messages.back().text.find("production log cannot be written"), std::string::npos);
}

TEST_F(MainWindowTest, LanguageSwitchDuringRuns) {
    WriteConfigWithFirmware();
    bench_.PlugIsp();
    Open();
    {
        EraseGate gate(*clock_);
        ClickStartAll();
        ASSERT_TRUE(gate.WaitHeld(1));
        const std::string before = Indicator(0).topText;
        ClickRadio(gang::IdSimplifiedChinese);
        EXPECT_EQ(dlg_->Texts().LanguageIndex(), 1);
        EXPECT_EQ(dlg_->windowTitle(), QString::fromUtf8("MV31K508量产工具"));
        EXPECT_EQ(Text(gang::IdStartAll), QString::fromUtf8("全部开始"));
        EXPECT_EQ(Text(gang::IdFirmwarePath).toStdString(), "固件路径：" + Path("fw.hex"));
        EXPECT_EQ(Text(gang::IdLanguageGroup), QString::fromUtf8("語言設置"));
        // What an indicator shows stays in the language it was written in.
        EXPECT_EQ(Indicator(0).topText, before);
    }
    ASSERT_TRUE(WaitSettled(1, 0));
    EXPECT_EQ(Indicator(0).topText, "烧写成功");
    // Traditional, then English again; a click on the checked button relabels too.
    ClickRadio(gang::IdTraditionalChinese);
    EXPECT_EQ(Text(gang::IdExit), QString::fromUtf8("退出"));
    EXPECT_EQ(Text(gang::IdSuccessLabel), QString::fromUtf8("成功臺數："));
    ClickRadio(gang::IdEnglish);
    ClickRadio(gang::IdEnglish);
    EXPECT_EQ(dlg_->Texts().LanguageIndex(), 0);
    EXPECT_EQ(Text(gang::IdSettings), "Settings");
}

TEST_F(MainWindowTest, SerialNumberStoredAtTheEnd) {
    WriteConfigWithFirmware("Serial number=10\n");
    bench_.PlugMany(2, false);
    Open();
    ClickStartAll();
    ASSERT_TRUE(WaitSettled(2, 0));
    EXPECT_EQ(Indicator(0).bottomText, "SN:aH");
    EXPECT_EQ(Indicator(1).bottomText, "SN:bH");
    dlg_.reset();
    // 10 and 11 were handed out: one past the highest is 12, and slot 1's
    // next number is not above it.
    const std::string config = ReadFile("config.ini");
    const size_t at = config.find("Serial number=");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(config.substr(at, config.find_first_of("\r\n", at) - at), "Serial number=12");
}

TEST_F(MainWindowTest, F1ShowsTheAboutBox) {
    Open();
    QString caption, settingsFolder;
    bool closedByOk = false;
    QTimer::singleShot(0, [&] {
        if (auto* about = qobject_cast<gang::CAboutDlg*>(QApplication::activeModalWidget())) {
            caption = about->windowTitle();
            if (auto* folder = about->findChild<QLabel*>(QStringLiteral("settingsFolder")))
                settingsFolder = folder->toolTip();
            auto* ok = about->findChild<QPushButton*>(QString::number(gang::AboutOk));
            if (ok) QTest::mouseClick(ok, Qt::LeftButton);
            closedByOk = ok && about->result() == QDialog::Accepted;
            if (!closedByOk) about->reject();
        }
    });
    QTest::keyClick(dlg_.get(), Qt::Key_F1);
    EXPECT_EQ(caption, QString::fromUtf8("关于 RV31K508_MP_TOOL"));
    // The writable test folder stands beside the executable: its settings are there.
    EXPECT_EQ(settingsFolder, QString::fromStdString((dir_ / "").string()));
    EXPECT_TRUE(closedByOk);
    EXPECT_EQ(dlg_->AboutAction()->text(), QString::fromUtf8("关于 RV31K508_MP_TOOL(&A)..."));
}

TEST_F(MainWindowTest, IndicatorColoursOfEveryState) {
    Open();
    const std::pair<int, QRgb> cases[] = {{0, kWhite}, {1, kYellow}, {2, kGreen}, {3, kRed}, {7, kRed}};
    for (auto [state, colour] : cases) {
        {
            std::lock_guard<gang::SlotLock> lock(dlg_->Engine().Table().slotLock);
            dlg_->Engine().Table().slotIndicators[3].state = state;
        }
        SCOPED_TRACE(state);
        ExpectBody(3, colour);
    }
}

// The widest texts a run shows, its progress at 100.00%, in every language:
// wider than the upper text box with the fonts at hand, they are cut at its
// edges and never drawn beyond them.
TEST_F(MainWindowTest, LongestProgressTextsFitWholeInTheTextBox) {
    WriteConfigWithFirmware();
    bench_.PlugIsp();
    Open();
    gang::CMouseStatic* ind = dlg_->Indicator(0);
    const QRect box = ind->TopLineRect();
    auto picture = [&](const std::string& text) {
        {
            auto& table = dlg_->Engine().Table();
            std::lock_guard<gang::SlotLock> lock(table.slotLock);
            table.slotIndicators[0].topText = text;
        }
        return ind->grab().toImage();
    };
    const QImage empty = picture("");
    const char* const texts[] = {"Send data--100.00%", "Read data--100.00%", "发送数据--100.00%",
                                 "读数据--100.00%",    "發送數據--100.00%",  "讀數據--100.00%"};
    int n = 0;
    for (int language = 0; language < 3; ++language) {
        dlg_->Texts().SetLanguageIndex(language);
        for (int row : {gang::RowSendData, gang::RowReadData}) {
            const std::string text = dlg_->Texts().Format(row, 100.0);
            SCOPED_TRACE(text);
            EXPECT_EQ(text, texts[n++]);
            const QImage shown = picture(text);
            int changedInside = 0, changedOutside = 0, left = shown.width(), right = -1;
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    if (shown.pixel(x, y) != empty.pixel(x, y)) {
                        ++(box.contains(x, y) ? changedInside : changedOutside);
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
            EXPECT_GT(changedInside, 0);
            EXPECT_EQ(changedOutside, 0);
            // Whole: no character cut at either edge of the box.
            EXPECT_GT(left, box.left());
            EXPECT_LT(right, box.right());
            EXPECT_LE(QFontMetricsF(
                          gang::CMouseStatic::FittedFont(ind->font(), QString::fromStdString(text), box.width() - 4))
                          .horizontalAdvance(QString::fromStdString(text)),
                      box.width() - 4);
        }
    }
}

TEST_F(MainWindowTest, SlotNumberOnTheFaceColourAtTopLeft) {
    // The static control draws its text after the picture with the default
    // static colours: opaque, on the dialog's face colour.
    Open();
    {
        std::lock_guard<gang::SlotLock> lock(dlg_->Engine().Table().slotLock);
        dlg_->Engine().Table().slotIndicators[15].state = 2;
    }
    gang::CMouseStatic* ind = dlg_->Indicator(15);
    const QFontMetrics fm(ind->font());
    const int right = fm.horizontalAdvance(QStringLiteral("16")) - 1, bottom = fm.height() - 1;
    ASSERT_GE(right, 15);  // the caption reaches the body's left side
    ASSERT_GT(bottom, 8);
    // Below the digits, inside the caption's line, on the body or its left side.
    EXPECT_EQ(PixelAt(15, right, bottom), ind->palette().color(QPalette::Window));
    // Beyond the line, the body.
    EXPECT_EQ(PixelAt(15, right + 2, bottom + 2).rgba(), kGreen);
}

// On a production line whose server does not answer, the window says since
// when, in its language, and a run the line cannot serve stops before the
// erase with the line's text; a [Line] that is wrong is told and every run
// refused, never programmed with config.ini's numbers.
TEST_F(MainWindowTest, OnALineTheWindowSaysWhatTheLineRefuses) {
    const struct Case {
        const char* name;
        const char* station;
        bool setupTold;
    } cases[] = {{"the server away", "bench-1", false}, {"no station named", "", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteLineConfig(c.station);
        const auto id = bench_.PlugIsp();
        const size_t told = dialogs_.messages.size();
        Open();
        if (c.setupTold) {
            ASSERT_EQ(dialogs_.messages.size(), told + 1);
            EXPECT_NE(
                dialogs_.messages.back().text.find("cannot work on its production line: config.ini [Line] Station"),
                std::string::npos)
                << dialogs_.messages.back().text;
        } else {
            EXPECT_EQ(dialogs_.messages.size(), told);
            ASSERT_TRUE(WaitLineStatus());
            EXPECT_TRUE(Text(gang::IdLineStatus).startsWith("Line server unreachable since "))
                << Text(gang::IdLineStatus).toStdString();
            static_cast<QAbstractButton*>(dlg_->GetDlgItem(gang::IdSimplifiedChinese))->click();
            EXPECT_TRUE(Text(gang::IdLineStatus).startsWith(QString::fromUtf8("产线服务器自 ")))
                << Text(gang::IdLineStatus).toStdString();
            static_cast<QAbstractButton*>(dlg_->GetDlgItem(gang::IdEnglish))->click();
        }
        ClickStartAll();
        ASSERT_TRUE(WaitSettled(0, 1));
        EXPECT_EQ(Indicator(0).topText, "Line server unreachable");
        EXPECT_EQ(bench_.Isp(id)->EraseCount(), 0);
        dlg_.reset();
        gang::ProductionSettings stored;
        store_.LoadSettings(stored, gang::LoadStep::Device);
        EXPECT_EQ(stored.serialBase, 16) << "config.ini's numbering is not the line's";
        bench_.Unplug(id);
    }
}

}  // namespace
}  // namespace consoletest
