/*
 * Checks the texts of the programmer's three-language catalogue and how the starting language is
 * chosen. Expected texts stand in a table here, and two helpers pull out placeholders and measure
 * length in UTF-16 units, so the tests can compare languages with each other and with the space a
 * text has. Text(), Title(), Format() and Message() answer in the language set last, so the tests
 * select an index (0 English, 1 Simplified, 2 Traditional Chinese) before they compare real texts.
 * The last group maps Windows language ids and, outside Windows, the locale variables to such an
 * index.
 */
#include "gang_programmer/catalogue/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

using namespace gang;

namespace {

// Every row the operator sees, in the three languages, letter for letter as
// the product shows it (the leading space of row 35, the full-width colons and
// the ASCII colon of row 15's Traditional text included).
const struct QuotedRow {
    // The catalogue's own row number, passed to Text() as it is; the order of the entries does not
    // matter to the test.
    int row;
    const char* text[3];  // English, Simplified Chinese, Traditional Chinese
} kQuotedRows[] = {
    {RowConfigInfo, {"Config Info", "设置信息", "設置信息"}},
    {RowLanguageSetting, {"Language Setting", "语言设置", "語言設置"}},
    {RowEnglish, {"English", "英语", "英語"}},
    {RowSimplifyChinese, {"Simplify Chinese", "简体中文", "簡體中文"}},
    {RowTraditionalChinese, {"Traditional Chinese", "繁体中文", "繁體中文"}},
    {RowStartAll, {"Start All", "全部开始", "全部開始"}},
    {RowBurnNumber, {"Burn Number", "烧写统计", "燒寫統計"}},
    {RowSuccess, {"Success:", "成功台数：", "成功臺數："}},
    {RowFail, {"Fail:", "失败台数：", "失敗臺數："}},
    {RowExit, {"Exit", "退出", "退出"}},
    {RowVersion, {"Version", "版本信息", "版本信息"}},
    {RowSettings, {"Settings", "设置", "設置"}},
    {RowRefresh, {"Refresh", "更新", "更新"}},
    {RowNoDevice, {"No device", "无设备", "無設備"}},
    {RowDeviceArrival, {"Device%d Arrival", "设备%d到达", "設備%d到達"}},
    {RowTimesLeft, {"TimesLeft:%d", "剩余次数：%d", "剩餘次數:%d"}},
    {RowFirmwarePath, {"Firmware Path:", "固件路径：", "固件路徑："}},
    {RowFirmware, {"Firmware", "固件", "固件"}},
    {RowSelect, {"select", "固件选择", "固件選擇"}},
    {RowOk, {"Ok", "确定", "確定"}},
    {RowCancel, {"Cancel", "取消", "取消"}},
    {RowSuccessful, {"Successful", "烧写成功", "燒寫成功"}},
    {RowStop, {"Stop", "停止烧写", "停止燒寫"}},
    {RowOpenDevice, {"Open device...", "打开设备...", "打開設備..."}},
    {RowOpenIsOk, {"Open is Ok", "打开设备成功", "打開設備成功"}},
    {RowEraseFail, {"Erase fail", "擦除失败", "擦除失敗"}},
    {RowErasing, {"Erasing...", "擦除中...", "擦除中..."}},
    {RowFileTooBig, {"File is too big", "文件过长", "文件過長"}},
    {RowSendDataFail, {"Send data fail", "发送数据失败", "發送數據失敗"}},
    {RowReadBackFail, {"Read back fail", "回读数据失败", "回讀數據失敗"}},
    {RowBurnFail, {"Burn fail", "烧写失败", "燒寫失敗"}},
    {RowOpenFileFail, {"Open file fail", "打开文件失败", "打開文件失敗"}},
    {RowOpenDeviceFail, {"Open device fail", "打开设备失败", "打開設備失敗"}},
    {RowReadData, {"Read data--%.2f%%", "读数据--%.2f%%", "讀數據--%.2f%%"}},
    {RowSendData, {"Send data--%.2f%%", "发送数据--%.2f%%", "發送數據--%.2f%%"}},
    {RowNotExist, {" not exist!", "不存在！", "不存在！"}},
    {RowPleaseSelectFirmware, {"Please select firmware!", "请选择待烧写的固件！", "請選擇待燒寫的固件！"}},
    {RowLeftNum0, {"Left Num 0", "剩余次数为0", "剩餘次數為0"}},
};
// Rows count from 0, so rows 0 to 37 need 38 entries. A row added before RowLeftNum0 without its
// three texts here stops the build.
static_assert(std::size(kQuotedRows) == RowLeftNum0 + 1, "every quoted row once");

// The printf-style placeholders of a text, in order ("%d", "%.2f", "%%"),
// and the "%1" of the operator messages: '%', flags, width, precision,
// length, then the conversion when there is one.
std::vector<std::string> Placeholders(const std::string& text) {
    // Worked example: "Read data--%.2f%%" gives "%.2f" and then "%%". The first scan ends behind
    // the 'f', and the next '%' found starts the second placeholder.
    std::vector<std::string> found;
    size_t at = text.find('%');
    while (at != std::string::npos) {
        size_t end = at + 1;
        // Moves `end` past a run of the given characters, which may be empty. find_first_not_of
        // gives npos when the run reaches the end of the text; the min turns that into the text's
        // size, so later steps can compare and subtract.
        const auto skip = [&](const char* chars) { end = std::min(text.find_first_not_of(chars, end), text.size()); };
        skip("-+ #0");
        skip("0123456789");
        if (end < text.size() && text[end] == '.') {
            ++end;
            skip("0123456789");
        }
        skip("hlLqjzt");
        // In "%1" the digit was already taken as a width, and with a space or the text's end
        // behind it no conversion follows, so "%1" is the result. A '.' or a conversion letter
        // directly behind it would be taken in too ("%1."), and the exact comparison with "%1"
        // below would fail.
        if (end < text.size() && std::string_view("diouxXeEfFgGaAcspn%").find(text[end]) != std::string_view::npos)
            ++end;
        found.push_back(text.substr(at, end - at));
        // Searching on from `end` and not from `at + 1` keeps the second '%' of "%%" from counting
        // as a placeholder of its own.
        at = text.find('%', end);
    }
    return found;
}

// Counts from the UTF-8 lead bytes without decoding, so the input must be well-formed UTF-8. "设备1"
// is seven bytes but three units: two three-byte characters and one ASCII digit.
size_t Utf16Units(const std::string& s) {
    size_t units = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        // A lead byte from 0xF0 up starts a four-byte sequence, a character beyond U+FFFF, which
        // UTF-16 stores as a surrogate pair.
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

// GoogleTest makes a new fixture object for each test, so a language selected in one test does not
// reach the next.
class CatalogueTest : public ::testing::Test {
protected:
    Catalogue catalogue_;
};

TEST_F(CatalogueTest, RowsAreSpelledExactly) {
    for (const QuotedRow& q : kQuotedRows) {
        for (int language = 0; language < 3; ++language) {
            catalogue_.SetLanguageIndex(language);
            EXPECT_EQ(catalogue_.Text(q.row), q.text[language]) << "row " << q.row << " language " << language;
        }
    }
}

// Rows 0 to 37 and the indicator text of row 38 fit the 100-unit slot of a
// row; the operator messages after it go to message boxes only.
TEST_F(CatalogueTest, EveryRowHasThreeLanguagesAndIndicatorTextsFit) {
    for (int row = 0; row < RowCount; ++row) {
        for (int language = 0; language < 3; ++language) {
            catalogue_.SetLanguageIndex(language);
            const std::string text = catalogue_.Text(row);
            EXPECT_FALSE(text.empty()) << "row " << row << " language " << language;
            // Rows up to and including RowSerialSaveFail are measured; the later ones only have to
            // be non-empty.
            if (row <= RowSerialSaveFail) {
                EXPECT_LE(Utf16Units(text), 99u) << "row " << row << " language " << language;
            }
        }
    }
}

// A language whose text takes other arguments than the caller passes prints
// garbage or crashes in that language only.
TEST_F(CatalogueTest, PlaceholdersAgreeInEveryLanguageAndMatchTheArguments) {
    using List = std::vector<std::string>;
    // "%%" takes no argument but is listed, because Placeholders() reports it like the others.
    const std::pair<int, List> formatted[] = {{RowDeviceArrival, {"%d"}},
                                              {RowTimesLeft, {"%d"}},
                                              {RowReadData, {"%.2f", "%%"}},
                                              {RowSendData, {"%.2f", "%%"}}};
    for (int row = 0; row < RowCount; ++row) {
        catalogue_.SetLanguageIndex(0);
        // English is the reference. The lists are compared in order as well as content, since
        // printf-style arguments are matched by position.
        const List english = Placeholders(catalogue_.Text(row));
        for (int language = 1; language < 3; ++language) {
            catalogue_.SetLanguageIndex(language);
            EXPECT_EQ(Placeholders(catalogue_.Text(row)), english) << "row " << row << " language " << language;
        }
        // These rows use "%1" instead of printf placeholders, so they get their own check and skip
        // the comparison with `formatted`.
        if (row > RowLeftNum0) {
            // An operator message names at most one path or field.
            EXPECT_TRUE(english.empty() || english == List{"%1"}) << "row " << row;
            continue;
        }
        List expected;  // the other rows take no argument
        // A row without an entry keeps the empty list, so a stray '%' in a plain text fails here.
        for (const auto& [formattedRow, arguments] : formatted)
            if (formattedRow == row) expected = arguments;
        EXPECT_EQ(english, expected) << "row " << row;
    }
    for (int language = 0; language < 3; ++language) {
        catalogue_.SetLanguageIndex(language);
        // This text is fetched by its own method and not by a row number, so the loop over the
        // rows does not reach it.
        EXPECT_EQ(Placeholders(catalogue_.LogUnwritableText()), List{"%s"}) << "language " << language;
    }
}

TEST_F(CatalogueTest, Title) {
    const char* const titles[3] = {"MV31K508 MP Tool", "MV31K508量产工具", "MV31K508量產工具"};
    for (int language = 0; language < 3; ++language) {
        catalogue_.SetLanguageIndex(language);
        EXPECT_EQ(catalogue_.Title(), titles[language]);
        EXPECT_LE(Utf16Units(catalogue_.Title()), 255u);
    }
}

TEST_F(CatalogueTest, OutOfRangeIsEmpty) {
    // -1 and RowCount are the nearest numbers outside the valid range 0 to RowCount - 1.
    EXPECT_EQ(catalogue_.Text(-1), "");
    EXPECT_EQ(catalogue_.Text(RowCount), "");
    // 3 is the first index past the three languages. It has to give empty text even for a valid
    // row, not fall back to English.
    catalogue_.SetLanguageIndex(3);
    EXPECT_EQ(catalogue_.Text(0), "");
    EXPECT_EQ(catalogue_.Title(), "");
}

TEST_F(CatalogueTest, Formatting) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Must come before the array below: its Format() calls run while the array is initialised and
    // use the language selected at that moment.
    catalogue_.SetLanguageIndex(0);
    const Case cases[] = {
        {catalogue_.Format(RowDeviceArrival, 1), "Device1 Arrival"},
        {catalogue_.Format(RowDeviceArrival, 16), "Device16 Arrival"},
        {catalogue_.Format(RowTimesLeft, 8), "TimesLeft:8"},
        {catalogue_.Format(RowReadData, 100.0), "Read data--100.00%"},
        {catalogue_.Format(RowSendData, 12.345), "Send data--12.35%"},
        {catalogue_.Format(RowSendData, 0.0), "Send data--0.00%"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);

    catalogue_.SetLanguageIndex(1);
    EXPECT_EQ(catalogue_.Format(RowDeviceArrival, 3), "设备3到达");
    EXPECT_EQ(catalogue_.Format(RowTimesLeft, 0), "剩余次数：0");
    EXPECT_EQ(catalogue_.Format(RowReadData, 100.0), "读数据--100.00%");
    EXPECT_EQ(catalogue_.Format(RowSendData, 50.0), "发送数据--50.00%");
    catalogue_.SetLanguageIndex(2);
    EXPECT_EQ(catalogue_.Format(RowDeviceArrival, 16), "設備16到達");
    EXPECT_EQ(catalogue_.Format(RowTimesLeft, 7), "剩餘次數:7");
    EXPECT_EQ(catalogue_.Format(RowReadData, 100.0), "讀數據--100.00%");
    // "%.2f" rounds and does not cut, so 99.999 already shows as 100.00, just as 12.345 shows as
    // 12.35 above.
    EXPECT_EQ(catalogue_.Format(RowSendData, 99.999), "發送數據--100.00%");
    // Bounded to 99 UTF-16 units.
    catalogue_.SetLanguageIndex(0);
    // 1e200 prints about 200 digits before the point, far over the bound. The English text is
    // plain ASCII, so size() in bytes equals the number of UTF-16 units.
    EXPECT_EQ(catalogue_.Format(RowSendData, 1e200).size(), 99u);
}

// The low ten bits of a Windows language id are the primary language, and 0x04 there is Chinese.
// Of the Chinese ids listed only 0x0804 gives 1; the others, the bare 0x0004 included, give 2.
// 0x0805 shares the high byte of 0x0804 but has 0x05 in the low bits, so it gives 0.
TEST(LanguageRule, IdToIndex) {
    const struct {
        uint16_t id;
        int index;
    } cases[] = {
        {0x0804, 1}, {0x0404, 2}, {0x0C04, 2}, {0x1004, 2}, {0x1404, 2}, {0x0004, 2}, {0x7C04, 2},
        {0x0409, 0}, {0x0411, 0}, {0x0412, 0}, {0x0809, 0}, {0x0000, 0}, {0x0805, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(LanguageIndexForLangId(c.id), c.index) << std::hex << c.id;
}

#ifndef _WIN32
// Sets the three locale variables for one test and puts them back after.
class LocaleEnv {
public:
    LocaleEnv(const char* all, const char* messages, const char* lang) {
        for (int i = 0; i < 3; ++i) {
            const char* old = std::getenv(kNames[i]);
            // Copied into a string because setenv may invalidate the pointer getenv returned.
            // nullopt keeps "was not set" apart from "was set to empty", so the destructor can
            // restore either.
            saved_[i] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        Set(0, all);
        Set(1, messages);
        Set(2, lang);
    }
    ~LocaleEnv() {
        for (int i = 0; i < 3; ++i) Set(i, saved_[i] ? saved_[i]->c_str() : nullptr);
    }

private:
    // A null value removes the variable; an empty string sets it to empty. The cases below use
    // both.
    static void Set(int i, const char* value) {
        if (value)
            setenv(kNames[i], value, 1);
        else
            unsetenv(kNames[i]);
    }
    // The constructor's arguments and saved_ use this same order, so an index means the same
    // variable in all three.
    static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::optional<std::string> saved_[3];
};

TEST(LanguageRule, LinuxLocale) {
    Catalogue catalogue;
    // The cases fix these rules: LC_ALL wins over LC_MESSAGES, which wins over LANG; an empty
    // variable is passed over like an unset one; an encoding or "@" suffix does not change the id;
    // a language other than Chinese, such as ja_JP, gives 0x0409.
    const struct {
        const char* all;
        const char* messages;
        const char* lang;
        uint16_t id;
        int index;
    } cases[] = {
        {nullptr, nullptr, nullptr, 0x0409, 0},
        {nullptr, nullptr, "C", 0x0409, 0},
        {nullptr, nullptr, "C.UTF-8", 0x0409, 0},
        {nullptr, nullptr, "en_US.UTF-8", 0x0409, 0},
        {nullptr, nullptr, "ja_JP.UTF-8", 0x0409, 0},
        {nullptr, nullptr, "zh_CN.UTF-8", 0x0804, 1},
        {nullptr, nullptr, "zh_CN", 0x0804, 1},
        {nullptr, nullptr, "zh_TW.UTF-8", 0x0404, 2},
        {nullptr, nullptr, "zh_HK.UTF-8", 0x0C04, 2},
        {nullptr, nullptr, "zh_SG.GB2312", 0x1004, 2},
        {nullptr, nullptr, "zh_MO", 0x1404, 2},
        {nullptr, nullptr, "zh_TW.UTF-8@stroke", 0x0404, 2},
        {nullptr, nullptr, "zh", 0x0004, 2},
        {nullptr, "zh_CN.UTF-8", "en_US.UTF-8", 0x0804, 1},
        {"en_US.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", 0x0409, 0},
        {"zh_TW.UTF-8", nullptr, "en_US.UTF-8", 0x0404, 2},
        {"", "", "zh_HK.UTF-8", 0x0C04, 2},
    };
    for (const auto& c : cases) {
        // Lives for one pass of the loop, so the old variables are back before the next case sets
        // its own.
        LocaleEnv env(c.all, c.messages, c.lang);
        EXPECT_EQ(SystemDefaultLangId(), c.id) << (c.lang ? c.lang : "-");
        // One catalogue serves all the cases, so this call must replace the index left by the case
        // before.
        catalogue.InitialLanguage();
        EXPECT_EQ(catalogue.LanguageIndex(), c.index) << (c.lang ? c.lang : "-");
    }
}
#endif

}  // namespace

// The operator messages about files and typed values: every language has
// them, and the ones that name a path or field put it in.
TEST_F(CatalogueTest, MessagesNameWhatFailedAndWhere) {
    struct Case {
        int row;
        // Whether the row's text holds "%1" and so must show the path handed to Message().
        bool takesArgument;
    };
    const Case cases[] = {{RowSerialSaveFail, false}, {RowSerialStoreFailed, true}, {RowSettingsStoreFailed, true},
                          {RowBadHexField, true},     {RowBadSerialNumber, false},  {RowPathTooLong, true}};
    for (int language = 0; language < 3; ++language) {
        catalogue_.SetLanguageIndex(language);
        for (const Case& c : cases) {
            SCOPED_TRACE("row " + std::to_string(c.row) + " language " + std::to_string(language));
            EXPECT_FALSE(catalogue_.Text(c.row).empty());
            // Every row is given the path, including those that take none; their message must come
            // out without it.
            const std::string message = catalogue_.Message(c.row, "/srv/mp tool/config.ini");
            EXPECT_EQ(message.find("%1"), std::string::npos);
            EXPECT_EQ(message.find("/srv/mp tool/config.ini") != std::string::npos, c.takesArgument);
        }
    }
    // The loop leaves language 2 selected, so this measures the Traditional Chinese text;
    // EveryRowHasThreeLanguagesAndIndicatorTextsFit measures the row in all three.
    EXPECT_LE(Utf16Units(catalogue_.Text(RowSerialSaveFail)), 99u) << "shown in a slot indicator";
}
