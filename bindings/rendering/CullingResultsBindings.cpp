// The internal calls of the managed CullingResults (index maps, caster bounds,
// shadow views), SphericalHarmonicsL2 and global keyword classes.
#include "bindings/frame/ScriptingArrays.h"
#include "bindings/frame/WrapperFrame.h"
#include "core/math/AABB.h"
#include "core/math/ColorRGBA.h"
#include "core/scripting/ScriptingWrapperLayout.h"
#include "graphics/shaders/GlobalShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/GraphicsBuffer.h"
#include "graphics/shaders/ShaderKeywordSpace.h"
#include "core/math/Matrix4x4f.h"
#include "core/math/Vector3f.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "rendering/context/ShadowDrawingSettings.h"
#include "rendering/context/culling/CullingResultsAccess.h"
#include "rendering/context/shadows/CullShadowMatrices.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/runtime/InternalCallRegistration.h"

namespace
{
// The frame of a member of a cull's results: a null results pointer (a default
// managed value) and results whose context has ended (and freed them) are
// refused; `body(results, exception)` runs otherwise.
template<typename Body>
auto WithResults(intptr_t results, Body body)
{
    // Resolution and body are split so that the lambda below alone decides whether the handle can
    // be used. It reports a refusal in two ways at once, by filling `exception` and by returning
    // null, and the body takes a reference, so it can only run on a non-null pointer.
    return RunWithResolved(
        [results](ScriptingExceptionPtr& exception) {
            // The managed side holds the native address as a plain integer. Until
            // AreLiveCullResults has accepted it, it is only compared and passed on, never
            // dereferenced here, because results whose context has ended point at freed memory.
            auto* native = reinterpret_cast<CullResults*>(results);
            if (native == nullptr)
                exception = ScriptingCreateArgumentException("Invalid CullingResults: they were not made by a cull.");
            else if (!ScriptableRenderContext::AreLiveCullResults(native))
            {
                exception = ScriptingCreateArgumentException("Invalid CullingResults: the render context that made them has ended.");
                // The stale address is non-zero, so it has to be cleared by hand. Returning it
                // beside the exception would hand the body a dangling reference.
                native = nullptr;
            }
            return native;
        },
        body);
}

int32_t GetLightIndexCount(intptr_t results)
{
    // The leading :: selects the native function at global scope, which shares its name with this
    // wrapper. The other wrappers with a native namesake do the same.
    return WithResults(results, [](CullResults& native, ScriptingExceptionPtr&) { return ::GetLightIndexCount(native); });
}

int32_t GetReflectionProbeIndexCount(intptr_t results)
{
    return WithResults(results, [](CullResults& native, ScriptingExceptionPtr&) { return ::GetReflectionProbeIndexCount(native); });
}

int32_t GetLightIndexMapSize(intptr_t results)
{
    return WithResults(results, [](CullResults& native, ScriptingExceptionPtr&) { return ::GetLightIndexMapSize(native); });
}

// The map is written (or read) whole: a buffer shorter than the light count is refused.
void FillLightIndexMap(intptr_t results, intptr_t buffer, int32_t size)
{
    WithResults(results, [&](CullResults& native, ScriptingExceptionPtr& exception) {
        // The needed length is asked of the results on each call rather than taken from the
        // caller, since the native fill receives no size and relies on this check for its bound.
        const int32_t required = ::GetLightIndexMapSize(native);
        // A negative size is clamped to 0 before the unsigned cast. With size -1 and 4 required,
        // the check compares 0 with 4; cast directly, -1 would become the largest 64-bit value and
        // pass as long enough. A null buffer is an error only when something is required, so an
        // empty map with no buffer does nothing.
        if (buffer != 0 && CheckManagedLength(uint64_t(size > 0 ? size : 0), uint64_t(required), "lightIndexMap", exception))
            ::FillLightIndexMap(native, reinterpret_cast<int32_t*>(buffer));
        else if (buffer == 0 && required > 0)
            exception = ScriptingCreateArgumentNullException("lightIndexMap");
    });
}

void SetLightIndexMap(intptr_t results, intptr_t buffer, int32_t size)
{
    WithResults(results, [&](CullResults& native, ScriptingExceptionPtr& exception) {
        const int32_t required = ::GetLightIndexMapSize(native);
        // The same gate as in FillLightIndexMap, here guarding a read: the native side takes
        // `required` integers from the buffer and gets no length of its own. A longer buffer is
        // accepted.
        if (buffer != 0 && CheckManagedLength(uint64_t(size > 0 ? size : 0), uint64_t(required), "lightIndexMap", exception))
            ::SetLightIndexMap(native, reinterpret_cast<const int32_t*>(buffer));
        else if (buffer == 0 && required > 0)
            exception = ScriptingCreateArgumentNullException("lightIndexMap");
    });
}

bool GetShadowCasterBounds(intptr_t results, int32_t lightIndex, AABB* bounds)
{
    return WithResults(results, [&](CullResults& native, ScriptingExceptionPtr&) { return ::GetShadowCasterBounds(native, lightIndex, *bounds); });
}

void FillLightAndReflectionProbeIndices(intptr_t results, ScriptingObjectPtr buffer)
{
    WithResults(results, [&](CullResults& native, ScriptingExceptionPtr&) {
        // A wrapper without a native buffer is not refused here; a null device buffer goes to the
        // native call instead. The cast from the cached pointer is unchecked, so the managed
        // declaration has to guarantee the argument's type.
        const auto* graphicsBuffer = static_cast<const GraphicsBuffer*>(GetCachedPtrFromScriptingWrapper(buffer));
        ::FillLightAndReflectionProbeIndices(native, graphicsBuffer != nullptr ? graphicsBuffer->GetDeviceBuffer() : nullptr);
    });
}

bool ComputeSpotShadowMatricesAndCullingPrimitives(intptr_t results, int32_t activeLightIndex, Matrix4x4f* view, Matrix4x4f* projection,
                                                   ShadowSplitData* split)
{
    // The three outputs are handed over as references into the caller's storage. The boolean is
    // the native result, separate from the exception that WithResults sets for unusable results.
    return WithResults(results, [&](CullResults& native, ScriptingExceptionPtr&) {
        return ComputeCullSpotShadowMatrices(native, activeLightIndex, *view, *projection, *split);
    });
}

bool ComputePointShadowMatricesAndCullingPrimitives(intptr_t results, int32_t activeLightIndex, int32_t cubeFace, float fieldOfViewBias,
                                                    Matrix4x4f* view, Matrix4x4f* projection, ShadowSplitData* split)
{
    return WithResults(results, [&](CullResults& native, ScriptingExceptionPtr&) {
        return ComputeCullPointShadowMatrices(native, activeLightIndex, cubeFace, fieldOfViewBias, *view, *projection, *split);
    });
}

bool ComputeDirectionalShadowMatricesAndCullingPrimitives_Injected(intptr_t results, int32_t activeLightIndex, int32_t splitIndex,
                                                                   int32_t splitCount, const Vector3f* splitRatio, int32_t resolution,
                                                                   float nearPlaneOffset, Matrix4x4f* view, Matrix4x4f* projection,
                                                                   ShadowSplitData* split)
{
    return WithResults(results, [&](CullResults& native, ScriptingExceptionPtr&) {
        // The native function takes the split ratios as a float array, so the vector's components
        // are copied out in x, y, z order. The array lives on the stack for this call only.
        const float ratios[3] = { splitRatio->x, splitRatio->y, splitRatio->z };
        return ComputeCullDirectionalShadowMatrices(native, activeLightIndex, splitIndex, splitCount, ratios, resolution, nearPlaneOffset, *view,
                                                    *projection, *split);
    });
}

// The constant coefficient of each channel: 9 coefficients per channel.
void AddAmbientLight_Injected(float* coefficients, const ColorRGBA* color)
{
    // The coefficients are 27 consecutive floats, one channel after another, so the channels start
    // at 0, 9 and 18. A colour of (0.5, 0.25, 0) adds 0.5 to element 0 and 0.25 to element 9,
    // leaving the directional terms unchanged. Alpha is not used.
    coefficients[0] += color->r;
    coefficients[9] += color->g;
    coefficients[18] += color->b;
}

int32_t GetGlobalKeywordCount()
{
    ShaderKeywordSpace* space = GetGlobalShaderKeywordSpace();
    // Without a keyword space the count is 0, in line with GetGlobalKeywordIndex finding nothing
    // in that case.
    return space != nullptr ? int32_t(space->GetKeywordCount()) : 0;
}

int32_t GetGlobalKeywordIndex(ScriptingStringPtr keyword)
{
    return RunWrapper([&](ScriptingExceptionPtr&) {
        ScriptingStringArgument name(keyword);
        ShaderKeywordSpace* space = GetGlobalShaderKeywordSpace();
        // A missing keyword space is folded into kNotFound, so both failures leave through the
        // same -1 below. The sentinel is tested while still unsigned, before the cast to the
        // signed managed type.
        const uint32_t index = space != nullptr ? space->FindKeyword(name.EnsureConverted()) : ShaderKeywordSpace::kNotFound;
        return index == ShaderKeywordSpace::kNotFound ? -1 : int32_t(index);
    });
}

void CreateGlobalKeyword(ScriptingStringPtr keyword)
{
    RunWrapper([&](ScriptingExceptionPtr&) {
        ScriptingStringArgument name(keyword);
        GlobalShaderState* state = GetGlobalShaderState();
        // Both objects must exist: the new keyword goes into the state's keyword set, and the
        // space is what the lookups above search. If either is missing the call does nothing and
        // raises no exception. No index is returned; GetGlobalKeywordIndex supplies it.
        if (state != nullptr && GetGlobalShaderKeywordSpace() != nullptr)
            ::CreateGlobalKeyword(name.EnsureConverted(), state->GetKeywords());
    });
}

// One token gives both the managed name and the function address, so a wrapper listed this way
// must be spelt exactly like its managed method, including any _Injected suffix.
#define CULLING_RESULTS_CALL(name) {"ZerozaEngine.Rendering.CullingResults::" #name, Entry(&name)}
// Each row pairs a full managed method name with its native entry. GlobalKeyword and ShaderKeyword
// share the same three functions, so a change to one of these affects both managed classes.
ScriptingInternalCall s_Calls[] = {
    CULLING_RESULTS_CALL(GetLightIndexCount),
    CULLING_RESULTS_CALL(GetReflectionProbeIndexCount),
    CULLING_RESULTS_CALL(GetLightIndexMapSize),
    CULLING_RESULTS_CALL(FillLightIndexMap),
    CULLING_RESULTS_CALL(SetLightIndexMap),
    CULLING_RESULTS_CALL(GetShadowCasterBounds),
    CULLING_RESULTS_CALL(FillLightAndReflectionProbeIndices),
    CULLING_RESULTS_CALL(ComputeSpotShadowMatricesAndCullingPrimitives),
    CULLING_RESULTS_CALL(ComputePointShadowMatricesAndCullingPrimitives),
    CULLING_RESULTS_CALL(ComputeDirectionalShadowMatricesAndCullingPrimitives_Injected),
    {"ZerozaEngine.Rendering.SphericalHarmonicsL2::AddAmbientLight_Injected", Entry(&AddAmbientLight_Injected)},
    {"ZerozaEngine.Rendering.GlobalKeyword::GetGlobalKeywordCount", Entry(&GetGlobalKeywordCount)},
    {"ZerozaEngine.Rendering.GlobalKeyword::GetGlobalKeywordIndex", Entry(&GetGlobalKeywordIndex)},
    {"ZerozaEngine.Rendering.GlobalKeyword::CreateGlobalKeyword", Entry(&CreateGlobalKeyword)},
    {"ZerozaEngine.Rendering.ShaderKeyword::GetGlobalKeywordCount", Entry(&GetGlobalKeywordCount)},
    {"ZerozaEngine.Rendering.ShaderKeyword::GetGlobalKeywordIndex", Entry(&GetGlobalKeywordIndex)},
    {"ZerozaEngine.Rendering.ShaderKeyword::CreateGlobalKeyword", Entry(&CreateGlobalKeyword)},
};
#undef CULLING_RESULTS_CALL
} // namespace
