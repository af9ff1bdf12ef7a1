#pragma once
// The managed runtime and the engine classes' start-up (the renderers' transform
// updates among them), for fixtures that are not scripting tests.

#include "scripting/scripts/tests/ScriptComponentTest.h"

struct ManagedRuntimeStart : ScriptComponentTest
{
    static void Start() { ScriptComponentTest::SetUpTestSuite(); }
};
