/*
 * Shows modal message boxes and a file chooser for callers that know no Qt types. Texts come in as
 * UTF-8 std::string and a chosen path goes back the same way, while the opaque owner pointer
 * becomes the Qt parent. Both dialogs run their own event loop in exec(), so a call returns only
 * once the user has closed the dialog.
 */
#include "gang_programmer/console/qt_dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>

namespace gang {

void QtDialogs::MessageBox(const void* owner, const std::string& text, const std::string& caption,
                           platform::MessageIcon icon) {
    QMessageBox::Icon qicon = QMessageBox::NoIcon;
    switch (icon) {
    case platform::MessageIcon::None:
        break;
    case platform::MessageIcon::Information:
        qicon = QMessageBox::Information;
        break;
    case platform::MessageIcon::Warning:
        qicon = QMessageBox::Warning;
        break;
    case platform::MessageIcon::Error:
        qicon = QMessageBox::Critical;
        break;
    }
    QMessageBox box(qicon, QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok,
                    OwnerWidget(owner));
    box.exec();
}

// Walks the '|'-separated filter in pairs of description and pattern. "HEX Files (*.hex)|*.hex||"
// splits into four parts; the second pair has an empty description, which ends the list. An
// unpaired last part is ignored.
QStringList QtDialogs::NameFilters(const std::string& filter) {
    QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString& desc = parts[i];
        const QString& pattern = parts[i + 1];
        if (desc.isEmpty()) break;
        QString qtPattern = pattern;
        // Qt separates patterns by spaces: "Images|*.hex;*.bin" becomes "Images (*.hex *.bin)". A
        // description already ending in parentheses is used unchanged, and its pattern part is
        // then dropped.
        qtPattern.replace(QLatin1Char(';'), QLatin1Char(' '));
        // Qt takes the patterns from the last parentheses of an entry.
        out << (desc.contains(QLatin1Char('(')) && desc.endsWith(QLatin1Char(')')) ? desc
                                                                                   : desc + " (" + qtPattern + ")");
    }
    return out;
}

std::optional<std::string> QtDialogs::OpenFile(const void* owner, const std::string& filter,
                                               const std::string& defaultExtension, const std::string& initialName) {
    QFileDialog dialog(OwnerWidget(owner));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters(NameFilters(filter));
    dialog.setDefaultSuffix(QString::fromStdString(defaultExtension));
    // "*.hex" as the initial name is a pattern, not a file to preselect.
    if (!initialName.empty() && initialName.find('*') == std::string::npos)
        dialog.selectFile(QString::fromStdString(initialName));
    // Cancelling gives nullopt, so the caller can tell it from a chosen path.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return QFileInfo(dialog.selectedFiles().front()).absoluteFilePath().toStdString();
}

}  // namespace gang
