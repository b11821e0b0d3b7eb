/*
 * Gives a simulated bench a control window and prepares the demo's folder. The buttons plug mice
 * in, pull them out or set faults; the window keeps only the ids it plugged and reads the mice's
 * state from the bench whenever it rebuilds the list. A half-second timer refreshes list and
 * record pane, so what a run does elsewhere shows up by itself. Id 0 means no mouse. A mouse that
 * switched from application mode has a second id for its ISP self, which unplugging and fault
 * injection follow.
 */
#include "gang_programmer/demo/virtual_bench.h"

#include "gang_programmer/engine/protocol.h"
#include "gang_programmer/settings/settings_store.h"
#include "platform/paths.h"
#include "platform/qt/dialog_units.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace gang {

using sim::Exchange;
using sim::FaultAction;
using sim::FaultContext;
using sim::PlugId;

namespace {

const char* CommandName(uint8_t code) {
    switch (code) {
    case EnterIsp:
        return "enter ISP";
    case Read:
        return "read";
    case ReadData:
        return "read data";
    case Write:
        return "write";
    case WriteData:
        return "write data";
    case EraseProgram:
        return "erase";
    case EraseInfoBlock:
        return "erase info block";
    case Finish:
        return "finish";
    default:
        return "?";
    }
}

// A command report of the given command sent to the device.
bool IsCommandSet(const FaultContext& c, IspCommand command) {
    // The length test comes before the bytes are read, so a report too short to hold a command is
    // simply no match.
    return c.op == Exchange::Op::Set && c.len > 1 && c.data[0] == kCommandReportId && c.data[1] == command;
}

// "<mode> (vvvv:pppp)", the ids of the simulated mouse a plug makes.
QString ModeLabel(const char* mode, uint16_t vendorId, uint16_t productId) {
    // Ids are padded to four lowercase hex digits, so 0x1A shows as 001a.
    return QStringLiteral("%1 (%2:%3)")
        .arg(QLatin1String(mode))
        .arg(vendorId, 4, 16, QLatin1Char('0'))
        .arg(productId, 4, 16, QLatin1Char('0'));
}

// Shows at most n bytes, with "..." when more were there. Each byte takes two digits, a space and
// the terminator, which fills the four-character buffer exactly.
std::string Hex(const std::vector<uint8_t>& d, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < d.size() && i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x ", d[i]);
        s += b;
    }
    if (d.size() > n) s += "...";
    return s;
}

}  // namespace

// Folds neighbouring alike reports into one line with a count. Only neighbours fold: two alike
// reads, a write and another read give three lines, the first ending in x2. The bytes shown are
// those of the first report in the run, since the payload beyond the command byte is not compared.
std::string VirtualBenchWindow::SummariseRecord(const std::vector<Exchange>& record) {
    std::string out;
    // Alike: same direction, collection, length, report id and, for the
    // command report, the same command byte.
    auto key = [](const Exchange& e) {
        // An empty report counts as id 0, so it is compared without touching its data.
        uint8_t id = e.data.empty() ? 0 : e.data[0];
        uint8_t cmd = e.data.size() > 1 && id == kCommandReportId ? e.data[1] : 0;
        return std::tuple(e.op, e.collection, e.data.size(), id, cmd, e.accepted);
    };
    for (size_t i = 0; i < record.size();) {
        // j ends one past the last alike report, so j - i is the length of the run and the next
        // run starts at j.
        size_t j = i + 1;
        while (j < record.size() && key(record[j]) == key(record[i])) ++j;
        const Exchange& e = record[i];
        char line[160];
        // Up to 8 bytes are shown whole; a longer report shows its first 6 and "...", which keeps
        // the line well inside the buffer.
        std::snprintf(line, sizeof line, "%s col%d %4zu B%s  %s", e.op == Exchange::Op::Set ? "set" : "get",
                      e.collection, e.data.size(), e.accepted ? "" : " FAILED",
                      Hex(e.data, e.data.size() > 8 ? 6 : 8).c_str());
        out += line;
        if (!e.data.empty() && e.data[0] == kCommandReportId && e.data.size() > 1 && e.op == Exchange::Op::Set)
            out += std::string(" (") + CommandName(e.data[1]) + ")";
        if (j - i > 1) out += " x" + std::to_string(j - i);
        out += "\n";
        i = j;
    }
    if (out.empty()) out = "(nothing yet)\n";
    return out;
}

VirtualBenchWindow::VirtualBenchWindow(std::shared_ptr<sim::SimulatedBench> bench, QWidget* parent)
    : QWidget(parent, Qt::Window), bench_(std::move(bench)) {
    setWindowTitle(QStringLiteral("Virtual bench"));
    auto* layout = new QVBoxLayout(this);

    auto* plugBox = new QGroupBox(QStringLiteral("Plug in a mouse"), this);
    auto* form = new QFormLayout(plugBox);
    mode_ = new QComboBox(plugBox);
    // Made only for its default ids, the same defaults Plug starts from for an application-mode
    // mouse.
    const sim::AppMouseOptions application;
    mode_->addItem(ModeLabel("ISP mode", sim::kIspVendorId, sim::kIspProductId));
    mode_->addItem(ModeLabel("Application mode", application.vendorId, application.productId));
    timesLeft_ = new QSpinBox(plugBox);
    // Zero is allowed on purpose, to plug a mouse that has no cycles left.
    timesLeft_->setRange(0, 8);
    timesLeft_->setValue(8);
    count_ = new QSpinBox(plugBox);
    count_->setRange(1, 16);
    count_->setValue(4);
    auto* plug = new QPushButton(QStringLiteral("Plug in"), plugBox);
    form->addRow(QStringLiteral("Mode"), mode_);
    form->addRow(QStringLiteral("Times left"), timesLeft_);
    form->addRow(QStringLiteral("How many"), count_);
    form->addRow(plug);
    layout->addWidget(plugBox);

    auto* devBox = new QGroupBox(QStringLiteral("Devices"), this);
    auto* devLayout = new QVBoxLayout(devBox);
    devices_ = new QListWidget(devBox);
    devices_->setMinimumHeight(140);
    devLayout->addWidget(devices_);
    auto* row = new QHBoxLayout;
    auto* unplug = new QPushButton(QStringLiteral("Unplug"), devBox);
    auto* unplugAll = new QPushButton(QStringLiteral("Unplug all"), devBox);
    row->addWidget(unplug);
    row->addWidget(unplugAll);
    devLayout->addLayout(row);
    auto* faultRow = new QHBoxLayout;
    fault_ = new QComboBox(devBox);
    // The order must match enum Fault, because the Inject button casts the row index straight to
    // it. A new fault goes into the same place in both.
    fault_->addItems({QStringLiteral("No fault"), QStringLiteral("Reject erase"), QStringLiteral("Corrupt read-back"),
                      QStringLiteral("Unplug mid-run"), QStringLiteral("Reject info block"),
                      QStringLiteral("Drop data writes")});
    auto* inject = new QPushButton(QStringLiteral("Inject"), devBox);
    faultRow->addWidget(fault_, 1);
    faultRow->addWidget(inject);
    devLayout->addLayout(faultRow);
    layout->addWidget(devBox);

    auto* recBox = new QGroupBox(QStringLiteral("Reports the selected device received"), this);
    auto* recLayout = new QVBoxLayout(recBox);
    record_ = new QPlainTextEdit(recBox);
    record_->setReadOnly(true);
    record_->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setPixelSize(11);
    record_->setFont(mono);
    record_->setMinimumSize(430, 220);
    recLayout->addWidget(record_);
    layout->addWidget(recBox, 1);

    // The layouts size each text to its measure exactly; Wine draws it a
    // little wider and cuts its first and last pixels.
    for (QWidget* w : findChildren<QWidget*>())
        if (qobject_cast<QLabel*>(w) || qobject_cast<QPushButton*>(w) || qobject_cast<QComboBox*>(w))
            w->setMinimumWidth(w->sizeHint().width() + platform::qt::kTextSparePixels);

    // Row 1 is application mode, by the order in which the two modes were added above.
    connect(plug, &QPushButton::clicked, this,
            [this] { Plug(mode_->currentIndex() == 1, timesLeft_->value(), count_->value()); });
    connect(unplug, &QPushButton::clicked, this, &VirtualBenchWindow::UnplugSelected);
    connect(unplugAll, &QPushButton::clicked, this, &VirtualBenchWindow::UnplugAll);
    connect(inject, &QPushButton::clicked, this, [this] {
        if (PlugId id = SelectedId()) InjectFault(id, static_cast<Fault>(fault_->currentIndex()));
    });
    connect(devices_, &QListWidget::currentRowChanged, this, &VirtualBenchWindow::ShowRecord);

    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] {
        RefreshList();
        ShowRecord();
    });
    // The parent owns the timer, so polling ends with the window.
    timer->start(500);
}

// Ids are kept in plugs_ even after the mouse is pulled out, so it stays in the list marked as
// unplugged and its record can still be selected.
void VirtualBenchWindow::Plug(bool applicationMode, int timesLeft, int count) {
    for (int i = 0; i < count; ++i) {
        PlugId id;
        if (applicationMode) {
            sim::AppMouseOptions options;
            options.isp.timesLeft = timesLeft;
            id = bench_->PlugApp(options);
        } else {
            sim::IspMouseOptions options;
            options.timesLeft = timesLeft;
            id = bench_->PlugIsp(options);
        }
        plugs_.push_back(id);
    }
    RefreshList();
}

PlugId VirtualBenchWindow::SelectedId() const {
    auto* item = devices_->currentItem();
    return item ? item->data(Qt::UserRole).toUInt() : 0;
}

// A mouse that switched modes is listed under two ids, so its ISP self is unplugged along with the
// one selected.
void VirtualBenchWindow::UnplugSelected() {
    if (PlugId id = SelectedId()) {
        bench_->Unplug(id);
        if (PlugId isp = bench_->IspOf(id)) bench_->Unplug(isp);
    }
    RefreshList();
}

// Goes by what the bus has plugged in, not by plugs_, so mice put on the bus by other means and
// ISP selves are pulled out too.
void VirtualBenchWindow::UnplugAll() {
    for (PlugId id : bench_->Bus()->PluggedIds()) bench_->Unplug(id);
    RefreshList();
}

// Faults work in two ways: some are a hook that judges each exchange on the bus, the others are
// flags inside the simulated ISP mouse. Both are set on every call, so choosing another fault also
// resets the flags of the one before.
void VirtualBenchWindow::InjectFault(PlugId id, Fault fault) {
    // An application-mode plug that switched: the fault goes to its ISP self.
    if (PlugId isp = bench_->IspOf(id)) id = isp;
    auto& bus = *bench_->Bus();
    sim::FaultHook hook;
    switch (fault) {
    case RejectErase:
        hook = [](const FaultContext& c) {
            return IsCommandSet(c, EraseProgram) ? FaultAction::Reject : FaultAction::Pass;
        };
        break;
    case UnplugMidRun:
        // Waits for a data report instead of unplugging at once, so the mouse vanishes when data
        // is being sent to it.
        hook = [](const FaultContext& c) {
            return c.op == Exchange::Op::Set && c.len > 1 && c.data[0] == kDataReportId ? FaultAction::Unplug
                                                                                        : FaultAction::Pass;
        };
        break;
    case RejectInfoBlock:
        hook = [](const FaultContext& c) {
            return IsCommandSet(c, EraseInfoBlock) ? FaultAction::Reject : FaultAction::Pass;
        };
        break;
    default:
        break;
    }
    bus.SetFault(id, hook);
    // A mouse still in application mode may have no ISP side to set flags on.
    if (auto isp = bench_->Isp(id)) {
        sim::IspMouseFaults faults;
        faults.corruptEveryReadBlock = fault == CorruptReadBack;
        faults.dropDataWrites = fault == DropDataWrites;
        isp->SetFaults(faults);
    }
    RefreshList();
}

// Rebuilds the whole list from plugs_ and the bench's present state, then selects the same id
// again. A switched mouse takes two rows, its ISP self right after it.
void VirtualBenchWindow::RefreshList() {
    // Application plugs that switched show their ISP self too.
    std::vector<PlugId> all;
    for (PlugId id : plugs_) {
        all.push_back(id);
        if (PlugId isp = bench_->IspOf(id)) all.push_back(isp);
    }
    // Read before clear(), which drops the current item.
    const PlugId selected = SelectedId();
    // Without this, clearing and refilling would fire currentRowChanged and redraw the record pane
    // for rows that are only passing through. The pane catches up on the next timer tick.
    QSignalBlocker block(devices_);
    devices_->clear();
    for (PlugId id : all) {
        QString text;
        const bool plugged = bench_->Bus()->IsPlugged(id);
        if (auto app = bench_->App(id)) {
            PlugId isp = bench_->IspOf(id);
            text = QStringLiteral("#%1 application mode").arg(id);
            if (isp) text += QStringLiteral(" -> #%1").arg(isp);
        } else if (auto isp = bench_->Isp(id)) {
            text = QStringLiteral("#%1 ISP mode, times left %2, erased %3x, finished %4x")
                       .arg(id)
                       .arg(isp->TimesLeft())
                       .arg(isp->EraseCount())
                       .arg(isp->FinishCount());
        }
        if (!plugged) text += QStringLiteral(" (unplugged)");
        auto* item = new QListWidgetItem(text, devices_);
        item->setData(Qt::UserRole, id);
        if (id == selected) devices_->setCurrentItem(item);
    }
    // Something to show in the record pane from the start.
    if (!devices_->currentItem() && devices_->count() > 0) devices_->setCurrentRow(0);
}

// The text is replaced only when it differs; setting it on every tick would throw away the
// reader's scroll position and selection.
void VirtualBenchWindow::ShowRecord() {
    PlugId id = SelectedId();
    QString text = id ? QString::fromStdString(SummariseRecord(bench_->Bus()->Record(id))) : QString();
    if (record_->toPlainText() != text) record_->setPlainText(text);
}

std::string PrepareDemoFolder(const std::string& folder) {
    namespace fs = std::filesystem;
    // Passing an error code keeps the filesystem calls from throwing on a failure of the file
    // system.
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string hexPath = (fs::path(folder) / "demo_firmware.hex").string();
    // An existing file is left alone, so a HEX file the user put there under this name survives
    // later starts.
    if (!fs::exists(hexPath, ec)) {
        // 6 KiB of a counting pattern in 16-byte data records, then the end record.
        std::ofstream out(hexPath, std::ios::binary);
        for (unsigned address = 0; address < 6144; address += 16) {
            // The checksum covers the length, both address bytes, the type and the data; the type
            // is 00 and adds nothing.
            unsigned sum = 16 + (address >> 8) + (address & 0xFF);
            char line[64];
            int n = std::snprintf(line, sizeof line, ":10%04X00", address);
            std::string text(line, static_cast<size_t>(n));
            for (unsigned i = 0; i < 16; ++i) {
                // The pattern steps by 7 within a record: the one at address 0 starts 31 38 3F.
                unsigned byte = (address + i * 7 + 0x31) & 0xFF;
                sum += byte;
                std::snprintf(line, sizeof line, "%02X", byte);
                text += line;
            }
            // The checksum makes all bytes of the record add up to 0 modulo 256. At address 0 the
            // sum is 1640, or 0x668, so 0x100 - 0x68 gives 98. The outer mask turns 0x100 into 00
            // when the low byte is already zero.
            std::snprintf(line, sizeof line, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
            out << text << line;
        }
        out << ":00000001FF\r\n";
    }
    const std::string config = (fs::path(folder) / "config.ini").string();
    // Written only when missing, so settings changed in the demo are kept for the next start.
    if (!fs::exists(config, ec))
        SettingsStore().StoreSettings(hexPath, kDefaultDeviceVid, kDefaultDevicePid, "1", true,
                                      kDefaultSensorDirection);
    return folder;
}

}  // namespace gang
