/*
 * Turns what a managed render-context call passes into native values that can outlive the call. A
 * context pointer is first read out of the managed struct, then looked up among the live contexts;
 * culling results are accepted only if that context lists them. A draw record is built after that
 * check, with its own copies of the caller's arrays. Refusals are reported through the exception
 * argument and a null or false result, so callers must test the result before going on.
 */
#include "bindings/rendering/RenderContextArguments.h"

#include <cstring>

#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "objects/transforms/Transform.h"
#include "rendering/camera/Camera.h"
#include "rendering/context/DrawRenderersRecord.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "rendering/context/srpbatcher/RenderStateBlock.h"
#include "scripting/calls/ScriptingExceptions.h"

namespace
{
// The caller's arrays need to stay valid only during the call, while the record is used later. The
// bytes are copied with memcpy, so T must be trivially copyable. A null source or a count of 0 or
// less allocates nothing.
template<typename T>
T* CopyForSubmit(const T* source, int32_t count)
{
    if (source == nullptr || count <= 0)
        return nullptr;
    auto* copy = static_cast<T*>(VISTREL_MALLOC(MemLabelId::TempJobAlloc, sizeof(T) * size_t(count)));
    std::memcpy(copy, source, sizeof(T) * size_t(count));
    return copy;
}
}

ScriptableRenderContext* ContextOf(const void* managed)
{
    // The argument is the address of the managed struct, not the context itself, hence the extra
    // level of indirection.
    return managed != nullptr ? *static_cast<ScriptableRenderContext* const*>(managed) : nullptr;
}

ScriptableRenderContext* CheckedContext(ScriptableRenderContext* context, ScriptingExceptionPtr& exception)
{
    // A context value a script kept past its frame names a context that has ended.
    ScriptableRenderContext* live = ScriptableRenderContext::FindLive(context);
    // An exception that is already set is kept, so the first cause is the one reported.
    if (live == nullptr && exception.IsEmpty())
        exception = ScriptingCreateArgumentException("Invalid ScriptableRenderContext: it was not given by the render pipeline.");
    return live;
}

bool CheckCullResultsOfContext(const ScriptableRenderContext& context, const CullResults* results, ScriptingExceptionPtr& exception)
{
    for (const CullResults* own : context.GetCullResults())
    {
        // Pointers are compared without reading through the results, so a stale address can be
        // tested. Null is refused even if the context's list held a null entry.
        if (own == results && results != nullptr)
            return true;
    }
    exception = ScriptingCreateArgumentException("The culling results were not made by this render context.");
    return false;
}

bool MakeDrawRenderersRecord(const ScriptableRenderContext& context, const DrawRendererArguments& arguments, DrawRenderersRecord& record,
                             ScriptingExceptionPtr& exception)
{
    // The check comes before the copies, so a refusal leaves no allocation behind.
    if (!CheckCullResultsOfContext(context, arguments.cullResults, exception))
        return false;
    record.drawing = *arguments.drawing;
    record.cullResults = arguments.cullResults;
    record.filtering = *arguments.filtering;
    record.tagName = arguments.tagName;
    record.isPassTagName = arguments.isPassTagName ? 1 : 0;
    record.tagValues = CopyForSubmit(arguments.tagValues, arguments.stateCount);
    record.stateBlocks = CopyForSubmit(static_cast<const RenderStateBlock*>(arguments.stateBlocks), arguments.stateCount);
    // The count follows the state blocks: stateCount 3 with null blocks is recorded as 0, even if
    // tag values were copied.
    record.stateCount = record.stateBlocks != nullptr ? arguments.stateCount : 0;
    return true;
}

SortingSettings SortingSettingsFromCamera(Camera& camera)
{
    SortingSettings sorting;
    sorting.worldToCameraMatrix = camera.GetWorldToCameraMatrix();
    sorting.cameraPosition = camera.GetPosition();
    const int32_t mode = camera.GetTransparencySortMode(sorting.customAxis);
    sorting.criteria = 0;
    // Modes 1, 2 and 3 become metrics 0, 1 and 2. Any other mode, such as 0, lets the camera
    // decide: 1 if orthographic, otherwise 0.
    sorting.distanceMetric = mode >= 1 && mode <= 3 ? mode - 1 : (camera.GetOrthographic() ? 1 : 0);
    sorting.unusedMatrices[0] = camera.GetPreviousViewProjectionMatrix();
    Matrix4x4f projection = camera.GetNonJitteredProjectionMatrix();
    const bool bottomOrigin = GetGraphicsCaps().usesBottomOrigin;
    // The adjustment works on a local copy, so the camera's own projection stays as it was.
    // Without a real device the projection is used unadjusted.
    if (GfxDevice* device = GetRealGfxDevice())
        device->AdjustProjectionMatrixForDevice(projection, bottomOrigin, !bottomOrigin);
    sorting.unusedMatrices[1] = projection.MultiplyInPlace(sorting.worldToCameraMatrix);
    return sorting;
}
