/*
 * Puts the real main window behind the OperatorWindow interface and works it as a person would,
 * with Qt mouse clicks, key presses and close requests. Each overridden window request goes first
 * to the real window and then to the recorder given in the setup. Requests from another thread,
 * and each PostBurnDone, also raise a shared flag, which the driver reads through Queued() and
 * which ProcessEvents() clears before it runs the event loop.
 */
#include "tests/support/gang/main_window_operator.h"

#include "gang_programmer/console/main_dlg.h"
#include "gang_programmer/console/main_window_ids.h"
#include "gang_programmer/settings/setting_dialog.h"
#include "gang_programmer/settings/setting_dialog_ids.h"
#include "platform/paths.h"
#include "harness/gang/recording_dialogs.h"
#include "harness/gang/recording_port.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstring>
#include <fstream>

namespace gangtest {

using harness::OperatorWindow;
using harness::OperatorWindowFactory;
using harness::OperatorWindowSetup;
using harness::RecordingDialogs;
using harness::RecordingPort;

namespace {

// The main window, its requests also recorded. A request from a slot worker
// is queued onto the window: `queued` tells the driver that one is pending.
class RecordedMainWindow : public gang::CRV31K508_MP_TOOLDlg {
public:
    RecordedMainWindow(const OperatorWindowSetup& setup, platform::Dialogs& dialogs)
        : CRV31K508_MP_TOOLDlg(setup.bus, setup.clock, dialogs), record_(*setup.record) {}

    // The window acts first, so that whatever it posts is posted before the
    // driver learns of the request.
    void RepaintIndicator(int slot) override {
        Note();
        CRV31K508_MP_TOOLDlg::RepaintIndicator(slot);
        record_.RepaintIndicator(slot);
    }
    void RepaintIndicatorTopLine(int slot) override {
        Note();
        CRV31K508_MP_TOOLDlg::RepaintIndicatorTopLine(slot);
        record_.RepaintIndicatorTopLine(slot);
    }
    void SetCounterTexts(const std::string& success, const std::string& fail) override {
        Note();
        CRV31K508_MP_TOOLDlg::SetCounterTexts(success, fail);
        record_.SetCounterTexts(success, fail);
    }
    void EnableControl(int id, bool enabled) override {
        Note();
        CRV31K508_MP_TOOLDlg::EnableControl(id, enabled);
        record_.EnableControl(id, enabled);
    }
    // Raises the flag without Note()'s thread check, so a call on the window's own thread counts
    // as pending too.
    void PostBurnDone(bool someReady) override {
        queued = true;
        CRV31K508_MP_TOOLDlg::PostBurnDone(someReady);
        record_.PostBurnDone(someReady);
    }

    // Atomic because slot workers set it while the driver's thread reads and clears it.
    std::atomic<bool> queued{false};

private:
    // A call on the thread the window lives in leaves the flag as it was.
    void Note() {
        if (QThread::currentThread() != thread()) queued = true;
    }
    // Not owned: the recorder must outlive the window.
    RecordingPort& record_;
};

// A click on a disabled widget is not accepted, which Qt's test library
// warns about once per click.
void QuietRefusedClicks() {
    // Static, because a lambda without captures, the only kind that converts to a message handler,
    // can still reach it. The handler goes in once: a second install would return this same lambda
    // as `previous`, and it would then call itself without end.
    static QtMessageHandler previous = nullptr;
    static bool installed = false;
    if (installed) return;
    installed = true;
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtWarningMsg && text.contains(QLatin1String("not accepted by receiving widget"))) return;
        if (previous) previous(type, context, text);
    });
}

class MainWindowOperatorImpl : public OperatorWindow {
public:
    explicit MainWindowOperatorImpl(const OperatorWindowSetup& setup) {
        QuietRefusedClicks();
        platform::SetExecutablePathForTesting(setup.folder + "/RV31K508_MP_Tool");
        // The stream is a temporary, so the file is closed by the end of this statement, before
        // the window is built. The folder must exist already, as ofstream creates none.
        std::ofstream(setup.folder + "/config.ini", std::ios::binary)
            << "[Firmware]\nPath=" << setup.firmwarePath
            << "\n[Device]\nSerial number=1\nserial number Increase=1\nsensor direct=0\n";
        window_ = std::make_unique<RecordedMainWindow>(setup, dialogs_);
        window_->OnInitDialog();
        window_->show();
    }

    gang::SlotEngine& Engine() override { return window_->Engine(); }

    // Clicks the middle of the slot's rectangle: left 10 and right 110 give x = 60. `slot` counts
    // from 0 and is not range-checked.
    void DoubleClickSlot(int slot) override {
        const gang::SlotRect r = window_->Rects()[static_cast<size_t>(slot)];
        // The indicators let mouse input through to the window.
        QTest::mouseDClick(window_.get(), Qt::LeftButton, {}, QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    }

    void ClickButton(int id) override { QTest::mouseClick(Button(*window_, id), Qt::LeftButton); }

    // Returns whether the dialog opened, not whether OK was accepted. `sensorDirection` is an
    // index into the combo box and is ignored on Cancel.
    bool Settings(bool ok, int sensorDirection) override {
        bool opened = false;
        QTimer answer;
        answer.setSingleShot(true);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* d = qobject_cast<gang::CSettingDialog*>(QApplication::activeModalWidget());
            if (!d) return;
            opened = true;
            if (ok) static_cast<QComboBox*>(d->GetDlgItem(gang::SettingSensorList))->setCurrentIndex(sensorDirection);
            QTest::mouseClick(Button(*d, ok ? gang::SettingOk : gang::SettingCancel), Qt::LeftButton);
            // A refused OK must not leave the driver inside the dialog.
            if (d->isVisible()) QTest::mouseClick(Button(*d, gang::SettingCancel), Qt::LeftButton);
        });
        // Started before the click, because the timer has to fire in the dialog's own event loop
        // while the click is still being handled. If the button is disabled, no dialog appears,
        // the timer is stopped unfired and the result is false.
        answer.start(0);
        ClickButton(gang::IdSettings);
        answer.stop();
        return opened;
    }

    bool ExitAttempt(ExitWay way) override {
        switch (way) {
        case EscKey:
            QTest::keyClick(window_.get(), Qt::Key_Escape);
            break;
        case ExitButton:
            ClickButton(gang::IdExit);
            break;
        case CloseRequest:
        case ExitWayCount:
            window_->close();
            break;
        }
        const bool ended = !window_->isVisible();
        // Shown again so that the same window can take the next attempt, whose result is also read
        // from its visibility.
        if (ended) window_->show();
        return ended;
    }

    bool IsEnabled(int id) override { return window_->GetDlgItem(id)->isEnabled(); }

    std::pair<std::string, std::string> CounterTexts() override {
        auto text = [&](int id) { return static_cast<QLabel*>(window_->GetDlgItem(id))->text().toStdString(); };
        return {text(gang::IdSuccessCount), text(gang::IdFailCount)};
    }

    void ProcessEvents() override {
        // Cleared first, so that a request arriving during processing raises it again; clearing
        // afterwards would lose that one.
        window_->queued = false;
        QCoreApplication::processEvents();
    }

    bool Queued() override { return window_->queued; }

private:
    // Any dialog other than the main window is taken to be the settings dialog, and `id` must name
    // a button in it, since the casts check neither.
    static QAbstractButton* Button(QDialog& dialog, int id) {
        if (auto* main = qobject_cast<gang::CRV31K508_MP_TOOLDlg*>(&dialog))
            return static_cast<QAbstractButton*>(main->GetDlgItem(id));
        return static_cast<QAbstractButton*>(static_cast<gang::CSettingDialog&>(dialog).GetDlgItem(id));
    }

    // Declared before the window, which is given a reference to it, so it is destroyed after the
    // window.
    RecordingDialogs dialogs_;
    std::unique_ptr<RecordedMainWindow> window_;
};

}  // namespace

OperatorWindowFactory MainWindowOperator() {
    return [](const OperatorWindowSetup& setup) -> std::unique_ptr<OperatorWindow> {
        return std::make_unique<MainWindowOperatorImpl>(setup);
    };
}

}  // namespace gangtest
