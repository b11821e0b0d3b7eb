// QuilletSim's two windows: the touchpad panel takes clicks while the updater
// window runs, so a touchpad can be plugged in and updated from them alone.
#include "tests/support/quillet/quillet_fixture.h"

#include "touchpad_updater/demo/touchpad_twin.h"
#include "touchpad_updater/gui/quillet_app.h"
#include "touchpad_updater/gui/quillet_dlg.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace quillet::testing {
namespace {

class TwinTest : public QuilletFixture {};

TEST_F(TwinTest, PanelPlugsATouchpadThatTheRunningWindowUpdates) {
    WriteConfig("RetryCnt=1\n");
    WriteImage(TestImage());
    gui::CQuilletDlg dlg(Updater(), bus_, pauses_);
    demo::TouchpadTwinPanel panel(bus_, kVid, kPid);
    panel.show();
    auto* deviceText = static_cast<QLineEdit*>(dlg.GetDlgItem(gui::IDC_DEVICE));
    auto* go = static_cast<QPushButton*>(dlg.GetDlgItem(gui::IDC_GO));
    bool sawIn = false, passed = false;
    QTimer::singleShot(0, &dlg, [&] {
        // Through the panel's window, as the window system delivers a click,
        // so that a window blocked by a modal one drops it.
        QPushButton* plug = panel.findChild<QPushButton*>();
        QTest::mouseClick(panel.windowHandle(), Qt::LeftButton, {}, plug->mapTo(&panel, plug->rect().center()));
        sawIn = QTest::qWaitFor([&] { return deviceText->text() == "Device IN"; }, 5000);
        if (sawIn) {
            QTest::mouseClick(go, Qt::LeftButton);
            passed = QTest::qWaitFor([&] { return dlg.StatusState() == gui::STATUS_PASS && go->isEnabled(); }, 60000);
        }
        dlg.reject();
    });
    gui::RunMainWindow(dlg, gui::OtherWindows::Usable);
    EXPECT_TRUE(sawIn) << "the panel took no click";
    EXPECT_TRUE(passed);
    EXPECT_TRUE(panel.Plugged());
    EXPECT_EQ(log_.Count("JJJ"), 1);
}

}  // namespace
}  // namespace quillet::testing
