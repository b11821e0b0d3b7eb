/*
 * Chooses the main window's fonts and the dialog units its layout is measured in.
 * TemplateFontSongTi9 picks the font, shrinking a substitute until it fits, and
 * TemplateDialogUnits is then given that font. Both ask the same question, whether the real
 * template font was found, so text size and geometry stay matched.
 */
#include "gang_programmer/console/template_fonts.h"

#include <QFontInfo>
#include <QFontMetrics>

namespace gang {

using platform::qt::FontWithCellHeight;
using platform::qt::FontWithEm;

namespace {
// 9 points at 96 dpi: an em of 12 pixels; its base units.
constexpr int kTemplateEm = 12, kTemplateBaseX = 6, kTemplateBaseY = 12;

bool TemplateFontInstalled(const QFont& font) {
    // QFontInfo reports the family Qt really matched; QFont::family() would only return the one
    // requested.
    const QString family = QFontInfo(font).family();
    return family == QStringLiteral("宋体") || family.compare(QStringLiteral("SimSun"), Qt::CaseInsensitive) == 0;
}
}  // namespace

QFont TemplateFontSongTi9() {
    QFont font = FontWithEm({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("Noto Sans CJK SC"),
                             QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Sans Serif")},
                            kTemplateEm);
    if (TemplateFontInstalled(font)) return font;
    // Tries 12 down to 7 pixels and stops at the first size that passes both width tests. If none
    // does, 7 remains.
    for (int em = kTemplateEm; em > 6; --em) {
        font.setPixelSize(em);
        const QFontMetrics fm(font);
        if (DialogUnits(font).BaseX() <= kTemplateBaseX && fm.horizontalAdvance(QChar(0x5B8B)) <= kTemplateEm) break;
    }
    return font;
}

DialogUnits TemplateDialogUnits(const QFont& templateFont) {
    if (TemplateFontInstalled(templateFont)) return DialogUnits(templateFont);
    return DialogUnits(kTemplateBaseX, kTemplateBaseY);
}

QFont UiFontTahoma16() {
    return FontWithCellHeight({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                               QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC")},
                              16);
}

}  // namespace gang
