// CRV31K508_MP_TOOLApp: the application object. Its whole life is one modal
// main window; the slot lock and the slot tables are built with the window's
// engine, before the window's start-up runs.
#pragma once

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/hid/hid.h"

#include <functional>
#include <memory>
#include <string>

namespace gang {

class CRV31K508_MP_TOOLDlg;

class CRV31K508_MP_TOOLApp {
public:
    CRV31K508_MP_TOOLApp(std::shared_ptr<hid::Backend> hid, std::shared_ptr<platform::Clock> clock,
                         platform::Dialogs& dialogs, std::string hotplugSource);

    // Runs after the main window's start-up and before its modal run (the
    // demo opens its bench window beside it here).
    std::function<void(CRV31K508_MP_TOOLDlg&)> beforeRun;

    // Builds the main window, runs it modally, destroys it; returns false so
    // that the program ends.
    bool InitInstance();
    int ExitInstance();

private:
    std::shared_ptr<hid::Backend> hid_;
    std::shared_ptr<platform::Clock> clock_;
    platform::Dialogs& dialogs_;
    std::string hotplugSource_;
};

}  // namespace gang
