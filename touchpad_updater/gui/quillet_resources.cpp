/*
 * Paints the status lamps and the window icon in code. An id picks a lamp's diameter and base
 * colour, which one ball painter turns into a shaded disc; the icon is a single drawing repeated
 * at three sizes. Nothing is cached or shared, so each call paints afresh and the caller may keep
 * or drop the result. QPixmap needs the application object to exist, so these functions are for
 * the window's thread after start-up.
 */
#include "touchpad_updater/gui/quillet_resources.h"

#include <QPainter>
#include <QRadialGradient>

namespace quillet::gui {

namespace {

// RGB888 has no alpha channel, so the corners and the antialiased rim are mixed with `face`. A
// lamp painted for one background shows its square on another.
QPixmap Ball(int size, const QColor& color, const QColor& face) {
    QImage image(size, size, QImage::Format_RGB888);
    image.fill(face);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Lit from the upper left, like a lamp behind glass.
    QRadialGradient g(QPointF(size * 0.38, size * 0.34), size * 0.62);
    g.setColorAt(0.0, color.lighter(175));
    g.setColorAt(0.55, color);
    g.setColorAt(1.0, color.darker(170));
    p.setBrush(g);
    p.setPen(QPen(color.darker(220), 1.0));
    // The one-pixel inset leaves room for the outline, which is centred on the edge: at size 33
    // the ellipse runs from 1 to 32 and the pen from 0.5 to 32.5.
    p.drawEllipse(QRectF(1.0, 1.0, size - 2.0, size - 2.0));
    return QPixmap::fromImage(image);
}

QPixmap Touchpad(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Coordinates below are on a 32-unit grid. At 16 pixels s is 0.5 and the 28-unit pad is 14
    // pixels wide; at 48 it is 1.5 and 42.
    const qreal s = size / 32.0;
    // The pad, its two buttons and a firmware arrow into it.
    p.setPen(QPen(QColor(40, 48, 60), 1.2 * s));
    p.setBrush(QColor(92, 104, 122));
    p.drawRoundedRect(QRectF(2 * s, 3 * s, 28 * s, 26 * s), 4 * s, 4 * s);
    p.setBrush(QColor(150, 162, 180));
    p.drawRoundedRect(QRectF(5 * s, 6 * s, 22 * s, 14 * s), 2 * s, 2 * s);
    p.setBrush(QColor(70, 80, 96));
    p.drawRect(QRectF(5 * s, 22 * s, 10.5 * s, 4.5 * s));
    p.drawRect(QRectF(16.5 * s, 22 * s, 10.5 * s, 4.5 * s));
    p.setPen(QPen(QColor(255, 196, 40), 2.4 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(16 * s, 8 * s), QPointF(16 * s, 17 * s));
    p.drawLine(QPointF(12 * s, 13.5 * s), QPointF(16 * s, 17.5 * s));
    p.drawLine(QPointF(20 * s, 13.5 * s), QPointF(16 * s, 17.5 * s));
    return pixmap;
}

}  // namespace

QPixmap LoadLampBitmap(int id, const QColor& face) {
    switch (id) {
    case IDB_FAIL:
        return Ball(33, QColor(255, 69, 0), face);  // orange-red
    case IDB_PASS:
        return Ball(33, QColor(20, 170, 40), face);  // green
    case IDB_IDLE:
        return Ball(32, QColor(150, 150, 150), face);  // grey
    default:
        return {};
    }
}

QIcon LoadQuilletIcon() {
    QIcon icon;
    for (int size : {16, 32, 48}) icon.addPixmap(Touchpad(size));
    return icon;
}

}  // namespace quillet::gui
