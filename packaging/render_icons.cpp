// Writes the programs' window icons as PNG files in a hicolor icon theme
// tree, so desktop entries show the same picture the windows draw:
//
//   render_icons OUTPUT-FOLDER
//
// gives OUTPUT-FOLDER/<N>x<N>/apps/{rv31k508-mp-tool,quillet}.png for every
// size each icon is drawn at.
#include "gang_programmer/console/about_dlg.h"
#include "touchpad_updater/gui/quillet_resources.h"

#include <QDir>
#include <QGuiApplication>
#include <QIcon>

#include <cstdio>

namespace {

bool Render(const QIcon& icon, const QString& root, const QString& name) {
    const QList<QSize> sizes = icon.availableSizes();
    if (sizes.isEmpty()) return false;
    for (const QSize& size : sizes) {
        const QString folder = QStringLiteral("%1/%2x%3/apps").arg(root).arg(size.width()).arg(size.height());
        const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".png");
        if (!QDir().mkpath(folder) || !icon.pixmap(size).save(file, "PNG")) {
            std::fprintf(stderr, "render_icons: cannot write %s\n", file.toLocal8Bit().constData());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Drawing needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: render_icons OUTPUT-FOLDER\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    const bool ok = Render(gang::ProgramIcon(), root, QStringLiteral("rv31k508-mp-tool")) &&
                    Render(quillet::gui::LoadQuilletIcon(), root, QStringLiteral("quillet"));
    return ok ? 0 : 1;
}
