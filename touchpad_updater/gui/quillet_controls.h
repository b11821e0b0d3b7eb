// The controls of the updater's window by id, and the object name each
// control carries (its id's name), so that the window, its tests and the
// screenshot tool find them the same way. No Qt here.
#pragma once

namespace quillet::gui {

enum ControlId : int {
    IDC_GO = 1001,
    IDC_PROGRESS = 1002,
    IDC_STATUS = 1003,
    IDC_DEVICE = 1004,
    IDC_FWINFO = 1005,
};

inline constexpr ControlId kControlIds[] = {IDC_GO, IDC_PROGRESS, IDC_STATUS, IDC_DEVICE, IDC_FWINFO};

// "IDC_GO" for IDC_GO and so on; null for a number that is no control.
constexpr const char* ControlName(int id) {
    switch (id) {
    case IDC_GO:
        return "IDC_GO";
    case IDC_PROGRESS:
        return "IDC_PROGRESS";
    case IDC_STATUS:
        return "IDC_STATUS";
    case IDC_DEVICE:
        return "IDC_DEVICE";
    case IDC_FWINFO:
        return "IDC_FWINFO";
    default:
        return nullptr;
    }
}

}  // namespace quillet::gui
