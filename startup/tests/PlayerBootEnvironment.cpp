#include <gtest/gtest.h>

#include "core/utilities/InitializeAndCleanup.h"

// What the player's boot does before the engine starts: every unit's start-up
// record runs (the type registry and the object system among them).
namespace
{
    class PlayerBootEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override { ExecuteInitializeCallbacks(); }
        void TearDown() override { ExecuteCleanupCallbacks(); }
    };

    [[maybe_unused]] ::testing::Environment* const g_Environment =
        ::testing::AddGlobalTestEnvironment(new PlayerBootEnvironment);
}
