/*
 * Checks that the player loop's function and type arrays share storage with the global step table,
 * and that start-up fills the RectTransform step.
 */
#include "core/utilities/PlayerLoopStepTable.h"

#include <gtest/gtest.h>

#include "objects/transforms/RectTransform.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/playerloop/PlayerLoopSteps.h"

TEST(PlayerLoopStepTable, PlayerLoopCellsAndTypesAreTheTableSlots)
{
    // Comparing the addresses of the first and last elements also catches a difference between the
    // two step counts, which would shift the last address.
    EXPECT_EQ(&PlayerLoopStepFunctions[0], &gPlayerLoopStepTable.updateFunctions[0]);
    EXPECT_EQ(&PlayerLoopStepFunctions[kPlayerLoopStepCount - 1], &gPlayerLoopStepTable.updateFunctions[kPlayerLoopStepTableSize - 1]);
    EXPECT_EQ(&PlayerLoopStepTypes[0], &gPlayerLoopStepTable.stepTypes[0]);
    EXPECT_EQ(&PlayerLoopStepTypes[kPlayerLoopStepCount - 1], &gPlayerLoopStepTable.stepTypes[kPlayerLoopStepTableSize - 1]);
}

// The engine's start-up callbacks have run once the scripting fixture is up.
TEST_F(ScriptingTest, TheLateUpdateStepOfRectTransformsIsFilledAtStart)
{
    EXPECT_EQ(PlayerLoopStepFunctions[kPlayerLoopStep_PostLateUpdate_UpdateRectTransform], &UI::RectTransform::UpdateAllRectTransforms);
}
