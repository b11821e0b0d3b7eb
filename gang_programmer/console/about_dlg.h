// CAboutDlg (template 100) and the program's icon, which we draw ourselves:
// a small yellow mouse like the slot indicators.
#pragma once

#include <QDialog>
#include <QIcon>

namespace gang {

// Control ids of the about box (template 100); the button's object name is
// its id, as in the other windows.
enum AboutBoxControl : int {
    AboutOk = 1,
};

QIcon ProgramIcon();

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

// The about entry's text and command id.
inline constexpr int kIdmAboutBox = 0x0010;
QString AboutEntryText();

}  // namespace gang
