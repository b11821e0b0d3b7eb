// The fonts the main window and the about box name, with the fonts a Linux
// desktop has in their place. (The settings dialog keeps its own.)
#pragma once

#include "platform/qt/dialog_units.h"

#include <QFont>

namespace gang {

using platform::qt::DialogUnits;

// The template font of both windows: 9-point "宋体" at 96 dpi. Without it, a
// fallback sized so that its letters are no wider than the template's (base
// unit 6) and a Chinese character no wider than 12 pixels, so every text fits
// where the template puts it.
QFont TemplateFontSongTi9();
// The dialog units of the template: the font's own when it is installed,
// otherwise the template font's metrics at 96 dpi (6 x 12), so that the
// windows keep the template's geometry.
DialogUnits TemplateDialogUnits(const QFont& templateFont);
// uiFont: "Tahoma", cell height 16.
QFont UiFontTahoma16();

}  // namespace gang
