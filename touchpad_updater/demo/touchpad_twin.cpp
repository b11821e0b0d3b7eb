#include "touchpad_updater/demo/touchpad_twin.h"

#include "touchpad_updater/hidfind.h"
#include "touchpad_updater/page_program.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillet::demo {

namespace {

enum Fault { NoFault, AnswersKO, Status0, Page7Once, NeverAnswers, UnplugAtPage5 };

// Page 5's first data report, counted from 1 since plug-in: the init command
// and its reply, then for each earlier page its start command, its data
// reports and the checksum command and reply, then page 5's start command.
constexpr int kPage5FirstDataReport = 2 + 5 * (1 + kReportsPerPage + 2) + 1 + 1;

}  // namespace

TouchpadTwinPanel::TouchpadTwinPanel(std::shared_ptr<sim::SimBus> bus, uint16_t vid, uint16_t pid, QWidget* parent)
    : QWidget(parent, Qt::Window), bus_(std::move(bus)), vid_(vid), pid_(pid) {
    setWindowTitle("Simulated touchpad");
    auto* layout = new QVBoxLayout(this);
    state_ = new QLabel(this);
    plug_ = new QPushButton(this);
    fault_ = new QComboBox(this);
    fault_->addItem("No fault", NoFault);
    fault_->addItem("Init answered \"K\" \"O\"", AnswersKO);
    fault_->addItem("Checksum status 0", Status0);
    fault_->addItem("Checksum wrong at page 7, once", Page7Once);
    fault_->addItem("Never answers", NeverAnswers);
    fault_->addItem("Pulled out during page 5", UnplugAtPage5);
    layout->addWidget(state_);
    layout->addWidget(plug_);
    layout->addWidget(new QLabel("Fault on the next plug-in or update:", this));
    layout->addWidget(fault_);
    connect(plug_, &QPushButton::clicked, this, &TouchpadTwinPanel::OnPlugClicked);
    connect(fault_, &QComboBox::currentIndexChanged, this, &TouchpadTwinPanel::ApplyFault);
    Refresh();
}

bool TouchpadTwinPanel::Plugged() const { return plugId_ != 0 && bus_->IsPlugged(plugId_); }

void TouchpadTwinPanel::Plug() {
    if (Plugged()) return;
    model_ = std::make_shared<sim::TouchpadModel>(vid_, pid_);
    plugId_ = bus_->Plug(model_);
    ApplyFault();
    Refresh();
}

void TouchpadTwinPanel::Unplug() {
    if (Plugged()) bus_->Unplug(plugId_);
    Refresh();
}

void TouchpadTwinPanel::OnPlugClicked() { Plugged() ? Unplug() : Plug(); }

void TouchpadTwinPanel::ApplyFault() {
    if (!model_ || !Plugged()) return;
    const int fault = fault_->currentData().toInt();
    sim::TouchpadModel::Faults f;
    if (fault == AnswersKO) f.initReply1 = 'K', f.initReply2 = 'O';
    if (fault == Status0) f.checksumStatus = 0;
    if (fault == Page7Once) f.badChecksumPage = 7, f.badChecksumTimes = 1;
    if (fault == NeverAnswers) f.commandGetFails = true;
    model_->SetFaults(f);
    // The removal reaches the window through the bus like a real one, so the
    // panel only repaints when the window's thread is free again.
    QPointer<TouchpadTwinPanel> self = this;
    bus_->SetFault(plugId_, [fault, self](const sim::FaultContext& c) {
        if (fault != UnplugAtPage5 || c.index != kPage5FirstDataReport) return sim::FaultAction::Pass;
        if (TouchpadTwinPanel* panel = self.data())
            QMetaObject::invokeMethod(panel, &TouchpadTwinPanel::Refresh, Qt::QueuedConnection);
        return sim::FaultAction::Unplug;
    });
}

void TouchpadTwinPanel::Refresh() {
    const bool in = Plugged();
    const QString ids = QString::fromStdString(FormatDeviceId(vid_, pid_));
    state_->setText(QString("Touchpad %1: %2").arg(ids, in ? "plugged in" : "not plugged in"));
    plug_->setText(in ? "Pull out" : "Plug in");
}

}  // namespace quillet::demo
