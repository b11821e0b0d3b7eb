// Control ids of the main window (template 102). Without Qt: the slot view
// names the buttons it enables and the counters it sets by them, and the
// window and its tests use the same ids.
#pragma once

namespace gang {

enum MainWindowControl : int {
    IdStartAll = 1,
    IdExit = 2,
    IdSlotIndicator1 = 1000,  // slot n (from 1) is IdSlotIndicator1 + n - 1
    IdSettings = 1016,
    IdFirmwarePath = 1017,
    IdConfigGroup = 1021,
    IdVersionGroup = 1022,
    IdLanguageGroup = 1023,
    IdBurnNumberGroup = 1024,
    IdSimplifiedChinese = 1025,
    IdTraditionalChinese = 1026,
    IdEnglish = 1027,
    IdProductLabel = 1028,
    IdVersionLabel = 1029,
    IdBuildLabel = 1030,
    IdSuccessLabel = 1031,
    IdFailLabel = 1032,
    IdSuccessCount = 1033,
    IdFailCount = 1034,
    IdRefresh = 1044,
    IdLineStatus = 1045,  // on a production line: since when its server does not answer
};

}  // namespace gang
