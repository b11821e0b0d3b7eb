#include "touchpad_updater/gui/quillet_dlg.h"

#include "touchpad_updater/gui/quillet_resources.h"
#include "touchpad_updater/hidfind.h"

#include "platform/command_line.h"
#include "platform/records/production_log.h"
#include "station/link/station_link.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

namespace quillet::gui {

namespace {
const char* const kTitle = "Vozav Ore ZIV v1.2";
// An arriving touchpad is looked for after this pause and, while it cannot
// be opened yet, again after each further one, kFindDeviceTries times in all.
constexpr int kArrivalWaitMs = 200;
constexpr int kFindDeviceTries = 3;
}  // namespace

CQuilletDlg::CQuilletDlg(Quillet& quillet, std::shared_ptr<hid::Backend> hid, PauseClock clock, QWidget* parent)
    : QDialog(parent), quillet_(quillet), hid_(std::move(hid)), clock_(std::move(clock)), self_(this) {
    // A fixed dialog frame with a caption, a system menu and a close box; no
    // minimise or maximise box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle("Quillet");
    QFont font;
    // Liberation Sans before DejaVu Sans: the font Wine gives for MS Shell
    // Dlg, so the window looks the same on every Linux machine and under Wine.
    font.setFamilies({"MS Shell Dlg", "Noto Sans", "Liberation Sans", "DejaVu Sans", "Sans Serif"});
    font.setPointSize(8);
    setFont(font);
    du_ = platform::qt::DialogUnits(font);
    setFixedSize(MapDialogRect(0, 0, 351, 127).size());

    auto label = [&](const char* text, int x, int y, int cx, int cy) {
        auto* l = new QLabel(text, this);
        l->setGeometry(MapDialogRect(x, y, cx, cy));
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // A font wider than MS Shell Dlg (the fallback here, Wine's Tahoma
        // stand-in) would cut the text at the template's width.
        platform::qt::GrowToText(l);
        return l;
    };
    auto place = [&](QWidget* control, ControlId id, int x, int y, int cx, int cy) {
        control->setObjectName(ControlName(id));
        control->setGeometry(MapDialogRect(x, y, cx, cy));
    };
    auto edit = [&](ControlId id, int x, int y, int cx, int cy) {
        auto* e = new QLineEdit(this);
        e->setReadOnly(true);
        place(e, id, x, y, cx, cy);
        return e;
    };
    go_ = new QPushButton("Go", this);
    place(go_, IDC_GO, 277, 21, 50, 33);
    progress_ = new QProgressBar(this);
    progress_->setTextVisible(false);
    place(progress_, IDC_PROGRESS, 66, 66, 199, 7);
    status_ = new QLabel("Static", this);
    place(status_, IDC_STATUS, 281, 66, 19, 8);
    device_ = edit(IDC_DEVICE, 67, 21, 199, 14);
    fwInfo_ = edit(IDC_FWINFO, 67, 39, 199, 14);
    label("Device Status", 15, 24, 45, 8);
    label("FW Info", 33, 42, 27, 8);
    label("Progress", 26, 65, 30, 8);
    label("Update software supported by Corvane Inc.", 69, 90, 139, 8);
    connect(go_, &QPushButton::clicked, this, &CQuilletDlg::OnGo);

    OnInitDialog();
}

CQuilletDlg::~CQuilletDlg() { DestroyWindow(); }

QRect CQuilletDlg::MapDialogRect(int x, int y, int cx, int cy) const { return du_.Rect(x, y, cx, cy); }

QWidget* CQuilletDlg::GetDlgItem(int id) const {
    const char* name = ControlName(id);
    return name ? findChild<QWidget*>(name, Qt::FindDirectChildrenOnly) : nullptr;
}

void CQuilletDlg::OnInitDialog() {
    // The system menu belongs to the window manager here; its about entry
    // would show nothing anyway.
    setWindowIcon(LoadQuilletIcon());
    setWindowTitle(kTitle);
    LoadConfig(quillet_);
    fwInfo_->setText(QString::fromStdString(quillet_.context.dumpFilePath));
    fwInfo_->setToolTip(QStringLiteral("Settings folder: ") + QString::fromStdString(quillet_.context.filesFolder));
    progress_->setRange(0, 100);
    progress_->setValue(0);
    quillet_.worker.recorder = &updateLog_;
    // On a production line (config.ini's [Line]) each try is checked by the
    // line before the touchpad is touched, and sent to it.
    station::LinkOptions lineOptions;
    lineOptions.programVersion = platform::ToolVersion();
    line_ = station::OpenStationLink(quillet_.Files().ConfigFile(), std::move(lineOptions), lineError_);
    if (!lineError_.empty()) {
        quillet_.debugLog.Print("not on the production line: %s", lineError_.c_str());
        refusingGate_ = std::make_unique<station::RefusingGate>(lineError_);
    }
    if (line_) {
        line_->AttachJournal(updateLog_.Journal());
        line_->StartHeartbeat([this] { return quillet_.context.busy ? 1 : 0; });
        lineTimer_ = new QTimer(this);
        connect(lineTimer_, &QTimer::timeout, this, &CQuilletDlg::UpdateTitle);
        lineTimer_->start(1000);
    }
    quillet_.worker.line = line_ ? static_cast<station::RunGate*>(line_.get()) : refusingGate_.get();
    UpdateTitle();
    StartWorker(quillet_, this, clock_);
    ShowStatus(status_, STATUS_IDLE);
    RegisterHidArrival();
    device_->setText(FindDevice(quillet_, *hid_) ? "Device IN" : "Device OUT");
}

bool CQuilletDlg::RegisterHidArrival() {
    monitor_ = hid_->CreateMonitor();
    if (!monitor_) return false;
    if (monitor_->PollFd() >= 0) {
        notifier_ = new QSocketNotifier(monitor_->PollFd(), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &CQuilletDlg::OnHotplugWakeup);
    } else {
        // Called on the backend's thread: only queue a call to this window.
        QPointer<CQuilletDlg> self = this;
        monitor_->SetWakeup([self] {
            if (CQuilletDlg* dlg = self.data())
                QMetaObject::invokeMethod(dlg, &CQuilletDlg::OnHotplugWakeup, Qt::QueuedConnection);
        });
    }
    return true;
}

void CQuilletDlg::OnHotplugWakeup() {
    if (!monitor_) return;
    for (const auto& event : monitor_->TakeEvents()) OnDeviceChange(event);
}

void CQuilletDlg::PostIspNotify(unsigned wParam, intptr_t lParam) {
    // The worker never touches a widget; the window is alive until the worker
    // has been joined, and a queued call to a destroyed window is dropped.
    if (CQuilletDlg* dlg = self_.data())
        QMetaObject::invokeMethod(
            dlg, [dlg, wParam, lParam] { dlg->OnIspNotify(wParam, lParam); }, Qt::QueuedConnection);
}

void CQuilletDlg::OnGo() {
    if (quillet_.context.busy) return;  // one request gives one update
    quillet_.debugLog.Print("JJJ");
    go_->setEnabled(false);
    progress_->setValue(0);
    ShowStatus(status_, STATUS_IDLE);
    RequestUpdate(quillet_);
}

int CQuilletDlg::OnIspNotify(unsigned wParam, intptr_t lParam) {
    if (wParam == ISP_RESULT) {
        // A result handled after the next update was requested belongs to the
        // earlier one: the display stays as that request left it.
        if (quillet_.context.busy) return 1;
        ShowStatus(status_, lParam ? STATUS_PASS : STATUS_FAIL);
        go_->setEnabled(true);
        // No message boxes here: the title tells that tries go unrecorded.
        UpdateTitle();
    } else if (wParam == ISP_PROGRESS) {
        progress_->setValue(static_cast<int>(lParam));
    }
    return 1;
}

bool CQuilletDlg::OnDeviceChange(const hid::HotplugEvent& event) {
    const UpdaterContext& context = quillet_.context;
    const std::string id = FormatDeviceId(context.vid, context.pid);
    const bool ours = InterfaceNameMatches(event.path, event.vendorId, event.productId, id);
    if (event.kind == hid::HotplugEvent::Kind::Arrival) {
        if (context.busy) return true;
        if (!ours) return true;
        quillet_.debugLog.Print("Device IN, %s", event.path.c_str());
        SleepMs(kArrivalWaitMs, *clock_.clock);
        for (int tries = 0; tries < kFindDeviceTries; ++tries) {
            if (FindDevice(quillet_, *hid_)) {
                go_->setEnabled(true);
                device_->setText("Device IN");
                if (context.autoStart) OnGo();
                break;
            }
            SleepMs(kArrivalWaitMs, *clock_.clock);
        }
    } else if (ours) {
        go_->setEnabled(false);
        device_->setText("Device OUT");
        ShowStatus(status_, STATUS_IDLE);
        progress_->setValue(0);
    }
    return true;
}

void CQuilletDlg::UpdateTitle() {
    std::string title = kTitle;
    if (updateLog_.Unwritable()) title += " - log not written";
    if (!lineError_.empty()) title += " - not on its line: " + lineError_;
    if (const auto since = line_ ? line_->UnreachableSince() : std::nullopt)
        title += " - line server unreachable since " + records::LocalTimeOfDay(*since);
    setWindowTitle(QString::fromStdString(title));
}

void CQuilletDlg::ShowStatus(QLabel* status, int state) {
    static const int kBitmaps[] = {0, IDB_FAIL, IDB_PASS, IDB_IDLE};
    if (!status || state < STATUS_FAIL || state > STATUS_IDLE) return;
    const QPixmap bitmap = LoadLampBitmap(kBitmaps[state], palette().color(QPalette::Window));
    // A bitmap static takes the bitmap's size at its top-left corner; the
    // picture it replaces is released with it.
    status->setPixmap(bitmap);
    status->resize(bitmap.size());
    statusState_ = state;
}

void CQuilletDlg::done(int result) {
    DestroyWindow();
    QDialog::done(result);
}

void CQuilletDlg::DestroyWindow() {
    if (destroyed_) return;
    destroyed_ = true;
    delete notifier_;
    notifier_ = nullptr;
    if (monitor_) monitor_->SetWakeup({});
    monitor_.reset();
    StopWorker(quillet_);
    quillet_.worker.recorder = nullptr;
    quillet_.worker.line = nullptr;
    if (line_) {
        delete lineTimer_;
        lineTimer_ = nullptr;
        const station::LinkCloseReport closed = line_->Close();
        if (!closed.message.empty()) quillet_.debugLog.Print("line: %s", closed.message.c_str());
    }
    // The touchpad's handles close with the window.
    quillet_.context.SetHandles(nullptr, nullptr);
}

}  // namespace quillet::gui
