/*
 * Draws one job's range of sorted forward entries on the device the job was given.
 * RunForwardRenderJob walks the range, running callback nodes where the render queue rises, and
 * hands each entry to JobDrawer. Draw compares the entry with the state applied last: a match
 * joins the current batch, while a change flushes the batch before lights, keywords and pass are
 * set anew. Additive passes are drawn at once, light by light. Keyword changes stay in the job's
 * own shader state, and the references taken by the ForwardRenderJob constructor are returned by
 * OnCompleted.
 */
#include "core/math/Rectf.h"
#include "core/profiler/ProfilerCategories.h"
#include "core/profiler/ProfilerMarker.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/InstancingKeywords.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "rendering/camera/drawing/DrawPassApplication.h"
#include "rendering/camera/drawing/LightingValueWriters.h"
#include "rendering/camera/drawing/LightmapKeywords.h"
#include "rendering/camera/drawing/PerDrawValueWriters.h"
#include "rendering/camera/drawing/RenderNodeBatchDraw.h"
#include "rendering/camera/lighting/ForwardLightList.h"
#include "rendering/camera/lighting/LightPassSetup.h"
#include "rendering/camera/lighting/LightSetupData.h"
#include "rendering/camera/loops/RenderLoopContext.h"
#include "rendering/camera/loops/forward/ForwardDrawNodes.h"
#include "rendering/camera/loops/forward/ForwardLoopState.h"
#include "rendering/camera/loops/forward/ForwardRenderJob.h"
#include "rendering/camera/shadows/ForwardShadows.h"
#include "rendering/context/LightCullingTypes.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/SlotBlockTracker.h"

namespace
{
    ProfilerMarker s_JobMarker(kProfilerCategoryRender, "RenderForward.RenderLoopJob");

    constexpr uint32_t kStateOddNegativeScale = 1u << 15;
    constexpr uint32_t kStateShadowed = 1u << 17;
    constexpr uint8_t kTransformOddNegativeScale = 1u << 2;

    // Pass types whose setup reads the object's light list, so Draw compares lists before it
    // reuses their state. Always and grab passes are set up with zero vertex lights and can share
    // a batch across different lists.
    bool TakesLightList(uint32_t type)
    {
        return type == kForwardPassVertex || type == kForwardPassVertexLM || type == kForwardPassForwardBase;
    }

    NodeLightmapST LightmapPlacement(const RenderNode& node)
    {
        const RendererRenderData& data = node.renderData;
        NodeLightmapST placement;
        placement.hasLightmap = IsLightmapIndex(data.lightmapIndex) || IsLightmapIndex(data.dynamicLightmapIndex);
        placement.staticallyBatched = data.staticBatchSubMeshCount != 0;
        placement.staticST = data.lightmapST;
        placement.dynamicST = data.dynamicLightmapST;
        return placement;
    }

    // What the job remembers of the last applied draw state.
    struct AppliedState
    {
        // Null matches no entry, as Draw leaves before the comparison when a material is null; a
        // reset state therefore forces a full setup.
        const SharedMaterialData* material = nullptr;
        const ShaderPass* pass = nullptr;
        uint32_t stateWord = 0;
        uint32_t lightmapIndices = 0;
        // Points at the list of the object that set the state. Draw compares contents, not
        // addresses, so objects with separate but equal lists can share a batch.
        const ForwardLightList* lights = nullptr;
        uint32_t type = 0xFF;
    };

    class JobDrawer
    {
    public:
        JobDrawer(ForwardLoopState& state, ForwardRenderJob& job, GfxDevice& device, const DrawBatchNodeQueue& queue)
            : m_State(state), m_Job(job), m_Device(device), m_Builtins(device.GetTransformState().builtins),
              m_Keywords(job.passContext.GetKeywords()),
              m_Batcher(m_Builtins, device, queue, (state.flags & kForwardLoopDynamicBatching) != 0, (state.flags & kForwardLoopInstancing) != 0),
              m_LightmapST(m_Batcher), m_SH(m_Batcher, m_Keywords), m_Lightmaps(state.lightmaps.snapshot)
        {
            SetDefaultLightmapTextures(m_Builtins);
        }

        void Draw(const ForwardPassEntry& entry);
        void Finish()
        {
            // The requests still waiting need the keywords and winding they were added under, so
            // they are drawn before either is reset.
            m_Batcher.FlushDrawRequests();
            SetInstancingKeywords(m_Keywords, 0);
            // A mirrored node's draw flipped the winding; the culling inversion of a cube face is the camera's.
            m_Device.SetFrontFaceFlip(false);
            ClearShadowKeywords(m_Keywords);
        }
        // A callback may have drawn with its own values: everything is written again.
        void ForgetState()
        {
            m_Applied = AppliedState{};
            m_LightmapST.Forget();
            m_SH.Forget();
        }
        DrawBatcher& GetBatcher() { return m_Batcher; }

    private:
        void DrawAdditiveLights(const ForwardPassEntry& entry, SharedMaterialData& material, const ForwardLightList& lights,
                                const DrawRequest& request, ObjectLightmapIndices indices, bool shadowed);
        void SetupPassLights(uint32_t type, const ForwardLightList& lights, ObjectLightmapIndices indices, bool shadowed);
        bool TakesShadows(const RenderNode& node) const
        {
            // A true result implies a shadow section, which is why the setup code may dereference
            // m_State.shadows once an entry is marked shadowed.
            const ForwardShadowSection* shadows = m_State.shadows;
            return shadows != nullptr && (shadows->flags & kForwardShadowsToDraw) != 0 && NodeTakesForwardShadows(*shadows, node);
        }
        // Any shadowed light marks a node shadowed; only a made directional map gives screen shadows,
        // bound here as the job may not have drawn a base pass yet.
        bool ScreenShadows(bool shadowed)
        {
            return shadowed && SetupMainScreenShadows(*m_State.shadows, m_Builtins, m_Job.passContext);
        }
        void ApplyPass(const ForwardPassEntry& entry, SharedMaterialData& material, uint32_t nodeIndex);
        void SetupLightShadowmask(const ActiveLight& light, ObjectLightmapIndices indices)
        {
            SetupLightShadowMask(m_Builtins, m_Job.range.shadowmaskMixing, light, m_Lightmaps, indices, m_Keywords);
        }

        ForwardLoopState& m_State;
        ForwardRenderJob& m_Job;
        GfxDevice& m_Device;
        // Members are initialised in declaration order: m_Builtins and m_Keywords must stand
        // before m_Batcher, and m_Batcher before the two writers that take it.
        BuiltinShaderParamValues& m_Builtins;
        ShaderKeywordSet& m_Keywords;
        DrawBatcher m_Batcher;
        LightmapScaleOffsetWriter m_LightmapST;
        SHWriter m_SH;
        const LightmapSnapshot& m_Lightmaps;
        AppliedState m_Applied;
        SlotBlockTracker m_Blocks;
    };

    void JobDrawer::ApplyPass(const ForwardPassEntry& entry, SharedMaterialData& material, uint32_t nodeIndex)
    {
        // Both paths come through here: batched entries once per state change, additive entries
        // once per light, as each light may switch keywords.
        const RenderObjectData& object = m_State.objects[entry.objectIndex];
        const DrawPassRequest request{ entry.pass, object.subShaderIndex, int32_t(entry.PassIndex()) };
        ApplyDrawPass(m_Batcher, m_Job.passContext, material, object.shader, request, m_Batcher.GetNodeBatchFlags(nodeIndex),
                      (entry.passWord & kForwardPassMultiPass) != 0, false, nullptr, nullptr);
    }

    void JobDrawer::SetupPassLights(uint32_t type, const ForwardLightList& lights, ObjectLightmapIndices indices, bool shadowed)
    {
        // An additive light's shadow keywords stay on after its pass; the passes set up here take only their own.
        ClearShadowKeywords(m_Keywords);
        switch (type)
        {
        case kForwardPassAlways:
        case kForwardPassGrab:
            SetupVertexLights(m_Device, 0, nullptr, m_Job.passContext, ScreenShadows(shadowed));
            break;
        case kForwardPassVertex:
        case kForwardPassVertexLM:
        {
            // The light setup runs under an identity world matrix instead of one left behind by an
            // earlier draw.
            Matrix4x4f identity;
            identity.SetIdentity();
            m_Device.SetWorldMatrix(identity);
            SetupVertexLitPassLights(m_Device, lights, m_Job.passContext, ScreenShadows(shadowed));
            break;
        }
        case kForwardPassForwardBase:
            SetupForwardBaseLights(m_Device, lights, m_Job.passContext, m_State.defaultSpot, m_State.defaultPoint);
            if (shadowed && lights.mainLight != nullptr)
                SetupDrawShadows(*m_State.shadows, *lights.mainLight, m_Builtins, m_Job.passContext);
            // An entry without a main light would otherwise inherit the shadowmask keyword from
            // the entry before it.
            if (lights.mainLight != nullptr)
                SetupLightShadowmask(*lights.mainLight, indices);
            else
                m_Keywords.Disable(kKeywordShadowsShadowmask);
            break;
        default:
            break;
        }
    }

    void JobDrawer::DrawAdditiveLights(const ForwardPassEntry& entry, SharedMaterialData& material, const ForwardLightList& lights,
                                       const DrawRequest& request, ObjectLightmapIndices indices, bool shadowed)
    {
        const int32_t count = lights.pixelLightCount;
        for (int32_t k = 0; k < count; ++k)
        {
            const ActiveLight& light = *lights.GetLights()[k];
            float fade = lights.GetOcclusionFactors()[k];
            // Only the last light carries the extra fade. With three lights, an occlusion factor
            // of 0.8 and a lastPixelLightFade of 0.5, the third is drawn at 0.4 and the first two
            // at their own factors.
            if (k == count - 1)
                fade *= lights.lastPixelLightFade;
            LightSetupData data;
            ReadLightSetupData(*light.light, data);
            SetupForwardAddLight(m_Device, data, m_Job.passContext, light.cookieParams, m_State.defaultSpot, m_State.defaultPoint, fade);
            SetupLightShadowmask(light, indices);
            // The scissor is narrowed for local lights alone, and the saved rectangle is put back
            // after each one so that the next light does not start from it.
            const bool local = data.type != kLightSetupDirectional;
            const bool scissorWasEnabled = m_Device.IsScissorEnabled();
            const RectInt savedScissor = m_Device.GetScissorRect();
            if (local)
                SetLightScissorRect(m_Device, light.screenRects, m_State.cameraStereo, m_State.cameraPixelRect, false, m_Job.range.targetWidth);
            // The previous light's shadow keywords must go before this one's are set, or an
            // unshadowed light would be drawn with them.
            ClearShadowKeywords(m_Keywords);
            if (shadowed && light.shadowType != 0)
                SetupDrawShadows(*m_State.shadows, light, m_Builtins, m_Job.passContext);
            SetupLightmapKeywords(m_Builtins, m_Lightmaps, indices, m_Keywords, false);
            ApplyPass(entry, material, request.nodeIndex);
            // Drawn immediately because the next turn overwrites the light values, keywords and
            // scissor that this draw depends on.
            m_Batcher.DrawAtOnce(request);
            if (local)
                RestoreScissorRect(m_Device, scissorWasEnabled, savedScissor);
        }
    }

    void JobDrawer::Draw(const ForwardPassEntry& entry)
    {
        const RenderObjectData& object = m_State.objects[entry.objectIndex];
        const RenderNode& node = m_State.scene->nodes[object.nodeIndex];
        // The material index sits above the lowest bit of materialSlot: a slot value of 6 or 7
        // picks material 3.
        SharedMaterialData* material = node.materials[object.materialSlot >> 1].sharedData;
        // An object without shared material data is skipped and the applied state is left as it
        // was.
        if (material == nullptr)
            return;
        const uint32_t type = entry.PassType();
        const ForwardLightList& lights = m_State.LightListOf(entry.objectIndex);
        // Packs what must agree for reuse beyond material and pass: subshader in bits 0 to 14,
        // mirroring in bit 15, shadows in bit 17. Subshader 2 on a mirrored, shadowed node gives
        // 0x28002.
        const uint32_t stateWord = (uint32_t(uint16_t(object.subShaderIndex)) & 0x7FFFu) |
                                   ((node.renderData.transformType & kTransformOddNegativeScale) != 0 ? kStateOddNegativeScale : 0) |
                                   (TakesShadows(node) ? kStateShadowed : 0);
        // An instanced batch takes another block it carries per instance unless one was set for it; any other block gets a batch of its own.
        const bool slotBlockChanged = m_Blocks.Changes(node, object.subMeshIndex) &&
                                      !m_Batcher.TakesChangedBlock(GetSubMeshPropertySheet(node, int32_t(object.subMeshIndex)));
        // Additive entries neither reuse state nor leave any to reuse, because the setup of their
        // last light stays behind.
        const bool reuse = !slotBlockChanged && type != kForwardPassForwardAdd && m_Applied.type != kForwardPassForwardAdd &&
                           material == m_Applied.material && entry.pass == m_Applied.pass && stateWord == m_Applied.stateWord &&
                           entry.lightmapIndices == m_Applied.lightmapIndices &&
                           (!TakesLightList(type) || (m_Applied.lights != nullptr && ForwardLightListEquals(lights, *m_Applied.lights))) &&
                           m_Batcher.PropertyBlockCompatibility(object.nodeIndex) == 0;
        if (!reuse)
        {
            // Waiting requests belong to the old state and must be drawn before the lines below
            // change it.
            m_Batcher.FlushDrawRequests();
            m_Applied = AppliedState{ material, entry.pass, stateWord, entry.lightmapIndices, &lights, type };
            SetLODCrossFadeKeyword(m_Keywords, false); // render nodes carry no LOD fade mode yet
            SetWorldTransformSign(m_Builtins, (stateWord & kStateOddNegativeScale) != 0);
        }
        m_Applied.type = type;

        const NodeLightmapST placement = LightmapPlacement(node);
        m_LightmapST.SetForNode(placement);
        if (type == kForwardPassVertexLM)
            SetVertexLitLightmapMatrix(m_Batcher, placement);
        // A change draws the requests batched so far with the harmonics they were added under.
        static const Vector4f kNoSH[kSHVectorCount] = {};
        // Passes other than the forward base get zero harmonics, so values from an earlier base
        // pass do not carry over.
        if (type == kForwardPassForwardBase)
            m_SH.Update(lights.shVectors, lights.ambientMode == 0);
        else
            m_SH.Update(kNoSH, true);

        const DrawRequest request{ object.nodeIndex, object.subMeshIndex, { 0, 0 } };
        // Undoes the packing from PrepareObjects: 0x00020005 is static index 5 and dynamic index
        // 2.
        const ObjectLightmapIndices indices{ uint16_t(entry.lightmapIndices & 0xFFFFu), uint16_t(entry.lightmapIndices >> 16) };
        if (type == kForwardPassForwardAdd)
        {
            DrawAdditiveLights(entry, *material, lights, request, indices, (stateWord & kStateShadowed) != 0);
            return;
        }
        if (!reuse)
        {
            // Lights and lightmap keywords are set before ApplyPass, which is handed the shader
            // state they write to.
            SetupPassLights(type, lights, indices, (stateWord & kStateShadowed) != 0);
            SetupLightmapKeywords(m_Builtins, m_Lightmaps, indices, m_Keywords, false);
            ApplyPass(entry, *material, object.nodeIndex);
        }
        m_Batcher.AddDrawRequest(request);
    }
}

ForwardRenderJob::ForwardRenderJob(ForwardLoopState& loop, const ForwardJobRange& job)
    : state(loop), range(job), passContext(MemLabelId::TempJobAlloc)
{
    // Copied when the job is created, so later changes to the global state do not reach it and
    // jobs can switch keywords independently.
    if (const GlobalShaderState* global = GetGlobalShaderState())
        passContext.CopyFrom(*global);
    state.referenceCount.fetch_add(1, std::memory_order_relaxed);
    RetainRenderLoopContext(*state.context);
}

void ForwardRenderJob::OnCompleted()
{
    // The context goes first: its pointer is read from the loop state, which the next call may
    // free.
    ReleaseRenderLoopContext(state.context);
    ReleaseForwardLoopState(&state); // may free this job
}

void RunForwardRenderJob(ForwardLoopState& state, ForwardRenderJob& job)
{
    const ProfilerMarkerScope marker(s_JobMarker);
    // A job that was given no device of its own records on the one from GetGfxDevice.
    GfxDevice& device = job.device != nullptr ? *job.device : *GetGfxDevice();
    const bool scissorWasEnabled = device.IsScissorEnabled();
    const RectInt savedScissor = device.GetScissorRect();
    RenderNodeDrawTarget target{ state.scene->nodes, &device };
    const DrawBatchNodeQueue queue{ state.drawNodes.data(), uint32_t(state.drawNodes.size()), &target };
    JobDrawer drawer(state, job, device, queue);
    const RenderLoopScene& scene = *state.scene;
    ForwardCallbackWalk callbacks(scene.callbacks, scene.callbackCount, job.range, &job.passContext);
    for (uint32_t i = job.range.first; i < job.range.end; ++i)
    {
        const ForwardPassEntry& entry = state.entries[i];
        const int32_t queueIndex = state.objects[entry.objectIndex].renderQueue;
        if (queueIndex > callbacks.GetQueue())
        {
            // Pending draws come from earlier entries and must land before the callbacks; the
            // callbacks in turn must precede the entry that raised the queue.
            drawer.GetBatcher().FlushDrawRequests();
            callbacks.Reach(queueIndex);
            drawer.ForgetState();
        }
        drawer.Draw(entry);
    }
    drawer.Finish();
    RestoreScissorRect(device, scissorWasEnabled, savedScissor);
    // Trailing nodes lie past the last entry of the part, so one job runs them; otherwise every
    // job would repeat them.
    if (job.range.last)
        callbacks.Finish(state.queues.endQueue);
}
