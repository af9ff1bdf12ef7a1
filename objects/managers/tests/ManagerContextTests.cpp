/*
 * Checks the manager context from two sides: reading an empty slot that must be filled has to end
 * the process with SIGTRAP and a message naming the manager, and each slot's class has to be of
 * the kind its position calls for. The death cases empty their slot inside a child process, so the
 * context of the test's own process stays as it was. The second test works on a context of its
 * own.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/log/Console.h"
#include "objects/managers/GameManager.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/BuildSettings.h"
#include "objects/settings/PlayerSettings.h"
#include "objects/settings/QualitySettings.h"
#include "objects/types/Object.h"

namespace
{
    // A death test matches its pattern against what the child wrote to stderr, so log output has
    // to be sent there.
    int32_t PrintToStderr(int32_t, const char* format, va_list args)
    {
        std::vfprintf(stderr, format, args);
        return 0;
    }
}

// The getters for a manager that must exist stop with the manager's name,
// instead of handing a null manager on to be dereferenced.
TEST(ManagerContextDeathTest, AReadOfAnEmptySlotThatMustBeFilledStopsNamingTheManager)
{
    const struct
    {
        int32_t slot;
        void (*read)();
        // A regular expression, which is why the parentheses around the slot are escaped.
        const char* expected;
    } cases[] = {
        { ManagerContext::kMonoManager, [] { GetManagerFromContext(ManagerContext::kMonoManager); },
          "MonoManager \\(manager context slot 5\\) is used before it was loaded" },
        { ManagerContext::kTimeManager, [] { GetManagerFromContext(ManagerContext::kTimeManager); },
          "TimeManager \\(manager context slot 7\\) is used before it was loaded" },
        { ManagerContext::kLightmapSettings, [] { GetManagerFromContext(ManagerContext::kLightmapSettings); },
          "LightmapSettings \\(manager context slot 22\\) is used before it was loaded" },
        { ManagerContext::kPlayerSettings, [] { (void)&GetPlayerSettings(); },
          "PlayerSettings \\(manager context slot 0\\) is used before it was loaded" },
        { ManagerContext::kBuildSettings, [] { (void)&GetBuildSettings(); },
          "BuildSettings \\(manager context slot 10\\) is used before it was loaded" },
        { ManagerContext::kQualitySettings, [] { (void)&GetQualitySettings(); },
          "QualitySettings \\(manager context slot 11\\) is used before it was loaded" },
    };
    // In this style the child starts the test binary afresh and runs up to its own EXPECT_EXIT,
    // instead of going on from a fork of a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& c : cases)
    {
        // A getter that returns lets the child exit with code 0, which is no SIGTRAP, so the case
        // fails and "returned" shows up in the reported output.
        EXPECT_EXIT(
            {
                SetConsolePrintHook(&PrintToStderr);
                SetManagerInContext(c.slot, nullptr);
                c.read();
                std::fprintf(stderr, "returned\n");
                std::_Exit(0);
            },
            ::testing::KilledBySignal(SIGTRAP), c.expected)
            << GetManagerContextClassName(c.slot);
    }
}

// Loading takes the slots before the first level-manager slot from the global
// managers file and the rest from a scene: each slot's class must be of that kind.
TEST(ManagerContextTest, LevelManagerSlotsFollowTheGlobalOnes)
{
    // Zeroed first, so a slot that gets no type reads as null and is skipped below.
    ManagerContext context = {};
    FillManagerContextTypes(context);
    int32_t bound = 0;
    for (int32_t slot = 0; slot < ManagerContext::kSlotCount; ++slot)
    {
        if (context.types[slot] == nullptr)
            continue;
        ++bound;
        const bool level = slot >= ManagerContext::kFirstLevelManagerSlot;
        // Both bases are checked, so a class derived from neither or from both fails.
        EXPECT_EQ(IsDerivedFrom(*context.types[slot], LevelGameManager::GetTypeInfo()), level) << GetManagerContextClassName(slot);
        EXPECT_EQ(IsDerivedFrom(*context.types[slot], GlobalGameManager::GetTypeInfo()), !level) << GetManagerContextClassName(slot);
    }
    // Without this a table left unfilled would pass, since the loop skips null types.
    EXPECT_GT(bound, ManagerContext::kLevelManagerSlotCount);
}
