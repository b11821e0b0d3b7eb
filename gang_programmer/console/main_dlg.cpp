#include "gang_programmer/console/main_dlg.h"

#include "gang_programmer/catalogue/catalogue.h"
#include "gang_programmer/console/about_dlg.h"
#include "gang_programmer/console/main_window_ids.h"
#include "gang_programmer/console/template_fonts.h"
#include "gang_programmer/image/hex_image.h"
#include "gang_programmer/records/run_log.h"
#include "gang_programmer/settings/setting_dialog.h"
#include "platform/command_line.h"
#include "platform/records/production_log.h"
#include "platform/text.h"
#include "station/link/station_link.h"

#include <QAction>
#include <QColor>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>
#include <utility>

namespace gang {

const char* const CRV31K508_MP_TOOLDlg::kBuildDate = __DATE__;

namespace {

bool FileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(platform::PathFromUtf8(path), ec);
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Controls that take uiFont: those set before the indicators get it, and
// those after.
constexpr int kUiFontBeforeIndicators[] = {IdFirmwarePath,    IdConfigGroup, IdVersionGroup, IdLanguageGroup,
                                           IdBurnNumberGroup, IdSettings,    IdStartAll,     IdExit,
                                           IdRefresh};
constexpr int kUiFontAfterIndicators[] = {IdProductLabel,       IdVersionLabel, IdBuildLabel,   IdSimplifiedChinese,
                                          IdTraditionalChinese, IdEnglish,      IdSuccessLabel, IdFailLabel,
                                          IdSuccessCount,       IdFailCount};

// The language radio buttons and the language index each stands for.
constexpr std::pair<int, int> kLanguageChoices[] = {
    {IdSimplifiedChinese, 1},
    {IdTraditionalChinese, 2},
    {IdEnglish, 0},
};

// The controls ApplyLanguage relabels, in its order, with their catalogue
// rows (the firmware path label is relabelled with the path after them).
constexpr std::pair<int, int> kLanguageLabels[] = {
    {IdEnglish, RowEnglish},
    {IdTraditionalChinese, RowTraditionalChinese},
    {IdSimplifiedChinese, RowSimplifyChinese},
    {IdVersionGroup, RowVersion},
    {IdBurnNumberGroup, RowBurnNumber},
    {IdSuccessLabel, RowSuccess},
    {IdFailLabel, RowFail},
    {IdConfigGroup, RowConfigInfo},
    {IdSettings, RowSettings},
    {IdStartAll, RowStartAll},
    {IdExit, RowExit},
    {IdRefresh, RowRefresh},
};

}  // namespace

CRV31K508_MP_TOOLDlg::CRV31K508_MP_TOOLDlg(std::shared_ptr<hid::Backend> hid, std::shared_ptr<platform::Clock> clock,
                                           platform::Dialogs& dialogs, std::string hotplugSource, QWidget* parent)
    : QDialog(parent),
      windowIcon_(ProgramIcon()),
      hid_(std::move(hid)),
      clock_(std::move(clock)),
      dialogs_(dialogs),
      hotplugSource_(std::move(hotplugSource)) {
    // A log that cannot be written is told once; the runs go on.
    QPointer<CRV31K508_MP_TOOLDlg> self(this);
    runLog_ = std::make_unique<RunLog>(ProgrammerFiles(), [self](const std::string& folder) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, folder] {
                if (!self) return;
                char text[1024];
                std::snprintf(text, sizeof text, self->catalogue_.LogUnwritableText().c_str(), folder.c_str());
                self->dialogs_.MessageBox(self.data(), text, "Warning", platform::MessageIcon::Warning);
            },
            Qt::QueuedConnection);
    });
    // On a production line (config.ini's [Line]) the numbers, the checks
    // before each erase and the records go through the station's link.
    station::LinkOptions lineOptions;
    lineOptions.serialNumbers = true;
    lineOptions.programVersion = platform::ToolVersion();
    line_ = station::OpenStationLink(ConfigFilePath(), std::move(lineOptions), lineError_);
    if (line_) line_->AttachJournal(runLog_->Journal());
    if (!lineError_.empty()) refusingGate_ = std::make_unique<station::RefusingGate>(lineError_);

    EngineOptions options;
    options.recorder = runLog_.get();
    options.line = line_ ? static_cast<station::RunGate*>(line_.get()) : refusingGate_.get();
    if (!options.line) options.serialStore = [this](int32_t serial) { return store_.StoreSerialNumber(serial); };
    engine_ = std::make_unique<SlotEngine>(hid_, clock_, view_, settings_, std::move(options));
    view_.Attach(engine_->Table());
    if (line_) line_->StartHeartbeat([this] { return engine_->Table().BusyWorkers(); });
    CreateControls();
}

CRV31K508_MP_TOOLDlg::~CRV31K508_MP_TOOLDlg() {
    if (line_) {
        // The workers are all waiting: the window cannot end while one runs.
        const station::LinkCloseReport closed = line_->Close();
        if (!closed.message.empty())
            dialogs_.MessageBox(nullptr, closed.message, "Warning", platform::MessageIcon::Warning);
    } else if (!engine_->OnLine() && !store_.StoreSerialNumber(engine_->SerialNumberToStore())) {
        dialogs_.MessageBox(nullptr, catalogue_.Message(RowSerialStoreFailed, ConfigFilePath()), "Error",
                            platform::MessageIcon::Error);
    }
    delete notifier_;
    notifier_ = nullptr;
    deviceNotification_.reset();
    engine_.reset();  // the workers are all waiting: the window cannot end while one runs
}

void CRV31K508_MP_TOOLDlg::CreateControls() {
    const QFont templateFont = TemplateFontSongTi9();
    setFont(templateFont);
    const DialogUnits du = TemplateDialogUnits(templateFont);
    setWindowTitle(QStringLiteral("RV31K508_MP_TOOL"));
    // Caption and system menu, no minimise or maximise box, fixed size.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(du.X(537), du.Y(422));

    auto place = [&](QWidget* w, int id, int x, int y, int cx, int cy) {
        w->setGeometry(du.Rect(x, y, cx, cy));
        if (id) {
            w->setObjectName(QString::number(id));
            controls_[id] = w;
        }
    };
    auto group = [&](int id, const QString& text, int x, int y, int cx, int cy) {
        auto* g = new QGroupBox(text, this);
        g->setAttribute(Qt::WA_TransparentForMouseEvents);  // clicks go through to the window
        place(g, id, x, y, cx, cy);
    };
    auto label = [&](int id, const QString& text, int x, int y, int cx, int cy) {
        auto* l = new QLabel(text, this);
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        l->setWordWrap(true);  // a left-aligned static wraps its text
        place(l, id, x, y, cx, cy);
        return l;
    };
    auto button = [&](int id, const QString& text, int x, int y, int cx, int cy) {
        auto* b = new QPushButton(text, this);
        // A focused button takes Enter itself; Start All, the default, takes
        // it everywhere else.
        b->setAutoDefault(true);
        place(b, id, x, y, cx, cy);
        return b;
    };
    auto radio = [&](int id, const QString& text, int x, int y, int cx, int cy) {
        auto* r = new QRadioButton(text, this);
        place(r, id, x, y, cx, cy);
        r->setProperty("templateSize", r->size());
        return r;
    };

    // Group boxes first: the controls they frame lie above them.
    group(IdConfigGroup, QStringLiteral("設置信息"), 12, 4, 389, 49);
    group(0, QString(), 12, 56, 389, 357);
    group(IdVersionGroup, QStringLiteral("版本信息"), 419, 4, 102, 67);
    group(IdLanguageGroup, QStringLiteral("語言設置"), 419, 78, 102, 70);
    group(IdBurnNumberGroup, QStringLiteral("燒寫統計"), 419, 157, 102, 67);

    firmwarePathLabel_ = label(IdFirmwarePath, QStringLiteral("固件路徑："), 22, 22, 372, 27);

    static constexpr int kColumns[] = {22, 117, 211, 306};
    static constexpr int kRows[] = {66, 152, 238, 324};
    for (int i = 0; i < kSlotCount; ++i) {
        auto* ind = new CMouseStatic(&engine_->Table(), i, QString::number(i + 1), this);
        place(ind, IdSlotIndicator1 + i, kColumns[i % 4], kRows[i / 4], 88, 83);
        slotIndicators_[static_cast<size_t>(i)] = ind;
    }

    label(IdProductLabel, QStringLiteral("RV31K508 MP TooL"), 429, 18, 88, 12);
    label(IdVersionLabel, QStringLiteral("Version 2.0"), 429, 34, 88, 12);
    label(IdBuildLabel, QStringLiteral("Build in 2010/2/4"), 429, 50, 88, 12);
    // 6 units left of the template's 429, so that "Traditional Chinese" in
    // the fallback for Tahoma stays inside the group box.
    radio(IdSimplifiedChinese, QStringLiteral("簡體中文"), 423, 97, 79, 10);
    radio(IdTraditionalChinese, QStringLiteral("繁體中文"), 423, 113, 79, 10);
    radio(IdEnglish, QStringLiteral("英語"), 423, 129, 79, 10);
    label(IdSuccessLabel, QStringLiteral("燒寫成功："), 425, 175, 54, 13);
    label(IdSuccessCount, QStringLiteral("0"), 481, 175, 35, 14);
    label(IdFailLabel, QStringLiteral("燒寫失敗："), 425, 198, 54, 16);
    label(IdFailCount, QStringLiteral("0"), 481, 198, 35, 13);
    auto* settingsButton = button(IdSettings, QStringLiteral("設置"), 437, 244, 63, 28);
    auto* refreshButton = button(IdRefresh, QStringLiteral("刷新"), 437, 281, 63, 28);
    auto* startAll = button(IdStartAll, QStringLiteral("全部開始"), 437, 318, 63, 28);
    startAll->setDefault(true);
    auto* exitButton = button(IdExit, QStringLiteral("退出"), 437, 355, 63, 28);
    // Below the buttons, shown only while the line server does not answer.
    lineStatus_ = label(IdLineStatus, QString(), 419, 387, 112, 30);
    lineStatus_->setFont(templateFont);  // the window's larger font would not fit two lines here
    // A palette, not a style sheet: Qt for Windows is built without them.
    QPalette red = lineStatus_->palette();
    red.setColor(QPalette::WindowText, QColor(0xC0, 0x00, 0x00));
    lineStatus_->setPalette(red);
    lineStatus_->hide();

    connect(startAll, &QPushButton::clicked, this, &CRV31K508_MP_TOOLDlg::OnStartAll);
    connect(settingsButton, &QPushButton::clicked, this, &CRV31K508_MP_TOOLDlg::OnSettings);
    connect(refreshButton, &QPushButton::clicked, this, &CRV31K508_MP_TOOLDlg::OnRefresh);
    connect(exitButton, &QPushButton::clicked, this, &CRV31K508_MP_TOOLDlg::reject);
    for (const auto& [id, index] : kLanguageChoices)
        connect(static_cast<QRadioButton*>(GetDlgItem(id)), &QRadioButton::clicked, this,
                [this, index = index] { OnLanguage(index); });
}

QWidget* CRV31K508_MP_TOOLDlg::GetDlgItem(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

int CRV31K508_MP_TOOLDlg::DoModal() {
    OnInitDialog();
    return exec();
}

void CRV31K508_MP_TOOLDlg::OnInitDialog() {
    // The about entry. Linux windows have no system menu: the entry sits in
    // the window's context menu and on F1.
    if (!aboutAction_) {
        aboutAction_ = new QAction(AboutEntryText(), this);
        aboutAction_->setShortcut(QKeySequence(Qt::Key_F1));
        aboutAction_->setShortcutContext(Qt::WindowShortcut);
        addAction(aboutAction_);
        connect(aboutAction_, &QAction::triggered, this, [this] { OnSysCommand(kIdmAboutBox); });
    }
    setWindowIcon(windowIcon_);
    SlotTable& table = engine_->Table();
    {
        std::lock_guard<SlotLock> lock(table.slotLock);
        table.timesLeftValid.fill(0);
        table.timesLeft.fill(0);
    }
    // Hot-plug: the monitor's events come through the event loop and are
    // handed to the engine together (OnHotplug). A failure is not reported.
    deviceNotification_ = hid_->CreateMonitor(hotplugSource_);
    if (deviceNotification_) {
        const int fd = deviceNotification_->PollFd();
        if (fd >= 0) {
            notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
            connect(notifier_, &QSocketNotifier::activated, this, &CRV31K508_MP_TOOLDlg::OnHotplug);
        } else {
            QPointer<CRV31K508_MP_TOOLDlg> self(this);
            // One turn queued at a time: a burst's events wake the monitor
            // once each, and the first turn takes them all.
            deviceNotification_->SetWakeup([self, queued = hotplugWakeQueued_] {
                if (queued->exchange(true)) return;
                if (auto* dlg = self.data())
                    QMetaObject::invokeMethod(
                        dlg,
                        [self] {
                            if (self) self->OnHotplug();
                        },
                        Qt::QueuedConnection);
            });
        }
    }
    SetLabelText(IdBuildLabel, std::string("Build in ") + kBuildDate);
    {
        std::lock_guard<SlotLock> lock(table.slotLock);
        for (auto& p : table.slotDataPath) p.clear();
        for (auto& p : table.slotCommandPath) p.clear();
    }
    catalogue_.InitialLanguage();
    ShowLanguageChoice();
    uiFont_ = UiFontTahoma16();
    for (int id : kUiFontBeforeIndicators) GetDlgItem(id)->setFont(uiFont_);
    // The indicators: their rectangles for the double-click, uiFont, "No device".
    std::array<SlotRect, kSlotCount> slotRects{};
    for (int i = 0; i < kSlotCount; ++i) {
        QRect r = slotIndicators_[static_cast<size_t>(i)]->geometry();
        slotRects[static_cast<size_t>(i)] = SlotRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
        slotIndicators_[static_cast<size_t>(i)]->setFont(uiFont_);
        std::lock_guard<SlotLock> lock(table.slotLock);
        table.slotIndicators[static_cast<size_t>(i)].topText = catalogue_.Text(RowNoDevice);
    }
    view_.SetSlotRects(slotRects);
    for (int id : kUiFontAfterIndicators) GetDlgItem(id)->setFont(uiFont_);
    setFont(uiFont_);
    // The firmware check: a missing HEX file is reported, a missing image
    // file is built from it.
    store_.LoadSettings(settings_, LoadStep::Firmware);
    const std::string imagePath = MakeImagePath(settings_.firmwarePath);
    if (settings_.firmwarePath.empty()) {
        dialogs_.MessageBox(this, catalogue_.Text(RowPleaseSelectFirmware), "Warning", platform::MessageIcon::Warning);
    } else if (!FileExists(settings_.firmwarePath)) {
        dialogs_.MessageBox(this, settings_.firmwarePath + catalogue_.Text(RowNotExist), "Warning",
                            platform::MessageIcon::Warning);
    } else if (!FileExists(imagePath) || ImageIsHexFile(settings_.firmwarePath)) {
        if (const ImageFileResult built = WriteImageFile(settings_.firmwarePath); built.error)
            ShowHexError(dialogs_, this, *built.error);
    }
    engine_->CreateSlotWorkers();
    store_.LoadSettings(settings_, LoadStep::Device);
    engine_->SeedSerials(settings_.serialBase);
    engine_->InitialEnumeration();
    ApplyLanguage();
    engine_->BindArrivedDevices();
    if (!lineError_.empty())
        dialogs_.MessageBox(this, catalogue_.Message(RowLineSetupWrong, lineError_), "Error",
                            platform::MessageIcon::Error);
    if (line_ && !lineTimer_) {
        lineTimer_ = new QTimer(this);
        connect(lineTimer_, &QTimer::timeout, this, &CRV31K508_MP_TOOLDlg::UpdateLineStatus);
        lineTimer_->start(1000);
    }
}

void CRV31K508_MP_TOOLDlg::UpdateLineStatus() {
    const auto since = line_ ? line_->UnreachableSince() : std::nullopt;
    if (!since) {
        lineStatus_->hide();
        return;
    }
    lineStatus_->setText(Q(catalogue_.Message(RowLineUnreachableSince, records::LocalTimeOfDay(*since))));
    lineStatus_->show();
}

void CRV31K508_MP_TOOLDlg::SetLabelText(int id, const std::string& text) {
    QWidget* w = GetDlgItem(id);
    if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(Q(text));
    else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        b->setText(Q(text));
        // A radio button grows (inside its group box) when the fallback for
        // Tahoma is too wide for its text.
        if (qobject_cast<QRadioButton*>(b)) {
            b->resize(b->property("templateSize").toSize());
            platform::qt::GrowToText(b);
        }
    } else if (auto* g = qobject_cast<QGroupBox*>(w))
        g->setTitle(Q(text));
}

void CRV31K508_MP_TOOLDlg::ApplyLanguage() {
    setWindowTitle(Q(catalogue_.Title()));
    for (const auto& [id, row] : kLanguageLabels) SetLabelText(id, catalogue_.Text(row));
    SetLabelText(IdFirmwarePath, catalogue_.Text(RowFirmwarePath) + settings_.firmwarePath);
    UpdateLineStatus();
}

void CRV31K508_MP_TOOLDlg::ShowLanguageChoice() {
    const int index = catalogue_.LanguageIndex();
    int id = IdEnglish;  // also for an index out of range
    for (const auto& [button, buttonIndex] : kLanguageChoices)
        if (buttonIndex == index) id = button;
    static_cast<QRadioButton*>(GetDlgItem(id))->setChecked(true);
}

void CRV31K508_MP_TOOLDlg::OnLanguage(int index) {
    catalogue_.SetLanguageIndex(index);
    ApplyLanguage();
}

void CRV31K508_MP_TOOLDlg::OnStartAll() { engine_->StartAll(); }

void CRV31K508_MP_TOOLDlg::OnRefresh() { engine_->Refresh(); }

void CRV31K508_MP_TOOLDlg::OnBurnDone(bool someReady) {
    engine_->OnBurnDone(someReady);
    if (engine_->TakeSerialStoreFailure())
        dialogs_.MessageBox(this, catalogue_.Message(RowSerialStoreFailed, ConfigFilePath()), "Error",
                            platform::MessageIcon::Error);
}

void CRV31K508_MP_TOOLDlg::OnSettings() {
    if (AnySlotRunning()) return;  // the workers read the settings at every run
    SlotSerialTable serials{};
    for (int i = 0; i < kSlotCount; ++i) serials[static_cast<size_t>(i)] = engine_->SerialOfSlot(i);
    CSettingDialog dlg(dialogs_, catalogue_, store_, serials, this);
    dlg.path = settings_.firmwarePath;
    if (dlg.DoModal() != QDialog::Accepted) return;

    settings_.firmwarePath = dlg.path;
    firmwarePathLabel_->setText(Q(catalogue_.Text(RowFirmwarePath) + settings_.firmwarePath));
    settings_.deviceVid = ParseHexText(dlg.vidText);
    settings_.devicePid = ParseHexText(dlg.pidText);
    settings_.autoIncrease = dlg.autoIncrease != 0;
    settings_.sensorDirection = dlg.sensorDirection;
    std::string serialText = dlg.serialText;
    // The visible serial-number field: a typed, valid number renumbers the
    // slots from it and is stored in decimal.
    if (auto typed = dlg.TypedSerial()) {
        engine_->SeedSerials(*typed);
        settings_.serialBase = *typed;
        serialText = std::to_string(*typed);
    }
    // The new values apply in any case; a failed store is shown, not lost.
    if (!store_.StoreSettings(settings_.firmwarePath, settings_.deviceVid, settings_.devicePid, serialText,
                              settings_.autoIncrease, settings_.sensorDirection))
        dialogs_.MessageBox(this, catalogue_.Message(RowSettingsStoreFailed, ConfigFilePath()), "Error",
                            platform::MessageIcon::Error);
}

void CRV31K508_MP_TOOLDlg::OnSysCommand(int id) {
    if ((id & 0xFFF0) == kIdmAboutBox) {
        CAboutDlg about(this);
        about.exec();
    }
}

void CRV31K508_MP_TOOLDlg::OnHotplug() {
    if (!deviceNotification_) return;
    // Cleared before the events are taken: one queued after this point wakes
    // a later turn.
    hotplugWakeQueued_->store(false);
    const std::vector<hid::HotplugEvent> events = deviceNotification_->TakeEvents();
    if (!events.empty()) engine_->OnDeviceChanges(events);
}

bool CRV31K508_MP_TOOLDlg::AnySlotRunning() const { return engine_->Table().AnyWorkerBusy(); }

void CRV31K508_MP_TOOLDlg::reject() {
    // Exit, Esc and the close command: refused while a slot runs, because the
    // workers write into this window's indicators.
    if (AnySlotRunning()) return;
    QDialog::reject();
}

void CRV31K508_MP_TOOLDlg::closeEvent(QCloseEvent* event) {
    if (AnySlotRunning()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CRV31K508_MP_TOOLDlg::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint p = event->position().toPoint();
        if (const int slot = view_.SlotAt(p.x(), p.y()); slot >= 0) engine_->StartOrStop(slot);
    }
    QDialog::mouseDoubleClickEvent(event);
}

void CRV31K508_MP_TOOLDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    if (aboutAction_) menu.addAction(aboutAction_);
    menu.addAction(QStringLiteral("Open log folder"), this, [this] {
        std::error_code ec;
        const std::string folder = runLog_->Folder();
        std::filesystem::create_directories(std::filesystem::u8path(folder), ec);
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
    });
    menu.exec(event->globalPos());
}

template <class F>
void CRV31K508_MP_TOOLDlg::OnGuiThread(F f) {
    if (QThread::currentThread() == thread()) {
        f();
        return;
    }
    QPointer<CRV31K508_MP_TOOLDlg> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, f] {
            if (self) f();
        },
        Qt::QueuedConnection);
}

void CRV31K508_MP_TOOLDlg::RepaintIndicator(int slot) {
    if (slot < 0 || slot >= kSlotCount) return;
    OnGuiThread([this, slot] { slotIndicators_[static_cast<size_t>(slot)]->RepaintAll(); });
}

void CRV31K508_MP_TOOLDlg::RepaintIndicatorTopLine(int slot) {
    if (slot < 0 || slot >= kSlotCount) return;
    OnGuiThread([this, slot] { slotIndicators_[static_cast<size_t>(slot)]->RepaintTopLine(); });
}

void CRV31K508_MP_TOOLDlg::SetCounterTexts(const std::string& success, const std::string& fail) {
    OnGuiThread([this, success, fail] {
        SetLabelText(IdSuccessCount, success);
        SetLabelText(IdFailCount, fail);
    });
}

void CRV31K508_MP_TOOLDlg::EnableControl(int id, bool enabled) {
    OnGuiThread([this, id, enabled] {
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(enabled);
    });
}

void CRV31K508_MP_TOOLDlg::PostBurnDone(bool someReady) {
    // A posted message: handled later on the GUI thread, also when posted there.
    QPointer<CRV31K508_MP_TOOLDlg> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, someReady] {
            if (self) self->OnBurnDone(someReady);
        },
        Qt::QueuedConnection);
}

}  // namespace gang
