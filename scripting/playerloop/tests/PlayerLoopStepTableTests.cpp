#include "core/utilities/PlayerLoopStepTable.h"

#include <gtest/gtest.h>

#include "scripting/playerloop/PlayerLoopSteps.h"

TEST(PlayerLoopStepTable, PlayerLoopCellsAndTypesAreTheTableSlots)
{
    EXPECT_EQ(&PlayerLoopStepFunctions[0], &gPlayerLoopStepTable.updateFunctions[0]);
    EXPECT_EQ(&PlayerLoopStepFunctions[kPlayerLoopStepCount - 1], &gPlayerLoopStepTable.updateFunctions[kPlayerLoopStepTableSize - 1]);
    EXPECT_EQ(&PlayerLoopStepTypes[0], &gPlayerLoopStepTable.stepTypes[0]);
    EXPECT_EQ(&PlayerLoopStepTypes[kPlayerLoopStepCount - 1], &gPlayerLoopStepTable.stepTypes[kPlayerLoopStepTableSize - 1]);
}
