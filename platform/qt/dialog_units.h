// Dialog units to pixels, the way Windows maps a dialog template: the
// horizontal base unit is the template font's average width of the 52 Latin
// letters, the vertical one its height; x = x_du * baseX / 4, y = y_du * baseY / 8.
#pragma once

#include <QFont>
#include <QRect>
#include <QStringList>

class QWidget;

namespace platform::qt {

class DialogUnits {
public:
    explicit DialogUnits(const QFont& templateFont);
    // Base units given outright (a template whose font is missing keeps its
    // geometry).
    DialogUnits(int baseX, int baseY) : baseX_(baseX > 0 ? baseX : 6), baseY_(baseY > 0 ? baseY : 12) {}
    int BaseX() const { return baseX_; }
    int BaseY() const { return baseY_; }
    int X(int du) const;
    int Y(int du) const;
    QRect Rect(int x, int y, int w, int h) const;

private:
    int baseX_ = 6;
    int baseY_ = 12;
};

// Pixels a control placed from a template keeps free beyond its text's
// measure: Wine draws the same fonts a pixel or two wider.
inline constexpr int kTextSparePixels = 2;
// Grows a control placed from a template (label, button, check or radio box)
// to hold its text with TextSparePixels to spare when the font at hand needs
// more than the template gave; its top-left corner stays.
void GrowToText(QWidget* control);

// A font of the first family in `families` that is present, em size in
// pixels (Windows' negative CreateFont height).
QFont FontWithEm(const QStringList& families, int emPixels);
// A font of the first present family whose cell height (ascent + descent) is
// at most `cellPixels`, as a positive CreateFont height asks.
QFont FontWithCellHeight(const QStringList& families, int cellPixels);

}  // namespace platform::qt
