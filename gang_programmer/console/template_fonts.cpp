#include "gang_programmer/console/template_fonts.h"

namespace gang {

using platform::qt::FontWithCellHeight;
using platform::qt::FontWithEm;

QFont TemplateFontSongTi9() {
    // 9 points at 96 dpi: an em of 12 pixels.
    return FontWithEm({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("Noto Sans CJK SC"),
                       QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Sans Serif")},
                      12);
}

QFont UiFontTahoma16() {
    return FontWithCellHeight({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                               QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC")},
                              16);
}

}  // namespace gang
