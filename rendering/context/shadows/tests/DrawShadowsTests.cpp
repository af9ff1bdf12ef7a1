// DrawShadows through the render context over casters the test hands to the
// caster-extraction slot: which casters each split draws (up to twelve splits
// of one light), the filters, the preparation errors, the batch-change
// reasons, the pass pool and each material slot's block, on a recording device.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "core/math/DrawTransformType.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/tests/TriangleMesh.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/shaders/SubShader.h"
#include "graphics/shaders/tests/MaterialTestFixture.h"
#include "graphics/shaders/tests/PassTestPrograms.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/culling/SceneCullingHooks.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "rendering/context/ScriptableRenderContextHooks.h"
#include "rendering/context/shadows/ShadowCasterHooks.h"
#include "rendering/context/shadows/ShadowDrawing.h"
#include "rendering/context/shadows/ShadowPass.h"
#include "rendering/context/tests/BlockRecordingDevice.h"
#include "rendering/context/tests/DrawRecordingDevice.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/RendererTypes.h"
#include "rendering/renderers/mesh/MeshBatchDraw.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"

namespace
{
// The defaults describe a plain dynamic caster at the origin with one slot and the fixture's
// shadow-casting material. Tests name only the fields they vary, and designated initializers must
// follow the order of declaration here.
struct CasterSpec
{
    float x = 0;
    Material* material = nullptr;
    bool isStatic = false;
    uint32_t renderingLayerMask = 1;
    bool twoSided = false;
    bool mirrored = false;
    // One material slot per block (the node then holds a block per material);
    // none: a single slot with the renderer's block, if any.
    std::vector<ShaderPropertySheet*> blocks{};
    ShaderPropertySheet* block = nullptr;
    // Non-zero marks the caster as statically batched. With 1 and three blocks, slots 1 and 2 draw
    // the geometry of the only batched sub-mesh again.
    uint16_t staticBatchSubMeshCount = 0;
};

// Each override forwards to the base device and then notes what the tests compare. Cull changes go
// into the same list as the draws, so their order relative to each other can be checked.
class ShadowRecordingDevice : public DrawRecordingDevice
{
public:
    void SetForcedCullMode(int32_t mode) override
    {
        DrawRecordingDevice::SetForcedCullMode(mode);
        calls.push_back("Cull " + std::to_string(mode));
    }
    void SetShaderProperties(const ShaderPropertySheet& properties) override
    {
        DrawRecordingDevice::SetShaderProperties(properties);
        // Kept as addresses, so a comparison tells which sheet was set and not merely whether its
        // values are equal.
        blocks.push_back(&properties);
    }
    void SetFrontFaceFlip(bool flip) override
    {
        DrawRecordingDevice::SetFrontFaceFlip(flip);
        flipped = flip;
        // Stays true once set, which separates a flip that was undone from one that never
        // happened.
        everFlipped |= flip;
    }
    std::vector<const ShaderPropertySheet*> blocks;
    bool flipped = false;
    bool everFlipped = false;
};

// Runs the real shadow drawing over casters described by the casters list. The hooks installed
// here stand in for light setup, extraction and the split test; they capture nothing and reach the
// running test through s_Test. A test fills casters, builds settings with Split and compares the
// text that Draw returns.
class DrawShadowsTest : public MaterialTest
{
protected:
    void SetUp() override
    {
        MaterialTest::SetUp();
        s_Test = this;
        // Read before the state is created, since afterwards the global is set in either case.
        // TearDown destroys the state only if there was none before.
        m_OwnsState = GetGlobalShaderState() == nullptr;
        m_State = CreateGlobalShaderState();
        // Forgets messages logged once by earlier tests; otherwise a warning expected here could
        // already have been used up.
        ClearLogMessageOnce();
        SetCreateGpuProgramMetalHook(&CreatePassTestProgram);
        caster = &MaterialFor(WithPrograms(LoadQuietly(Named("Caster", { SubShaderOf({ NormalPass("Base", { { "LIGHTMODE", "FORWARDBASE" } }),
                                                                                         NormalPass("Shadow", { { "LIGHTMODE", "SHADOWCASTER" } }) }) }))));
        // Has no shadow caster pass, so CollectDrawItems finds nothing for it and the node never
        // becomes a caster.
        noCaster = &MaterialFor(WithPrograms(LoadQuietly(Named("Lit", { SubShaderOf({ NormalPass("Base", { { "LIGHTMODE", "FORWARDBASE" } }) }) }))));
        m_Mesh = NewObject<Mesh>();
        FillTriangleMesh(*m_Mesh);
        m_Mesh->CreateMeshGpuBuffers();

        // Both hook tables are saved before anything is installed, so TearDown puts back what was
        // there before the test.
        m_SavedContextHooks = GetScriptableRenderContextHooks();
        m_SavedCasterHooks = GetShadowCasterHooks();
        InstallShadowDrawing();
        ShadowCasterHooks& hooks = GetShadowCasterHooks();
        // Starts from empty slots, so the four set below are the only caster hooks a test runs
        // with.
        hooks = ShadowCasterHooks();
        // The layers count only for a split that asks for the layer test, and the plane only for a
        // spot light.
        hooks.prepareLightShadowCasters = [](CullResults&, int32_t, ShadowCasterLightSetup& setup, bool&) {
            setup.renderingLayerMask = s_Test->lightLayers;
            setup.cullingPlaneCount = 1;
            setup.cullingPlanes[0] = s_Test->lightPlane;
            return true;
        };
        // Fills the nodes at once. The returned pointer only has to be non-null, so that
        // ScheduleShadowCasterJobs goes on to the extraction hook.
        hooks.prepareShadowCasterNodes = [](CullResults&, int32_t, RenderNodeQueue& queue, JobBatch&) -> void* {
            s_Test->FillCasters(queue);
            return s_Test;
        };
        // An empty fence means no extraction is pending, so the node count alone decides whether
        // the caster job is scheduled.
        hooks.scheduleShadowCasterExtraction = [](void*, RenderNodeQueue&, JobBatch&) { return JobFence(); };
        // A caster belongs to the splits whose sphere holds its centre, or
        // without spheres to those whose planes it is inside of.
        hooks.testCasterSplits = [](const ShadowCasterSplitTest& test, const AABB& bounds) {
            uint8_t mask = 0;
            for (int32_t s = 0; s < test.splitCount; ++s)
            {
                const ShadowCasterSplitRecord& record = test.records[s];
                // Compares squared distances. A caster at x = 3 is 1 away from split 2, and 1
                // exceeds 0.81, so only split 3 takes it.
                const bool inside = test.useSpheres
                                        ? SqrMagnitude(bounds.m_Center - record.sphere.center) <= record.sphere.radius * record.sphere.radius
                                        : BoxInsideTransposedPlanes(bounds, record.planes, record.planeCount);
                if (inside)
                    mask |= record.splitBit;
            }
            return mask;
        };
    }
    void TearDown() override
    {
        GetScriptableRenderContextHooks() = m_SavedContextHooks;
        GetShadowCasterHooks() = m_SavedCasterHooks;
        DestroyObjectWithChecks(m_Mesh, 0);
        if (m_OwnsState)
            DestroyGlobalShaderState();
        SetCreateGpuProgramMetalHook(nullptr);
        s_Test = nullptr;
        MaterialTest::TearDown();
    }

    // Gives both stages of each pass in the first sub-shader a program with a single variant, and
    // returns the same shader so that the call can be nested in MaterialFor.
    static Shader& WithPrograms(Shader& shader)
    {
        for (const SubShaderPassEntry& entry : shader.GetRuntimeShader()->subShaders[0]->passes)
            for (int32_t stage : { 1, 2 })
                entry.pass->state.SetStageProgram(stage, SingleVariantProgram(stage, shader.GetKeywordSpace(), 0));
        return shader;
    }

    // The extraction's output: one node per caster, each holding its references as a filled node does.
    void FillCasters(RenderNodeQueue& queue)
    {
        queue.GetNodes().resize_initialized(casters.size(), RenderNode());
        for (size_t i = 0; i < casters.size(); ++i)
        {
            const CasterSpec& spec = casters[i];
            RenderNode& node = queue.GetNodes()[i];
            node.renderData.worldMatrix.SetTranslate(Vector3f(spec.x, 0, 0));
            if (spec.mirrored)
                node.renderData.transformType = kDrawTransformMirrored;
            node.renderData.worldAABB = AABB(Vector3f(spec.x, 0, 0), Vector3f(0.5f, 0.5f, 0.5f));
            node.renderData.renderingLayerMask = spec.renderingLayerMask;
            // The cast-shadows field holds 2 for a two-sided caster and 1 for an ordinary one.
            uint32_t flags = RendererFlags::kCastShadows.Set(0, spec.twoSided ? 2 : 1);
            flags = RendererFlags::kStaticShadowCaster.Set(flags, spec.isStatic ? 1 : 0);
            // The node splits its flags into the low 16 bits and the 8 above them: 0x12345 is
            // stored as 0x2345 and 0x01.
            node.nodeFlagsLow = uint16_t(flags);
            node.nodeFlagsHigh = uint8_t(flags >> 16);
            // A caster without per-slot blocks still needs one slot to be drawn.
            const size_t slotCount = std::max<size_t>(spec.blocks.size(), 1);
            // The deque does not move existing elements when it grows, so the pointers that
            // earlier nodes hold into their slots stay valid.
            std::vector<RenderNodeMaterial>& slots = m_Slots.emplace_back(slotCount);
            Material* material = spec.material != nullptr ? spec.material : caster;
            for (RenderNodeMaterial& slot : slots)
            {
                // One reference per slot and not per node: a caster with three slots retains the
                // shared data three times.
                material->GetSharedMaterialData()->Retain();
                slot = { material->GetSharedMaterialData(), -1 };
            }
            node.materials = slots.data();
            node.materialCount = int32_t(slotCount);
            // A node stores its blocks in one of two forms. With blocks per slot, propertySheets
            // points to an array of entries, the hash word is 1 and the extra field is the array's
            // length; with a single block it points to the sheet itself and the other two hold its
            // hashes.
            if (!spec.blocks.empty())
            {
                std::vector<RenderNodePropertySheet>& entries = m_Sheets.emplace_back();
                for (ShaderPropertySheet* block : spec.blocks)
                {
                    block->Retain();
                    entries.push_back(FilledEntry(*block));
                }
                // Taken after the loop, because push_back may move the entries while the vector
                // grows.
                node.propertySheets = entries.data();
                node.propertyHashWord = 1;
                node.propertyExtra = uint32_t(entries.size());
            }
            else if (spec.block != nullptr)
            {
                // The node holds its own reference, apart from the one the test gives up at its
                // end.
                spec.block->Retain();
                const RenderNodePropertySheet entry = FilledEntry(*spec.block);
                node.propertySheets = entry.sheet;
                node.propertyHashWord = entry.hashWord;
                node.propertyExtra = entry.extra;
            }
            // Without this option and callback each caster is drawn alone, which lets one test run
            // the same casters both ways.
            if (batchableCasters)
            {
                node.nodeOptions = kMeshNodeMayBatch;
                node.drawCallbacks[1] = &DrawMeshBatchNodes;
            }
            node.renderData.staticBatchSubMeshCount = spec.staticBatchSubMeshCount;
            // Also a deque, since the node keeps the element's address in rendererData.
            MeshRenderNodeData& mesh = m_MeshData.emplace_back();
            FillMeshRenderNodeData(mesh, *m_Mesh, nullptr, nullptr);
            node.rendererData = &mesh;
            node.drawCallbacks[2] = &ReleaseMeshRenderNode;
        }
        // SplitAndSortCasters loops up to this count, so it is set once all nodes are filled.
        queue.SetNodeCount(uint32_t(casters.size()));
    }

    // A sheet as a node's fill records it.
    static RenderNodePropertySheet FilledEntry(ShaderPropertySheet& sheet)
    {
        // The shift leaves bit 0 clear, so a single sheet's word never equals the 1 used for an
        // array of entries. A content hash of 5 becomes 10.
        return { &sheet, uint32_t(sheet.GetContentHash()) << 1, uint32_t(sheet.GetLayoutHash()) };
    }

    // One directional light with a caster record.
    CullResults& Results(CullResults& results)
    {
        results.lights.activeLights.resize_initialized(1, ActiveLight());
        results.lights.activeLights[0].type = kCulledLightDirectional;
        results.lights.activeLights[0].shadowedLightIndex = 0;
        results.lights.shadowedLights.resize_initialized(1, ShadowedLightCullingRecord());
        results.lights.shadowedLights[0].activeLightIndex = 0;
        // Counted at the time of the call, so a test adds casters before it calls Split.
        // Preparation needs a count above 0; a later addition is still drawn, because the nodes
        // are filled from the list itself.
        results.lights.shadowedLights[0].casterCount = int32_t(casters.size());
        return results;
    }

    // Split s: a sphere of radius 0.9 around x = s.
    ShadowDrawingSettings Split(int32_t s, int32_t filter = 0, bool layerTest = false)
    {
        ShadowDrawingSettings settings;
        // All splits of a test share m_Results, and each call sets its light up again. Changes to
        // the light therefore have to follow the last Split call that uses these results.
        settings.cullResults = &Results(m_Results);
        settings.lightIndex = 0;
        settings.objectsFilter = filter;
        settings.useRenderingLayerMaskTest = layerTest ? 1 : 0;
        // Sphere 0 ends before the centre of sphere 1, so a caster placed at a whole x belongs to
        // one split only. Casters between 0 and 0.4 all fall into split 0.
        settings.splitData.cullingSphere = Vector4f(float(s), 0, 0, 0.9f);
        settings.splitData.cascadeBlendCullingFactor = 1;
        return settings;
    }

    // The device calls of one Submit, each split's draws after a "split" line.
    std::string Draw(const std::vector<ShadowDrawingSettings>& splits)
    {
        // Leaves only this call's draws in the text. The device's blocks are not cleared here, so
        // a test that reads them clears them itself.
        m_Device.calls.clear();
        ScriptableRenderContext context;
        for (const ShadowDrawingSettings& split : splits)
            context.DrawShadows(split);
        context.ExecuteCommands();
        std::string text;
        // Keeps the draw and cull lines and drops other device calls, giving text such as "World
        // 0, Cull 0, World 0.2".
        for (const std::string& call : m_Device.calls)
            if (call.rfind("World", 0) == 0 || call.rfind("Cull", 0) == 0)
                text += (text.empty() ? "" : ", ") + call;
        return text;
    }

    // Set in SetUp and cleared in TearDown; the hooks are plain function pointers and have no
    // other way to reach the test's members.
    static inline DrawShadowsTest* s_Test = nullptr;
    Material* caster = nullptr;
    Material* noCaster = nullptr;
    std::vector<CasterSpec> casters;
    // Casters carry the mesh batch slot and may be batched.
    bool batchableCasters = false;
    uint32_t lightLayers = ~0u;
    Plane lightPlane{ 1, 0, 0, -0.6f }; // x >= 0.6
    ShadowRecordingDevice m_Device;
    // Declared after m_Device so that it is destroyed first, and the device stops being current
    // while it still exists.
    CurrentGfxDeviceScope m_Scope{ m_Device };

private:
    bool m_OwnsState = false;
    GlobalShaderState* m_State = nullptr;
    ScriptableRenderContextHooks m_SavedContextHooks;
    ShadowCasterHooks m_SavedCasterHooks;
    CullResults m_Results;

protected:
    // A second set of results that a test can break without touching the one that Split uses.
    CullResults m_Other;

private:
    Mesh* m_Mesh = nullptr;
    // The three deques own what the nodes point to, so they live as long as the fixture.
    std::deque<std::vector<RenderNodeMaterial>> m_Slots;
    std::deque<std::vector<RenderNodePropertySheet>> m_Sheets;
    std::deque<MeshRenderNodeData> m_MeshData;
};
}

TEST_F(DrawShadowsTest, EachSplitDrawsTheCastersInItsSphereUpToTwelveSplitsOfOneLight)
{
    // A pass keeps one byte of split bits per caster, so 8 splits are the most one pass can tell
    // apart. 9 and 12 check that the draws carry on in a further pass for the same light.
    for (int32_t splitCount : { 1, 4, 8, 9, 12 })
    {
        SCOPED_TRACE(splitCount);
        casters.clear();
        std::vector<ShadowDrawingSettings> splits;
        std::string expected;
        for (int32_t s = 0; s < splitCount; ++s)
        {
            casters.push_back({ .x = float(s) });
            splits.push_back(Split(s));
            expected += (s == 0 ? "" : ", ") + std::string("World ") + std::to_string(s);
        }
        // Would show up as "World 100" if a split drew casters outside its sphere.
        casters.push_back({ .x = 100 }); // in no split
        EXPECT_EQ(Draw(splits), expected);
    }
}

TEST_F(DrawShadowsTest, TheLastOfFourCascadesAloneDrawsACasterOnlyInItsSphere)
{
    // The distances to the four centres are 3, 2, 1 and 0, so only the last sphere holds the
    // caster. Its mask is 8, with the bits of the three earlier splits clear.
    casters = { { .x = 3 } };
    EXPECT_EQ(Draw({ Split(0), Split(1), Split(2), Split(3) }), "World 3");
}

// A statically batched caster's slots past its batched sub-meshes draw the
// last batched geometry, each with its own material's block.
TEST_F(DrawShadowsTest, EachSlotOfAStaticallyBatchedCasterDrawsWithItsOwnBlock)
{
    std::vector<ShaderPropertySheet*> blocks{};
    for (int32_t i = 0; i < 3; ++i)
    {
        blocks.push_back(VISTREL_NEW(ShaderPropertySheet, MemLabelId::Shader)(MemLabelId::Shader));
        blocks.back()->SetFloat(FastPropertyName("_Tint"), 0, float(i));
    }
    casters = { { .x = 0, .blocks = blocks, .staticBatchSubMeshCount = 1 } };
    // Draw clears only the call list, so earlier blocks have to be removed here.
    m_Device.blocks.clear();
    // One caster is drawn three times, once per material slot, with the same world position each
    // time.
    EXPECT_EQ(Draw({ Split(0) }), "World 0, World 0, World 0");
    EXPECT_EQ(m_Device.blocks, std::vector<const ShaderPropertySheet*>(blocks.begin(), blocks.end()));
    // Gives up the test's own references after the draws; the nodes retained theirs separately.
    for (ShaderPropertySheet* block : blocks)
        block->Release();
}

// A device keeps a block's values until a pass is applied again: a caster
// whose block (the renderer's, or its material slot's) differs from the
// previous caster's has the shadow pass applied again, drawn alone or
// batched; casters of equal blocks keep sharing one pass.
TEST_F(DrawShadowsTest, EachCasterDrawHoldsOnlyItsOwnPropertyBlock)
{
    BlockRecordingDevice device;
    std::map<char, ShaderPropertySheet*> sheets;
    // 'X' and 'x' are separate sheets with equal values, while 'Y' differs. This checks that
    // blocks are matched by content and not by address.
    for (const auto& [c, tint] : { std::pair{ 'X', 1.0f }, std::pair{ 'x', 1.0f }, std::pair{ 'Y', 2.0f } })
    {
        ShaderPropertySheet* sheet = sheets[c] = VISTREL_NEW(ShaderPropertySheet, MemLabelId::Shader)(MemLabelId::Shader);
        sheet->SetFloat(FastPropertyName("_Tint"), 0, tint);
        // Needed before the casters are filled, because FilledEntry reads the hashes and does not
        // compute them.
        sheet->ComputeHash();
        // Both equal sheets are noted as "X", so the expected lists do not depend on which of the
        // two was set.
        device.names[sheet] = c == 'x' ? "X" : std::string(1, c);
    }
    struct Case
    {
        const char* name;
        std::vector<CasterSpec> casters;
        // "SetPass" stands for a pass being applied, a letter for the block set and "-" for a draw
        // without one. Equal blocks therefore give one "SetPass" followed by two letters.
        std::vector<std::string> expected;
    };
    // Statically batched, each slot of a caster with blocks per material draws the batched sub-mesh.
    const Case cases[] = {
        { "a renderer's block, then a caster without one",
          { { .x = 0, .block = sheets['X'] }, { .x = 0.1f } },
          { "SetPass", "X", "SetPass", "-" } },
        { "slots' blocks, then a caster without one",
          { { .x = 0, .blocks = { sheets['X'], sheets['Y'] }, .staticBatchSubMeshCount = 1 }, { .x = 0.1f } },
          { "SetPass", "X", "SetPass", "Y", "SetPass", "-" } },
        { "a caster without a block, then a slot's block",
          { { .x = 0 }, { .x = 0.1f, .blocks = { sheets['X'], sheets['x'] }, .staticBatchSubMeshCount = 1 } },
          { "SetPass", "-", "SetPass", "X", "X" } },
        { "equal blocks", { { .x = 0, .block = sheets['X'] }, { .x = 0.1f, .block = sheets['x'] } }, { "SetPass", "X", "X" } },
    };
    for (const Case& c : cases)
        for (const bool batchable : { false, true })
        {
            casters = c.casters;
            batchableCasters = batchable;
            device.noted.clear();
            {
                // Makes the recording device current in place of the fixture's. The context is
                // declared after it and so is destroyed while this device is still current.
                CurrentGfxDeviceScope scope(device);
                ScriptableRenderContext context;
                context.DrawShadows(Split(0));
                context.ExecuteCommands();
            }
            EXPECT_EQ(device.noted, c.expected) << c.name << (batchable ? ", batchable" : ", drawn alone");
        }
    for (const auto& [c, sheet] : sheets)
        sheet->Release();
}

TEST_F(DrawShadowsTest, FiltersLayersAndDisabledPassesChooseTheCasters)
{
    // A second material of the same shader: the disabled pass is recorded in the material's shared
    // data, so casters using the fixture's material keep theirs.
    Material& disabled = MaterialFor(*caster->GetShader());
    disabled.GetSharedMaterialData()->disabledPasses.push_back(ShaderTagNameToID("ShadowCaster"));
    // All five lie within 0.4 of split 0's centre, so the sphere rejects none and only filters,
    // layers and passes decide. The last two never appear: one has its shadow pass disabled, the
    // other has none.
    casters = { { .x = 0 },
                { .x = 0.1f, .isStatic = true },
                { .x = 0.2f, .renderingLayerMask = 2 },
                { .x = 0.3f, .material = &disabled },
                { .x = 0.4f, .material = noCaster } };
    struct Case
    {
        const char* name;
        int32_t filter;
        bool layerTest;
        uint32_t lightLayers;
        std::string expected;
    };
    // With light layers 2 and the test on, 2 & 1 is 0 for the casters on layer mask 1 and 2 & 2 is
    // 2 for the one at 0.2. With the test off, the pass mask is all ones and the light's layers
    // have no effect.
    const Case cases[] = {
        { "all objects", 0, false, ~0u, "World 0, World 0.1, World 0.2" },
        { "dynamic only", 1, false, ~0u, "World 0, World 0.2" },
        { "static only", 2, false, ~0u, "World 0.1" },
        { "the light's layers, tested", 0, true, 2, "World 0.2" },
        { "the light's layers, not tested", 0, false, 2, "World 0, World 0.1, World 0.2" },
    };
    for (const Case& c : cases)
    {
        // The light hook reads this while Draw runs, so it is set first.
        lightLayers = c.lightLayers;
        EXPECT_EQ(Draw({ Split(0, c.filter, c.layerTest) }), c.expected) << c.name;
    }
}

TEST_F(DrawShadowsTest, ASpotLightsSplitIsCulledByTheLightsOwnPlanes)
{
    // The light's plane keeps x >= 0.6. The box around 0 ends at 0.5 and is outside; the one
    // around 1 runs from 0.5 to 1.5 and crosses the plane, which is enough to be drawn.
    casters = { { .x = 0 }, { .x = 1 } };
    for (const auto& [type, expected] : { std::pair{ kCulledLightSpot, "World 1" }, std::pair{ kCulledLightDirectional, "World 0, World 1" } })
    {
        ShadowDrawingSettings split = Split(0);
        split.splitData.cullingSphere.w = 0; // no sphere: the planes decide
        // Set after Split, which makes the light directional again. Only a spot light replaces the
        // split's planes, so the directional case draws both casters.
        split.cullResults->lights.activeLights[0].type = type;
        EXPECT_EQ(Draw({ split }), expected) << "light type " << type;
    }
}

TEST_F(DrawShadowsTest, BatchGroupCullingGetsTheSplitsPlaneCountWithinItsPlanes)
{
    // Static because the hook below captures nothing; cleared because its contents would outlast a
    // repeated run of this test.
    static std::vector<int32_t> counts;
    counts.clear();
    SceneCullingHooks& hooks = GetSceneCullingHooks();
    // The fixture does not save this hook table, so the test puts it back itself.
    const SceneCullingHooks saved = hooks;
    hooks.cullBatchRendererGroups = [](const BatchRendererCullingInput& input) -> void* {
        counts.push_back(input.planeCount);
        return nullptr;
    };
    casters = { { .x = 0 } };
    // Values on both sides of the range and one within it: -3 is raised to 0, 12 is lowered to the
    // limit and 2 passes unchanged.
    const struct
    {
        int32_t planeCount, passed;
    } cases[] = { { -3, 0 }, { 12, ShadowSplitData::kMaxCullingPlanes }, { 2, 2 } };
    std::vector<int32_t> expected;
    for (const auto& c : cases)
    {
        ShadowDrawingSettings split = Split(0);
        split.splitData.cullingPlaneCount = c.planeCount;
        // Only the planeCount handed to the hook matters here. One split per Draw means one
        // recorded count per case.
        Draw({ split });
        expected.push_back(c.passed);
    }
    hooks = saved;
    EXPECT_EQ(counts, expected);
}

TEST_F(DrawShadowsTest, TwoSidedCastersTurnCullingOffAndBack)
{
    // The two-sided caster is second in the list but is drawn last. Cull 0 comes right before its
    // draw and Cull -1 right after, so the setting does not reach later draws.
    casters = { { .x = 0 }, { .x = 0.2f, .twoSided = true }, { .x = 0.4f } };
    // Two-sided casting ends a batch, so the sort keeps it apart from the others.
    EXPECT_EQ(Draw({ Split(0) }), "World 0, World 0.4, Cull 0, World 0.2, Cull -1");
}

// A mirrored caster's draw flips the winding for itself only: whatever the
// camera draws after the shadows without a node of its own (a blit, a
// script's immediate draw) must not be culled on the wrong side.
TEST_F(DrawShadowsTest, TheShadowDrawEndsAMirroredCastersFlip)
{
    // The mirrored caster comes last, so no later caster's draw could undo the flip; it has to be
    // undone when the shadow draw ends.
    casters = { { .x = 0 }, { .x = 0.2f, .mirrored = true } };
    EXPECT_EQ(Draw({ Split(0) }), "World 0, World 0.2");
    // Without this check the next one would also pass if the caster had never been flipped.
    EXPECT_TRUE(m_Device.everFlipped);
    EXPECT_FALSE(m_Device.flipped);
}

TEST_F(DrawShadowsTest, PreparationErrorsDrawNothingAndTheRestStillDraws)
{
    casters = { { .x = 0 } };
    struct Case
    {
        const char* name;
        // A plain function pointer that spoils one thing in otherwise valid settings.
        void (*edit)(ShadowDrawingSettings&);
        const char* error;
    };
    const Case cases[] = {
        { "no culling results", [](ShadowDrawingSettings& s) { s.cullResults = nullptr; }, "A valid CullResults must be assigned to DrawShadows" },
        { "negative light index", [](ShadowDrawingSettings& s) { s.lightIndex = -1; }, "Light index must be a valid shadow casting light" },
        { "light index past the lights", [](ShadowDrawingSettings& s) { s.lightIndex = 1; }, "Light index must be a valid shadow casting light" },
        { "a light without shadows",
          [](ShadowDrawingSettings& s) { s.cullResults->lights.activeLights[0].shadowedLightIndex = -1; },
          "Light index must be a valid shadow casting light" },
        { "no casters", [](ShadowDrawingSettings& s) { s.cullResults->lights.shadowedLights[0].casterCount = 0; },
          "No valid shadow casters, use CullResults.GetShadowCasterBounds to determine if there are visible shadow caster for the light" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ShadowDrawingSettings bad = Split(0);
        // Uses the second results, so spoiling the light there leaves the good split drawn after
        // it intact.
        bad.cullResults = &Results(m_Other);
        // Runs after cullResults is set, because several edits write through that pointer and one
        // replaces it with null.
        c.edit(bad);
        bad.objectsFilter = 1; // its own group
        LogCapture log;
        // Both are in one submission: the bad pass logs its error and draws nothing, and the good
        // one must still be drawn.
        EXPECT_EQ(Draw({ bad, Split(0) }), "World 0");
        EXPECT_TRUE(log.Contains(c.error));
    }
}

// A prepared pass takes its light, casters and layer mask from its first
// DrawShadows: consecutive ones of the same light index and filter but of
// other culling results or another layer-mask test are a pass of their own.
TEST_F(DrawShadowsTest, DrawShadowsOfOtherCullingResultsOrLayerTestArePreparedApart)
{
    // The caster is on layer mask 2 and the light on 1, so a pass with the layer test on draws
    // nothing and one with it off draws the caster.
    casters = { { .x = 0, .renderingLayerMask = 2 } };
    lightLayers = 1;
    ShadowDrawingSettings otherResults = Split(0);
    otherResults.cullResults = &Results(m_Other);
    // If the two were joined into one pass, this light's error would also remove the draws of the
    // valid split.
    otherResults.cullResults->lights.activeLights[0].shadowedLightIndex = -1;
    struct Case
    {
        const char* name;
        std::vector<ShadowDrawingSettings> splits;
        const char* expected;
    };
    // Prepared apart, each of the first three cases draws the caster exactly once. Joined under
    // the first split's layer test, "on, then off" would draw nothing and "off, then on" would
    // draw it twice.
    const Case cases[] = {
        { "a light without shadows in other results, then a caster of this one", { otherResults, Split(0) }, "World 0" },
        { "the layer test on, then off", { Split(0, 0, true), Split(0, 0, false) }, "World 0" },
        { "the layer test off, then on", { Split(0, 0, false), Split(0, 0, true) }, "World 0" },
        { "both off: one pass of two splits", { Split(0), Split(0) }, "World 0, World 0" },
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        EXPECT_EQ(Draw(c.splits), c.expected) << c.name;
    }
}

TEST_F(DrawShadowsTest, PassesReturnToThePoolAndAreTakenAgain)
{
    casters = { { .x = 0 } };
    // Empties the pool so that the counts below come from this test alone.
    DestroyPooledShadowPasses();
    // The filters 0 and 1 differ, so two passes are prepared and both end up in the pool. The
    // caster is not static, so each filter draws it.
    EXPECT_EQ(Draw({ Split(0), Split(0, 1) }), "World 0, World 0");
    EXPECT_EQ(GetPooledShadowPassCount(), 2u);
    EXPECT_EQ(Draw({ Split(0) }), "World 0");
    EXPECT_EQ(GetPooledShadowPassCount(), 2u) << "the second Submit took a pooled pass and gave it back";
    // Comes with one reference, which the drop below gives back.
    ShadowPass* pass = TakeShadowPass();
    EXPECT_TRUE(pass->casters.empty() && pass->drawItems.empty() && pass->casterNodes.GetNodeCount() == 0) << "pooled passes are reset";
    DropShadowPass(pass);
}

TEST(ShadowDrawChangeReason, SortKeyBitsPassAndMaterialDecideWhetherABatchEnds)
{
    // Only the addresses matter: they stand for two different passes.
    const int passA = 0, passB = 0;
    // Shifts as unsigned, since bit 63 is the sign bit of the signed key.
    const auto bit = [](int32_t b) { return int64_t(uint64_t(1) << b); };
    struct Case
    {
        const char* name;
        const void* pass;
        int64_t key;
        bool crossFade;
        bool sameMaterial;
        int32_t reason;
    };
    const Case cases[] = {
        { "same everything", &passA, 0, false, true, 0 },
        { "another material", &passA, 0, false, false, 1 },
        { "another pass", &passB, 0, false, true, 10 },
        { "bit 63", &passA, bit(63), false, true, 9 },
        { "a batch bit (42)", &passA, bit(42), false, true, 10 },
        { "a batch bit (61)", &passA, bit(61), false, true, 10 },
        { "negative scale (39)", &passA, bit(39), false, true, 5 },
        { "bit 40", &passA, bit(40), false, true, 1 },
        { "the SRP bit (62)", &passA, bit(62), false, true, 1 },
        { "low bits only", &passA, 12345, false, true, 0 },
        { "cross-fade", &passA, 0, true, true, 1 },
    };
    // Its key is 0, so the bits set in a case's key are exactly the ones that differ from the
    // previous draw.
    const ShadowDrawStep previous{ &passA, 0, false, true };
    for (const Case& c : cases)
        EXPECT_EQ(ShadowDrawChangeReason(&previous, ShadowDrawStep{ c.pass, c.key, c.crossFade, c.sameMaterial }), c.reason) << c.name;
    // With no previous draw the answer is the same as for a change of pass.
    EXPECT_EQ(ShadowDrawChangeReason(nullptr, previous), 10) << "the first draw";
}

TEST_F(DrawShadowsTest, WithoutTheLightingCodeNothingIsDrawnAndThatIsSaidOnce)
{
    casters = { { .x = 0 } };
    // Empties the slots that SetUp filled. Preparation then goes on with a default setup and
    // returns a pass without caster data or nodes, for which no caster job is scheduled.
    GetShadowCasterHooks() = ShadowCasterHooks();
    LogCapture log;
    EXPECT_EQ(Draw({ Split(0) }), "");
    // The second draw meets the same missing hook but must add no second message.
    EXPECT_EQ(Draw({ Split(0) }), "");
    size_t said = 0;
    // Adds 1 for each matching entry, so a repeated warning would show as 2.
    for (const LogCapture::Entry& entry : log.entries())
        said += entry.message.find("shadow casters are not prepared by the lighting code yet") != std::string::npos;
    EXPECT_EQ(said, 1u);
}
