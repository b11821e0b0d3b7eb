// The fonts the console's dialog templates name, with the fonts a Linux
// desktop has in their place.
#pragma once

#include "platform/qt/dialog_units.h"

#include <QFont>

namespace gang {

using platform::qt::DialogUnits;

// The template fonts: 9-point "宋体" at 96 dpi and 8-point "MS Shell Dlg",
// with the fonts a Linux desktop has in their place.
QFont TemplateFontSongTi9();
QFont TemplateFontShellDlg8();
// uiFont: "Tahoma", cell height 16.
QFont UiFontTahoma16();

}  // namespace gang
