/*
 * Tests which built-in loop steps a camera render runs, in what order, and which objects each step
 * gets. The fixture replaces the loops with hooks that append a line to a shared trace; a test
 * adds nodes to a hand-made scene, dispatches a rendering path through the camera hook, and
 * compares the trace or the context's object lists. Some tests call list building or the
 * sort-value computation directly. The trace, the fog switch and the deferred result are
 * file-wide, so the fixture resets them before each test and puts the saved hook tables back
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/jobs/BackgroundJobQueue.h"
#include "core/memory/BaseAllocator.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "rendering/camera/CameraCulling.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/CameraRenderHooks.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/loops/BuiltinRenderLoopHooks.h"
#include "rendering/camera/loops/DispatchBuiltinRenderLoops.h"
#include "rendering/camera/loops/RenderLoopContext.h"
#include "rendering/camera/loops/RenderObjectLists.h"
#include "rendering/camera/tests/CameraRenderProbe.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"

namespace
{
// The hook lambdas capture nothing, so what they share with the tests has to live at file scope.
std::vector<std::string> s_Trace;
bool s_Fog = true;
DeferredLoopOutput* s_DeferredResult = nullptr;

// Keeps the wireframe mode in a public field, so a test can preset it and read it back without
// going through the code under test.
class WireframeDevice : public ClearRecordingDevice
{
public:
    void SetWireframe(bool on) override { wireframe = on; }
    bool GetWireframe() override { return wireframe; }
    bool wireframe = false;
};

// Turns one forward call into a line of text. Two opaque objects on a cleared target with fog give
// "forward 2 opaque clear flags 0 fog". Fog is read at the moment of the call, so the line shows
// the state the loop really ran under.
std::string Describe(const char* loop, const RenderObjectList& objects, const ForwardLoopOptions& options)
{
    return std::string(loop) + " " + std::to_string(objects.size()) + (options.opaque ? " opaque" : "") +
           (options.afterDeferred ? " afterDeferred" : "") + (options.clearTarget ? " clear" : "") + " flags " +
           std::to_string(options.targetSetupFlags) + (s_Fog ? " fog" : "");
}

// Serves both deferred hooks; `name` tells them apart in the trace. The prepared result is
// appended to the output's leftovers, while its textures are copied over.
void Deferred(const char* name, RenderObjectList& objects, DeferredLoopOutput& output)
{
    s_Trace.push_back(std::string(name) + " " + std::to_string(objects.size()));
    if (s_DeferredResult != nullptr)
    {
        for (const RenderObjectData& object : s_DeferredResult->leftovers)
            output.leftovers.push_back(object);
        output.depthTexture = s_DeferredResult->depthTexture;
        output.depthNormalsTexture = s_DeferredResult->depthNormalsTexture;
    }
}

class DispatchBuiltinRenderLoopsTest : public testing::Test
{
protected:
    // The initializer list copies both hook tables before the body changes them; the destructor
    // writes those copies back.
    DispatchBuiltinRenderLoopsTest() : m_SavedCameraHooks(GetCameraRenderHooks()), m_SavedLoopHooks(GetBuiltinRenderLoopHooks())
    {
        // Cameras get a stand-in cache: the real one is the lighting code's.
        InstallBuiltinRenderLoops();
        CameraRenderHooks& cameraHooks = GetCameraRenderHooks();
        // The address of the trace serves as the cache, because only a non-null pointer is needed.
        // The clear and destroy hooks do nothing, so the vector is never treated as a cache.
        cameraHooks.createShadowCache = []() -> void* { return &s_Trace; };
        cameraHooks.clearShadowCache = cameraHooks.destroyShadowCache = [](void*) {};
        CreateCameraManager();
        s_Trace.clear();
        s_Fog = true;
        s_DeferredResult = nullptr;
        // Each material starts with the reference that the destructor's Release gives up.
        for (SharedMaterialData*& material : m_Materials)
            material = VISTREL_NEW(SharedMaterialData, MemLabelId::Material)(MemLabelId::Material);
        m_Scene.nodes = m_Nodes;
        // Far more references than a test takes and drops, so the count cannot reach zero for a
        // scene that is a plain member. The lifetime tests set it to 1.
        m_Scene.referenceCount = 1000; // owned by the test
        // Made after the cache hooks are in place: a camera made without createShadowCache has no
        // cache and is not drawn.
        m_Camera = &MakeSceneCamera(Vector3f(0, 0, 0));
        m_Results.valid = true;

        BuiltinRenderLoopHooks& hooks = GetBuiltinRenderLoopHooks();
        hooks = BuiltinRenderLoopHooks{};
        hooks.acquireScene = [](CullResults& results) {
            // The results' passThrough pointer carries the scene, as set by Dispatch. The
            // reference is taken on behalf of the caller, which gives it back.
            auto* scene = static_cast<RenderLoopScene*>(results.passThrough);
            RetainRenderLoopScene(scene);
            return scene;
        };
        hooks.doForwardRenderLoop = [](RenderLoopContext&, RenderObjectList& objects, const ForwardLoopOptions& options) {
            s_Trace.push_back(Describe("forward", objects, options));
        };
        hooks.doDeferredRenderLoop = [](RenderLoopContext&, RenderObjectList& objects, DeferredLoopOutput& output) {
            Deferred("deferred", objects, output);
        };
        hooks.doLegacyDeferredRenderLoop = [](RenderLoopContext&, RenderObjectList& objects, DeferredLoopOutput& output) {
            Deferred("legacy", objects, output);
        };
        hooks.doMotionVectorRenderLoop = [](RenderLoopContext&) { s_Trace.push_back("motion vectors"); };
        hooks.renderDepthPass = [](RenderLoopContext&, RenderTexture&, bool, RenderObjectList& objects) {
            s_Trace.push_back("depth " + std::to_string(objects.size()));
        };
        hooks.haloCount = [] { return 1; };
        hooks.drawHalos = [](Camera&) { s_Trace.push_back("halos"); };
        hooks.runImageEffects = [](Camera& camera, bool opaqueOnly) {
            s_Trace.push_back(opaqueOnly ? "opaque effects" : "effects");
            // Answers the camera's current target, so the effects change nothing about where later
            // steps draw.
            return camera.GetCurrentTargetTexture();
        };
        hooks.executeCameraEvent = [](Camera&, int32_t event) { s_Trace.push_back("event " + std::to_string(event)); };
        hooks.getFog = [] { return s_Fog; };
        // Switches the flag as well as tracing it, so loops that run afterwards show the new fog
        // state in their own lines.
        hooks.setFog = [](bool on) {
            s_Fog = on;
            s_Trace.push_back(on ? "fog on" : "fog off");
        };
        // Lets a test steer batching through two plain material fields: owner becomes the batch
        // key, and a passState of 1 means instanced.
        hooks.materialBatchInfo = [](const SharedMaterialData& material, uint32_t& key, bool& instancing) {
            key = uint32_t(material.owner);
            instancing = material.passState == 1;
        };
    }
    ~DispatchBuiltinRenderLoopsTest() override
    {
        DestroyCamera(*m_Camera);
        DestroyCameraManager();
        GetBuiltinRenderLoopHooks() = m_SavedLoopHooks;
        GetCameraRenderHooks() = m_SavedCameraHooks;
        for (SharedMaterialData* material : m_Materials)
            material->Release();
    }

    // A node at `center` with one material slot per queue (-1: the shader's).
    RenderNode& AddNode(const Vector3f& center, std::initializer_list<int32_t> queues, uint32_t flags = 0)
    {
        // Takes the next free node and its matching row of slots. The arrays limit a test to four
        // nodes with three queues each. Setting nodeCount to 0 starts over, but fields not written
        // here keep their earlier values.
        RenderNode& node = m_Nodes[m_Scene.nodeCount++];
        node.renderData.worldAABB = AABB(center, Vector3f(1, 1, 1));
        node.nodeFlagsLow = uint16_t(flags);
        RenderNodeMaterial* slots = m_Slots[m_Scene.nodeCount - 1];
        int32_t slot = 0;
        for (int32_t queue : queues)
        {
            // The slot's position picks the material, so all nodes share them: a change to
            // m_Materials[1] affects slot 1 of every node.
            slots[slot] = { m_Materials[slot], queue };
            ++slot;
        }
        node.materials = slots;
        node.materialCount = slot;
        return node;
    }

    // Enters through the camera hook, as a camera's own render does. The scene pointer is set on
    // each call, so a test may change the scene between dispatches.
    void Dispatch(int32_t path)
    {
        m_Results.passThrough = &m_Scene;
        const auto dispatch = GetCameraRenderHooks().dispatchBuiltinRenderLoops;
        ASSERT_NE(dispatch, nullptr);
        dispatch(*m_Camera, path, m_Results);
    }

    // Valid only between a dispatch and the camera's ReleasePerRenderResources, which leaves the
    // slot's context null.
    RenderLoopContext& Context() { return *m_Camera->GetRenderLoopSlot()->context; }

    CameraRenderHooks m_SavedCameraHooks;
    BuiltinRenderLoopHooks m_SavedLoopHooks;
    WireframeDevice m_Device;
    // Declared after m_Device, which it refers to, so it is destroyed before the device.
    CurrentGfxDeviceScope m_DeviceScope{ m_Device };
    ScreenSizeScope m_Screen{ 64, 32 };
    SharedMaterialData* m_Materials[3] = {};
    RenderNode m_Nodes[4];
    RenderNodeMaterial m_Slots[4][3] = {};
    RenderLoopScene m_Scene;
    CullResults m_Results;
    Camera* m_Camera = nullptr;
};
} // namespace

TEST_F(DispatchBuiltinRenderLoopsTest, ForwardPathDrawsOpaqueUpTo2500ThenTheRestTransparent)
{
    // The queues sit on both sides of the border: 2500 is still opaque, 2501 is the first
    // transparent one, and -1 defers to the shader.
    AddNode(Vector3f(0, 0, -5), { 2500, 2501, -1 });
    Dispatch(1);
    const std::vector<std::string> expected = {
        "forward 2 opaque clear flags 0 fog", "motion vectors", "halos", "event 12", "opaque effects", "event 13",
        "forward 1 flags 0 fog",
    };
    EXPECT_EQ(s_Trace, expected);
    const RenderLoopContext& context = Context();
    // The lists keep the order in which slots were visited: 2500 from slot 0 comes before 2000
    // from slot 2, so building them does not sort by queue.
    ASSERT_EQ(context.opaque.size(), 2u);
    EXPECT_EQ(context.opaque[0].renderQueue, 2500);
    EXPECT_EQ(context.opaque[1].renderQueue, 2000) << "a material without shader takes the default queue";
    ASSERT_EQ(context.transparent.size(), 1u);
    EXPECT_EQ(context.transparent[0].renderQueue, 2501);
    // The expected number is twice the slot's position in the node: slot 1 reads 2 here, and slot
    // 2 reads 4 in the replacement test below.
    EXPECT_EQ(context.transparent[0].materialSlot, 2u);
}

// A whole camera render runs the camera's image effects twice: after its
// opaque objects and again after its transparent ones, each time between the
// command buffers of its own events, so that buffers a script puts before or
// after the image effects run.
TEST_F(DispatchBuiltinRenderLoopsTest, ACameraRenderRunsItsImageEffectsAfterTheTransparentObjectsToo)
{
    AddNode(Vector3f(0, 0, -5), { 2000, 3000 });
    m_Results.passThrough = &m_Scene;
    GlobalShaderState sheet(MemLabelId::Shader);
    m_Camera->Render(m_Results, sheet, nullptr, Camera::kSetupViewport | Camera::kRenderSkipPrePostMessages,
                     Camera::GetDefaultPerformRenderFunction(), nullptr, nullptr);
    // The first seven entries are the steps that a bare dispatch of path 1 gives. Event 18, the
    // second run of the effects and event 19 come from the render around it.
    const std::vector<std::string> expected = {
        "forward 1 opaque clear flags 0 fog", "motion vectors", "halos", "event 12", "opaque effects", "event 13",
        "forward 1 flags 0 fog", "event 18", "effects", "event 19",
    };
    EXPECT_EQ(s_Trace, expected);
}

// A material's queue past the 16 bits the record keeps still draws after the
// queues below it, never wrapped around to the front or among them.
TEST_F(DispatchBuiltinRenderLoopsTest, QueuesPastTheRecordsRangeStayLast)
{
    // Plain truncation to 16 bits would turn 32768 into -32768, and 68536 into 3000, which would
    // sort below the other slot's 5000. The largest int would become -1. Each is expected to stop
    // at 32767 instead.
    const struct
    {
        int32_t queue;
        int16_t stored;
    } cases[] = {
        { 32767, 32767 }, { 32768, 32767 }, { 40000, 32767 }, { 68536, 32767 }, { 2147483647, 32767 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.queue);
        m_Scene.nodeCount = 0;
        AddNode(Vector3f(0, 0, -5), { c.queue, 5000 });
        // List building needs no camera and no dispatch here: a bare context with a scene is
        // enough.
        RenderLoopContext context;
        context.scene = &m_Scene;
        BuildRenderObjectLists(context, nullptr, 0);
        ASSERT_EQ(context.transparent.size(), 2u);
        EXPECT_EQ(context.transparent[0].renderQueue, c.stored);
        // Compares the stored queues, since the list itself is still in slot order at this point.
        EXPECT_GT(context.transparent[0].renderQueue, context.transparent[1].renderQueue);
    }
}

TEST_F(DispatchBuiltinRenderLoopsTest, DeferredPathsHandLeftoversToTheForwardLoop)
{
    AddNode(Vector3f(0, 0, -5), { 2000, 2000 });
    DeferredLoopOutput handedBack;
    handedBack.leftovers.push_back(RenderObjectData{});
    // Not a real texture, only a recognisable non-null address; nothing in the run may read
    // through it.
    handedBack.depthTexture = reinterpret_cast<RenderTexture*>(0x10);
    struct Case
    {
        int32_t path;
        bool leftovers;
        std::vector<std::string> opaquePart;
    };
    // Path 3 turns fog off around the forward loop for its leftovers, while path 2 leaves it on.
    // Without leftovers that forward call disappears altogether. Path 0 draws like the forward
    // path: the deferred loop never runs, so the prepared leftover is not used.
    const Case cases[] = {
        { 3, true, { "deferred 2", "fog off", "forward 1 opaque afterDeferred flags 128", "fog on", "motion vectors" } },
        { 3, false, { "deferred 2", "motion vectors" } },
        { 2, true, { "legacy 2", "forward 1 opaque afterDeferred flags 128 fog", "motion vectors" } },
        { 0, true, { "forward 2 opaque clear flags 0 fog", "motion vectors" } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        s_Trace.clear();
        s_DeferredResult = c.leftovers ? &handedBack : nullptr;
        Dispatch(c.path);
        // Guards the iterator range on the next line, which would run past the end of a shorter
        // trace.
        ASSERT_GE(s_Trace.size(), c.opaquePart.size());
        // Only the beginning is compared; the halo and image-effect steps that follow are the
        // subject of other tests.
        EXPECT_EQ(std::vector<std::string>(s_Trace.begin(), s_Trace.begin() + c.opaquePart.size()), c.opaquePart);
        // Leftovers never reach the depth texture by the depth pass; transparent objects here are none.
        for (const std::string& entry : s_Trace)
            EXPECT_EQ(entry.rfind("depth", 0), std::string::npos) << entry;
    }
}

TEST_F(DispatchBuiltinRenderLoopsTest, TransparentObjectsJoinTheDeferredDepthTextureWhenTheCameraAsks)
{
    AddNode(Vector3f(0, 0, -5), { 2000, 3000 });
    DeferredLoopOutput handedBack;
    handedBack.leftovers.push_back(RenderObjectData{});
    handedBack.depthTexture = reinterpret_cast<RenderTexture*>(0x10);
    s_DeferredResult = &handedBack;
    // The capabilities are global, so the old value is kept and put back at the end of the test.
    const bool depthTextures = GetGraphicsCaps().hasDepthTextures;
    GetGraphicsCaps().hasDepthTextures = true;
    for (uint32_t mode : { 0u, 1u })
    {
        SCOPED_TRACE(mode);
        m_Camera->SetDepthTextureMode(mode);
        s_Trace.clear();
        Dispatch(3);
        ASSERT_FALSE(s_Trace.empty());
        // With mode 0 the render ends with the transparent forward pass. With mode 1 a depth pass
        // for the one transparent object follows it, so its line is the last.
        EXPECT_EQ(s_Trace.back(), mode == 1 ? "depth 1" : "forward 1 flags 0 fog") << "only after the transparent pass";
    }
    GetGraphicsCaps().hasDepthTextures = depthTextures;
}

// Only both bits together exclude a node: 0x40 and 0x80 alone stay. 0x1C0 has both bits plus
// another one and is also left out, so the check must mask the two bits and not compare the whole
// value with 0xC0.
TEST_F(DispatchBuiltinRenderLoopsTest, NodesWithBothFlagBitsSixAndSevenAreLeftOut)
{
    AddNode(Vector3f(0, 0, -5), { 2000 }, 0xC0);
    AddNode(Vector3f(0, 0, -5), { 2000 }, 0x40);
    AddNode(Vector3f(0, 0, -5), { 2000 }, 0x80);
    AddNode(Vector3f(0, 0, -5), { 2000 }, 0x1C0);
    Dispatch(1);
    ASSERT_EQ(Context().opaque.size(), 2u);
    EXPECT_EQ(Context().opaque[0].nodeIndex, 1u);
    EXPECT_EQ(Context().opaque[1].nodeIndex, 2u);
}

TEST_F(DispatchBuiltinRenderLoopsTest, ReplacementDropsOnlyTheSlotsWithoutAMatchingSubShader)
{
    m_Materials[1]->owner = 7; // no match for this one
    // The queue depends on the tag, so the 3000 expected below also proves that tag 5 reached the
    // lookup.
    GetBuiltinRenderLoopHooks().findReplacementSubShader = [](Shader&, int32_t tag, const SharedMaterialData& material, int32_t& queue) {
        queue = tag == 5 ? 3000 : -1;
        return material.owner == 7 ? -1 : 2;
    };
    // Slot 0 has no queue of its own and takes the subshader's. Slot 1 uses the material without a
    // match and is dropped. Slot 2 brings queue 1000, which makes it opaque even though the
    // subshader says 3000.
    AddNode(Vector3f(0, 0, -5), { -1, -1, 1000 });
    RenderLoopContext context;
    context.scene = &m_Scene;
    Shader* replacement = reinterpret_cast<Shader*>(0x20);
    BuildRenderObjectLists(context, replacement, 5);
    ASSERT_EQ(context.transparent.size(), 1u);
    EXPECT_EQ(context.transparent[0].materialSlot, 0u);
    EXPECT_EQ(context.transparent[0].renderQueue, 3000) << "the subshader's queue";
    EXPECT_EQ(context.transparent[0].subShaderIndex, 2);
    EXPECT_EQ(context.transparent[0].shader, replacement);
    ASSERT_EQ(context.opaque.size(), 1u);
    EXPECT_EQ(context.opaque[0].renderQueue, 1000) << "the slot's own queue wins";
    EXPECT_EQ(context.opaque[0].materialSlot, 4u);

    // Without a replacement nothing is looked up and subshaders stay -1.
    BuildRenderObjectLists(context, nullptr, 5);
    // The same context is built a second time. Three entries show that the lists were emptied
    // first and that slot 1 is back, with all queues at or below 2500.
    EXPECT_EQ(context.opaque.size(), 3u);
    EXPECT_EQ(context.opaque[0].subShaderIndex, -1);
}

// Pass application carries a material's keywords over by name into the
// replacement shader's own keyword space only under the global state's
// replacement flag: the loops draw under it while the camera renders with a
// replacement shader, without it otherwise, and it is down once they end.
TEST_F(DispatchBuiltinRenderLoopsTest, TheLoopsDrawUnderTheReplacementFlagOnlyWithAReplacementShader)
{
    // Has to be read before the state is created: the test destroys the global state only if there
    // was none before.
    const bool ownsState = GetGlobalShaderState() == nullptr;
    GlobalShaderState& state = *CreateGlobalShaderState();
    BuiltinRenderLoopHooks& hooks = GetBuiltinRenderLoopHooks();
    hooks.findReplacementSubShader = [](Shader&, int32_t, const SharedMaterialData&, int32_t& queue) {
        queue = -1;
        return 0;
    };
    // Reads the flag while the loop runs. The node has one opaque and one transparent slot, so
    // each dispatch calls this twice.
    hooks.doForwardRenderLoop = [](RenderLoopContext&, RenderObjectList&, const ForwardLoopOptions&) {
        s_Trace.push_back("forward flag " + std::to_string(GetGlobalShaderState()->GetStateFlag(kStateFlagReplacement)));
    };
    AddNode(Vector3f(0, 0, -5), { 2000, 3000 });
    // The results name the shader by instance id, so an invented address will not do here; it has
    // to be a real object.
    Shader* replacement = NewObject<Shader>();
    struct Case
    {
        const char* name;
        int32_t replacementShader;
        uint8_t flagBefore;
        const char* drawn;
    };
    // The second case starts with the flag up, to show that a render without a replacement shader
    // lowers it and does not merely leave it alone.
    const Case cases[] = {
        { "with a replacement shader", replacement->GetInstanceID(), 0, "forward flag 1" },
        { "without one, after a render that left the flag up", 0, 1, "forward flag 0" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        state.SetStateFlag(kStateFlagReplacement, c.flagBefore);
        m_Results.replacementShader = c.replacementShader;
        s_Trace.clear();
        Dispatch(1);
        std::vector<std::string> forward;
        // Keeps the lines that begin with "forward": rfind with position 0 can match only at the
        // start.
        for (const std::string& entry : s_Trace)
            if (entry.rfind("forward", 0) == 0)
                forward.push_back(entry);
        EXPECT_EQ(forward, (std::vector<std::string>{ c.drawn, c.drawn }));
        EXPECT_EQ(state.GetStateFlag(kStateFlagReplacement), 0) << "down after the loops";
    }
    Object::DestroyAndUnregister(replacement);
    if (ownsState)
        DestroyGlobalShaderState();
}

// A script's opaque image effect may render another camera, plain, while this
// one renders with a replacement shader: its transparent objects still draw
// under the flag, which is down only once the outer render ends.
TEST_F(DispatchBuiltinRenderLoopsTest, ACameraRenderedInsideAReplacementRenderLeavesItsFlagUp)
{
    // Read before creation, because only a state made by this test may be destroyed at its end.
    const bool ownsState = GetGlobalShaderState() == nullptr;
    GlobalShaderState& state = *CreateGlobalShaderState();
    BuiltinRenderLoopHooks& hooks = GetBuiltinRenderLoopHooks();
    hooks.findReplacementSubShader = [](Shader&, int32_t, const SharedMaterialData&, int32_t& queue) {
        queue = -1;
        return 0;
    };
    hooks.doForwardRenderLoop = [](RenderLoopContext&, RenderObjectList&, const ForwardLoopOptions&) {
        s_Trace.push_back("forward flag " + std::to_string(GetGlobalShaderState()->GetStateFlag(kStateFlagReplacement)));
    };
    // Static because the hook lambda captures nothing; both are set again before the dispatch.
    static Camera* s_Inner;
    static CullResults* s_InnerResults;
    hooks.runImageEffects = [](Camera& camera, bool opaqueOnly) {
        // The inner render runs its own opaque effects through this same hook. Without the camera
        // comparison it would dispatch itself without end.
        if (opaqueOnly && &camera != s_Inner)
            GetCameraRenderHooks().dispatchBuiltinRenderLoops(*s_Inner, 1, *s_InnerResults);
        return camera.GetCurrentTargetTexture();
    };
    AddNode(Vector3f(0, 0, -5), { 2000, 3000 });
    Camera& inner = MakeSceneCamera();
    // These results name no replacement shader, so the inner render is the plain one, though it
    // draws the same scene.
    CullResults innerResults;
    innerResults.valid = true;
    innerResults.passThrough = &m_Scene;
    s_Inner = &inner;
    s_InnerResults = &innerResults;
    Shader* replacement = NewObject<Shader>();
    m_Results.replacementShader = replacement->GetInstanceID();
    s_Trace.clear();
    Dispatch(1);
    std::vector<std::string> forward;
    for (const std::string& entry : s_Trace)
        if (entry.rfind("forward", 0) == 0)
            forward.push_back(entry);
    // The last entry is the point of the test: the inner render lowers the flag for itself and
    // must restore the outer render's 1, not simply clear it.
    EXPECT_EQ(forward, (std::vector<std::string>{ "forward flag 1", "forward flag 0", "forward flag 0", "forward flag 1" }))
        << "outer opaque, inner opaque and transparent, outer transparent";
    EXPECT_EQ(state.GetStateFlag(kStateFlagReplacement), 0) << "down after the outer render";
    Object::DestroyAndUnregister(replacement);
    DestroyCamera(inner);
    if (ownsState)
        DestroyGlobalShaderState();
}

TEST_F(DispatchBuiltinRenderLoopsTest, SortValuesFollowTheSortMode)
{
    RenderLoopContext context;
    context.worldToCamera.SetTranslate(Vector3f(0, 0, -2)); // camera at z = 2, looking down -z
    context.cameraPosition = Vector3f(0, 0, 2);
    context.sortAxis = Vector3f(0, 1, 0);
    // Relative to the camera this is (3, 4, 0): length 5, and 4 along the sort axis.
    const Vector3f p(3, 4, 2); // 5 from the camera, view depth 0
    const Vector3f q(0, 0, -8); // view depth -10
    // Perspective adds the offset to the distance, squares the sum keeping its sign, and negates
    // it: 5 + 2 gives -49, and 5 - 8 = -3 gives +9. Orthographic subtracts the offset from the
    // view depth: -10 - 1.5 = -11.5. The custom axis uses the distance along the axis: -(4 + 1) =
    // -5. The view distance ignores the offset in all cases.
    const struct
    {
        int32_t mode;
        Vector3f position;
        float offset;
        float sortValue;
        float viewDistance;
    } cases[] = {
        { kTransparencySortPerspective, p, 0, -25, 0 },
        { kTransparencySortPerspective, p, 2, -49, 0 },
        { kTransparencySortPerspective, p, -5, -0.0f, 0 },
        { kTransparencySortPerspective, p, -8, 9, 0 },  // an offset beyond the distance sorts positive
        { kTransparencySortOrthographic, q, 0, -10, 10 },
        { kTransparencySortOrthographic, q, 1.5f, -11.5f, 10 },
        { kTransparencySortCustomAxis, p, 0, -4, 0 },
        { kTransparencySortCustomAxis, p, 1, -5, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " offset " << c.offset);
        context.sortMode = c.mode;
        float sortValue = 0, viewDistance = 0;
        ComputeSortValue(context, c.position, c.offset, sortValue, viewDistance);
        EXPECT_FLOAT_EQ(sortValue, c.sortValue);
        EXPECT_FLOAT_EQ(viewDistance, c.viewDistance);
    }
}

TEST_F(DispatchBuiltinRenderLoopsTest, RecordsTakeSortingGroupsSubMeshesAndBatchKeys)
{
    // A table with a single group, centred at z = -20 with sort key 77. Only group id 0 lies
    // inside it.
    const RenderLoopSortingGroup groups[1] = { { { 0, 0, -20, 1, 1, 1 }, 77 } };
    m_Scene.sortingGroups = groups;
    m_Scene.sortingGroupCount = 1;
    const float offsets[2] = { 3, 3 };
    const uint16_t rendererValues[2] = { 9, 9 };
    // Both nodes have an offset of 3, so the test can tell that the grouped one drops it and the
    // ungrouped one applies it.
    m_Scene.sortDistanceOffsets = offsets;
    m_Scene.rendererValues = rendererValues;
    m_Materials[0]->owner = 0xABC;
    m_Materials[1]->owner = 0x123;
    m_Materials[1]->passState = 1; // instanced
    RenderNode& grouped = AddNode(Vector3f(0, 0, -5), { 2000, 2000, 2000 });
    grouped.renderData.sortingData.SetGroupID(0);
    grouped.renderData.staticBatchSubMeshCount = 2;
    grouped.renderData.staticBatchFirstSubMesh = 4;
    // Wider than the 20 bits the batch key has for a mesh, so the test sees whether the excess
    // spills into the material's part.
    grouped.meshIndex = 0x3FFFFF;
    RenderNode& outsideTable = AddNode(Vector3f(0, 0, -5), { 2000 });
    // Id 1 is past the end of the one-entry table; the node has to be handled as ungrouped.
    outsideTable.renderData.sortingData.SetGroupID(1);

    RenderLoopContext context;
    context.scene = &m_Scene;
    context.sortMode = kTransparencySortOrthographic;
    BuildRenderObjectLists(context, nullptr, 0);
    ASSERT_EQ(context.opaque.size(), 4u);
    const RenderObjectData& first = context.opaque[0];
    EXPECT_FLOAT_EQ(first.sortValue, -20) << "the group's centre, offset dropped";
    EXPECT_EQ(first.sortKey, 77);
    // The material's key sits above bit 20 and the mesh below it: 0x3FFFFF is cut to 0xFFFFF and
    // leaves 0xABC intact.
    EXPECT_EQ(first.batchKey, 0xABCu << 20 | 0xFFFFFu);
    EXPECT_EQ(first.instancingKey, 0u);
    EXPECT_EQ(first.subMeshIndex, 4);
    const RenderObjectData& instanced = context.opaque[1];
    // An instanced material keeps the mesh out of the batch key. The instancing key pairs the
    // renderer value 9 in the upper half with 5 in the lower, which equals the first sub-mesh 4
    // plus slot 1.
    EXPECT_EQ(instanced.batchKey, 0x123u << 20);
    EXPECT_EQ(instanced.instancingKey, 9u << 16 | 5u);
    EXPECT_EQ(context.opaque[2].subMeshIndex, 6) << "past the batched sub-meshes: the renderer lowers only the geometry";
    const RenderObjectData& ungrouped = context.opaque[3];
    // The node's own depth of -5 less its offset of 3, with the default sort key in place of the
    // group's 77.
    EXPECT_FLOAT_EQ(ungrouped.sortValue, -5 - 3);
    EXPECT_EQ(uint32_t(ungrouped.sortKey), 0x80008000u);
}

// Slots counted from a first sub-mesh near the top of the 16-bit index draw
// the batched geometry, never a wrapped-around low sub-mesh.
TEST_F(DispatchBuiltinRenderLoopsTest, SlotsPastTheLargestSubMeshIndexDrawTheBatchedGeometry)
{
    struct Case
    {
        uint16_t first;
        uint16_t count;
        std::vector<int32_t> geometry;
    };
    // In the first case the slots count to 65534, 65535 and 65536, and the last no longer fits 16
    // bits. With two batched sub-meshes from 65533, slot 1 still has its own geometry, 65534, and
    // slot 2 repeats it. From 65535 the very next slot would wrap to sub-mesh 0.
    const Case cases[] = {
        { 65534, 1, { 65534, 65534, 65534 } },
        { 65533, 2, { 65533, 65534, 65534 } },
        { 65535, 1, { 65535, 65535, 65535 } },
    };
    for (const Case& c : cases)
    {
        // Reuses node 0 for every case; the two sub-mesh fields are written again below, so
        // nothing carries over.
        m_Scene.nodeCount = 0;
        RenderNode& node = AddNode(Vector3f(0, 0, -5), { 2000, 2000, 2000 });
        node.renderData.staticBatchFirstSubMesh = c.first;
        node.renderData.staticBatchSubMeshCount = c.count;
        RenderLoopContext context;
        context.scene = &m_Scene;
        BuildRenderObjectLists(context, nullptr, 0);
        ASSERT_EQ(context.opaque.size(), c.geometry.size()) << "first " << c.first;
        for (size_t slot = 0; slot < c.geometry.size(); ++slot)
            EXPECT_EQ(StaticBatchGeometrySubMesh(node, context.opaque[slot].subMeshIndex), c.geometry[slot])
                << "first " << c.first << " slot " << slot;
    }
}

TEST_F(DispatchBuiltinRenderLoopsTest, WireframeModeComesBackAlsoWhenALoopFails)
{
    AddNode(Vector3f(0, 0, -5), { 2000 });
    m_Device.wireframe = true;
    // Leaves the mode changed on purpose, so only the dispatch itself can bring it back.
    GetBuiltinRenderLoopHooks().doForwardRenderLoop = [](RenderLoopContext&, RenderObjectList&, const ForwardLoopOptions&) {
        GetGfxDevice()->SetWireframe(false);
    };
    Dispatch(1);
    EXPECT_TRUE(m_Device.wireframe);

    // The forward loop has already switched wireframe off when this step throws. The mode must be
    // restored while the exception passes through, and the exception must still reach the caller.
    GetBuiltinRenderLoopHooks().doMotionVectorRenderLoop = [](RenderLoopContext&) { throw std::runtime_error("loop failed"); };
    EXPECT_THROW(Dispatch(1), std::runtime_error);
    EXPECT_TRUE(m_Device.wireframe);
}

TEST_F(DispatchBuiltinRenderLoopsTest, EmptySlotsAreSkippedAndACameraWithoutCacheIsNotDrawn)
{
    AddNode(Vector3f(0, 0, -5), { 2000 });
    // Two steps without a function: the opaque and transparent draws and the halos vanish from the
    // trace, while the other steps keep their order.
    GetBuiltinRenderLoopHooks().doForwardRenderLoop = nullptr;
    GetBuiltinRenderLoopHooks().haloCount = nullptr;
    Dispatch(1);
    EXPECT_EQ(s_Trace, (std::vector<std::string>{ "motion vectors", "event 12", "opaque effects", "event 13" }));

    // A replacement shader draws no halos.
    GetBuiltinRenderLoopHooks().haloCount = [] { return 1; };
    s_Trace.clear();
    RenderHalosForCamera(true, *m_Camera);
    EXPECT_TRUE(s_Trace.empty());
    RenderHalosForCamera(false, *m_Camera);
    EXPECT_EQ(s_Trace, (std::vector<std::string>{ "halos" }));

    // Made while no cache could be made.
    const auto createCache = GetCameraRenderHooks().createShadowCache;
    // Taken out only while the camera is made, then put back, so the dispatch below meets a
    // working hook table and a camera that still has no cache.
    GetCameraRenderHooks().createShadowCache = nullptr;
    Camera& uncached = MakeSceneCamera();
    GetCameraRenderHooks().createShadowCache = createCache;
    ASSERT_EQ(uncached.GetShadowCache(), nullptr);
    s_Trace.clear();
    m_Results.passThrough = &m_Scene;
    GetCameraRenderHooks().dispatchBuiltinRenderLoops(uncached, 1, m_Results);
    EXPECT_TRUE(s_Trace.empty());
    // The dispatch stops before it even makes a render-loop slot for this camera.
    EXPECT_EQ(uncached.GetRenderLoopSlot(), nullptr);
    DestroyCamera(uncached);
}

TEST_F(DispatchBuiltinRenderLoopsTest, EachEmptySlotIsReportedOnceUntilTheRememberedMessagesAreCleared)
{
    AddNode(Vector3f(0, 0, -5), { 2000 });
    GetBuiltinRenderLoopHooks().doMotionVectorRenderLoop = nullptr;
    GetBuiltinRenderLoopHooks().haloCount = nullptr;
    const std::string motionVectors = "Built-in render loops: the motion-vector render loop is not available yet; the step is skipped.";
    const std::string halos = "Built-in render loops: light halos is not available yet; the step is skipped.";
    // Messages remembered from earlier tests would otherwise keep the first reports here from
    // appearing.
    ClearLogMessageOnce();
    LogCapture log;
    for (int32_t clears = 0; clears < 2; ++clears)
    {
        for (int32_t frame = 0; frame < 3; ++frame)
            Dispatch(1);
        // Three frames in a round add one report: the count is 1 after the first round, and 2
        // after the second, which follows the clearing.
        EXPECT_EQ(log.Count(motionVectors), clears + 1) << clears << " clears";
        EXPECT_EQ(log.Count(halos), clears + 1) << clears << " clears";
        ClearLogMessageOnce();
    }
    // Two empty slots reported in each of two rounds make 4; any more would come from a slot that
    // is filled.
    EXPECT_EQ(log.Count("is not available yet"), 4) << "filled slots say nothing";
}

TEST_F(DispatchBuiltinRenderLoopsTest, TheContextHoldsTheSceneUntilTheCameraReleasesIt)
{
    // Starts from the test's single reference, so each count below shows directly who else holds
    // the scene.
    m_Scene.referenceCount = 1;
    static int32_t s_Destroyed = 0;
    // A static keeps its value when the test is repeated in one process, so it is reset here.
    s_Destroyed = 0;
    m_Scene.destroy = [](RenderLoopScene*) { ++s_Destroyed; };
    Dispatch(1);
    // The test's own reference plus the one held by the context.
    EXPECT_EQ(m_Scene.referenceCount.load(), 2);
    RenderLoopContext& context = Context();
    RetainRenderLoopContext(context); // a render-thread job
    m_Camera->ReleasePerRenderResources();
    EXPECT_EQ(m_Camera->GetRenderLoopSlot()->context, nullptr);
    // The camera has let go, but the retained context still holds the scene. Only its release on
    // the next line brings the count back to 1.
    EXPECT_EQ(m_Scene.referenceCount.load(), 2);
    ReleaseRenderLoopContext(&context);
    EXPECT_EQ(m_Scene.referenceCount.load(), 1);
    EXPECT_EQ(s_Destroyed, 0);
}

TEST_F(DispatchBuiltinRenderLoopsTest, TheNextRenderTakesTheContextOnlyWhenNothingElseHeldIt)
{
    m_Scene.referenceCount = 1;
    AddNode(Vector3f(0, 0, -5), { 2000, 3000 });
    Dispatch(1);
    // Kept only for comparing addresses after the camera has released the context.
    const RenderLoopContext* first = &Context();
    m_Camera->ReleasePerRenderResources();
    EXPECT_EQ(m_Camera->GetRenderLoopSlot()->context, nullptr);
    EXPECT_EQ(m_Scene.referenceCount.load(), 1) << "the kept context holds no scene";
    Dispatch(1);
    // The same address shows that the camera kept the released context and used it again.
    EXPECT_EQ(&Context(), first);
    EXPECT_EQ(Context().camera, m_Camera);
    EXPECT_EQ(Context().opaque.size(), 1u) << "the lists are rebuilt, not appended to";
    EXPECT_EQ(Context().transparent.size(), 1u);

    RenderLoopContext& held = Context();
    // With this second holder, the camera's release no longer leaves the context free for reuse.
    RetainRenderLoopContext(held); // a render-thread job
    m_Camera->ReleasePerRenderResources();
    Dispatch(1);
    EXPECT_NE(&Context(), &held) << "a context a job still reads is not reused";
    // The held context still shows the render it was filled by: the later dispatch did not touch
    // its camera or its lists.
    EXPECT_EQ(held.camera, m_Camera);
    EXPECT_EQ(held.opaque.size(), 1u);
    // Gives back the reference taken above; `held` must not be used after this.
    ReleaseRenderLoopContext(&held);
}

// The job allocator only lets its blocks live a few frames; what a camera keeps
// between renders must come from elsewhere. The engine's allocators are
// installed in a child process, which leaves the rest of the run untouched.
TEST_F(DispatchBuiltinRenderLoopsTest, ACameraRenderingManyFramesKeepsNoJobTemporaryMemory)
{
    // In this style the child runs the test from its start in a new process instead of continuing
    // from a fork, which matters because worker threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    m_Scene.referenceCount = 1;
    AddNode(Vector3f(0, 0, -5), { 2000, 3000 });
    // The exit code carries the verdict: 2 if the job label is not served by the expected
    // allocator, 1 if there was a lifetime complaint or a scene reference remains, and 0
    // otherwise. Only 0 passes, and the complaints are printed first.
    EXPECT_EXIT(
        {
            // As in the player, the allocators go in before any worker starts:
            // a worker's start reads them (ThreadSanitizer reports it otherwise).
            DestroyBackgroundJobQueue();
            MemoryManager::LateStaticInitialize();
            CreateBackgroundJobQueue();
            BaseAllocator* jobs = GetMemoryManager().GetAllocator(MemLabelId::TempJobAlloc);
            if (jobs == nullptr || std::string(jobs->GetName()).find("JobTemp") == std::string::npos)
                std::_Exit(2);
            LogCapture log;
            m_Camera = &MakeSceneCamera(Vector3f(0, 0, 0));
            for (int32_t frame = 0; frame < 8; ++frame)
            {
                // Uses the camera made a few lines above, after the allocators went in, so all it
                // keeps comes from them.
                Dispatch(1);
                m_Camera->ReleasePerRenderResources();
                // Runs after the camera's release, so a job block still alive here is one the
                // camera kept between renders. Eight rounds give such a block time to outlive the
                // few frames it is allowed.
                jobs->FrameMaintenance(false);
            }
            DestroyCamera(*m_Camera);
            std::string complaints;
            for (const LogCapture::Entry& entry : log.entries())
                if (entry.message.find("JobTempAlloc") != std::string::npos || entry.message.find("permitted lifetime") != std::string::npos)
                    complaints += entry.message + "\n";
            fprintf(stderr, "%s", complaints.c_str());
            std::_Exit(complaints.empty() && m_Scene.referenceCount.load() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
