// CAboutDlg (template 100) and the program's icon (resource 128), which we
// draw ourselves: a small yellow mouse like the slot indicators.
#pragma once

#include <QDialog>
#include <QIcon>

namespace gang {

QIcon ProgramIcon();

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

// The about entry's text (string resource 101) and command id.
inline constexpr int IdmAboutBox = 0x0010;
QString AboutEntryText();

}  // namespace gang
