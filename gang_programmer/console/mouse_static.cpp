#include "gang_programmer/console/mouse_static.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>
#include <QtMath>

namespace gang {

CMouseStatic::CMouseStatic(const SlotTable* table, int slot, const QString& caption, QWidget* parent)
    : QFrame(parent), table_(table), slot_(slot), caption_(caption) {
    // The template's static edge.
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QString::number(IdSlotIndicator1 + slot));
}

QColor CMouseStatic::StateColour(int32_t state) {
    switch (state) {
    case 0:
        return QColor(0xFF, 0xFF, 0xFF);
    case 1:
        return QColor(0xFF, 0xFF, 0x00);
    case 2:
        return QColor(0x00, 0xFF, 0x00);
    default:
        return QColor(0xFF, 0x00, 0x00);
    }
}

QPoint CMouseStatic::PicturePoint(int x, int y) const { return contentsRect().topLeft() + QPoint(x, y); }

QFont CMouseStatic::FittedFont(const QFont& font, const QString& text, int width) {
    if (QFontMetricsF(font).horizontalAdvance(text) <= width) return font;
    // A pixel smaller at a time, down to half the size at most.
    const int full = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    QFont fitted = font;
    for (int size = full - 1; size >= (full + 1) / 2; --size) {
        fitted.setPixelSize(size);
        if (QFontMetricsF(fitted).horizontalAdvance(text) <= width) break;
    }
    return fitted;
}

QRect CMouseStatic::TopLineRect() const { return QRect(PicturePoint(15, 57), QSize(100, 18)); }

namespace {

// The pie and arc of the ellipse in `box`, from the ray through `from`
// counter-clockwise to the ray through `to`, as start and span angles in Qt's
// 1/16 degree (counter-clockwise positive, with y pointing down on screen).
void ArcAngles(const QRectF& box, QPointF from, QPointF to, int& start16, int& span16) {
    QPointF c = box.center();
    // Screen y grows downwards: flip it for the mathematical angle.
    double a1 = qRadiansToDegrees(std::atan2(-(from.y() - c.y()) * box.width() / box.height(), from.x() - c.x()));
    double a2 = qRadiansToDegrees(std::atan2(-(to.y() - c.y()) * box.width() / box.height(), to.x() - c.x()));
    double span = a2 - a1;
    while (span <= 0) span += 360.0;
    start16 = qRound(a1 * 16);
    span16 = qRound(span * 16);
}

}  // namespace

void CMouseStatic::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);  // background and the static edge

    SlotIndicator fields = table_ ? table_->CopyIndicator(slot_) : SlotIndicator{};
    const QColor colour = StateColour(fields.state);

    QPainter p(this);
    p.setClipRect(contentsRect());
    p.translate(contentsRect().topLeft());

    // The body region, alternate fill.
    QPolygon body({QPoint(15, 8), QPoint(15, 90), QPoint(115, 80), QPoint(115, 8)});
    QPainterPath bodyPath;
    bodyPath.setFillRule(Qt::OddEvenFill);
    bodyPath.addPolygon(body);
    bodyPath.closeSubpath();
    p.fillPath(bodyPath, colour);

    // The pie fills the curved lower part. The picture's box (13,24)-(117,118)
    // excludes right and bottom, so the ellipse spans 104 x 94.
    const QRectF box(13, 24, 117 - 13 - 1, 118 - 24 - 1);
    const QPointF from(30, 83), to(115, 60);
    int start16 = 0, span16 = 0;
    ArcAngles(box, from, to, start16, span16);
    p.setPen(QPen(colour, 1));
    p.setBrush(colour);
    p.drawPie(box, start16, span16);
    p.drawLine(QPoint(30, 83), QPoint(115, 60));

    // The outline of the curved part and the right side, 2 px black.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::black, 2));
    p.drawArc(box, start16, span16);
    p.drawLine(QPoint(115, 80), QPoint(115, 8));

    // The rest, 1 px black.
    p.setPen(QPen(Qt::black, 1));
    p.drawLine(QPoint(15, 8), QPoint(15, 90));
    p.drawLine(QPoint(15, 8), QPoint(115, 8));
    p.drawLine(QPoint(15, 40), QPoint(65, 55));
    p.drawLine(QPoint(65, 55), QPoint(115, 40));
    p.drawLine(QPoint(65, 55), QPoint(65, 3));

    // Both texts, one centred line each, opaque background in the state
    // colour behind the characters, clipped by their rectangles.
    p.setFont(font());
    p.setBackgroundMode(Qt::OpaqueMode);
    p.setBackground(colour);
    p.setPen(Qt::black);
    const QRect top(15, 57, 100, 18), bottom(15, 77, 100, 18);
    for (const auto& [rect, text] : {std::pair{top, &fields.topText}, std::pair{bottom, &fields.bottomText}}) {
        if (text->empty()) continue;
        const QString shown = QString::fromStdString(*text);
        p.save();
        p.setClipRect(rect, Qt::IntersectClip);
        p.setFont(FittedFont(font(), shown, rect.width() - 4));  // two pixels of air each side
        p.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip, shown);
        p.restore();
    }

    // The static control's own text, the slot number, drawn after the
    // picture at the top-left in the control's font and the default static
    // colours: window text on the dialog's face colour, opaque.
    p.setBackground(palette().color(QPalette::Window));
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRect(0, 0, contentsRect().width(), fontMetrics().height()),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, caption_);
}

}  // namespace gang
