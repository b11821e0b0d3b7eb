#include "gang_programmer/catalogue/catalogue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace gang;

namespace {

// Copied character by character from the product's text table.
const char* const kEnglish[RowLeftNum0 + 1] = {
    "Config Info",
    "Language Setting",
    "English",
    "Simplify Chinese",
    "Traditional Chinese",
    "Start All",
    "Burn Number",
    "Success:",
    "Fail:",
    "Exit",
    "Version",
    "Settings",
    "Refresh",
    "No device",
    "Device%d Arrival",
    "TimesLeft:%d",
    "Firmware Path:",
    "Firmware",
    "select",
    "Ok",
    "Cancel",
    "Successful",
    "Stop",
    "Open device...",
    "Open is Ok",
    "Erase fail",
    "Erasing...",
    "File is too big",
    "Send data fail",
    "Read back fail",
    "Burn fail",
    "Open file fail",
    "Open device fail",
    "Read data--%.2f%%",
    "Send data--%.2f%%",
    " not exist!",
    "Please select firmware!",
    "Left Num 0",
};
const char* const kSimplified[RowLeftNum0 + 1] = {
    "设置信息",
    "语言设置",
    "英语",
    "简体中文",
    "繁体中文",
    "全部开始",
    "烧写统计",
    "成功台数：",
    "失败台数：",
    "退出",
    "版本信息",
    "设置",
    "更新",
    "无设备",
    "设备%d到达",
    "剩余次数：%d",
    "固件路径：",
    "固件",
    "固件选择",
    "确定",
    "取消",
    "烧写成功",
    "停止烧写",
    "打开设备...",
    "打开设备成功",
    "擦除失败",
    "擦除中...",
    "文件过长",
    "发送数据失败",
    "回读数据失败",
    "烧写失败",
    "打开文件失败",
    "打开设备失败",
    "读数据--%.2f%%",
    "发送数据--%.2f%%",
    "不存在！",
    "请选择待烧写的固件！",
    "剩余次数为0",
};
const char* const kTraditional[RowLeftNum0 + 1] = {
    "設置信息",
    "語言設置",
    "英語",
    "簡體中文",
    "繁體中文",
    "全部開始",
    "燒寫統計",
    "成功臺數：",
    "失敗臺數：",
    "退出",
    "版本信息",
    "設置",
    "更新",
    "無設備",
    "設備%d到達",
    "剩餘次數:%d",
    "固件路徑：",
    "固件",
    "固件選擇",
    "確定",
    "取消",
    "燒寫成功",
    "停止燒寫",
    "打開設備...",
    "打開設備成功",
    "擦除失敗",
    "擦除中...",
    "文件過長",
    "發送數據失敗",
    "回讀數據失敗",
    "燒寫失敗",
    "打開文件失敗",
    "打開設備失敗",
    "讀數據--%.2f%%",
    "發送數據--%.2f%%",
    "不存在！",
    "請選擇待燒寫的固件！",
    "剩餘次數為0",
};

const char* const* const kColumns[3] = {kEnglish, kSimplified, kTraditional};

size_t Utf16Units(const std::string& s) {
    size_t units = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

class CatalogueTest : public ::testing::Test {
protected:
    void TearDown() override { languageIndex = 0; }
};

TEST_F(CatalogueTest, EveryRowInEveryLanguage) {
    for (int language = 0; language < 3; ++language) {
        languageIndex = language;
        for (int row = 0; row <= RowLeftNum0; ++row) {
            const std::string text = CatalogueText(row);
            EXPECT_EQ(text, kColumns[language][row]) << "row " << row << " language " << language;
            EXPECT_LE(Utf16Units(text), 99u) << "row " << row;
        }
    }
}

TEST_F(CatalogueTest, Title) {
    const char* const titles[3] = {"MV31K508 MP Tool", "MV31K508量产工具", "MV31K508量產工具"};
    for (int language = 0; language < 3; ++language) {
        languageIndex = language;
        EXPECT_EQ(CatalogueTitle(), titles[language]);
        EXPECT_LE(Utf16Units(CatalogueTitle()), 255u);
    }
}

TEST_F(CatalogueTest, NamedRowsAndOutOfRange) {
    EXPECT_EQ(RowCount, 44);
    EXPECT_EQ(CatalogueText(RowNoDevice), "No device");
    EXPECT_EQ(CatalogueText(RowLeftNum0), "Left Num 0");
    EXPECT_EQ(CatalogueText(RowNotExist), " not exist!");
    EXPECT_EQ(CatalogueText(-1), "");
    EXPECT_EQ(CatalogueText(RowCount), "");
    languageIndex = 3;
    EXPECT_EQ(CatalogueText(0), "");
    EXPECT_EQ(CatalogueTitle(), "");
}

TEST_F(CatalogueTest, Formatting) {
    struct Case {
        std::string text;
        std::string expected;
    };
    languageIndex = 0;
    const Case cases[] = {
        {CatalogueFormat(RowDeviceArrival, 1), "Device1 Arrival"},
        {CatalogueFormat(RowDeviceArrival, 16), "Device16 Arrival"},
        {CatalogueFormat(RowTimesLeft, 8), "TimesLeft:8"},
        {CatalogueFormat(RowReadData, 100.0), "Read data--100.00%"},
        {CatalogueFormat(RowSendData, 12.345), "Send data--12.35%"},
        {CatalogueFormat(RowSendData, 0.0), "Send data--0.00%"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);

    languageIndex = 1;
    EXPECT_EQ(CatalogueFormat(RowDeviceArrival, 3), "设备3到达");
    EXPECT_EQ(CatalogueFormat(RowTimesLeft, 0), "剩余次数：0");
    EXPECT_EQ(CatalogueFormat(RowReadData, 100.0), "读数据--100.00%");
    EXPECT_EQ(CatalogueFormat(RowSendData, 50.0), "发送数据--50.00%");
    languageIndex = 2;
    EXPECT_EQ(CatalogueFormat(RowDeviceArrival, 16), "設備16到達");
    EXPECT_EQ(CatalogueFormat(RowTimesLeft, 7), "剩餘次數:7");
    EXPECT_EQ(CatalogueFormat(RowReadData, 100.0), "讀數據--100.00%");
    EXPECT_EQ(CatalogueFormat(RowSendData, 99.999), "發送數據--100.00%");
    // Bounded to 99 UTF-16 units.
    languageIndex = 0;
    EXPECT_EQ(CatalogueFormat(RowSendData, 1e200).size(), 99u);
}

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
            saved[i] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        Set(0, all);
        Set(1, messages);
        Set(2, lang);
    }
    ~LocaleEnv() {
        for (int i = 0; i < 3; ++i) Set(i, saved[i] ? saved[i]->c_str() : nullptr);
    }

private:
    static void Set(int i, const char* value) {
        if (value)
            setenv(kNames[i], value, 1);
        else
            unsetenv(kNames[i]);
    }
    static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::optional<std::string> saved[3];
};

TEST(LanguageRule, LinuxLocale) {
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
        LocaleEnv env(c.all, c.messages, c.lang);
        EXPECT_EQ(SystemDefaultLangId(), c.id) << (c.lang ? c.lang : "-");
        InitialLanguage();
        EXPECT_EQ(languageIndex.load(), c.index) << (c.lang ? c.lang : "-");
    }
    languageIndex = 0;
}
#endif

}  // namespace

// The operator messages about files and typed values: every language has
// them, and the ones that name a path or field put it in.
TEST_F(CatalogueTest, MessagesNameWhatFailedAndWhere) {
    struct Case {
        int row;
        bool takesArgument;
    };
    const Case cases[] = {{RowSerialSaveFail, false}, {RowSerialStoreFailed, true}, {RowSettingsStoreFailed, true},
                          {RowBadHexField, true},     {RowBadSerialNumber, false},  {RowPathTooLong, true}};
    for (int language = 0; language < 3; ++language) {
        languageIndex = language;
        for (const Case& c : cases) {
            SCOPED_TRACE("row " + std::to_string(c.row) + " language " + std::to_string(language));
            EXPECT_FALSE(CatalogueText(c.row).empty());
            const std::string message = CatalogueMessage(c.row, "/srv/mp tool/config.ini");
            EXPECT_EQ(message.find("%1"), std::string::npos);
            EXPECT_EQ(message.find("/srv/mp tool/config.ini") != std::string::npos, c.takesArgument);
        }
    }
    EXPECT_LE(Utf16Units(CatalogueText(RowSerialSaveFail)), 99u) << "shown in a slot indicator";
}
