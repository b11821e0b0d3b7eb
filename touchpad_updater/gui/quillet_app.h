// The updater's application object: sets up the toolkit and runs the window.
#pragma once

#include <QApplication>

namespace quillet::gui {

class CQuilletApp : public QApplication {
    Q_OBJECT

public:
    CQuilletApp(int& argc, char** argv);
    // Runs the main window modally; the program ends when it closes.
    // Returns the process exit code.
    int InitInstance();
};

}  // namespace quillet::gui
