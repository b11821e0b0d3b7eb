// The production main window, offscreen, as the operator driver's window:
// clicks, keys and close requests through Qt's event delivery, the settings
// dialog answered with its own buttons, message boxes recorded.
#pragma once

#include "harness/gang/operator_window.h"

namespace gangtest {

harness::OperatorWindowFactory MainWindowOperator();

}  // namespace gangtest
