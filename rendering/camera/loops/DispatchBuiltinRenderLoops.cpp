/*
 * Runs a camera's built-in render through hook slots that may be empty. The installed camera hooks
 * enter at DispatchForCamera, which readies the loop and its context, then
 * DispatchBuiltinRenderLoops builds the object lists and runs the steps in order. The steps share
 * the RenderLoopContext and, on deferred paths, a DeferredLoopOutput whose depth textures serve
 * the transparent objects too. Scope objects put shader and device state back on return. The
 * context has to outlive the dispatch until the final image effects have run, because those find
 * the camera through it.
 */
#include "rendering/camera/loops/DispatchBuiltinRenderLoops.h"

#include <iterator>

#include "core/profiler/ProfilerCategories.h"
#include "core/profiler/ProfilerMarker.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/Shader.h"
#include "graphics/textures/RenderBufferManager.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraCulling.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/CameraRenderHooks.h"
#include "rendering/camera/CameraRenderMarker.h"
#include "rendering/camera/GraphicsSettings.h"
#include "rendering/camera/loops/BuiltinRenderLoopHooks.h"
#include "rendering/camera/loops/RenderLoopContext.h"
#include "rendering/camera/loops/RenderObjectLists.h"

namespace
{
    ProfilerMarker s_OpaqueMarker(kProfilerCategoryRender, "Render.OpaqueGeometry");
    ProfilerMarker s_MotionVectorsMarker(kProfilerCategoryRender, "Render.MotionVectors");
    ProfilerMarker s_TransparentMarker(kProfilerCategoryRender, "Render.TransparentGeometry");
    ProfilerMarker s_DepthMarker(kProfilerCategoryRender, "RenderDeferred.ForwardObjectsIntoDepth");
    ProfilerMarker s_DepthNormalsMarker(kProfilerCategoryRender, "RenderDeferred.ForwardObjectsIntoDepthNormals");

    // Set only for the forward draw of a deferred loop's leftovers; the other forward draws pass
    // 0.
    constexpr uint32_t kAfterDeferredTargetSetup = 128;

    // The cleanup nulls the same four hooks that InstallBuiltinRenderLoops fills, so a hook added
    // there needs its reset here as well.
    AutoInitializeAndCleanup g_BuiltinRenderLoopsRecord([](void*) { InstallBuiltinRenderLoops(); },
                                                        [](void*) {
                                                            CameraRenderHooks& hooks = GetCameraRenderHooks();
                                                            hooks.dispatchBuiltinRenderLoops = nullptr;
                                                            hooks.destroyRenderLoop = nullptr;
                                                            hooks.releaseRenderLoopData = nullptr;
                                                            hooks.runFinalImageEffects = nullptr;
                                                        },
                                                        -1);

    // The device's wireframe mode comes back on every way out of a dispatch.
    class WireframeScope
    {
    public:
        // m_Wireframe's initializer reads m_Device, so the device has to stay the first of the two
        // members. Without a device the mode counts as off and the destructor does nothing.
        WireframeScope() : m_Device(GetGfxDevice()), m_Wireframe(m_Device != nullptr && m_Device->GetWireframe()) {}
        ~WireframeScope()
        {
            if (m_Device != nullptr)
                m_Device->SetWireframe(m_Wireframe);
        }
        WireframeScope(const WireframeScope&) = delete;
        WireframeScope& operator=(const WireframeScope&) = delete;

    private:
        GfxDevice* m_Device;
        bool m_Wireframe;
    };

    // The global state's replacement flag, set for this render and, on every way
    // out, put back as the render this one runs inside (a camera an image effect
    // renders) has it: down once the outermost ends.
    class ReplacementFlagScope
    {
    public:
        // m_Outer takes s_Current before the body overwrites it, which links nested renders on one
        // thread into a chain. With a replacement render outside and a plain one inside, the flag
        // goes 1, 0, back to 1 when the inner ends, and 0 when the outer ends. This holds only
        // while scopes end in reverse order of their start, as locals do.
        explicit ReplacementFlagScope(bool replacement) : m_Sheet(GetGlobalShaderState()), m_Replacement(replacement), m_Outer(s_Current)
        {
            s_Current = this;
            if (m_Sheet != nullptr)
                m_Sheet->SetStateFlag(kStateFlagReplacement, replacement ? 1 : 0);
        }
        ~ReplacementFlagScope()
        {
            s_Current = m_Outer;
            if (m_Sheet != nullptr)
                m_Sheet->SetStateFlag(kStateFlagReplacement, m_Outer != nullptr && m_Outer->m_Replacement ? 1 : 0);
        }
        ReplacementFlagScope(const ReplacementFlagScope&) = delete;
        ReplacementFlagScope& operator=(const ReplacementFlagScope&) = delete;

    private:
        static inline thread_local const ReplacementFlagScope* s_Current = nullptr;
        GlobalShaderState* m_Sheet;
        bool m_Replacement;
        const ReplacementFlagScope* m_Outer;
    };

    // Disables the stereo-cubemap keyword for the image effects and enables it again on every way out.
    class StereoCubemapKeywordScope
    {
    public:
        StereoCubemapKeywordScope() : m_Sheet(GetGlobalShaderState())
        {
            // A missing global state leaves this false, so the destructor needs no null check of
            // its own. A keyword that was already off stays off afterwards.
            m_WasEnabled = m_Sheet != nullptr && m_Sheet->GetKeywords().IsEnabled(kKeywordStereoCubemapRenderOn);
            if (m_WasEnabled)
                m_Sheet->GetKeywords().Disable(kKeywordStereoCubemapRenderOn);
        }
        ~StereoCubemapKeywordScope()
        {
            if (m_WasEnabled)
                m_Sheet->GetKeywords().Enable(kKeywordStereoCubemapRenderOn);
        }
        StereoCubemapKeywordScope(const StereoCubemapKeywordScope&) = delete;
        StereoCubemapKeywordScope& operator=(const StereoCubemapKeywordScope&) = delete;

    private:
        GlobalShaderState* m_Sheet;
        bool m_WasEnabled = false;
    };

    // Applies the camera's viewport setup again after a hook has drawn, so that the next step
    // doesn't depend on the state the hook left behind.
    void RestoreCameraSetup(Camera& camera)
    {
        if (GlobalShaderState* sheet = GetGlobalShaderState())
            camera.SetupRender(*sheet, Camera::kSetupViewport);
    }

    // An empty slot still honours clearTarget, so a camera on the forward path starts from a
    // cleared target even when nothing draws its objects.
    void RunForward(RenderLoopContext& context, RenderObjectList& objects, const ForwardLoopOptions& options)
    {
        const BuiltinRenderLoopHooks& hooks = GetBuiltinRenderLoopHooks();
        if (IsBuiltinLoopStepAvailable(hooks.doForwardRenderLoop != nullptr, BuiltinLoopStep::kForwardRenderLoop))
            hooks.doForwardRenderLoop(context, objects, options);
        else if (options.clearTarget)
            context.camera->Clear(false); // the loop's own first step: the camera still clears
    }

    void FillCameraData(RenderLoopContext& context, Camera& camera, bool replacement)
    {
        context.worldToCamera = camera.GetWorldToCameraMatrix();
        context.pixelRect = camera.GetPixelRect(false);
        context.cameraPosition = camera.GetPosition();
        context.replacement = replacement ? 1 : 0;
        // The default mode is resolved here, so the context ends up with a concrete one: 0 becomes
        // 2 for an orthographic camera and 1 for a perspective one, while 3 stays 3.
        int32_t mode = camera.GetTransparencySortMode(context.sortAxis);
        if (mode == kTransparencySortDefault)
            mode = camera.GetOrthographic() ? kTransparencySortOrthographic : kTransparencySortPerspective;
        context.sortMode = mode;
    }

    void RenderOpaque(RenderLoopContext& context, int32_t renderingPath, DeferredLoopOutput& output)
    {
        const BuiltinRenderLoopHooks& hooks = GetBuiltinRenderLoopHooks();
        // Any value other than 2 and 3 takes the forward path, unknown ones included. It returns
        // with `output` untouched, so its depth textures stay null and the later depth passes end
        // at once.
        if (renderingPath != 2 && renderingPath != 3)
        {
            ForwardLoopOptions options;
            options.opaque = options.clearTarget = true;
            RunForward(context, context.opaque, options);
            return;
        }
        const bool gBuffer = renderingPath == 3;
        const auto deferred = gBuffer ? hooks.doDeferredRenderLoop : hooks.doLegacyDeferredRenderLoop;
        const BuiltinLoopStep step = gBuffer ? BuiltinLoopStep::kDeferredRenderLoop : BuiltinLoopStep::kLegacyDeferredRenderLoop;
        if (!IsBuiltinLoopStepAvailable(deferred != nullptr, step))
            return;
        deferred(context, context.opaque, output);
        if (output.leftovers.empty())
            return;
        // Objects the deferred loop hands back are drawn forward without fog.
        const bool fogSwitch =
            gBuffer && IsBuiltinLoopStepAvailable(hooks.getFog != nullptr && hooks.setFog != nullptr, BuiltinLoopStep::kFogSwitch);
        // Read before fog is turned off, so that the same value can be put back below. Only path 3
        // switches fog; on path 2, or with either fog slot empty, leftovers are drawn with the
        // current setting.
        const bool fog = fogSwitch && hooks.getFog();
        if (fogSwitch)
            hooks.setFog(false);
        ForwardLoopOptions options;
        options.opaque = options.afterDeferred = true;
        options.targetSetupFlags = kAfterDeferredTargetSetup;
        RunForward(context, output.leftovers, options);
        // Passing true for `leftovers` leaves out the depth pass, so these objects are added to
        // the depth-normals texture only.
        DoDepthNormalsPass(context, output.depthTexture, output.depthNormalsTexture, output.leftovers, output.depthIsResolvedCopy, true);
        if (fogSwitch)
            hooks.setFog(fog);
    }

    void DispatchForCamera(Camera& camera, int32_t renderingPath, CullResults& results)
    {
        void* cache = camera.GetShadowCache();
        if (cache == nullptr)
            return;
        // A reference to the camera's own slot: the loop created here is stored in the camera and
        // found again by its next render.
        CameraRenderLoop*& loop = camera.GetRenderLoopSlot();
        if (loop == nullptr)
            loop = CameraRenderLoop::Create();
        RenderLoopScene* scene = AcquireCulledRenderLoopScene(results);
        // The context takes its own reference on the scene before the one from
        // AcquireCulledRenderLoopScene is dropped. A new scene's count thus goes 1, 2, 1 and the
        // context alone keeps it alive; releasing first could destroy it.
        CreateRenderLoopContext(camera, scene, *loop);
        ReleaseRenderLoopScene(scene);
        DispatchBuiltinRenderLoops(*loop, renderingPath, results, cache);
    }
}

BuiltinRenderLoopHooks& GetBuiltinRenderLoopHooks()
{
    // Built on the first call, so code that runs during static initialization can fill slots
    // whatever the order of the source files.
    static BuiltinRenderLoopHooks hooks;
    return hooks;
}

bool IsBuiltinLoopStepAvailable(bool filled, BuiltinLoopStep step)
{
    // Indexed by BuiltinLoopStep, so the names must follow the order of the enum. The assertion
    // below catches a missing or surplus name but not two that are swapped.
    static const char* const kNames[] = {
        "the culled render nodes", "the forward render loop", "the deferred render loop", "the legacy deferred render loop",
        "the fog switch", "the motion-vector render loop", "the depth pass", "the depth-normals pass", "camera command buffers",
        "image effects", "light halos", "material batching keys", "replacement shaders", "the lighting settings' shadowmask switch",
    };
    static_assert(std::size(kNames) == size_t(BuiltinLoopStep::kCount));
    // Every camera asks for every step: the message is built only when it is not remembered.
    static LogMessageOnceSite s_Sites[size_t(BuiltinLoopStep::kCount)];
    return ReportEmptySlotOnce(s_Sites[size_t(step)], filled, "Built-in render loops", kNames[size_t(step)], "step");
}

// Each non-null result carries a reference that the caller has to give back with
// ReleaseRenderLoopScene.
RenderLoopScene* AcquireCulledRenderLoopScene(CullResults& results)
{
    const BuiltinRenderLoopHooks& hooks = GetBuiltinRenderLoopHooks();
    return IsBuiltinLoopStepAvailable(hooks.acquireScene != nullptr, BuiltinLoopStep::kCulledRenderNodes) ? hooks.acquireScene(results)
                                                                                                          : nullptr;
}

void DispatchBuiltinRenderLoops(CameraRenderLoop& loop, int32_t renderingPath, CullResults& results, void* shadowMapCache)
{
    RenderLoopContext* context = loop.context;
    if (context == nullptr || context->camera == nullptr || shadowMapCache == nullptr)
        return;
    Camera& camera = *context->camera;
    // An id of 0 means no replacement. The steps below go by the pointer, so an id that yields no
    // shader renders like an ordinary camera.
    Shader* replacement = results.replacementShader != 0 ? dynamic_instanceID_cast<Shader>(results.replacementShader) : nullptr;
    context->cullResults = &results;
    context->shadowMapCache = shadowMapCache;
    const ReplacementFlagScope replacementFlag(replacement != nullptr);
    const WireframeScope wireframe;
    // The lists are built from this same context, so the camera's matrix, position and sort mode
    // go in first.
    FillCameraData(*context, camera, replacement != nullptr);
    BuildRenderObjectLists(*context, replacement, results.replacementTag);

    // Declared outside the opaque block because the transparent pass further down reuses its depth
    // textures.
    DeferredLoopOutput deferred;
    {
        const CameraRenderMarkerScope marker(s_OpaqueMarker);
        RenderOpaque(*context, renderingPath, deferred);
    }
    camera.RenderSkybox();
    {
        const CameraRenderMarkerScope marker(s_MotionVectorsMarker);
        const BuiltinRenderLoopHooks& hooks = GetBuiltinRenderLoopHooks();
        if (IsBuiltinLoopStepAvailable(hooks.doMotionVectorRenderLoop != nullptr, BuiltinLoopStep::kMotionVectorRenderLoop))
            hooks.doMotionVectorRenderLoop(*context);
    }
    RenderHalosForCamera(replacement != nullptr, camera);
    camera.SetStereoBufferMode();
    RunCameraImageEffects(loop, true);
    if (RenderBufferManager* buffers = GetRenderBufferManager())
        buffers->SetStereoMode(0);
    // Transparent geometry may use the projection without jitter. The call at the end passes true,
    // so that choice doesn't carry over into what is rendered after this dispatch.
    SetCameraViewProjection(camera, camera.GetUseJitteredProjectionForTransparent());
    {
        const CameraRenderMarkerScope marker(s_TransparentMarker);
        RunForward(*context, context->transparent, ForwardLoopOptions{});
        DoDepthNormalsPass(*context, deferred.depthTexture, deferred.depthNormalsTexture, context->transparent,
                           deferred.depthIsResolvedCopy, false);
    }
    SetCameraViewProjection(camera, true);
}

void DoDepthNormalsPass(RenderLoopContext& context, RenderTexture* depth, RenderTexture* depthNormals,
                        dynamic_array<RenderObjectData>& objects, bool resolvedCopy, bool leftovers)
{
    // A null depth texture ends both passes, even when a depth-normals texture was given.
    if (depth == nullptr || objects.empty())
        return;
    Camera& camera = *context.camera;
    const BuiltinRenderLoopHooks& hooks = GetBuiltinRenderLoopHooks();
    const uint32_t depthMode = camera.GetDepthTextureMode();
    // Bit 1 of the mode asks for depth and bit 2 for depth-normals: mode 3 runs both passes for
    // transparent objects but only the second for leftovers. The slot is tested last, so an empty
    // one is reported only when the pass is really wanted.
    if (!leftovers && GetGraphicsCaps().hasDepthTextures && (depthMode & 1) != 0 &&
        IsBuiltinLoopStepAvailable(hooks.renderDepthPass != nullptr, BuiltinLoopStep::kDepthPass))
    {
        const CameraRenderMarkerScope marker(s_DepthMarker);
        hooks.renderDepthPass(context, *depth, resolvedCopy, objects);
        RestoreCameraSetup(camera);
    }
    if (depthNormals == nullptr || (depthMode & 2) == 0)
        return;
    const GraphicsSettings* settings = GetGraphicsSettingsIfExists();
    if (settings == nullptr)
        return;
    Shader* shader = settings->GetEnabledBuiltinShader(GraphicsSettings::kDepthNormals);
    if (shader == nullptr || !IsBuiltinLoopStepAvailable(hooks.renderDepthNormalsPass != nullptr, BuiltinLoopStep::kDepthNormalsPass))
        return;
    const CameraRenderMarkerScope marker(s_DepthNormalsMarker);
    hooks.renderDepthNormalsPass(context, *depthNormals, *shader, objects);
    RestoreCameraSetup(camera);
}

void RunCameraImageEffects(CameraRenderLoop& loop, bool opaqueOnly)
{
    if (loop.context == nullptr || loop.context->camera == nullptr)
        return;
    Camera& camera = *loop.context->camera;
    const StereoCubemapKeywordScope keyword;
    const BuiltinRenderLoopHooks& hooks = GetBuiltinRenderLoopHooks();
    // Asked once and kept, so the events before and after the effects are either both run or both
    // skipped. They run even when the image-effects slot is empty.
    const bool events = IsBuiltinLoopStepAvailable(hooks.executeCameraEvent != nullptr, BuiltinLoopStep::kCameraCommandBuffers);
    if (events)
        hooks.executeCameraEvent(camera, opaqueOnly ? kCameraEventBeforeImageEffectsOpaque : kCameraEventBeforeImageEffects);
    if (IsBuiltinLoopStepAvailable(hooks.runImageEffects != nullptr, BuiltinLoopStep::kImageEffects))
    {
        // The texture the effects return becomes the current target before the camera setup is
        // applied again, so that setup works with the new target.
        camera.SetCurrentTargetTexture(hooks.runImageEffects(camera, opaqueOnly));
        RestoreCameraSetup(camera);
    }
    if (events)
        hooks.executeCameraEvent(camera, opaqueOnly ? kCameraEventAfterImageEffectsOpaque : kCameraEventAfterImageEffects);
}

void SetCameraViewProjection(Camera& camera, bool useJittered)
{
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr)
        return;
    // A stereo camera gets both eyes' matrices and ignores `useJittered`. The device calls act on
    // the active eye, so each eye is selected before its matrices are set and the former one is
    // selected again afterwards.
    if (camera.GetStereoEnabled())
    {
        const int32_t eye = device->GetStereoActiveEye();
        for (int32_t stereoEye = 0; stereoEye < 2; ++stereoEye)
        {
            device->SetStereoActiveEye(stereoEye);
            // Eyes keep no projection apart from their jittered one.
            device->SetProjectionMatrix(camera.GetStereoProjectionMatrix(stereoEye));
            device->SetViewMatrix(camera.GetStereoViewMatrix(stereoEye));
        }
        device->SetStereoActiveEye(eye);
        return;
    }
    // The separate matrix is used only if the caller wants no jitter and the camera doesn't report
    // that projection as implicit; otherwise the ordinary projection serves.
    const bool nonJittered = !useJittered && !camera.IsNonJitteredProjectionImplicit();
    device->SetProjectionMatrix(nonJittered ? camera.GetNonJitteredProjectionMatrix() : camera.GetProjectionMatrix());
    device->SetViewMatrix(camera.GetWorldToCameraMatrix());
}

void RenderHalosForCamera(bool replacementActive, Camera& camera)
{
    const BuiltinRenderLoopHooks& hooks = GetBuiltinRenderLoopHooks();
    // The order matters: a replacement render asks for nothing and reports nothing, and haloCount
    // is called only once its slot is known to be filled.
    if (replacementActive ||
        !IsBuiltinLoopStepAvailable(hooks.haloCount != nullptr && hooks.drawHalos != nullptr, BuiltinLoopStep::kLightHalos) ||
        hooks.haloCount() == 0)
        return;
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr || !camera.GetStereoEnabled())
    {
        hooks.drawHalos(camera);
        return;
    }
    // drawHalos draws for the current eye, so a stereo camera needs one call per eye. The active
    // eye is saved first and put back after both.
    const int32_t eye = device->GetStereoActiveEye();
    for (int32_t stereoEye = 0; stereoEye < 2; ++stereoEye)
    {
        device->SetStereoActiveEye(stereoEye);
        hooks.drawHalos(camera);
    }
    device->SetStereoActiveEye(eye);
}

void InstallBuiltinRenderLoops()
{
    CameraRenderHooks& hooks = GetCameraRenderHooks();
    hooks.dispatchBuiltinRenderLoops = &DispatchForCamera;
    hooks.destroyRenderLoop = &CameraRenderLoop::Destroy;
    // The hook receives a pointer while the loop overload takes a reference, hence the wrapper.
    // The loop must not be null.
    hooks.releaseRenderLoopData = [](CameraRenderLoop* loop) { ReleaseRenderLoopContext(*loop); };
    hooks.runFinalImageEffects = [](Camera& camera) {
        // A camera that never got a loop has no slot content and is skipped; one whose context was
        // already released is turned away inside RunCameraImageEffects.
        if (CameraRenderLoop* loop = camera.GetRenderLoopSlot())
            RunCameraImageEffects(*loop, false);
    };
}
