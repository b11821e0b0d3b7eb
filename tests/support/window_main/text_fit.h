// Whether every text of a window fits its control: labels, push buttons,
// check and radio boxes (beside their indicator), combo boxes (their current
// text), group box titles, and whether what a group box frames stays inside
// its frame. Measured with the widgets' own fonts and style.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace testsupport {

// Wine draws the same fonts a pixel or two wider than the offscreen platform
// measures them: a text needs this much room to spare.
inline constexpr int kTextFitSparePixels = 2;

// One line per text that does not fit, naming the control, its text and the
// pixels it needs and has; empty when all fit. Only widgets visible in
// `window` are looked at, so a tabbed dialog is checked page by page.
QStringList TextsThatDoNotFit(const QWidget& window, int spare = kTextFitSparePixels);

}  // namespace testsupport
