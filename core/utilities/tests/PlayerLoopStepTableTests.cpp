/*
 * Checks how the player loop's step table is filled and where it lives. The first test gives the
 * scripting class fields distinct fake handles, lets FillPlayerLoopStepTypes() copy them into a
 * local table, and traces handles back to the fields they came from, so a shifted or swapped entry
 * shows up as a wrong handle. The second compares addresses to show that the player loop's arrays
 * and the global table share storage.
 */
#include "core/utilities/PlayerLoopStepTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/playerloop/PlayerLoopSteps.h"

namespace
{
    // Every slot of the classes table holds a distinct fake handle.
    CoreScriptingClasses DistinctClasses()
    {
        CoreScriptingClasses classes;
        // Treats the struct as an array of pointers, which requires it to hold nothing but
        // pointer-sized handles.
        void** slots = reinterpret_cast<void**>(&classes);
        for (size_t i = 0; i < sizeof(classes) / sizeof(void*); ++i)
            slots[i] = reinterpret_cast<void*>(0x1000 + 16 * i);
        // Slot 0 holds 0x1000, slot 1 holds 0x1010 and so on: none is null and no two are equal.
        // The tests only compare these handles and never follow them.
        return classes;
    }
}

TEST(PlayerLoopStepTable, StepTypesFollowLoopOrderAcrossPhaseBoundaries)
{
    const CoreScriptingClasses classes = DistinctClasses();
    // Starts zeroed, so two entries left unfilled would both be null and fail the uniqueness check
    // below.
    PlayerLoopStepTable table{};
    FillPlayerLoopStepTypes(table, classes);

    struct Case
    {
        PlayerLoopStep step;
        // A pointer to member lets each row name its source field; classes.*c.field then reads the
        // handle from the filled struct.
        ScriptingClassPtr CoreScriptingClasses::*field;
    };
    // The first and last step of every phase; ClearLines exists in two phases.
    const Case cases[] = {
        {kPlayerLoopStep_TimeUpdate_WaitForLastPresentationAndUpdateTime, &CoreScriptingClasses::timeUpdate_WaitForLastPresentationAndUpdateTime},
        {kPlayerLoopStep_Initialization_ProfilerStartFrame, &CoreScriptingClasses::initialization_ProfilerStartFrame},
        {kPlayerLoopStep_Initialization_XREarlyUpdate, &CoreScriptingClasses::initialization_XREarlyUpdate},
        {kPlayerLoopStep_EarlyUpdate_PollPlayerConnection, &CoreScriptingClasses::earlyUpdate_PollPlayerConnection},
        {kPlayerLoopStep_EarlyUpdate_ClearLines, &CoreScriptingClasses::earlyUpdate_ClearLines},
        {kPlayerLoopStep_EarlyUpdate_PerformanceAnalyticsUpdate, &CoreScriptingClasses::earlyUpdate_PerformanceAnalyticsUpdate},
        {kPlayerLoopStep_FixedUpdate_ClearLines, &CoreScriptingClasses::fixedUpdate_ClearLines},
        {kPlayerLoopStep_FixedUpdate_ScriptRunDelayedFixedFrameRate, &CoreScriptingClasses::fixedUpdate_ScriptRunDelayedFixedFrameRate},
        {kPlayerLoopStep_PreUpdate_PhysicsUpdate, &CoreScriptingClasses::preUpdate_PhysicsUpdate},
        {kPlayerLoopStep_PreUpdate_UpdateVideo, &CoreScriptingClasses::preUpdate_UpdateVideo},
        {kPlayerLoopStep_Update_ScriptRunBehaviourUpdate, &CoreScriptingClasses::update_ScriptRunBehaviourUpdate},
        {kPlayerLoopStep_Update_DirectorUpdate, &CoreScriptingClasses::update_DirectorUpdate},
        {kPlayerLoopStep_PreLateUpdate_AIUpdatePostScript, &CoreScriptingClasses::preLateUpdate_AIUpdatePostScript},
        {kPlayerLoopStep_PreLateUpdate_ScriptRunBehaviourLateUpdate, &CoreScriptingClasses::preLateUpdate_ScriptRunBehaviourLateUpdate},
        {kPlayerLoopStep_PostLateUpdate_PlayerSendFrameStarted, &CoreScriptingClasses::postLateUpdate_PlayerSendFrameStarted},
        {kPlayerLoopStep_PostLateUpdate_GraphicsWarmupPreloadedShaders, &CoreScriptingClasses::postLateUpdate_GraphicsWarmupPreloadedShaders},
    };
    for (const Case& c : cases)
        EXPECT_EQ(table.stepTypes[c.step], classes.*c.field) << GetPlayerLoopStepName(c.step);

    // Every step has its own type, and no phase type stands in for a step.
    const std::set<ScriptingClassPtr> phases = {classes.timeUpdate, classes.initialization, classes.earlyUpdate,
                                                classes.fixedUpdate, classes.preUpdate, classes.update,
                                                classes.preLateUpdate, classes.postLateUpdate};
    std::set<ScriptingClassPtr> seen;
    for (ScriptingClassPtr type : table.stepTypes)
    {
        // insert() reports false for a repeated handle. As the source handles all differ, that
        // means two steps were filled from the same field.
        EXPECT_TRUE(seen.insert(type).second);
        EXPECT_EQ(phases.count(type), 0u);
    }
}

TEST(PlayerLoopStepTable, PlayerLoopCellsAreTheTableSlots)
{
    // Addresses are compared because equal contents could also come from a separate copy.
    EXPECT_EQ(&PlayerLoopStepFunctions[0], &gPlayerLoopStepTable.updateFunctions[0]);
    // Checking the last slot ties the two size constants together: with a common start, the
    // addresses agree only if both counts are equal.
    EXPECT_EQ(&PlayerLoopStepTypes[kPlayerLoopStepCount - 1], &gPlayerLoopStepTable.stepTypes[kPlayerLoopStepTableSize - 1]);
}
