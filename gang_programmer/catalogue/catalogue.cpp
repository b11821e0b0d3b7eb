/*
 * Holds the program's user-visible texts in three languages and turns row numbers, result codes
 * and system locales into the right one. The language index is the shared state: every Catalogue
 * text lookup passes through Column(), which maps it to a table column or to -1, and -1 yields an
 * empty string. At startup InitialLanguage() goes from the system's language id to an index, after
 * which Text(), Format() and Message() read the chosen column. Format() fills printf-style rows,
 * Message() fills rows that carry %1, and the two kinds must not be mixed.
 */
#include "gang_programmer/catalogue/catalogue.h"

#include "platform/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace gang {

namespace {

// Width of every text table here and the bound Column() checks. A row given fewer texts would
// still compile, leaving a null pointer that cannot be turned into a std::string.
constexpr int kLanguages = 3;

const char* const kTitle[kLanguages] = {"MV31K508 MP Tool", "MV31K508量产工具", "MV31K508量產工具"};

// Columns: English, Simplified Chinese, Traditional Chinese.
const char* const kRows[RowCount][kLanguages] = {
    /*  0 */ {"Config Info", "设置信息", "設置信息"},
    /*  1 */ {"Language Setting", "语言设置", "語言設置"},
    /*  2 */ {"English", "英语", "英語"},
    /*  3 */ {"Simplify Chinese", "简体中文", "簡體中文"},
    /*  4 */ {"Traditional Chinese", "繁体中文", "繁體中文"},
    /*  5 */ {"Start All", "全部开始", "全部開始"},
    /*  6 */ {"Burn Number", "烧写统计", "燒寫統計"},
    /*  7 */ {"Success:", "成功台数：", "成功臺數："},
    /*  8 */ {"Fail:", "失败台数：", "失敗臺數："},
    /*  9 */ {"Exit", "退出", "退出"},
    /* 10 */ {"Version", "版本信息", "版本信息"},
    /* 11 */ {"Settings", "设置", "設置"},
    /* 12 */ {"Refresh", "更新", "更新"},
    /* 13 */ {"No device", "无设备", "無設備"},
    /* 14 */ {"Device%d Arrival", "设备%d到达", "設備%d到達"},
    /* 15 */ {"TimesLeft:%d", "剩余次数：%d", "剩餘次數:%d"},
    /* 16 */ {"Firmware Path:", "固件路径：", "固件路徑："},
    /* 17 */ {"Firmware", "固件", "固件"},
    /* 18 */ {"select", "固件选择", "固件選擇"},
    /* 19 */ {"Ok", "确定", "確定"},
    /* 20 */ {"Cancel", "取消", "取消"},
    /* 21 */ {"Successful", "烧写成功", "燒寫成功"},
    /* 22 */ {"Stop", "停止烧写", "停止燒寫"},
    /* 23 */ {"Open device...", "打开设备...", "打開設備..."},
    /* 24 */ {"Open is Ok", "打开设备成功", "打開設備成功"},
    /* 25 */ {"Erase fail", "擦除失败", "擦除失敗"},
    /* 26 */ {"Erasing...", "擦除中...", "擦除中..."},
    /* 27 */ {"File is too big", "文件过长", "文件過長"},
    /* 28 */ {"Send data fail", "发送数据失败", "發送數據失敗"},
    /* 29 */ {"Read back fail", "回读数据失败", "回讀數據失敗"},
    /* 30 */ {"Burn fail", "烧写失败", "燒寫失敗"},
    /* 31 */ {"Open file fail", "打开文件失败", "打開文件失敗"},
    /* 32 */ {"Open device fail", "打开设备失败", "打開設備失敗"},
    /* 33 */ {"Read data--%.2f%%", "读数据--%.2f%%", "讀數據--%.2f%%"},
    /* 34 */ {"Send data--%.2f%%", "发送数据--%.2f%%", "發送數據--%.2f%%"},
    /* 35 */ {" not exist!", "不存在！", "不存在！"},
    /* 36 */ {"Please select firmware!", "请选择待烧写的固件！", "請選擇待燒寫的固件！"},
    /* 37 */ {"Left Num 0", "剩余次数为0", "剩餘次數為0"},
    /* 38 */ {"Serial save fail", "序号保存失败", "序號保存失敗"},
    /* 39 */
    {"The next serial number could not be saved to %1 (read-only file or folder, or disk full). "
     "Numbering has stopped: no run with automatic increase starts until it can be saved there.",
     "无法把下一个序号保存到 %1（文件或文件夹只读，或磁盘已满）。"
     "序号已停止：能保存之前，不会开始任何自动递增序号的烧写。",
     "無法把下一個序號保存到 %1（檔案或資料夾唯讀，或磁碟已滿）。"
     "序號已停止：能保存之前，不會開始任何自動遞增序號的燒寫。"},
    /* 40 */
    {"The settings could not be saved to %1 (read-only file or folder, or disk full). "
     "They apply until the program ends; make the file writable and confirm the settings again to keep them.",
     "无法把设置保存到 %1（文件或文件夹只读，或磁盘已满）。"
     "这些设置在程序结束前有效；请让文件可写，再确认一次设置以保存。",
     "無法把設置保存到 %1（檔案或資料夾唯讀，或磁碟已滿）。"
     "這些設置在程式結束前有效；請讓檔案可寫，再確認一次設置以保存。"},
    /* 41 */
    {"%1 must be 1 to 4 hexadecimal digits (0-9, A-F), for example 0603.",
     "%1 必须是 1 到 4 位十六进制数字（0-9、A-F），例如 0603。",
     "%1 必須是 1 到 4 位十六進位數字（0-9、A-F），例如 0603。"},
    /* 42 */
    {"The serial number must be 1 to 4 hexadecimal digits (0-9, A-F) and not 0000, 1234, AA55 or FFFF.",
     "序号必须是 1 到 4 位十六进制数字（0-9、A-F），且不能是 0000、1234、AA55 或 FFFF。",
     "序號必須是 1 到 4 位十六進位數字（0-9、A-F），且不能是 0000、1234、AA55 或 FFFF。"},
    /* 43 */
    {"The firmware path %1 is longer than 259 characters and cannot be saved; move the file to a shorter path.",
     "固件路径 %1 超过 259 个字符，无法保存；请把文件移到较短的路径。",
     "固件路徑 %1 超過 259 個字元，無法保存；請把檔案移到較短的路徑。"},
    /* 44 */ {"Wrong image", "固件与工单不符", "固件與工單不符"},
    /* 45 */ {"Line server unreachable", "产线服务器无法连接", "產線伺服器無法連接"},
    /* 46 */ {"Log write fail", "记录写入失败", "記錄寫入失敗"},
    /* 47 */ {"Job serials used up", "工单序号已用完", "工單序號已用完"},
    /* 48 */ {"Line server unreachable since %1", "产线服务器自 %1 起无响应", "產線伺服器自 %1 起無回應"},
    /* 49 */
    {"This station cannot work on its production line: %1\n\nNo device is programmed until config.ini's [Line] "
     "section and the files beside it are put right.",
     "本工位无法在产线上工作：%1\n\n在改正 config.ini 的 [Line] 部分及其旁边的文件之前，不会烧写任何设备。",
     "本工位無法在產線上工作：%1\n\n在改正 config.ini 的 [Line] 部分及其旁邊的檔案之前，不會燒寫任何設備。"},
};

// Formatted texts are bounded like the rows themselves: 99 UTF-16 units.
constexpr size_t kMaxUnits = 99;

#ifndef _WIN32
// Windows language id for a locale name such as "zh_TW.UTF-8@stroke".
uint16_t LangIdFromLocale(const std::string& name) {
    // For "zh_TW.UTF-8@stroke" the base is "zh_TW", the language "zh" and the territory "TW",
    // giving 0x0404. With neither mark present, end is npos and substr keeps the whole name.
    const size_t end = name.find_first_of(".@");
    const std::string base = name.substr(0, end);
    const size_t underscore = base.find('_');
    const std::string language = base.substr(0, underscore);
    // Any other language, "C" and "POSIX" included, counts as US English.
    if (language != "zh") return 0x0409;
    const std::string territory = underscore == std::string::npos ? "" : base.substr(underscore + 1);
    if (territory == "CN") return 0x0804;
    if (territory == "TW") return 0x0404;
    if (territory == "HK") return 0x0C04;
    if (territory == "SG") return 0x1004;
    if (territory == "MO") return 0x1404;
    return 0x0004;  // Chinese without a known territory
}
#endif

}  // namespace

int Catalogue::Column() const {
    const int index = LanguageIndex();
    return index >= 0 && index < kLanguages ? index : -1;
}

// Safe to call with -1, the value ResultRow() gives for a code without a row: the bounds are
// checked before the table is indexed. Placeholders come back unfilled.
std::string Catalogue::Text(int row) const {
    const int column = Column();
    if (row < 0 || row >= RowCount || column < 0) return {};
    return kRows[row][column];
}

// Reads the English column whatever language is selected, so its result does not change with the
// user's choice.
std::string CatalogueEnglish(int row) { return row < 0 || row >= RowCount ? std::string() : kRows[row][0]; }

int ResultRow(records::ResultCode code) {
    using records::ResultCode;
    // Because of the default label, a newly added code compiles without a case here and shows as
    // an empty text until it gets one.
    switch (code) {
    case ResultCode::Passed:
        return RowSuccessful;
    case ResultCode::Stopped:
        return RowStop;
    case ResultCode::DeviceOpenFailed:
        return RowOpenDeviceFail;
    case ResultCode::NoTimesLeft:
        return RowLeftNum0;
    case ResultCode::ImageUnreadable:
        return RowOpenFileFail;
    case ResultCode::ImageTooLarge:
        return RowFileTooBig;
    case ResultCode::EraseFailed:
        return RowEraseFail;
    case ResultCode::WriteFailed:
        return RowSendDataFail;
    case ResultCode::ReadBackFailed:
        return RowReadBackFail;
    // These three share one text, so the operator cannot tell them apart on screen; only the code
    // itself does.
    case ResultCode::InfoBlockRejected:
    case ResultCode::FinishRejected:
    case ResultCode::NoSerialLeft:
        return RowBurnFail;
    case ResultCode::SerialNotStored:
        return RowSerialSaveFail;
    case ResultCode::WrongImage:
        return RowWrongImage;
    case ResultCode::LineUnreachable:
        return RowLineUnreachable;
    case ResultCode::JournalNotWritable:
        return RowLogWriteFail;
    case ResultCode::JobSerialsUsedUp:
        return RowJobSerialsUsedUp;
    default:
        return -1;  // Quillet's
    }
}

// The returned text still contains its %s, and it is not cut to kMaxUnits as Format() results are.
std::string Catalogue::LogUnwritableText() const {
    static const char* const kText[kLanguages] = {
        "The production log cannot be written in %s. Programming goes on without it.",
        "无法写入生产记录：%s。烧写将继续进行，但不做记录。",
        "無法寫入生產記錄：%s。燒寫將繼續進行，但不做記錄。",
    };
    const int column = Column();
    return column < 0 ? std::string() : kText[column];
}

std::string Catalogue::Title() const {
    const int column = Column();
    return column < 0 ? std::string() : kTitle[column];
}

// The arguments must match the row's conversions in number and type in all three columns, since
// the language picked decides which format string consumes them. The compiler cannot check this,
// as the format is looked up at run time.
std::string Catalogue::Format(int row, ...) const {
    const std::string format = Text(row);
    // Leaves before va_start, so no va_end is owed on this path.
    if (format.empty()) return {};
    va_list args;
    va_start(args, row);
    va_list copy;
    // The measuring call uses up the list it is given, so it gets a copy and the original stays
    // fresh for the real formatting below.
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format.c_str(), copy);
    va_end(copy);
    std::string out;
    // Row 33 in English with 12.5 gives "Read data--12.50%": needed is 17 and the buffer 18, the
    // extra byte being the terminating NUL, which assign leaves out. A negative result means a
    // formatting error and leaves the text empty.
    if (needed > 0) {
        std::vector<char> buffer(static_cast<size_t>(needed) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format.c_str(), args);
        out.assign(buffer.data(), static_cast<size_t>(needed));
    }
    va_end(args);
    return platform::CutToUtf16Units(out, kMaxUnits);
}

// Replaces the first %1 only and inserts arg literally, so percent signs in a path do no harm. A
// row without the marker comes back unchanged, and the length is not limited.
std::string Catalogue::Message(int row, const std::string& arg) const {
    std::string text = Text(row);
    const size_t at = text.find("%1");
    if (at != std::string::npos) text.replace(at, 2, arg);
    return text;
}

// The low byte tells Chinese from the rest: 0x0409 has 0x09 and gives 0. Only 0x0804 gives 1, the
// Simplified column; every other Chinese id, the territory-less 0x0004 among them, gives 2.
int LanguageIndexForLangId(uint16_t langId) {
    if ((langId & 0xFF) != 0x04) return 0;
    return langId == 0x0804 ? 1 : 2;
}

uint16_t SystemDefaultLangId() {
#ifdef _WIN32
    return GetSystemDefaultLangID();
#else
    // The locale the C library would choose for messages.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        // An empty variable counts as unset. The first non-empty one decides even if it is not
        // Chinese: LC_ALL=C with LANG=zh_CN.UTF-8 gives English.
        if (value && *value) return LangIdFromLocale(value);
    }
    return 0x0409;
#endif
}

// The index passed on is 0, 1 or 2, so it lies within the range Column() accepts.
void Catalogue::InitialLanguage() { SetLanguageIndex(LanguageIndexForLangId(SystemDefaultLangId())); }

}  // namespace gang
