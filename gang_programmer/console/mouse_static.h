// CMouseStatic: one slot indicator, a mouse seen from above in the colour of
// the slot's state with two text lines in its body, and the slot number at
// the top-left. It draws from a copy of the three fields taken under the
// slot lock and takes no mouse input: clicks reach the main window, which
// hit-tests its slot rectangles.
#pragma once

#include "gang_programmer/console/main_window_ids.h"
#include "gang_programmer/engine/slot_table.h"

#include <QColor>
#include <QFrame>
#include <QRect>

namespace gang {

class CMouseStatic : public QFrame {
    Q_OBJECT
public:
    // `table` may be null (draws the empty state); `slot` 0..15.
    CMouseStatic(const SlotTable* table, int slot, const QString& caption, QWidget* parent = nullptr);

    // Fill colour of a state: 0 white, 1 yellow, 2 green, anything else red.
    static QColor StateColour(int32_t state);
    // `font`, or a smaller size of it when `text` would be wider than `width`
    // in it: the fallback fonts are wider than the template's, and a state
    // text such as "Send data--100.00%" must stay whole inside its box. The
    // indicator leaves two pixels each side, as glyphs may reach past their
    // advance.
    static QFont FittedFont(const QFont& font, const QString& text, int width);
    // The upper text rectangle in control coordinates (for top-line repaints).
    QRect TopLineRect() const;
    // Control coordinates of a point of the picture (picture origin is the
    // client area's top-left, inside the static edge).
    QPoint PicturePoint(int x, int y) const;

    void RepaintAll() { update(); }
    void RepaintTopLine() { update(TopLineRect()); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const SlotTable* table_;
    int slot_;
    QString caption_;
};

}  // namespace gang
