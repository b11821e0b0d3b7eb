#include "tests/support/window_main/text_fit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTextDocument>

#include <cmath>

namespace testsupport {

namespace {

// The text as drawn: "&&" is an ampersand, a single '&' marks the mnemonic.
QString WithoutMnemonic(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

QString Describe(const QWidget* w, const QString& text) {
    QString name = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty()) name += QStringLiteral(" #") + w->objectName();
    return name + QStringLiteral(" \"") + text + QStringLiteral("\"");
}

// Whole pixels a text covers: fractional advances round up, as the last
// glyph's pixels are drawn.
int Ceil(qreal v) { return static_cast<int>(std::ceil(v - 1e-6)); }

// Rows of pixels a line of text inks, drawn as the widget draws it (with
// fallback fonts for what its font lacks).
int InkHeight(const QFont& font, const QString& line) {
    const QFontMetrics fm(font);
    QImage image(fm.horizontalAdvance(line) + 8, 3 * fm.height(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(4, fm.height() + fm.ascent(), line);
    }
    int top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) {
                top = std::min(top, y);
                bottom = y;
                break;
            }
    return bottom < top ? 0 : bottom - top + 1;
}

class Checker {
public:
    Checker(const QWidget& window, int spare) : window_(window), spare_(spare) {}

    QStringList Run() {
        for (QWidget* w : window_.findChildren<QWidget*>()) {
            if (!w->isVisibleTo(&window_)) continue;
            if (auto* l = qobject_cast<QLabel*>(w))
                Label(l);
            else if (auto* b = qobject_cast<QPushButton*>(w))
                PushButton(b);
            else if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w))
                CheckOrRadio(static_cast<QAbstractButton*>(w));
            else if (auto* c = qobject_cast<QComboBox*>(w))
                Combo(c);
            else if (auto* g = qobject_cast<QGroupBox*>(w))
                Group(g);
        }
        return problems_;
    }

private:
    // Width: the text's advance with the spare. Height: its ink (a fallback
    // font's taller line spacing stays unseen; cut descenders do not).
    void Fits(const QWidget* w, const QString& text, QSizeF advance, QRect room, bool wrapped = false) {
        const QStringList lines = text.split(QLatin1Char('\n'));
        const QFontMetricsF fm(w->font());
        qreal ink = 0;
        for (const QString& line : lines) ink = std::max<qreal>(ink, InkHeight(w->font(), line));
        // Lines a wrapped text was broken into: each but the last a whole line.
        const qreal lineCount = wrapped ? std::round(advance.height() / fm.lineSpacing()) : lines.size();
        ink += (std::max<qreal>(lineCount, 1) - 1) * fm.lineSpacing();
        const int width = Ceil(advance.width()) + spare_;
        const int height = Ceil(std::min(advance.height(), ink));
        if (width <= room.width() && height <= room.height()) return;
        problems_ << QStringLiteral("%1 needs %2x%3 px (with %4 to spare), has %5x%6")
                         .arg(Describe(w, text))
                         .arg(width)
                         .arg(height)
                         .arg(spare_)
                         .arg(room.width())
                         .arg(room.height());
    }

    void Label(const QLabel* l) {
        const QString text = l->text();
        if (text.isEmpty() || !l->pixmap().isNull()) return;
        if (l->textFormat() == Qt::RichText || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(text)))
            return;  // none of the windows has one
        QRect room = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
        const QFontMetricsF fm(l->font());
        int indent = l->indent();
        if (indent < 0) indent = l->frameWidth() > 0 ? Ceil(fm.horizontalAdvance(u'x') / 2) : 0;
        if (l->alignment() & (Qt::AlignLeft | Qt::AlignRight)) room.setWidth(room.width() - indent);
        if (l->wordWrap()) {
            // Broken into lines as the label breaks it, with the spare kept
            // free; a word longer than a line sticks out.
            const QRectF lines = fm.boundingRect(QRectF(0, 0, room.width() - spare_, 1e6),
                                                 Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
            Fits(l, text, lines.size(), room, true);
        } else {
            Fits(l, text, fm.size(Qt::TextExpandTabs, text), room);
        }
    }

    void PushButton(const QPushButton* b) {
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        opt.icon = b->icon();
        opt.iconSize = b->iconSize();
        if (b->isDefault()) opt.features |= QStyleOptionButton::DefaultButton;
        if (b->isFlat()) opt.features |= QStyleOptionButton::Flat;
        const QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
        const QString text = WithoutMnemonic(b->text());
        Fits(b, text, QFontMetricsF(b->font()).size(Qt::TextShowMnemonic, text), room);
    }

    void CheckOrRadio(const QAbstractButton* b) {
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        opt.icon = b->icon();
        opt.iconSize = b->iconSize();
        const bool radio = qobject_cast<const QRadioButton*>(b) != nullptr;
        // From the indicator and its spacing to the right edge.
        const QRect room =
            b->style()->subElementRect(radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents, &opt, b);
        const QString text = WithoutMnemonic(b->text());
        Fits(b, text, QFontMetricsF(b->font()).size(Qt::TextShowMnemonic, text), room);
    }

    void Combo(const QComboBox* c) {
        QStyleOptionComboBox opt;
        opt.initFrom(c);
        opt.editable = c->isEditable();
        opt.frame = c->hasFrame();
        opt.subControls = QStyle::SC_All;
        const QRect room = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
        // Every item: each is shown there once chosen.
        for (int i = 0; i < c->count(); ++i) {
            const QString text = c->itemText(i);
            Fits(c, text, QFontMetricsF(c->font()).size(0, text), room);
        }
    }

    void Group(const QGroupBox* g) {
        QStyleOptionGroupBox opt;
        opt.initFrom(g);
        opt.text = g->title();
        opt.lineWidth = 1;
        opt.midLineWidth = 0;
        opt.textAlignment = g->alignment();
        opt.subControls = QStyle::SC_GroupBoxFrame;
        if (!g->title().isEmpty()) opt.subControls |= QStyle::SC_GroupBoxLabel;
        if (g->isCheckable()) opt.subControls |= QStyle::SC_GroupBoxCheckBox;
        if (g->isFlat()) opt.features |= QStyleOptionFrame::Flat;
        const QStyle* style = g->style();
        const QRect frame = style->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxFrame, g);
        // Left, right and bottom inside the frame line; the top may reach up
        // beside the title.
        QRect inside = frame.adjusted(1, 1, -1, -1);
        inside.setTop(0);
        if (!g->title().isEmpty()) {
            const QRect label = style->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
            // The title, from where it starts to the frame's right edge.
            const QString text = WithoutMnemonic(g->title());
            Fits(g, text, QFontMetricsF(g->font()).size(Qt::TextShowMnemonic, text),
                 QRect(label.left(), label.top(), inside.right() - label.left() + 1, label.height()));
        }
        // What it frames: its own children, and the window's controls laid
        // over it (a dialog template's group box is a sibling of the
        // controls inside it).
        for (const QWidget* child : g->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->isVisibleTo(&window_) && !child->isWindow()) Inside(g, child, child->geometry(), inside);
        if (const QWidget* parent = g->parentWidget()) {
            for (const QWidget* sibling : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (sibling == g || sibling->isWindow() || !sibling->isVisibleTo(&window_)) continue;
                if (qobject_cast<const QGroupBox*>(sibling)) continue;
                const QRect r = sibling->geometry();
                if (!r.intersects(g->geometry()) || r.contains(g->geometry())) continue;
                Inside(g, sibling, r.translated(-g->pos()), inside);
            }
        }
    }

    void Inside(const QGroupBox* g, const QWidget* w, QRect r, QRect inside) {
        if (inside.contains(r)) return;
        QString text;
        if (auto* b = qobject_cast<const QAbstractButton*>(w))
            text = b->text();
        else if (auto* l = qobject_cast<const QLabel*>(w))
            text = l->text();
        problems_ << QStringLiteral("%1 at %2,%3 %4x%5 leaves the frame of group box \"%6\" (%7,%8 to %9,%10 inside)")
                         .arg(Describe(w, text))
                         .arg(r.x())
                         .arg(r.y())
                         .arg(r.width())
                         .arg(r.height())
                         .arg(g->title())
                         .arg(inside.left())
                         .arg(inside.top())
                         .arg(inside.right())
                         .arg(inside.bottom());
    }

    const QWidget& window_;
    int spare_;
    QStringList problems_;
};

}  // namespace

QStringList TextsThatDoNotFit(const QWidget& window, int spare) { return Checker(window, spare).Run(); }

}  // namespace testsupport
