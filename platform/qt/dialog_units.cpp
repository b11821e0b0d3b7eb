#include "platform/qt/dialog_units.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QWidget>

#include <algorithm>

namespace platform::qt {

namespace {
// MulDiv: rounds half away from zero.
int MulDiv(int a, int b, int c) {
    long long p = static_cast<long long>(a) * b;
    long long q = p >= 0 ? (p + c / 2) / c : -((-p + c / 2) / c);
    return static_cast<int>(q);
}

// The families of the list that are installed, in order: a missing one must
// not be replaced by fontconfig's idea of a substitute.
QStringList Present(const QStringList& families) {
    const QStringList installed = QFontDatabase::families();
    QStringList out;
    for (const QString& f : families)
        if (installed.contains(f, Qt::CaseInsensitive)) out << f;
    if (out.isEmpty() && !families.isEmpty()) out << families.last();
    return out;
}
}  // namespace

DialogUnits::DialogUnits(const QFont& templateFont) {
    QFontMetrics fm(templateFont);
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    int width = fm.horizontalAdvance(letters);
    baseX_ = (width / 26 + 1) / 2;  // GdiGetCharDimensions: average of 52, rounded
    baseY_ = fm.height();
    if (baseX_ <= 0) baseX_ = 6;
    if (baseY_ <= 0) baseY_ = 12;
}

int DialogUnits::X(int du) const { return MulDiv(du, baseX_, 4); }
int DialogUnits::Y(int du) const { return MulDiv(du, baseY_, 8); }

QRect DialogUnits::Rect(int x0, int y0, int w, int h) const {
    // Windows maps the corners, so right and bottom round on their own.
    int l = X(x0), t = Y(y0), r = X(x0 + w), b = Y(y0 + h);
    return QRect(l, t, r - l, b - t);
}

void GrowToText(QWidget* control) {
    // A label's size hint is its text's measure; buttons add margins of
    // their own.
    const QSize needed = control->sizeHint();
    const int spare = control->inherits("QLabel") ? kTextSparePixels : 0;
    control->resize(std::max(control->width(), needed.width() + spare), std::max(control->height(), needed.height()));
}

QFont FontWithEm(const QStringList& families, int emPixels) {
    const QStringList present = Present(families);
    QFont font(present.front());
    font.setFamilies(present);
    font.setPixelSize(emPixels);
    font.setStyleStrategy(QFont::PreferDefault);
    return font;
}

QFont FontWithCellHeight(const QStringList& families, int cellPixels) {
    QFont font = FontWithEm(families, cellPixels);
    for (int em = cellPixels; em > 4; --em) {
        font.setPixelSize(em);
        if (QFontMetrics(font).height() <= cellPixels) break;
    }
    return font;
}

}  // namespace platform::qt
