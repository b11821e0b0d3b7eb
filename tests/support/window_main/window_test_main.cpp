#include "tests/common/scratch_folder.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

int main(int argc, char** argv) {
    // Listing the tests at build time needs no display either.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The windows take their language from the environment: English here.
    qputenv("LC_ALL", "C");
#ifndef _WIN32
    // Without a runtime folder Qt makes one in the temporary folder and
    // leaves it there: give it one of the run's own.
    std::unique_ptr<testsupport::ScratchFolder> runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        runtime = std::make_unique<testsupport::ScratchFolder>("window_tests_runtime");
        std::filesystem::permissions(runtime->Path(), std::filesystem::perms::owner_all);
        qputenv("XDG_RUNTIME_DIR", runtime->Path().string().c_str());
    }
#endif
    int result;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
