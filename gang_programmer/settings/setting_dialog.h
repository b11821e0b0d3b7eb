// CSettingDialog (template 129): the firmware file and the device settings.
// The main window sets `path` and the slot serial numbers to show, runs it,
// and on OK takes the six values back.
//
// The controls of the Device page and the never-shown per-slot family live
// beside the tab control and are shown or hidden by the page change, so the
// change checks run on hidden fields too.
#pragma once

#include "gang_programmer/catalogue/catalogue.h"
#include "gang_programmer/settings/setting_dialog_ids.h"
#include "gang_programmer/settings/settings_store.h"
#include "platform/dialogs.h"

#include <QDialog>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace gang {

// Sum of digit value times 16 to the power of its place from the right,
// modulo 65536: A-F and a-f count 10..15, every other character its code
// minus 48. An empty text gives 0.
uint16_t ParseHexText(const std::string& text);

// An id field's value: 1 to 4 hexadecimal digits, blanks around them
// ignored; nothing for anything else.
std::optional<uint16_t> ParseIdField(const std::string& text);

class CSettingDialog : public QDialog {
    Q_OBJECT
public:
    // `slotSerials`: the serial number of each slot's next run, entry 0 is
    // slot 1 (shown in the per-slot fields, SettingSlotSerial(n)). The texts
    // come from `catalogue`, the stored values from `store`; both outlive
    // the dialog.
    CSettingDialog(platform::Dialogs& dialogs, const Catalogue& catalogue, const SettingsStore& store,
                   const SlotSerialTable& slotSerials, QWidget* parent = nullptr);

    // Runs OnInitDialog, then the dialog modally; QDialog::Accepted on OK.
    int DoModal();
    // The opening steps; DoModal calls it. Tests call it and then show().
    void OnInitDialog();

    // Fields, in the template's order.
    std::string path;
    std::string pidText;
    std::string vidText;
    std::string serialText = kDefaultSerialText;
    int autoIncrease = 1;
    int sensorDirection = 0;

    // The visible serial-number field (SettingSlot1Serial) after OK: its value when the
    // operator typed in it and it holds a valid, non-reserved number.
    std::optional<uint16_t> TypedSerial() const { return typedSerial_; }

    // Control by template id (tests, and the page logic).
    QWidget* GetDlgItem(int id) const;

    // The two validation messages.
    static const char* const kIllegalCharMessage;
    static const char* const kReservedNumberMessage;

    void OnTabChange(int index);
    void OnSelectFirmware();
    void OnOk();

private:
    void DoDataExchange(bool saveAndValidate);
    // Shows or hides the Device page's controls.
    void ShowDevicePage(bool show);
    void OnHiddenSerialChange();
    void OnSlotFieldChange(int n);
    void Message(const char* text);
    QLineEdit* Edit(int id) const;

    platform::Dialogs& dialogs_;
    const Catalogue& catalogue_;
    const SettingsStore& store_;
    SlotSerialTable slotSerials_;
    std::map<int, QWidget*> controls_;
    QTabWidget* tab_ = nullptr;
    QPushButton* selectButton_ = nullptr;
    QLineEdit* pathEdit_ = nullptr;
    QLineEdit* serialEdit_ = nullptr;  // SettingHiddenSerial
    QCheckBox* increaseCheck_ = nullptr;
    QComboBox* directionList_ = nullptr;
    bool slot1Edited_ = false;
    std::optional<uint16_t> typedSerial_;
};

}  // namespace gang
