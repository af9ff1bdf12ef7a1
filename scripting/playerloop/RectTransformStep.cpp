#include "core/utilities/InitializeAndCleanup.h"
#include "objects/transforms/RectTransform.h"
#include "scripting/playerloop/PlayerLoopSteps.h"

namespace
{
    // Direct Transform moves reach the layout after late update.
    AutoInitializeAndCleanup gUpdateRectTransformStep(
        [](void*) { PlayerLoopStepFunctions[kPlayerLoopStep_PostLateUpdate_UpdateRectTransform] = &UI::RectTransform::UpdateAllRectTransforms; },
        [](void*) { PlayerLoopStepFunctions[kPlayerLoopStep_PostLateUpdate_UpdateRectTransform] = nullptr; }, 0);
}
