#pragma once

#include <cstdint>

// The default player loop's steps in loop order (the time update's one step,
// then the steps of the seven phases that follow it): the managed type that
// names each step and the cell holding the native function the loop calls for
// it. The player loop builds its default loop from this table.

namespace rt
{
struct Class;
}
struct CoreScriptingClasses;

constexpr int32_t kPlayerLoopStepTableSize = 118;

struct PlayerLoopStepTable
{
    rt::Class* stepTypes[kPlayerLoopStepTableSize];
    // Slot i belongs to step i.
    void (*updateFunctions[kPlayerLoopStepTableSize])();
};

// Zero at load. The types are filled once the scripting classes exist and
// never cleared; the function cells by the steps' owners.
extern PlayerLoopStepTable gPlayerLoopStepTable;

// Copies the step types from the core scripting classes into the table.
void FillPlayerLoopStepTypes(PlayerLoopStepTable& table);
void FillPlayerLoopStepTypes(PlayerLoopStepTable& table, const CoreScriptingClasses& classes);
