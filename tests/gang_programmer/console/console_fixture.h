// The production window on the offscreen platform against simulated mice in
// virtual time, with message boxes and the file dialog answered and recorded.
#pragma once

#include "gang_programmer/catalogue/catalogue.h"
#include "gang_programmer/console/main_dlg.h"
#include "platform/dialogs.h"
#include "platform/paths.h"
#include "sim/mouse/simulated_bench.h"
#include "station/line_settings.h"
#include "harness/gang/erase_gate.h"
#include "harness/gang/hex_text.h"
#include "harness/gang/recording_dialogs.h"
#include "tests/common/process_id.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QImage>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace consoletest {

using harness::EraseGate;
using harness::RecordingDialogs;

class ConsoleFixture : public ::testing::Test {
protected:
    void SetUp() override {
        static int n = 0;
        dir_ = std::filesystem::temp_directory_path() /
               ("console_test_" + std::to_string(testsupport::ProcessId()) + "_" + std::to_string(++n));
        std::filesystem::create_directories(dir_);
        platform::SetExecutablePathForTesting((dir_ / "RV31K508_MP_Tool").string());
    }
    void TearDown() override {
        dlg_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    void WriteFile(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    std::string ReadFile(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A small valid HEX file (64 bytes).
    std::string WriteHex(const std::string& name) const {
        std::vector<uint8_t> bytes(64);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i + 0x40);
        WriteFile(name, harness::IntelHexText(bytes));
        return Path(name);
    }
    // config.ini with the firmware at fw.hex (and its image), plus extra
    // lines for the Device section.
    void WriteConfigWithFirmware(const std::string& device = {}) {
        const std::string hex = WriteHex("fw.hex");
        WriteFile("config.ini", "[Firmware]\nPath=" + hex + "\n[Device]\n" + device);
    }

    // The firmware's config.ini, on a line whose server refuses every call
    // (nothing listens on port 1), with the station's token beside it.
    void WriteLineConfig(const std::string& station = "bench-1") {
        WriteConfigWithFirmware("Serial number=16\n");
        std::ofstream(Path("config.ini"), std::ios::app)
            << "[Line]\nServer=http://127.0.0.1:1\nStation=" << station << "\nJob=mouse\n";
        WriteFile(station::kTokenFileName, std::string(64, 'a') + "\n");
        std::filesystem::permissions(Path(station::kTokenFileName),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace);
    }
    // Until the window shows that the line server does not answer.
    bool WaitLineStatus() {
        QWidget* status = dlg_->GetDlgItem(gang::IdLineStatus);
        return QTest::qWaitFor(
            [&] {
                dlg_->UpdateLineStatus();
                return status->isVisible();
            },
            10000);
    }

    void Open() {
        dlg_ = std::make_unique<gang::CRV31K508_MP_TOOLDlg>(bench_.Bus(), clock_, dialogs_);
        dlg_->OnInitDialog();
        dlg_->show();
        QCoreApplication::processEvents();
    }

    gang::SlotIndicator Indicator(int slot) { return dlg_->Engine().Table().CopyIndicator(slot); }
    QString Text(int id) const;
    bool Enabled(int id) const { return dlg_->GetDlgItem(id)->isEnabled(); }
    // Pumps events until no slot runs and the last done message was handled.
    bool WaitSettled(int passes, int fails) {
        return QTest::qWaitFor(
            [&] {
                auto c = dlg_->Engine().Counters();
                return c.successCount == passes && c.failCount == fails && !dlg_->AnySlotRunning() &&
                       Enabled(gang::IdSettings);
            },
            10000);
    }
    void ClickStartAll() {
        QTest::mouseClick(static_cast<QAbstractButton*>(dlg_->GetDlgItem(gang::IdStartAll)), Qt::LeftButton);
    }
    void DoubleClickSlot(int slot) {
        const gang::SlotRect r = dlg_->Rects()[static_cast<size_t>(slot)];
        // The indicators pass mouse input through: the window gets it.
        QTest::mouseDClick(dlg_.get(), Qt::LeftButton, {}, QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    }
    // The indicator's pixel at a point of its picture.
    QColor PixelAt(int slot, int x, int y) {
        gang::CMouseStatic* ind = dlg_->Indicator(slot);
        QImage img = ind->grab().toImage();
        return img.pixelColor(ind->PicturePoint(x, y));
    }
    // Points inside the body, away from lines and text: both buttons, the
    // left side below the buttons, the curved part.
    static constexpr int kBodyPoints[][2] = {{25, 20}, {100, 20}, {22, 50}, {65, 110}};

    std::filesystem::path dir_;
    std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
    sim::SimulatedBench bench_{clock_, sim::NoLatency()};
    RecordingDialogs dialogs_;
    gang::Catalogue catalogue_;  // English, for dialogs opened without the window
    gang::SettingsStore store_;
    std::unique_ptr<gang::CRV31K508_MP_TOOLDlg> dlg_;
};

inline QString ConsoleFixture::Text(int id) const {
    QWidget* w = dlg_->GetDlgItem(id);
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
    return {};
}

}  // namespace consoletest
