// The updater's pictures, drawn by the program itself: the window icon (128)
// and the three status lamps (129 idle, 130 pass, 131 fail).
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace quillet::gui {

inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDB_IDLE = 129;
inline constexpr int IDB_PASS = 130;
inline constexpr int IDB_FAIL = 131;

// The lamp bitmap with that id, on a background of `face` (the bitmaps are
// opaque 24-bit pictures); a null pixmap for any other id.
QPixmap LoadLampBitmap(int id, const QColor& face);

// Icon 128 in the usual sizes.
QIcon LoadQuilletIcon();

}  // namespace quillet::gui
