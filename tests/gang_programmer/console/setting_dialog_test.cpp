// The settings dialog on its own (loading, pages, checks) and through the
// main window (OK writes the six keys, Cancel after a file selection).
#include "console_fixture.h"

#include "gang_programmer/settings/setting_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

namespace consoletest {
namespace {

using gang::CSettingDialog;

// The value is built digit by digit and keeps its low 16 bits: "12345" gives 0x2345 and "10000"
// gives 0. Characters are not checked here: G counts as its code less 48, which is 23. Refusing
// such text is left to the dialog's own checks.
TEST(ParseHexText, SumsDigitsModulo65536) {
    struct Case {
        const char* text;
        uint16_t value;
    };
    for (auto c : {Case{"", 0}, Case{"603", 0x603}, Case{"a014", 0xA014}, Case{"A014", 0xA014}, Case{"12345", 0x2345},
                   Case{"G", 'G' - 48}, Case{"10000", 0}, Case{"ffff", 0xFFFF}})
        EXPECT_EQ(gang::ParseHexText(c.text), c.value) << c.text;
}

// Opens the dialog without a main window. Its message boxes go to the fixture's dialogs_, which
// records them instead of showing them.
class SettingDialogTest : public ConsoleFixture {
protected:
    // The path is set before OnInitDialog, which copies it into the path field. The dialog must
    // also be shown, because isVisible() is false for the controls of a hidden window.
    std::unique_ptr<CSettingDialog> OpenDialog(std::array<int32_t, 16> serials = Serials(1)) {
        auto d = std::make_unique<CSettingDialog>(dialogs_, catalogue_, store_, serials);
        d->path = "/fw/a.hex";
        d->OnInitDialog();
        d->show();
        return d;
    }
    // Consecutive numbers as the main window would hand them over: Serials(0x1234) gives slot 1
    // 0x1234 and slot 2 0x1235.
    static std::array<int32_t, 16> Serials(int32_t base) {
        std::array<int32_t, 16> s{};
        for (int i = 0; i < 16; ++i) s[static_cast<size_t>(i)] = base + i;
        return s;
    }
    // The cast is unchecked, so the id must belong to a line edit.
    static QLineEdit* Edit(CSettingDialog& d, int id) { return static_cast<QLineEdit*>(d.GetDlgItem(id)); }
    // Tests compare the whole list, so an extra message fails them just as a missing one does.
    std::vector<std::string> MessageTexts() const {
        std::vector<std::string> out;
        for (auto& m : dialogs_.messages) out.push_back(m.text);
        return out;
    }
};

// With no config.ini written, the fields show the built-in defaults. The page checks rely on
// isVisible(), which is true for a control only while its tab page is the current one.
TEST_F(SettingDialogTest, OpensWithTheDefaultsOnTheFirmwarePage) {
    auto d = OpenDialog();
    EXPECT_EQ(d->windowTitle(), "Settings");
    EXPECT_EQ(Edit(*d, gang::SettingPath)->text(), "/fw/a.hex");
    EXPECT_EQ(Edit(*d, gang::SettingVid)->text(), "603");
    EXPECT_EQ(Edit(*d, gang::SettingPid)->text(), "a014");
    // This field shows the stored text with its leading zeros, while slot 1's field below is
    // formatted from the number passed in.
    EXPECT_EQ(Edit(*d, gang::SettingHiddenSerial)->text(), "0001");
    EXPECT_EQ(Edit(*d, gang::SettingSlot1Serial)->text(), "1");
    // Serial numbers are shown in hexadecimal: slot 16 holds 16, shown as 10.
    EXPECT_EQ(Edit(*d, gang::SettingSlotSerial(16))->text(), "10");
    EXPECT_TRUE(static_cast<QCheckBox*>(d->GetDlgItem(gang::SettingIncrease))->isChecked());
    auto* list = static_cast<QComboBox*>(d->GetDlgItem(gang::SettingSensorList));
    EXPECT_EQ(list->count(), 4);
    EXPECT_EQ(list->currentIndex(), 0);
    auto* tab = static_cast<QTabWidget*>(d->GetDlgItem(gang::SettingTabs));
    EXPECT_EQ(tab->tabText(0), "Firmware");
    EXPECT_EQ(tab->tabText(1), QString::fromUtf8("設備"));
    EXPECT_EQ(static_cast<QPushButton*>(d->GetDlgItem(gang::SettingSelectFirmware))->text(), "select");
    EXPECT_TRUE(dialogs_.messages.empty());

    // Pages: the Firmware page first, then the Device page with slot 1's field only.
    EXPECT_TRUE(d->GetDlgItem(gang::SettingPath)->isVisible());
    EXPECT_FALSE(d->GetDlgItem(gang::SettingVid)->isVisible());
    tab->setCurrentIndex(1);
    EXPECT_FALSE(d->GetDlgItem(gang::SettingSelectFirmware)->isVisible());
    using namespace gang;  // the dialog's control ids
    for (int id : {SettingVidLabel, SettingPidLabel, SettingVid, SettingPid, SettingVidUnit, SettingPidUnit,
                   SettingSerialLabel, SettingIncrease, SettingSensorUnit, SettingSensorLabel, SettingSensorList,
                   SettingSlot1Serial, SettingSlot1Unit})
        EXPECT_TRUE(d->GetDlgItem(id)->isVisible()) << id;
    // These stay hidden even on the Device page. The int cast gives the braced list a single
    // element type, which the loop needs.
    for (int id : {int(SettingHiddenSerial), SettingSlotSerial(2), SettingSlotSerial(16), SettingSlotLabel(1),
                   SettingSlotLabel(2), SettingSlotUnit(16)})
        EXPECT_FALSE(d->GetDlgItem(id)->isVisible()) << id;
    tab->setCurrentIndex(0);
    EXPECT_TRUE(d->GetDlgItem(gang::SettingSelectFirmware)->isVisible());
    EXPECT_FALSE(d->GetDlgItem(gang::SettingSlot1Serial)->isVisible());
}

// The check also covers fields the operator cannot see, so opening alone can raise several
// messages. 0x10000 counts as reserved because its low 16 bits are 0, and 0 is itself a reserved
// number.
TEST_F(SettingDialogTest, ReservedSlotNumbersAreEmptiedWhileOpening) {
    // Slot 1 holds 0x1234, slot 5 (a hidden field) 0xFFFF, slot 9 0x10000.
    auto serials = Serials(0x1234);
    serials[4] = 0xFFFF;
    serials[8] = 0x10000;
    auto d = OpenDialog(serials);
    // Three emptied fields give three messages; slot 2 with 0x1235 is untouched, as checked last.
    EXPECT_EQ(MessageTexts(), std::vector<std::string>(3, CSettingDialog::kReservedNumberMessage));
    EXPECT_EQ(dialogs_.messages[0].caption, "RV31K508_MP_Tool");
    EXPECT_EQ(dialogs_.messages[0].icon, platform::MessageIcon::None);
    EXPECT_EQ(Edit(*d, gang::SettingSlot1Serial)->text(), "");
    EXPECT_EQ(Edit(*d, gang::SettingSlotSerial(5))->text(), "");
    EXPECT_EQ(Edit(*d, gang::SettingSlotSerial(9))->text(), "");
    EXPECT_EQ(Edit(*d, gang::SettingSlotSerial(2))->text(), "1235");
}

// The field is checked after each key, not when it is left, so the messages and the emptied text
// appear while typing.
TEST_F(SettingDialogTest, TypingIntoTheSerialField) {
    auto d = OpenDialog(Serials(0x1234));
    // Opening with 0x1234 in slot 1 has already raised the reserved-number message; it is dropped
    // so that only typing is counted.
    dialogs_.messages.clear();
    static_cast<QTabWidget*>(d->GetDlgItem(gang::SettingTabs))->setCurrentIndex(1);
    QLineEdit* field = Edit(*d, gang::SettingSlot1Serial);
    // 1, 2, 3, 4: the reserved number at the fourth key empties the field.
    QTest::keyClicks(field, "123");
    // 1, 12 and 123 are ordinary numbers on the way to 1234; none of them may raise a message.
    EXPECT_TRUE(dialogs_.messages.empty());
    QTest::keyClicks(field, "4");
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{CSettingDialog::kReservedNumberMessage});
    EXPECT_EQ(field->text(), "");
    // 0 into the empty field: at once.
    QTest::keyClicks(field, "0");
    EXPECT_EQ(field->text(), "");
    // G: the illegal-character message; the G stays.
    dialogs_.messages.clear();
    QTest::keyClicks(field, "G");
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{CSettingDialog::kIllegalCharMessage});
    // Unlike a reserved number, an illegal character is told but left in the field, so OK has to
    // check the text again; see BadTypedValuesKeepTheDialogOpen.
    EXPECT_EQ(field->text(), "G");
    // At most four typed characters.
    field->clear();
    // The fifth key is dropped by the length limit and abcd stays.
    QTest::keyClicks(field, "abcde");
    EXPECT_EQ(field->text(), "abcd");
}

// The stored text is cut from its end, one message for each character removed: 12xy becomes 12x,
// then 12. The file is written before the dialog opens because opening loads it.
TEST_F(SettingDialogTest, StoredSerialTextLosesTrailingIllegalCharacters) {
    WriteFile("config.ini", "[Device]\nSerial number=12xy\n");
    auto d = OpenDialog();
    EXPECT_EQ(Edit(*d, gang::SettingHiddenSerial)->text(), "12");
    EXPECT_EQ(MessageTexts(), std::vector<std::string>(2, CSettingDialog::kIllegalCharMessage));
}

// The settings dialog run from the main window: `drive` acts on it while it
// is open, then presses OK or Cancel.
class SettingsFromWindowTest : public SettingDialogTest {
protected:
    // Clicking Settings does not return until the modal dialog has closed, so the driver is queued
    // first and runs inside the dialog's own event loop. That also keeps the by-reference captures
    // valid. A failed ASSERT in the timer leaves only the lambda, not the test.
    void RunSettings(std::function<void(CSettingDialog&)> drive, bool ok) {
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<CSettingDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            drive(*d);
            const int button = ok ? gang::SettingOk : gang::SettingCancel;
            QTest::mouseClick(static_cast<QPushButton*>(d->GetDlgItem(button)), Qt::LeftButton);
        });
        QTest::mouseClick(static_cast<QPushButton*>(dlg_->GetDlgItem(gang::IdSettings)), Qt::LeftButton);
    }
    // Runs the settings dialog, selects `hex` with its select button, runs
    // `more` and presses OK or Cancel.
    void SelectInSettings(const std::string& hex, bool ok, std::function<void(CSettingDialog&)> more = {}) {
        // Queued before the click, because the select button asks for a file at once and takes its
        // answer from this list.
        dialogs_.answers.push_back(hex);
        RunSettings(
            [&](CSettingDialog& d) {
                QTest::mouseClick(static_cast<QPushButton*>(d.GetDlgItem(gang::SettingSelectFirmware)), Qt::LeftButton);
                // Runs after the selection has been handled, so it sees the new path; an empty
                // function is skipped.
                if (more) more(d);
            },
            ok);
    }
};

// The file holds the ids in decimal while the dialog takes hexadecimal: 1539 is 0x603, 40980 is
// 0xA014, and the typed 2345 is stored as 9029.
TEST_F(SettingsFromWindowTest, OkWritesAllSixKeys) {
    WriteConfigWithFirmware("VID=1539\nPID=40980\nSerial number=7\nserial number Increase=1\nsensor direct=2\n");
    Open();
    RunSettings(
        [](CSettingDialog& d) {
            Edit(d, gang::SettingVid)->setText(" 2345 ");  // blanks around the digits are ignored
            // An id of 0 is accepted, unlike a serial number of 0.
            Edit(d, gang::SettingPid)->setText("0");
            // The stored value is 1, so one click clears the box.
            QTest::mouseClick(static_cast<QCheckBox*>(d.GetDlgItem(gang::SettingIncrease)), Qt::LeftButton);
            static_cast<QComboBox*>(d.GetDlgItem(gang::SettingSensorList))->setCurrentIndex(3);
        },
        true);
    EXPECT_EQ(dlg_->Settings().deviceVid, 0x2345);
    EXPECT_EQ(dlg_->Settings().devicePid, 0);
    EXPECT_TRUE(dialogs_.messages.empty());
    EXPECT_FALSE(dlg_->Settings().autoIncrease);
    EXPECT_EQ(dlg_->Settings().sensorDirection, 3);
    // Every key rewritten in place, ids in decimal, nothing else.
    EXPECT_EQ(ReadFile("config.ini"), "[Firmware]\nPath=" + Path("fw.hex") +
                                          "\n[Device]\nVID=9029\nPID=0\nSerial number=7\nserial number Increase=0\n"
                                          "sensor direct=3\n");
    // The slots keep their numbers: the serial-number field was not typed in.
    EXPECT_EQ(dlg_->Engine().SerialOfSlot(0), 7);
}

// A number typed for slot 1 becomes the base for the sixteen slots: 100 is read as 0x100, slot 16
// gets 0x100 + 15 = 0x10F, and the file stores the base in decimal, 256.
TEST_F(SettingsFromWindowTest, TypedSerialNumberRenumbersTheSlots) {
    WriteConfigWithFirmware("Serial number=7\n");
    Open();
    RunSettings(
        [](CSettingDialog& d) {
            static_cast<QTabWidget*>(d.GetDlgItem(gang::SettingTabs))->setCurrentIndex(1);
            QLineEdit* field = Edit(d, gang::SettingSlot1Serial);
            // The typed text then replaces the 7 already there instead of being added to it.
            field->selectAll();
            QTest::keyClicks(field, "100");
        },
        true);
    EXPECT_EQ(dlg_->Engine().SerialOfSlot(0), 0x100);
    EXPECT_EQ(dlg_->Engine().SerialOfSlot(15), 0x10F);
    EXPECT_NE(ReadFile("config.ini").find("Serial number=256"), std::string::npos);
}

// Each way of closing must take the same path as the button it stands for. The cases end the
// dialog themselves, so RunSettings, which presses a button afterwards, is not used here.
TEST_F(SettingsFromWindowTest, EnterIsOkEscAndCloseAreCancel) {
    struct Case {
        const char* name;
        std::function<void(CSettingDialog&)> end;
        bool stored;
    };
    const Case cases[] = {
        {"Enter in the VID field",
         [](CSettingDialog& d) { QTest::keyClick(Edit(d, gang::SettingVid), Qt::Key_Return); }, true},
        {"Esc", [](CSettingDialog& d) { QTest::keyClick(Edit(d, gang::SettingVid), Qt::Key_Escape); }, false},
        {"close", [](CSettingDialog& d) { d.close(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteConfigWithFirmware("VID=1539\n");
        const std::string before = ReadFile("config.ini");
        Open();
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<CSettingDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            // 0xABC is 2748 in decimal, the value looked for in config.ini below.
            Edit(*d, gang::SettingVid)->setText("abc");
            c.end(*d);
        });
        QTest::mouseClick(static_cast<QPushButton*>(dlg_->GetDlgItem(gang::IdSettings)), Qt::LeftButton);
        EXPECT_EQ(dlg_->Settings().deviceVid, c.stored ? 0xABC : 0x603);
        EXPECT_EQ(ReadFile("config.ini").find("VID=2748") != std::string::npos, c.stored);
        // A cancelled dialog writes nothing; OK writes the six keys.
        EXPECT_EQ(ReadFile("config.ini"),
                  c.stored ? "[Firmware]\nPath=" + Path("fw.hex") +
                                 "\n[Device]\nVID=2748\nPID=40980\nSerial number=0001\nserial number Increase=1\n"
                                 "sensor direct=0\n"
                           : before);
        EXPECT_TRUE(dlg_->isVisible());
        // The window goes before the next case rewrites config.ini and opens a new one on it.
        dlg_.reset();
    }
}

// A bad id or typed serial number: a message naming it, the dialog stays
// open (Cancel then ends it) and nothing is stored or taken.
TEST_F(SettingsFromWindowTest, BadTypedValuesKeepTheDialogOpen) {
    struct Case {
        const char* name;
        int field;
        const char* text;
        std::string message;  // in English
    };
    // The messages must name the field at fault, so VID and PID have their own texts.
    const std::string vid = "VID must be 1 to 4 hexadecimal digits (0-9, A-F), for example 0603.";
    const std::string pid = "PID must be 1 to 4 hexadecimal digits (0-9, A-F), for example 0603.";
    const Case cases[] = {
        {"0x prefix", gang::SettingVid, "0x603", vid},
        {"letter O", gang::SettingVid, "06O3", vid},
        {"sign", gang::SettingPid, "-1", pid},
        {"five digits", gang::SettingPid, "12345", pid},
        {"empty", gang::SettingVid, "  ", vid},
        {"serial not a number", gang::SettingSlot1Serial, "1G", catalogue_.Text(gang::RowBadSerialNumber)},
    };
    // OK is pressed inside the callback and must leave the dialog open; RunSettings then presses
    // Cancel, which ends the modal loop. A case whose text was wrongly accepted shows up as a
    // closed dialog and a changed file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteConfigWithFirmware("VID=1539\nPID=40980\nSerial number=7\n");
        const std::string before = ReadFile("config.ini");
        Open();
        dialogs_.messages.clear();
        bool stayedOpen = false;
        RunSettings(
            [&](CSettingDialog& d) {
                static_cast<QTabWidget*>(d.GetDlgItem(gang::SettingTabs))->setCurrentIndex(1);
                QLineEdit* field = Edit(d, c.field);
                field->clear();
                // Keys are sent rather than the text set, as an operator would enter it. The id
                // fields let five characters through, so 12345 reaches the check at OK instead of
                // being cut to 1234.
                QTest::keyClicks(field, c.text);
                // Typing 1G already raises the illegal-character message; clearing here leaves
                // just the one that OK gives.
                dialogs_.messages.clear();
                QTest::mouseClick(static_cast<QPushButton*>(d.GetDlgItem(gang::SettingOk)), Qt::LeftButton);
                // Noted while the dialog still exists; after RunSettings returns it has been
                // closed in any case.
                stayedOpen = d.isVisible();
            },
            false);
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(MessageTexts(), std::vector<std::string>{c.message});
        EXPECT_EQ(ReadFile("config.ini"), before);
        EXPECT_EQ(dlg_->Settings().deviceVid, 0x603);
        EXPECT_EQ(dlg_->Engine().SerialOfSlot(0), 7);
        dlg_.reset();
    }
}

// Enter on a focused button presses that button.
TEST_F(SettingsFromWindowTest, EnterOnAFocusedButtonPressesIt) {
    WriteConfigWithFirmware("VID=1539\n");
    Open();
    dialogs_.answers.push_back(WriteHex("other.hex"));
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<CSettingDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        Edit(*d, gang::SettingVid)->setText("abc");
        auto* select = static_cast<QPushButton*>(d->GetDlgItem(gang::SettingSelectFirmware));
        select->setFocus();
        QTest::keyClick(select, Qt::Key_Return);
        // Had Enter pressed OK, the dialog would be closed by now.
        EXPECT_TRUE(d->isVisible()) << "the selection button, not OK";
        auto* cancel = static_cast<QPushButton*>(d->GetDlgItem(gang::SettingCancel));
        cancel->setFocus();
        QTest::keyClick(cancel, Qt::Key_Return);
    });
    QTest::mouseClick(static_cast<QPushButton*>(dlg_->GetDlgItem(gang::IdSettings)), Qt::LeftButton);
    // Exactly one request: the select button was pressed, and pressed once.
    EXPECT_EQ(dialogs_.fileRequests.size(), 1u);
    EXPECT_EQ(dlg_->Settings().deviceVid, 0x603) << "cancelled";
    EXPECT_EQ(ReadFile("config.ini").find("VID=2748"), std::string::npos);
}

// A settings OK that cannot be stored says so and where; the values apply.
TEST_F(SettingsFromWindowTest, FailedStoreIsShownAndTheValuesApply) {
    WriteConfigWithFirmware("VID=1539\n");
    Open();
    // Changed after Open, so start-up still works with a writable file and the failure falls on
    // the dialog's OK.
    std::filesystem::permissions(Path("config.ini"), std::filesystem::perms::owner_read);
    dialogs_.messages.clear();
    RunSettings([](CSettingDialog& d) { Edit(d, gang::SettingVid)->setText("abc"); }, true);
    EXPECT_EQ(MessageTexts(),
              std::vector<std::string>{catalogue_.Message(gang::RowSettingsStoreFailed, Path("config.ini"))});
    EXPECT_EQ(dlg_->Settings().deviceVid, 0xABC);
    // Gives write access back so that the file can be changed again after the test.
    std::filesystem::permissions(Path("config.ini"), std::filesystem::perms::owner_all);
}

// A path the store cannot keep whole is refused when chosen.
TEST_F(SettingsFromWindowTest, OverlongFirmwarePathIsRefusedWhenChosen) {
    WriteConfigWithFirmware();
    Open();
    // 305 characters in total. No such file exists, so the expected message also shows that the
    // length is checked before the file is read.
    const std::string longPath = "/" + std::string(300, 'a') + ".hex";
    dialogs_.messages.clear();
    SelectInSettings(longPath, true);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{catalogue_.Message(gang::RowPathTooLong, longPath)});
    // OK was pressed, yet the refused choice left the earlier path in place.
    EXPECT_EQ(dlg_->Settings().firmwarePath, Path("fw.hex"));
}

// Choosing a HEX file converts it at once, before OK or Cancel. Cancel therefore drops the chosen
// path but leaves the converted other.bin on disk.
TEST_F(SettingsFromWindowTest, CancelAfterSelectionKeepsThePathButTheNewImage) {
    WriteConfigWithFirmware();
    const std::string before = ReadFile("config.ini");
    Open();
    const std::string other = WriteHex("other.hex");
    SelectInSettings(other, false, [&](CSettingDialog& d) {
        // The visible field and the member that OK would hand over must both follow the selection.
        EXPECT_EQ(Edit(d, gang::SettingPath)->text().toStdString(), other);
        EXPECT_EQ(d.path, other);
    });
    ASSERT_EQ(dialogs_.fileRequests.size(), 1u);
    EXPECT_EQ(dialogs_.fileRequests[0], "HEX Files (*.hex)|*.hex|||hex|*.hex");
    EXPECT_EQ(dlg_->Settings().firmwarePath, Path("fw.hex"));
    EXPECT_EQ(Text(gang::IdFirmwarePath).toStdString(), "Firmware Path:" + Path("fw.hex"));
    EXPECT_TRUE(std::filesystem::exists(Path("other.bin")));
    // Compared whole, so that no key may have been touched by the cancelled dialog.
    EXPECT_EQ(ReadFile("config.ini"), before);
}

// The conversion error belongs to the settings dialog, not to the main window behind it, and the
// dialog stays open after it, since the callback and Cancel still run.
TEST_F(SettingsFromWindowTest, SelectingABadHexFileShowsItsErrorOwnedByTheDialog) {
    WriteConfigWithFirmware();
    Open();
    // One data byte 01 at address 0: the length and data add up to 2, so the right checksum would
    // be FE, not FF.
    WriteFile("bad.hex", ":0100000001FF\n");
    const void* owner = nullptr;
    // The address is taken as a QWidget pointer, since a conversion straight from the derived type
    // could give another address. It is compared later but never dereferenced, because the dialog
    // is gone by then.
    SelectInSettings(Path("bad.hex"), false, [&](CSettingDialog& d) { owner = static_cast<QWidget*>(&d); });
    ASSERT_EQ(dialogs_.messages.size(), 1u);
    EXPECT_EQ(dialogs_.messages[0].text, Path("bad.hex") + ": bad record at line 1: wrong checksum");
    EXPECT_EQ(dialogs_.messages[0].caption, "Error");
    EXPECT_EQ(dialogs_.messages[0].icon, platform::MessageIcon::Error);
    EXPECT_EQ(dialogs_.messages[0].owner, owner);
    // Without this, a callback that never ran and a message without an owner would compare equal
    // as two nulls.
    EXPECT_NE(owner, nullptr);
    EXPECT_FALSE(std::filesystem::exists(Path("bad.bin")));
}

// Counterpart of the Cancel case: the same selection followed by OK must reach the settings in
// memory, the main window's label and the file.
TEST_F(SettingsFromWindowTest, OkAfterSelectionShowsTheNewPath) {
    WriteConfigWithFirmware();
    Open();
    const std::string other = WriteHex("other.hex");
    SelectInSettings(other, true);
    EXPECT_EQ(dlg_->Settings().firmwarePath, other);
    EXPECT_EQ(Text(gang::IdFirmwarePath).toStdString(), "Firmware Path:" + other);
    EXPECT_NE(ReadFile("config.ini").find("Path=" + other), std::string::npos);
}

}  // namespace
}  // namespace consoletest
