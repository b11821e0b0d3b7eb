// The updater's application object: sets up the toolkit and runs the window.
#pragma once

#include "platform/hid/hid.h"
#include "touchpad_updater/delay.h"

#include <QApplication>

#include <memory>

namespace quillet::gui {

class CQuilletApp : public QApplication {
    Q_OBJECT

public:
    // The window looks for the touchpad on `hid` (not null) and waits on
    // `clock`.
    CQuilletApp(int& argc, char** argv, std::shared_ptr<hid::Backend> hid, PauseClock clock);
    // Runs the main window modally; the program ends when it closes.
    // Returns the process exit code.
    int InitInstance();

private:
    std::shared_ptr<hid::Backend> hid_;
    PauseClock clock_;
};

}  // namespace quillet::gui
