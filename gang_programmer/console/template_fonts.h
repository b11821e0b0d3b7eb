// The fonts the main window and the about box name, with the fonts a Linux
// desktop has in their place. (The settings dialog keeps its own.)
#pragma once

#include "platform/qt/dialog_units.h"

#include <QFont>

namespace gang {

using platform::qt::DialogUnits;

// The template font of both windows: 9-point "宋体" at 96 dpi.
QFont TemplateFontSongTi9();
// uiFont: "Tahoma", cell height 16.
QFont UiFontTahoma16();

}  // namespace gang
