#include "gang_programmer/settings/setting_dialog.h"

#include "gang_programmer/catalogue/catalogue.h"
#include "gang_programmer/image/hex_image.h"
#include "gang_programmer/settings/settings_store.h"
#include "platform/paths.h"
#include "platform/qt/dialog_units.h"
#include "platform/text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QSignalBlocker>
#include <QValidator>

#include <algorithm>

namespace gang {

const char* const CSettingDialog::kIllegalCharMessage = "輸入的字符非法，請輸入0～F之間的數字！";
const char* const CSettingDialog::kReservedNumberMessage = "輸入數字為非法保留數字，請重新輸入！";

namespace {

using platform::qt::DialogUnits;

bool IsHexDigit(QChar c) {
    const ushort u = c.unicode();
    return u < 0x80 && platform::HexDigitValue(static_cast<char>(u)) >= 0;
}

// The template's font, 8-point "MS Shell Dlg" at 96 dpi (an em of 11 pixels,
// rounded from 10.67), with the fonts a Linux desktop has in its place.
QFont TemplateFontShellDlg8() {
    return platform::qt::FontWithEm(
        {QStringLiteral("MS Shell Dlg"), QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Tahoma"),
         QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC")},
        11);
}

// The caption of the dialog's messages: the executable's file name without
// its extension.
std::string ApplicationName() {
    QFileInfo info(QString::fromStdString(platform::ExecutablePath()));
    return info.completeBaseName().toStdString();
}

// Limits what the operator types: texts the dialog sets itself are not cut
// (QLineEdit::setText does not validate).
class TypedLengthLimit : public QValidator {
public:
    TypedLengthLimit(int limit, QObject* parent) : QValidator(parent), limit_(limit) {}
    State validate(QString& input, int&) const override { return input.size() > limit_ ? Invalid : Acceptable; }

private:
    int limit_;
};

QString Hex(uint32_t v) { return QString::number(v, 16); }

// Device page: shown on item 1.
constexpr int kDevicePageIds[] = {SettingVidLabel,   SettingPidLabel,    SettingVid,         SettingPid,
                                  SettingVidUnit,    SettingPidUnit,     SettingSerialLabel, SettingIncrease,
                                  SettingSensorUnit, SettingSensorLabel, SettingSensorList,  SettingSlot1Serial,
                                  SettingSlot1Unit};

}  // namespace

uint16_t ParseHexText(const std::string& text) {
    const QString s = QString::fromStdString(text);
    uint16_t value = 0;
    for (QChar c : s) {
        ushort u = c.unicode();
        int digit;
        if (u >= 'A' && u <= 'F')
            digit = u - 'A' + 10;
        else if (u >= 'a' && u <= 'f')
            digit = u - 'a' + 10;
        else
            digit = static_cast<int>(u) - 48;
        value = static_cast<uint16_t>(value * 16u + static_cast<unsigned>(digit));
    }
    return value;
}

std::optional<uint16_t> ParseIdField(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    const std::string digits = text.substr(first, text.find_last_not_of(" \t") + 1 - first);
    if (digits.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        const int d = platform::HexDigitValue(c);
        if (d < 0) return std::nullopt;
        value = value * 16u + static_cast<unsigned>(d);
    }
    return static_cast<uint16_t>(value);
}

CSettingDialog::CSettingDialog(platform::Dialogs& dialogs, const Catalogue& catalogue, const SettingsStore& store,
                               const SlotSerialTable& slotSerials, QWidget* parent)
    : QDialog(parent), dialogs_(dialogs), catalogue_(catalogue), store_(store), slotSerials_(slotSerials) {
    const QFont templateFont = TemplateFontShellDlg8();
    setFont(templateFont);
    DialogUnits du(templateFont);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(du.X(278), du.Y(179));

    auto place = [&](QWidget* w, int id, int x, int y, int cx, int cy) {
        w->setGeometry(du.Rect(x, y, cx, cy));
        w->setObjectName(QString::number(id));
        controls_[id] = w;
        return w;
    };
    auto label = [&](int id, const QString& text, int x, int y, int cx, int cy) {
        auto* l = new QLabel(text, this);
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        place(l, id, x, y, cx, cy);
        // One line; a little larger than the template when the fallback for
        // MS Shell Dlg needs it.
        platform::qt::GrowToText(l);
        return l;
    };
    auto edit = [&](int id, int x, int y, int cx, int cy) {
        auto* e = new QLineEdit(this);
        place(e, id, x, y, cx, cy);
        return e;
    };

    // The tab control first, so that the page controls lie above it.
    tab_ = new QTabWidget(this);
    place(tab_, SettingTabs, 7, 2, 264, 148);

    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    place(ok, SettingOk, 153, 158, 50, 14);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    place(cancel, SettingCancel, 221, 158, 50, 14);
    // A focused button takes Enter itself; OK takes it everywhere else.
    cancel->setAutoDefault(true);

    selectButton_ = new QPushButton(QStringLiteral("固件選擇"), this);
    place(selectButton_, SettingSelectFirmware, 16, 47, 40, 14);
    selectButton_->setAutoDefault(true);
    pathEdit_ = edit(SettingPath, 59, 47, 183, 14);
    pathEdit_->setReadOnly(true);  // the path comes from the file selection only

    label(SettingVidLabel, QStringLiteral("VID"), 17, 24, 12, 8);
    edit(SettingVid, 66, 23, 44, 14);
    label(SettingVidUnit, QStringLiteral("H"), 113, 26, 8, 8);
    label(SettingPidLabel, QStringLiteral("PID"), 17, 40, 12, 8);
    edit(SettingPid, 66, 38, 44, 14);
    label(SettingPidUnit, QStringLiteral("H"), 113, 40, 8, 8);
    label(SettingSensorLabel, QStringLiteral("Sensor "), 17, 57, 25, 8);
    directionList_ = new QComboBox(this);
    place(directionList_, SettingSensorList, 66, 54, 44, 30);
    // The template's height includes the dropped list; the closed box is one line.
    directionList_->resize(directionList_->width(), du.Y(14));
    label(SettingSensorUnit, QStringLiteral("H"), 113, 57, 8, 8);
    label(SettingSerialLabel, QStringLiteral("Serial number"), 17, 71, 44, 8);
    increaseCheck_ = new QCheckBox(QStringLiteral("自動增加"), this);
    place(increaseCheck_, SettingIncrease, 124, 71, 48, 10);

    serialEdit_ = edit(SettingHiddenSerial, 161, 19, 6, 14);
    serialEdit_->setVisible(false);  // hidden in the template

    // The per-slot family: only slot 1's field and "H" sit on the Device page,
    // in the row of "Serial number"; the others are never shown.
    for (int n = 1; n <= kSlotSerialCount; ++n) {
        edit(SettingSlotSerial(n), 66, 68, 44, 14);
        label(SettingSlotLabel(n), QStringLiteral("Win%1").arg(n), 17, 71, 44, 8);
        label(SettingSlotUnit(n), QStringLiteral("H"), 113, 71, 8, 8);
    }

    connect(tab_, &QTabWidget::currentChanged, this, &CSettingDialog::OnTabChange);
    connect(selectButton_, &QPushButton::clicked, this, &CSettingDialog::OnSelectFirmware);
    connect(ok, &QPushButton::clicked, this, &CSettingDialog::OnOk);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(serialEdit_, &QLineEdit::textChanged, this, &CSettingDialog::OnHiddenSerialChange);
    for (int n = 1; n <= kSlotSerialCount; ++n)
        connect(Edit(SettingSlotSerial(n)), &QLineEdit::textChanged, this, [this, n] { OnSlotFieldChange(n); });
    connect(Edit(SettingSlot1Serial), &QLineEdit::textEdited, this, [this] { slot1Edited_ = true; });
    connect(increaseCheck_, &QCheckBox::clicked, this, [this] { autoIncrease = autoIncrease ? 0 : 1; });
    connect(directionList_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0) sensorDirection = index;
    });
}

QWidget* CSettingDialog::GetDlgItem(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

QLineEdit* CSettingDialog::Edit(int id) const { return qobject_cast<QLineEdit*>(GetDlgItem(id)); }

int CSettingDialog::DoModal() {
    OnInitDialog();
    return exec();
}

void CSettingDialog::DoDataExchange(bool saveAndValidate) {
    if (saveAndValidate) {
        pidText = Edit(SettingPid)->text().toStdString();
        vidText = Edit(SettingVid)->text().toStdString();
        serialText = serialEdit_->text().toStdString();
        autoIncrease = increaseCheck_->isChecked() ? 1 : 0;
    } else {
        Edit(SettingPid)->setText(QString::fromStdString(pidText));
        Edit(SettingVid)->setText(QString::fromStdString(vidText));
        serialEdit_->setText(QString::fromStdString(serialText));
        increaseCheck_->setChecked(autoIncrease != 0);
    }
}

void CSettingDialog::OnInitDialog() {
    // The fields go to their controls once, before the stored values
    // below replace them.
    DoDataExchange(false);
    pathEdit_->setText(QString::fromStdString(path));
    selectButton_->setText(QString::fromStdString(catalogue_.Text(RowSelect)));
    static_cast<QPushButton*>(GetDlgItem(SettingOk))->setText(QString::fromStdString(catalogue_.Text(RowOk)));
    static_cast<QPushButton*>(GetDlgItem(SettingCancel))->setText(QString::fromStdString(catalogue_.Text(RowCancel)));
    setWindowTitle(QString::fromStdString(catalogue_.Text(RowSettings)));
    // Pages are empty: the controls lie beside the tab control.
    QSignalBlocker block(tab_);
    tab_->clear();
    tab_->addTab(new QWidget, QString::fromStdString(catalogue_.Text(RowFirmware)));
    tab_->addTab(new QWidget, QStringLiteral("設備"));
    tab_->setCurrentIndex(0);
    block.unblock();
    ShowDevicePage(false);
    serialEdit_->setValidator(new TypedLengthLimit(5, serialEdit_));
    // The stored settings; setting the texts runs the change checks.
    DialogSettings loaded = store_.LoadDialogSettings();
    vidText = Hex(static_cast<uint32_t>(loaded.vid)).toStdString();
    pidText = Hex(static_cast<uint32_t>(loaded.pid)).toStdString();
    Edit(SettingVid)->setText(QString::fromStdString(vidText));
    Edit(SettingPid)->setText(QString::fromStdString(pidText));
    serialText = loaded.serialText;
    serialEdit_->setText(QString::fromStdString(serialText));
    autoIncrease = loaded.autoIncrease;
    increaseCheck_->setChecked(autoIncrease != 0);
    directionList_->clear();
    for (const char* entry : {"0", "90", "180", "270"}) directionList_->addItem(QString::fromLatin1(entry));
    sensorDirection = loaded.sensorDirection;
    directionList_->setCurrentIndex(sensorDirection);  // out of range: no selection
    // The slots' numbers; a reserved one is emptied by its change check.
    for (int n = 1; n <= kSlotSerialCount; ++n)
        Edit(SettingSlotSerial(n))->setText(Hex(static_cast<uint32_t>(slotSerials_[static_cast<size_t>(n - 1)])));
    for (int n = 1; n <= kSlotSerialCount; ++n)
        Edit(SettingSlotSerial(n))->setValidator(new TypedLengthLimit(4, Edit(SettingSlotSerial(n))));
    slot1Edited_ = false;
}

void CSettingDialog::ShowDevicePage(bool show) {
    for (int id : kDevicePageIds) GetDlgItem(id)->setVisible(show);
    if (show) return;
    // Hiding covers the controls that are never shown, too.
    serialEdit_->setVisible(false);
    for (int id = SettingSlotFamilyFirst; id <= SettingSlotFamilyLast; ++id) GetDlgItem(id)->setVisible(false);
}

void CSettingDialog::OnTabChange(int index) {
    const bool firmware = index == 0;
    selectButton_->setVisible(firmware);
    pathEdit_->setVisible(firmware);
    ShowDevicePage(!firmware);
}

void CSettingDialog::OnSelectFirmware() {
    auto chosen = dialogs_.OpenFile(this, "HEX Files (*.hex)|*.hex||", "hex", "*.hex");
    if (!chosen) return;
    // The store keeps 259 characters: a longer path would come back cut.
    if (platform::CutToUtf16Units(*chosen, 259) != *chosen) {
        dialogs_.MessageBox(this, catalogue_.Message(RowPathTooLong, *chosen), ApplicationName(),
                            platform::MessageIcon::Warning);
        return;
    }
    path = *chosen;
    pathEdit_->setText(QString::fromStdString(path));
    if (const ImageFileResult built = WriteImageFile(path); built.error) ShowHexError(dialogs_, this, *built.error);
}

void CSettingDialog::Message(const char* text) {
    dialogs_.MessageBox(this, text, ApplicationName(), platform::MessageIcon::None);
}

void CSettingDialog::OnHiddenSerialChange() {
    QString text = serialEdit_->text();
    if (text.isEmpty() || IsHexDigit(text.back())) return;
    text.chop(1);
    serialEdit_->setText(text);  // checked again the same way
    Message(kIllegalCharMessage);
}

void CSettingDialog::OnSlotFieldChange(int n) {
    QLineEdit* field = Edit(SettingSlotSerial(n));
    const QString text = field->text();
    if (text.isEmpty()) return;
    for (QChar c : text) {
        if (!IsHexDigit(c)) {
            Message(kIllegalCharMessage);
            break;
        }
    }
    if (IsReservedSerial16(ParseHexText(text.toStdString()))) {
        Message(kReservedNumberMessage);
        field->setText(QString());
    }
}

void CSettingDialog::OnOk() {
    // Every typed value is checked before anything is taken: on a bad one
    // the dialog stays open and nothing is stored.
    for (const auto& [id, name] : {std::pair{SettingVid, "VID"}, std::pair{SettingPid, "PID"}}) {
        if (!ParseIdField(Edit(id)->text().toStdString())) {
            dialogs_.MessageBox(this, catalogue_.Message(RowBadHexField, name), ApplicationName(),
                                platform::MessageIcon::Warning);
            Edit(id)->setFocus();
            return;
        }
    }
    std::optional<uint16_t> typedSerial;
    const QString typed = Edit(SettingSlot1Serial)->text().trimmed();
    if (slot1Edited_) {
        if (const auto value = ParseIdField(typed.toStdString()); value && !IsReservedSerial16(*value)) {
            typedSerial = value;
        } else {
            dialogs_.MessageBox(this, catalogue_.Text(RowBadSerialNumber), ApplicationName(),
                                platform::MessageIcon::Warning);
            Edit(SettingSlot1Serial)->setFocus();
            return;
        }
    }
    DoDataExchange(true);
    // The ids as their values, in the form the main window parses.
    vidText = Hex(*ParseIdField(vidText)).toStdString();
    pidText = Hex(*ParseIdField(pidText)).toStdString();
    typedSerial_ = typedSerial;
    accept();
}

}  // namespace gang
