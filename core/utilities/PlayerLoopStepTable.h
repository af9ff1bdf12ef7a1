#pragma once

#include <cstdint>

// The default player loop's steps in loop order (the time update's one step,
// then the steps of the seven phases that follow it): the managed type that
// names each step and the cell holding the native function the loop calls for
// it. The player loop builds its default loop from this table; the scripting
// layer fills the types from the core scripting classes once they exist.

namespace rt
{
struct Class;
}

constexpr int32_t kPlayerLoopStepTableSize = 118;

struct PlayerLoopStepTable
{
    rt::Class* stepTypes[kPlayerLoopStepTableSize];
    // Slot i belongs to step i.
    void (*updateFunctions[kPlayerLoopStepTableSize])();
};

// Zero at load; the types are never cleared once filled.
extern PlayerLoopStepTable gPlayerLoopStepTable;
