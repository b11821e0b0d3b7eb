// The production main window, offscreen, as the operator driver's window:
// clicks, keys and close requests through Qt's event delivery, the settings
// dialog answered with its own buttons, message boxes recorded.
#pragma once

#include "tests/support/gang/operator_window.h"

namespace gangtest {

OperatorWindowFactory MainWindowOperator();

}  // namespace gangtest
