// The sample's context frame recorded the way the managed render pipeline
// records it: every step through the bindings' internal calls, resolved by
// name, on the Metal device. It lives here because the bindings may not reach
// the packer and player that draw the sample.
#include <gtest/gtest.h>

#include <filesystem>

#include "bindings/tests/BindingTestSupport.h"
#include "core/math/ColorRGBA.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/textures/RenderTargetClear.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/context/DrawRenderersRecord.h"
#include "rendering/context/RenderTargetIdentifier.h"
#include "rendering/context/culling/CullingResultsArrays.h"
#include "rendering/context/culling/ScriptableCullingParameters.h"
#include "rendering/camera/Camera.h"
#include "core/scripting/ScriptingWrapperLayout.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/ScriptingApi.h"
#include "sdk/apple/metal/tests/GoldenImage.h"
#include "sdk/runtime/fixture/CoreModule.h"
#include "tools/vistrel-pack/tests/ContextFrame.h"

namespace
{
using Self = ScriptingObjectPtr;

// The caller's template argument fixes the signature, and nothing here compares it with the
// resolved function. A wrong argument list would compile and then misread its arguments, so each
// type must match the internal call exactly.
template<typename Function>
Function Call(const char* name)
{
    return InternalCall<Function>(name);
}

template<typename Function>
Function Buffer(const char* member)
{
    return MemberCall<Function>("ZerozaEngine.Rendering.CommandBuffer", member);
}

// The calls reached this way take the context as a pointer to the managed value, hence the void*
// first argument in most of the signatures below.
template<typename Function>
Function Context(const char* member)
{
    return MemberCall<Function>("ZerozaEngine.Rendering.ScriptableRenderContext", member);
}

// The setup command buffer: the camera's target bound and cleared to its background, then the lighting.
void RecordSetup(Self buffer, Self camera, const ContextFrameLighting& lighting)
{
    RenderTargetIdentifier cameraTarget;
    cameraTarget.type = kRenderTargetCamera;
    Buffer<void (*)(Self, const RenderTargetIdentifier*, int32_t, int32_t, int32_t, int32_t)>("SetRenderTargetSingle_Internal_Injected")(
        buffer, &cameraTarget, kRenderLoadLoad, kRenderStoreStore, kRenderLoadLoad, kRenderStoreStore);
    // The getter writes its result through the pointer, and the same variable is then passed to
    // the clear, so the two calls must stay in this order.
    ColorRGBA background;
    Call<void (*)(Self, ColorRGBA*)>("ZerozaEngine.Camera::get_backgroundColor_Injected")(camera, &background);
    Buffer<void (*)(Self, int32_t, const ColorRGBA*, float, uint32_t)>("ClearRenderTarget_Injected")(buffer, kClearColor | kClearDepth,
                                                                                                     &background, 1.0f, 0);
    // The values follow the order of kContextFrameLightingNames, so index 0 is the direction, 1
    // the colour and 2 the ambient colour.
    const Vector4f* values[] = { &lighting.direction, &lighting.color, &lighting.ambient };
    for (size_t i = 0; i < 3; ++i)
        Buffer<void (*)(Self, int32_t, const Vector4f*)>("SetGlobalVector_Injected")(buffer, FastPropertyName(kContextFrameLightingNames[i]).index,
                                                                                     values[i]);
}

// Takes the same steps as the native recorder: cull, camera setup, setup buffer, draw and submit.
// The early returns give the text that DrawSampleThroughContext hands back to the test.
std::string RecordThroughBindings(ScriptableRenderContext& native, Camera& nativeCamera)
{
    ScriptableRenderContext* context = &native; // the managed value's first field
    const Self camera = GetOrCreateScriptingWrapper(&nativeCamera);
    ScriptableCullingParameters parameters{};
    if (!Call<bool (*)(Self, bool, ScriptableCullingParameters*, int32_t)>("ZerozaEngine.Camera::GetCullingParameters_Internal")(
            camera, false, &parameters, int32_t(sizeof(parameters))))
        return "no culling parameters";
    // The handle starts out null, so a cull that fills in nothing is noticed before its results
    // are dereferenced for the lighting.
    CullingResultsHandle culled{};
    Context<void (*)(const ScriptableCullingParameters*, void*, CullingResultsHandle*)>("Internal_Cull_Injected")(&parameters, &context, &culled);
    if (culled.results == nullptr)
        return "the camera did not cull";
    Context<void (*)(void*, Self, bool, int32_t)>("SetupCameraProperties_Internal_Injected")(&context, camera, false, 0);

    const ContextFrameLighting lighting = FrameLighting(*culled.results);
    // A plain managed object stands in for the command buffer. Its cached pointer must hold the
    // native buffer before RecordSetup, since the calls there receive just this wrapper.
    const Self buffer = ScriptingObjectNew(ZerozaEngine::Object::StaticClass());
    SetCachedPtrOnScriptingWrapper(buffer, reinterpret_cast<void*>(Buffer<intptr_t (*)()>("InitBuffer")()));
    RecordSetup(buffer, camera, lighting);
    Context<void (*)(void*, Self)>("ExecuteCommandBuffer_Internal_Injected")(&context, buffer);
    // The native buffer made by InitBuffer is given back once it has been handed to the context;
    // the wrapper must not be used as a buffer after this.
    Buffer<void (*)(Self)>("ReleaseBuffer")(buffer);

    // The pipeline's own settings, sorted from the camera as its sorting settings are made.
    DrawRenderersRecord draw = OpaqueFrameDraw(nativeCamera, culled.results, lighting.mainLight);
    // InitializeSortSettings writes into the whole sorting struct, criteria included. Saving the
    // value and putting it back keeps the sort order chosen by OpaqueFrameDraw, while the
    // camera-dependent parts come from the binding.
    const uint32_t criteria = draw.drawing.sorting.criteria;
    Context<void (*)(Self, SortingSettings*)>("InitializeSortSettings")(camera, &draw.drawing.sorting);
    draw.drawing.sorting.criteria = criteria;
    // The call takes the tag by address, so the value needs a variable of its own.
    const int32_t noTag = 0;
    Context<void (*)(void*, intptr_t, const DrawingSettings*, const FilteringSettings*, const int32_t*, bool, intptr_t, intptr_t, int32_t)>(
        "DrawRenderers_Internal_Injected")(&context, reinterpret_cast<intptr_t>(culled.results), &draw.drawing, &draw.filtering, &noTag, false,
                                           0, 0, 0);
    // Submitting takes the place of the native recorder's ExecuteCommands: DrawFrame reads the
    // target as soon as this function returns, so the recorded work has to be submitted here.
    Context<void (*)(void*)>("Submit_Internal_Injected")(&context);
    return {};
}
} // namespace

// Through the bindings, the frame is the one the native calls draw, pixel for pixel.
TEST(VistrelPackContextFrameBindings, ThePipelineFrameRecordedThroughTheInternalCallsIsTheContextsStoredFrame)
{
    // Just the recorder differs from the default request, so the frame is 320 by 180 with the
    // batcher off. It is held against the same stored file as the native recording.
    std::vector<uint32_t> pixels;
    ASSERT_EQ(DrawSampleThroughContext({ .recorder = &RecordThroughBindings }, pixels), "");
    expectGolden(pixels, goldenBeside(__FILE__, "sample_context_320x180.rgba"));
}
