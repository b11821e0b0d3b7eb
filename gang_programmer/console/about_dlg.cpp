/*
 * Paints the program's icon in code and builds the about box that shows it beside the version
 * texts. The box takes its picture from ProgramIcon, which also supplies the main window's icon.
 * The template font is set first because the dialog units for the box and its controls are derived
 * from it. The config file's folder is worked out last, cut to its label's width.
 */
#include "gang_programmer/console/about_dlg.h"

#include "gang_programmer/console/template_fonts.h"
#include "gang_programmer/settings/settings_store.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>

namespace gang {

namespace {
// The shape is laid out on a 32 by 32 grid and the painter scales it: at size 64 the factor is 2,
// so (8, 6) lands on (16, 12) and the 1.5 pen becomes 3 wide.
QPixmap DrawIcon(int size) {
    QPixmap pm(size, size);
    // A new pixmap starts with undefined content, so without this the area round the body could
    // show garbage.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);
    QPainterPath body;
    body.moveTo(8, 6);
    body.lineTo(24, 6);
    body.lineTo(24, 20);
    body.cubicTo(24, 28, 8, 30, 8, 22);
    body.closeSubpath();
    p.setPen(QPen(Qt::black, 1.5));
    p.setBrush(QColor(0xFF, 0xFF, 0x00));
    p.drawPath(body);
    p.drawLine(QPointF(8, 12), QPointF(16, 15));
    p.drawLine(QPointF(16, 15), QPointF(24, 12));
    p.drawLine(QPointF(16, 15), QPointF(16, 2));
    p.setPen(QPen(QColor(0x00, 0x80, 0x00), 2));
    p.drawLine(QPointF(12, 21), QPointF(15, 24));
    p.drawLine(QPointF(15, 24), QPointF(21, 17));
    return pm;
}
}  // namespace

QIcon ProgramIcon() {
    QIcon icon;
    // Each size is painted on its own, so none of these four is a stretched copy of another.
    for (int s : {16, 32, 48, 64}) icon.addPixmap(DrawIcon(s));
    return icon;
}

QString AboutEntryText() { return QStringLiteral("关于 RV31K508_MP_TOOL(&A)..."); }

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    const QFont templateFont = TemplateFontSongTi9();
    setFont(templateFont);
    const DialogUnits du = TemplateDialogUnits(templateFont);
    setWindowTitle(QStringLiteral("关于 RV31K508_MP_TOOL"));
    // CustomizeWindowHint drops the default title bar buttons; only the title and the close button
    // are asked for.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(du.X(235), du.Y(55));

    auto* icon = new QLabel(this);
    icon->setGeometry(du.Rect(11, 17, 20, 20));
    icon->setPixmap(ProgramIcon().pixmap(32, 32));
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // A static draws its text from the top; the template's 8 units are
    // shorter than the fallback font's line, so a label grows downwards.
    auto label = [&](const QString& text, int x, int y, int cx, int cy) {
        auto* l = new QLabel(text, this);
        l->setTextFormat(Qt::PlainText);  // no prefix processing
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        l->setGeometry(du.Rect(x, y, cx, cy));
        platform::qt::GrowToText(l);
        return l;
    };
    label(QStringLiteral("MV31K508_MP_TOOL V2.0"), 40, 10, 119, 8);
    label(QStringLiteral("RV31K508 gang programmer"), 40, 25, 148, 8);

    // Where config.ini and the logs are: beside the program or per-user.
    const std::string config = ConfigFilePath();
    // The separator is kept: "/a/b/config.ini" gives "/a/b/". A path without one gives an empty
    // folder, because npos + 1 wraps to 0.
    const QString folder = QString::fromStdString(config.substr(0, config.find_last_of("\\/") + 1));
    auto* settings = label(QString(), 40, 40, 188, 8);
    // Eliding works in fractional widths and may come out a pixel wider than
    // asked: narrow the request until the text fits with its spare pixels.
    const QFontMetrics metrics = settings->fontMetrics();
    const int room = settings->contentsRect().width() - platform::qt::kTextSparePixels;
    QString shown = metrics.elidedText(folder, Qt::ElideMiddle, room);
    // Each pass asks for one pixel less, so the loop ends at width 0 even if nothing fits.
    for (int width = room - 1; width > 0 && metrics.horizontalAdvance(shown) > room; --width)
        shown = metrics.elidedText(folder, Qt::ElideMiddle, width);
    settings->setText(shown);
    // The tooltip keeps the whole folder, since the label may have lost its middle.
    settings->setToolTip(folder);
    settings->setObjectName(QStringLiteral("settingsFolder"));

    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setGeometry(du.Rect(178, 7, 50, 16));
    ok->setObjectName(QString::number(AboutOk));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace gang
