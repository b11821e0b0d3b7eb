// The three-language message catalogue of the production programmer.
// Texts are UTF-8; rows and columns are fixed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace gang {

// 0 English, 1 Simplified Chinese, 2 Traditional Chinese. Written only on the
// window thread; workers read it without a lock whenever they produce a text.
extern std::atomic<int> languageIndex;

// Row numbers, named after their English text.
enum CatalogueRow : int {
    RowConfigInfo = 0,
    RowLanguageSetting,
    RowEnglish,
    RowSimplifyChinese,
    RowTraditionalChinese,
    RowStartAll,
    RowBurnNumber,
    RowSuccess,
    RowFail,
    RowExit,
    RowVersion,
    RowSettings,
    RowRefresh,
    RowNoDevice,
    RowDeviceArrival,
    RowTimesLeft,
    RowFirmwarePath,
    RowFirmware,
    RowSelect,
    RowOk,
    RowCancel,
    RowSuccessful,
    RowStop,
    RowOpenDevice,
    RowOpenIsOk,
    RowEraseFail,
    RowErasing,
    RowFileTooBig,
    RowSendDataFail,
    RowReadBackFail,
    RowBurnFail,
    RowOpenFileFail,
    RowOpenDeviceFail,
    RowReadData,
    RowSendData,
    RowNotExist,
    RowPleaseSelectFirmware,
    RowLeftNum0,
    // Operator messages about files and typed values; "%1" stands for a path
    // or a field name (CatalogueMessage).
    RowSerialSaveFail,       // indicator text: the run did not start
    RowSerialStoreFailed,    // %1: config.ini path
    RowSettingsStoreFailed,  // %1: config.ini path
    RowBadHexField,          // %1: field name
    RowBadSerialNumber,
    RowPathTooLong,  // %1: path
    RowCount         // 44
};

// The text of a row (0..RowCount-1) in the language languageIndex holds now; empty
// for a row or language out of range.
std::string CatalogueText(int row);
// The English text of a row; empty for a row out of range.
std::string CatalogueEnglish(int row);
// Shown once when the production log cannot be written, in the current
// language; %s is the log folder.
std::string LogUnwritableText();
// The title entry in the current language.
std::string CatalogueTitle();
// printf-style formatting of a catalogue row (rows 14, 15, 33, 34) in the
// current language, cut to 99 UTF-16 units. Row 14 and 15 take an int, rows
// 33 and 34 a double.
std::string CatalogueFormat(int row, ...);

// A row with its "%1" replaced by `arg`, not cut (message boxes).
std::string CatalogueMessage(int row, const std::string& arg);

// The initial-language rule for a Windows language identifier.
int LanguageIndexForLangId(uint16_t langId);
// The system's default language as a Windows language identifier (on Linux
// from LC_ALL, LC_MESSAGES or LANG, the first that is set: zh_CN 0x0804,
// zh_TW 0x0404, zh_HK 0x0C04, zh_SG 0x1004, zh_MO 0x1404, other Chinese the
// neutral 0x0004, anything else English 0x0409).
uint16_t SystemDefaultLangId();
// Sets languageIndex from the system language; once, at start-up.
void InitialLanguage();

}  // namespace gang
