// The three-language message catalogue of the production programmer.
// Texts are UTF-8; rows and columns are fixed.
#pragma once

#include "platform/records/outcome.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace gang {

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
    // A station on a production line: indicator texts of the runs the line
    // stopped before the erase, and the window's line status.
    RowWrongImage,            // the image is not the one the job pinned
    RowLineUnreachable,       // no serial number and no line server
    RowLogWriteFail,          // the production log cannot be written
    RowJobSerialsUsedUp,      // the job has no serial number left
    RowLineUnreachableSince,  // %1: the time (HH:MM:SS) since when
    RowLineSetupWrong,        // %1: which key or file is wrong, and what to do
    RowCount                  // 50
};

// The texts in the language of the moment. One per process: the window (or
// a test) makes it and hands it to whatever shows a text. The language is
// set on the window thread only; texts are made on any thread.
class Catalogue {
public:
    // 0 English, 1 Simplified Chinese, 2 Traditional Chinese; any other
    // index gives empty texts.
    explicit Catalogue(int languageIndex = 0) : languageIndex_(languageIndex) {}
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    int LanguageIndex() const { return languageIndex_.load(std::memory_order_relaxed); }
    void SetLanguageIndex(int index) { languageIndex_.store(index); }
    // Sets the language from the system's; once, at start-up.
    void InitialLanguage();

    // The text of a row (0..RowCount-1); empty for a row out of range.
    std::string Text(int row) const;
    // printf-style formatting of a row (rows 14, 15, 33, 34), cut to 99
    // UTF-16 units. Row 14 and 15 take an int, rows 33 and 34 a double.
    std::string Format(int row, ...) const;
    // A row with its "%1" replaced by `arg`, not cut (message boxes).
    std::string Message(int row, const std::string& arg) const;
    // The title entry.
    std::string Title() const;
    // Shown once when the production log cannot be written; %s is the log
    // folder.
    std::string LogUnwritableText() const;

private:
    int Column() const;

    std::atomic<int> languageIndex_;
};

// The English text of a row, whatever the language; empty for a row out of
// range. For records that are English whatever the window shows.
std::string CatalogueEnglish(int row);

// The row that tells how a slot run ended, for the window and the run's
// record; InfoBlockRejected, FinishRejected and NoSerialLeft share "Burn
// fail", and each refusal of a production line has its own. -1 for a code
// that no slot run ends with.
int ResultRow(records::ResultCode code);

// The initial-language rule for a Windows language identifier.
int LanguageIndexForLangId(uint16_t langId);
// The system's default language as a Windows language identifier (on Linux
// from LC_ALL, LC_MESSAGES or LANG, the first that is set: zh_CN 0x0804,
// zh_TW 0x0404, zh_HK 0x0C04, zh_SG 0x1004, zh_MO 0x1404, other Chinese the
// neutral 0x0004, anything else English 0x0409).
uint16_t SystemDefaultLangId();

}  // namespace gang
