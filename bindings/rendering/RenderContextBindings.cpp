// The internal calls of the managed ScriptableRenderContext and RendererList:
// recording into the native context the managed value carries; and whether the
// start-up splash screen is over.
#include <cstring>

#include "bindings/frame/ScriptingArrays.h"
#include "bindings/frame/WrapperFrame.h"
#include "bindings/rendering/RenderContextArguments.h"
#include "bindings/rendering/RenderingArguments.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/context/RenderPipelineBridge.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "rendering/context/SplashScreen.h"
#include "rendering/context/commands/RendererLists.h"
#include "rendering/context/culling/CullingResultsArrays.h"
#include "rendering/context/culling/ScriptableCull.h"
#include "rendering/context/passes/NativeRenderPasses.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/runtime/InternalCallRegistration.h"
#include "scripting/runtime/ScriptingApi.h"

namespace
{
using ManagedContext = const void*;

// The frame of a context member: `body(context, exception)` runs only for a context the pipeline was given.
template<typename Body>
auto WithContext(ScriptableRenderContext* native, Body body)
{
    // The raw pointer is looked up by CheckedContext before the body sees it. The body's result is
    // passed back through the frame, which lets the same helper serve void calls and calls that
    // return a value.
    return RunWithResolved([native](ScriptingExceptionPtr& exception) { return CheckedContext(native, exception); }, body);
}

// Takes the address of the managed struct, whereas the overload above takes the native context
// itself. The pointer's static type picks the overload, so a raw context passed as void* would be
// dereferenced once too often.
template<typename Body>
auto WithContext(ManagedContext managed, Body body)
{
    return WithContext(ContextOf(managed), body);
}

// A context member about one camera: a null or destroyed camera raises the bare NullReferenceException.
template<typename Body>
void WithCamera(ManagedContext managed, ScriptingObjectPtr camera, Body body)
{
    // The context is checked before the camera, so when both are bad the context is the one
    // reported.
    WithContext(managed, [&](ScriptableRenderContext& context, ScriptingExceptionPtr& exception) {
        ScriptingObjectArgument argument(camera);
        // A null result means the refusal is already in the exception, and the body is skipped.
        // The body gets no exception argument, as the calls built on this helper raise nothing
        // further themselves.
        if (Camera* native = ResolveReceiver<Camera>(argument, exception))
            body(context, *native);
    });
}

// The pass functions receive the native context as an integer, not the address of the managed
// struct, so they cast to ScriptableRenderContext* to reach the overload that does not
// dereference. The attachments value is the address of an array of count descriptors.
void BeginRenderPass_Internal(intptr_t context, int32_t width, int32_t height, int32_t samples, intptr_t attachments, int32_t count,
                              int32_t depthIndex)
{
    WithContext(reinterpret_cast<ScriptableRenderContext*>(context), [&](ScriptableRenderContext& native, ScriptingExceptionPtr&) {
        RecordBeginRenderPass(native, width, height, samples, reinterpret_cast<const AttachmentDescriptor*>(attachments), count, depthIndex);
    });
}

// Colors and inputs are addresses of two separate int32_t arrays, each with its own count.
void BeginSubPass_Internal(intptr_t context, intptr_t colors, int32_t colorCount, intptr_t inputs, int32_t inputCount, bool readOnlyDepth,
                           bool readOnlyStencil)
{
    WithContext(reinterpret_cast<ScriptableRenderContext*>(context), [&](ScriptableRenderContext& native, ScriptingExceptionPtr&) {
        RecordBeginSubPass(native, reinterpret_cast<const int32_t*>(colors), colorCount, reinterpret_cast<const int32_t*>(inputs), inputCount,
                           readOnlyDepth, readOnlyStencil);
    });
}

void EndSubPass_Internal(intptr_t context)
{
    // The context is still looked up when a pass ends, so closing a pass on a context that has
    // ended raises ArgumentException instead of reaching freed memory.
    WithContext(reinterpret_cast<ScriptableRenderContext*>(context), [](ScriptableRenderContext& native, ScriptingExceptionPtr&) { native.EndSubPass(); });
}

void EndRenderPass_Internal(intptr_t context)
{
    WithContext(reinterpret_cast<ScriptableRenderContext*>(context), [](ScriptableRenderContext& native, ScriptingExceptionPtr&) { native.EndRenderPass(); });
}

// Submitting runs the commands that the other calls recorded into this context. Arrays copied for
// draw records must stay valid until then.
void Submit_Internal_Injected(ManagedContext managed)
{
    WithContext(managed, [](ScriptableRenderContext& context, ScriptingExceptionPtr&) { context.ExecuteCommands(); });
}

bool SubmitForRenderPassValidation_Internal_Injected(ManagedContext managed)
{
    // The validation result travels through the frame as the body's return value.
    return WithContext(managed, [](ScriptableRenderContext& context, ScriptingExceptionPtr&) { return context.SubmitForRenderPassValidation(); });
}

void InvokeOnRenderObjectCallback_Internal_Injected(ManagedContext managed)
{
    WithContext(managed, [](ScriptableRenderContext& context, ScriptingExceptionPtr&) { context.InvokeOnRenderObjectCallback(); });
}

void DrawShadows_Internal_Injected(ManagedContext managed, intptr_t settings)
{
    WithContext(managed, [&](ScriptableRenderContext& context, ScriptingExceptionPtr& exception) {
        const auto* shadows = reinterpret_cast<const ShadowDrawingSettings*>(settings);
        // The null test must come first because the next check reads cullResults through this
        // pointer. The shadows are drawn only if those results belong to this context.
        if (shadows == nullptr)
            exception = ScriptingCreateArgumentNullException("settings");
        else if (CheckCullResultsOfContext(context, shadows->cullResults, exception))
            context.DrawShadows(*shadows);
    });
}

int32_t QueryRendererListStatus_Internal_Injected(ManagedContext managed, const RendererListHandle* list)
{
    // The handle is passed to the query without comparing its context with this one; the body here
    // raises no exception of its own.
    return WithContext(managed, [&](ScriptableRenderContext& context, ScriptingExceptionPtr&) { return QueryRendererListStatus(context, *list); });
}

// DrawRenderers' arguments as the managed side passes them (addresses as IntPtr).
DrawRendererArguments Arguments(intptr_t cullResults, const DrawingSettings* drawing, const FilteringSettings* filtering, const int32_t* tagName,
                                bool isPassTagName, intptr_t tagValues, intptr_t stateBlocks, int32_t stateCount)
{
    // The struct is filled by position, so this order must match the field order of
    // DrawRendererArguments. The tag name is read through its pointer here, while the array
    // addresses are just cast; their contents are read when the record is made.
    return DrawRendererArguments{ reinterpret_cast<CullResults*>(cullResults), drawing, filtering, *tagName, isPassTagName,
                                  reinterpret_cast<const int32_t*>(tagValues), reinterpret_cast<const void*>(stateBlocks), stateCount };
}

// Refused culling results leave the exception set and the context without a new draw.
void DrawRenderers_Internal_Injected(ManagedContext managed, intptr_t cullResults, const DrawingSettings* drawing,
                                     const FilteringSettings* filtering, const int32_t* tagName, bool isPassTagName, intptr_t tagValues,
                                     intptr_t stateBlocks, int32_t stateCount)
{
    WithContext(managed, [&](ScriptableRenderContext& context, ScriptingExceptionPtr& exception) {
        DrawRenderersRecord record;
        // MakeDrawRenderersRecord copies the tag values and state blocks, so the managed side may
        // release or reuse its arrays once this call returns.
        if (MakeDrawRenderersRecord(context, Arguments(cullResults, drawing, filtering, tagName, isPassTagName, tagValues, stateBlocks, stateCount),
                                    record, exception))
            context.DrawRenderers(record);
    });
}

// Takes the same arguments and makes the same record as DrawRenderers, but yields a handle to a
// list instead of drawing at once.
void CreateRendererList_Internal_Injected(ManagedContext managed, intptr_t cullResults, const DrawingSettings* drawing,
                                          const FilteringSettings* filtering, const int32_t* tagName, bool isPassTagName, intptr_t tagValues,
                                          intptr_t stateBlocks, int32_t stateCount, RendererListHandle* list)
{
    WithContext(managed, [&](ScriptableRenderContext& context, ScriptingExceptionPtr& exception) {
        DrawRenderersRecord record;
        // The handle is written only on success; after a refusal the caller's value is left as it
        // was.
        if (MakeDrawRenderersRecord(context, Arguments(cullResults, drawing, filtering, tagName, isPassTagName, tagValues, stateBlocks, stateCount),
                                    record, exception))
            *list = CreateRendererList(context, record);
    });
}

// The lists arrive as a plain object: only a generic list of handle-sized values is read as handles.
bool IsListOfHandles(ScriptingObjectPtr lists)
{
    // A null element class means that the object is not a generic list. The value-type test keeps
    // out lists of classes, whose storage holds references, and the size test makes sure that
    // stepping through the storage by RendererListHandle matches its real element size.
    const ScriptingClassPtr element = ScriptingListElementClass(lists);
    return element != nullptr && ScriptingClassIsValueType(element) &&
           ScriptingClassArrayElementSize(element) == int32_t(sizeof(RendererListHandle));
}

// Validates in three stages, each needed by the next: the list is not null, its elements have the
// layout of handles, and each handle belongs to this context. Preparation starts only after all of
// them.
void PrepareRendererListsAsync_Internal_Injected(ManagedContext managed, ScriptingObjectPtr lists)
{
    WithContext(managed, [&](ScriptableRenderContext& context, ScriptingExceptionPtr& exception) {
        if (lists == nullptr)
        {
            exception = ScriptingCreateArgumentNullException("rendererLists");
            return;
        }
        if (!IsListOfHandles(lists))
        {
            exception = ScriptingCreateArgumentException("rendererLists is not a list of renderer lists.");
            return;
        }
        // The count is filled in by ScriptingListElements. An empty list skips the loop and
        // reaches the preparation with a count of 0.
        size_t count = 0;
        const auto* handles = static_cast<const RendererListHandle*>(ScriptingListElements(lists, sizeof(RendererListHandle), count));
        for (size_t i = 0; i < count; ++i)
        {
            // Only the addresses are compared, so a handle kept from a context that has ended can
            // be refused without reading that context.
            if (handles[i].context != &context)
            {
                // The whole list is checked before anything is prepared: if entry 2 of 3 is
                // foreign, entries 0 and 1 are not prepared either. The message gives the
                // zero-based index.
                exception = ScriptingCreateArgumentException("Renderer list %zu belongs to another render context.", i);
                return;
            }
        }
        PrepareRendererListsAsync(context, handles, count);
    });
}

// The eye and the stereo flag are forwarded as given; what is checked here is the context and the
// camera.
void SetupCameraProperties_Internal_Injected(ManagedContext managed, ScriptingObjectPtr camera, bool stereoSetup, int32_t eye)
{
    WithCamera(managed, camera, [&](ScriptableRenderContext& context, Camera& native) { context.SetupCameraProperties(&native, stereoSetup, eye); });
}

void StereoEndRender_Internal_Injected(ManagedContext managed, ScriptingObjectPtr camera, int32_t eye, bool isFinalPass)
{
    // Like the other camera calls, this one passes the address of a reference that WithCamera has
    // already resolved, so the context receives a non-null camera.
    WithCamera(managed, camera, [&](ScriptableRenderContext& context, Camera& native) { context.StereoEndRender(&native, eye, isFinalPass); });
}

void StartMultiEye_Internal_Injected(ManagedContext managed, ScriptingObjectPtr camera, int32_t eye)
{
    WithCamera(managed, camera, [&](ScriptableRenderContext& context, Camera& native) { context.StartMultiEye(&native, eye); });
}

void StopMultiEye_Internal_Injected(ManagedContext managed, ScriptingObjectPtr camera)
{
    WithCamera(managed, camera, [](ScriptableRenderContext& context, Camera& native) { context.StopMultiEye(&native); });
}

void DrawSkybox_Internal_Injected(ManagedContext managed, ScriptingObjectPtr camera)
{
    WithCamera(managed, camera, [](ScriptableRenderContext& context, Camera& native) { context.DrawSkybox(&native); });
}

void DrawUIOverlay_Internal_Injected(ManagedContext managed, ScriptingObjectPtr camera)
{
    WithCamera(managed, camera, [](ScriptableRenderContext& context, Camera& native) { context.DrawUIOverlay(&native); });
}

// Gizmos and wire overlays are editor drawing: the camera is checked, nothing is recorded.
void DrawGizmos_Internal_Injected(ManagedContext managed, ScriptingObjectPtr camera, int32_t)
{
    // The empty body still goes through both checks, so a script with a bad context or camera gets
    // the same exceptions as from a call that records. The unnamed integer keeps the parameter
    // list in step with the managed declaration.
    WithCamera(managed, camera, [](ScriptableRenderContext&, Camera&) {});
}

void DrawWireOverlay_Impl_Injected(ManagedContext managed, ScriptingObjectPtr camera)
{
    WithCamera(managed, camera, [](ScriptableRenderContext&, Camera&) {});
}

// The culling parameters come first and the context second, unlike in the other context calls; the
// order must match the managed signature.
void Internal_Cull_Injected(const ScriptableCullingParameters* parameters, ManagedContext managed, CullingResultsHandle* results)
{
    // If the cull yields nothing, the caller's handle is not written and no exception is raised
    // here. Otherwise the handle holds the results and the address of a field inside them, so both
    // pointers stop being valid together when the context releases the results.
    WithContext(managed, [&](ScriptableRenderContext& context, ScriptingExceptionPtr&) {
        // The cull hands its results to the context, which releases them.
        if (CullResults* culled = CullWithScriptableParameters(context, *parameters))
            *results = CullingResultsHandle{ culled, &culled->scriptable.allocationInfo };
    });
}

// Needs a camera but no context. The settings are written only once the camera resolves, and then
// as a whole, so no field keeps an earlier value.
void InitializeSortSettings(ScriptingObjectPtr camera, SortingSettings* settings)
{
    RunWithReceiver<Camera>(camera, [&](Camera& native, ScriptingExceptionPtr&) { *settings = SortingSettingsFromCamera(native); });
}

void GetCameras_Internal_Injected(ManagedContext managed, ScriptingObjectPtr type, ScriptingObjectPtr list)
{
    WithContext(managed, [&](ScriptableRenderContext& context, ScriptingExceptionPtr&) {
        // Cameras are gathered in a temporary native array first and moved to the managed list in
        // one step. The type argument supplies the element class for that list, and nothing is
        // filled in when the gathering reports false.
        dynamic_array<Object*> cameras(MemLabelId::TempAlloc);
        if (GetCamerasForManagedList(context, list, cameras))
            FillScriptingList(list, ScriptingClassFromSystemType(type), cameras);
    });
}

// No UI canvas manager exists in this player to emit geometry for the camera.
void EmitGeometryForCamera(ScriptingObjectPtr camera)
{
    // The camera is still resolved, so a null or destroyed one is refused even though there is no
    // geometry to emit.
    RunWithReceiver<Camera>(camera, [](Camera&, ScriptingExceptionPtr&) {});
}

void ExecuteCommandBuffer_Internal_Injected(ManagedContext managed, ScriptingObjectPtr buffer)
{
    WithContext(managed, [&](ScriptableRenderContext& context, ScriptingExceptionPtr& exception) {
        // The context has been checked by the time the buffer is looked at. The string is the
        // managed parameter's name, given to the resolver for its refusal; a null result skips the
        // execution.
        if (RenderingCommandBuffer* native = RequiredCommandBuffer(buffer, "commandBuffer", exception))
            context.ExecuteCommandBuffer(*native);
    });
}

void ExecuteCommandBufferAsync_Internal_Injected(ManagedContext managed, ScriptingObjectPtr buffer, int32_t queueType)
{
    WithContext(managed, [&](ScriptableRenderContext& context, ScriptingExceptionPtr& exception) {
        // Same buffer check as the synchronous call; the queue type is handed on as it came,
        // without a range check here.
        if (RenderingCommandBuffer* native = RequiredCommandBuffer(buffer, "commandBuffer", exception))
            context.ExecuteCommandBufferAsync(*native, queueType);
    });
}

// Asking about validity is answered with a bool and needs no context, so there is no frame here: a
// handle whose context has ended is a question to answer, not an error to raise.
bool RendererList_get_isValid_Injected(const RendererListHandle* list)
{
    return IsRendererListValid(*list);
}

bool SplashScreen_get_isFinished()
{
    return IsSplashScreenFinished();
}

// The macro builds the managed name from the C++ name, suffix included:
// DrawSkybox_Internal_Injected is bound as
// "ZerozaEngine.Rendering.ScriptableRenderContext::DrawSkybox_Internal_Injected". Each function
// must therefore be spelled exactly like its managed declaration.
#define RENDER_CONTEXT_CALL(name) {"ZerozaEngine.Rendering.ScriptableRenderContext::" #name, Entry(&name)}
// The last two entries belong to other managed classes. Their C++ names join class and member with
// an underscore, which the macro could not turn into the right managed name, so both are written
// out.
ScriptingInternalCall s_Calls[] = {
    RENDER_CONTEXT_CALL(BeginRenderPass_Internal),
    RENDER_CONTEXT_CALL(BeginSubPass_Internal),
    RENDER_CONTEXT_CALL(EndSubPass_Internal),
    RENDER_CONTEXT_CALL(EndRenderPass_Internal),
    RENDER_CONTEXT_CALL(Submit_Internal_Injected),
    RENDER_CONTEXT_CALL(SubmitForRenderPassValidation_Internal_Injected),
    RENDER_CONTEXT_CALL(InvokeOnRenderObjectCallback_Internal_Injected),
    RENDER_CONTEXT_CALL(DrawShadows_Internal_Injected),
    RENDER_CONTEXT_CALL(QueryRendererListStatus_Internal_Injected),
    RENDER_CONTEXT_CALL(DrawRenderers_Internal_Injected),
    RENDER_CONTEXT_CALL(CreateRendererList_Internal_Injected),
    RENDER_CONTEXT_CALL(PrepareRendererListsAsync_Internal_Injected),
    RENDER_CONTEXT_CALL(SetupCameraProperties_Internal_Injected),
    RENDER_CONTEXT_CALL(StereoEndRender_Internal_Injected),
    RENDER_CONTEXT_CALL(StartMultiEye_Internal_Injected),
    RENDER_CONTEXT_CALL(StopMultiEye_Internal_Injected),
    RENDER_CONTEXT_CALL(DrawSkybox_Internal_Injected),
    RENDER_CONTEXT_CALL(DrawUIOverlay_Internal_Injected),
    RENDER_CONTEXT_CALL(DrawGizmos_Internal_Injected),
    RENDER_CONTEXT_CALL(DrawWireOverlay_Impl_Injected),
    RENDER_CONTEXT_CALL(Internal_Cull_Injected),
    RENDER_CONTEXT_CALL(InitializeSortSettings),
    RENDER_CONTEXT_CALL(GetCameras_Internal_Injected),
    RENDER_CONTEXT_CALL(EmitGeometryForCamera),
    RENDER_CONTEXT_CALL(ExecuteCommandBuffer_Internal_Injected),
    RENDER_CONTEXT_CALL(ExecuteCommandBufferAsync_Internal_Injected),
    {"ZerozaEngine.Rendering.RendererUtils.RendererList::get_isValid_Injected", Entry(&RendererList_get_isValid_Injected)},
    {"ZerozaEngine.Rendering.SplashScreen::get_isFinished", Entry(&SplashScreen_get_isFinished)},
};
#undef RENDER_CONTEXT_CALL
} // namespace
