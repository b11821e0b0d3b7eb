// Control ids of the settings dialog (template 129), for the dialog and its
// tests.
#pragma once

#include "gang_programmer/settings/settings_store.h"

namespace gang {

enum SettingDialogControl : int {
    SettingOk = 1,
    SettingCancel = 2,
    SettingTabs = 1018,
    SettingSelectFirmware = 1019,
    SettingPath = 1020,
    SettingVid = 1035,
    SettingPid = 1036,
    SettingVidLabel = 1037,
    SettingPidLabel = 1038,
    SettingVidUnit = 1039,  // the "H" after a field
    SettingPidUnit = 1040,
    SettingHiddenSerial = 1041,  // never shown
    SettingSerialLabel = 1042,
    SettingIncrease = 1043,
    SettingSensorUnit = 1045,
    SettingSensorLabel = 1046,
    SettingSensorList = 1049,
    // The per-slot family "Win1" to "Win16": for slot n (1 to kSlotSerialCount) the field
    // SettingSlotSerialBase + n, the label SettingSlotLabelBase + 2n and the
    // "H" SettingSlotUnitBase + 2n. Only slot 1's field and "H" are shown.
    SettingSlotSerialBase = 1049,
    SettingSlotLabelBase = 1064,
    SettingSlotUnitBase = 1065,
    SettingSlot1Serial = SettingSlotSerialBase + 1,  // 1050, the visible serial-number field
    SettingSlot1Unit = SettingSlotUnitBase + 2,      // 1067
    SettingSlotFamilyFirst = SettingSlot1Serial,
    SettingSlotFamilyLast = SettingSlotUnitBase + 2 * kSlotSerialCount,  // 1097
};

constexpr int SettingSlotSerial(int n) { return SettingSlotSerialBase + n; }
constexpr int SettingSlotLabel(int n) { return SettingSlotLabelBase + 2 * n; }
constexpr int SettingSlotUnit(int n) { return SettingSlotUnitBase + 2 * n; }

}  // namespace gang
