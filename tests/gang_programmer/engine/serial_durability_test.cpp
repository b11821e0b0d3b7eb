// Serial numbers across restarts: a process handing out numbers is killed
// at random moments and started again; no number is ever handed out twice.
#include "gang_programmer/engine/serial_allocator.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The child: starts as the program does (numbers seeded from config.ini),
// then hands out numbers on four slots forever, reporting each one the
// moment it may go onto a device.
[[noreturn]] void HandOutForever(int out) {
    const gang::SettingsStore store;
    gang::ProductionSettings settings;
    store.LoadSettings(settings, gang::LoadStep::Device);
    gang::SlotSerialTable table{};
    gang::SerialAllocator serials(table, [&store](int32_t serial) { return store.StoreSerialNumber(serial); });
    serials.Seed(settings.serialBase);
    for (;;) {
        for (int slot = 0; slot < 4; ++slot) {
            const gang::SerialAllocator::Taken taken = serials.Take(slot, 4, true);
            if (!taken.fresh || !taken.stored) _exit(3);
            if (write(out, &taken.serial, sizeof taken.serial) != sizeof taken.serial) _exit(4);
            serials.Step(slot, 4);
        }
    }
}

TEST(SerialDurability, KilledBetweenRunsAndRestartedNeverRepeats) {
    const fs::path dir = fs::temp_directory_path() / ("serial_durability_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    platform::SetExecutablePathForTesting((dir / "RV31K508_MP_Tool").string());

    std::mt19937 random(12);
    std::set<int32_t> used;
    for (int life = 0; life < 8; ++life) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            HandOutForever(fds[1]);
        }
        close(fds[1]);
        const int take = 1 + static_cast<int>(random() % 40);
        for (int n = 0; n < take; ++n) {
            int32_t serial = 0;
            ASSERT_EQ(read(fds[0], &serial, sizeof serial), static_cast<ssize_t>(sizeof serial)) << "child ended";
            EXPECT_TRUE(used.insert(serial).second) << "serial " << serial << " repeated after restart " << life;
        }
        kill(child, SIGKILL);
        // Numbers the child reported before it died count as used too.
        for (int32_t serial = 0; read(fds[0], &serial, sizeof serial) == static_cast<ssize_t>(sizeof serial);)
            EXPECT_TRUE(used.insert(serial).second) << "serial " << serial << " repeated after restart " << life;
        close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the child failed on its own: " << status;
    }
    EXPECT_GT(used.size(), 8u);
    platform::SetExecutablePathForTesting("");
    fs::remove_all(dir);
}

}  // namespace
