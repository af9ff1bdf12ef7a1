/*
 * Applies shader passes to a recording device and compares the calls it logged, in order, with the
 * calls a draw should make. A draw selects a program variant per stage from the keywords, finds
 * the state set for its key or resolves the states anew, and only then binds programs and states,
 * so a failed selection leaves just the "SetPass" entry. The tests build the pass by hand:
 * programs and state values come first, then EnsureDeviceStates makes the key-0 set. The log is
 * shared by setup and draws and has to be emptied before the draw under test. Several tests run
 * draws or selections on other threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/PassDeviceStates.h"
#include "graphics/shaders/PassProgramSelection.h"
#include "graphics/shaders/ProgramFreeingWait.h"
#include "graphics/shaders/ShaderPassApplication.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/shaders/tests/PassApplicationFixture.h"
#include "graphics/shaders/tests/TextureTakingId.h"
#include "graphics/textures/Texture2D.h"

namespace
{
using Calls = std::vector<std::string>;

// The full log of a draw whose states are cached. "SetShaders 1 2" lists the stages bound, and
// "#0" is the first state object of its kind made on the device. Tests below rely on the
// positions: index 3 is the depth state, and the four states start at index 2.
const Calls kCachedDraw = {"SetPass", "SetShaders 1 2", "SetBlend blend#0", "SetDepth depth#0", "SetRaster raster#0", "SetStencil stencil#0 ref 0"};
} // namespace

class ShaderPassApplicationTest : public PassApplicationTest
{
protected:
    // Draws the fixture's pass with the test's sheet. Without keywords it uses an empty set, not
    // null. The result is the mask of the pass's stages, or -1 when nothing is to be drawn.
    int32_t Apply(int32_t stateKey = 0, const LocalKeywordState* keywords = nullptr, PassProgramSelection* selection = nullptr,
                  const DeviceRenderStateOverride* stateOverride = nullptr)
    {
        const LocalKeywordState none = Keywords({});
        return ApplyShaderPass(*m_Pass, stateKey, m_Sheet, *m_Global, keywords != nullptr ? *keywords : none, nullptr, 0, 0, nullptr,
                               selection, stateOverride);
    }
    // Returns the calls since the last take and empties the log. Creations are logged there too,
    // so a take before a draw separates the objects made by the setup from those made by the draw.
    Calls TakeCalls()
    {
        Calls calls = m_Device.calls;
        m_Device.calls.clear();
        return calls;
    }

    ShaderPropertySheet m_Sheet{MemLabelId::Shader};
};

TEST_F(ShaderPassApplicationTest, CachedStateSetDrawsWithProgramsAndStatesOnly)
{
    SetUpRunnablePass();
    // One state object each for blend, depth, raster and stencil, made while the pass is set up
    // and before the first draw.
    ASSERT_EQ(m_Device.Creations().size(), 4u);
    TakeCalls();

    PassProgramSelection selection;
    EXPECT_EQ(Apply(0, nullptr, &selection), kVertexMask);
    EXPECT_EQ(TakeCalls(), kCachedDraw);
    EXPECT_EQ(selection.programs[1], m_Pass->state.programs[1]->GetSubProgram(0));
    EXPECT_EQ(selection.programs[2], m_Pass->state.programs[2]->GetSubProgram(0));
    // A stage without a program stays null in the selection, so a caller can tell it from the
    // stages that are bound.
    EXPECT_EQ(selection.programs[0], nullptr);
    EXPECT_EQ(m_Device.lastStages.programs[1], selection.programs[1]->GetGpuProgram());

    EXPECT_EQ(Apply(), kVertexMask);
    EXPECT_EQ(TakeCalls(), kCachedDraw) << "a second draw makes no state objects and no programs";
    // One GPU program for each of the two stages, made once. The second draw adds none.
    EXPECT_EQ(s_Created.load(), 2);
}

TEST_F(ShaderPassApplicationTest, StateKeyPicksItsSetOrTheFirst)
{
    // Must be set before SetUpRunnablePass, which makes the key-0 set from the state values it
    // finds.
    m_Pass->state.zTest = PassStateValue::Property(FastPropertyName("_ZTest"));
    SetUpRunnablePass();
    ShaderPropertySheet material(MemLabelId::Shader);
    material.SetFloat(FastPropertyName("_ZTest"), 0, 8.0f);
    // Returns true only when a set was added. The second call finds key 77 and changes nothing.
    EXPECT_TRUE(m_Pass->state.EnsureDeviceStates(77, material, *m_Global));
    EXPECT_FALSE(m_Pass->state.EnsureDeviceStates(77, material, *m_Global)) << "one set per key";
    // Depth object 0 belongs to the key-0 set, so the one made for key 77 has index 1. Its compare
    // function is the 8.0 from the material.
    EXPECT_EQ(m_Device.depths.at(1).sourceState.depthFunc, 8);
    // Key 5 has no set of its own and falls back to the first one, the same set that key 0 uses.
    struct Case
    {
        int32_t key;
        const char* depth;
    } cases[] = {{0, "SetDepth depth#0"}, {77, "SetDepth depth#1"}, {5, "SetDepth depth#0"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        TakeCalls();
        Apply(c.key);
        const Calls calls = TakeCalls();
        ASSERT_EQ(calls.size(), kCachedDraw.size());
        EXPECT_EQ(calls[3], c.depth);
    }
}

// A material drawn for the first time (or with new state values) adds its set
// on the main thread while render jobs draw other materials with the pass:
// the jobs must not read the sets as they grow (the thread sanitizer build
// reports it, the address sanitizer one a read of the sets' freed storage).
TEST_F(ShaderPassApplicationTest, SetsAddedWhileAJobDrawsThePassAreNotReadAsTheyGrow)
{
    m_Pass->state.zTest = PassStateValue::Property(FastPropertyName("_ZTest"));
    SetUpRunnablePass();
    constexpr int32_t kJobKey = 5;
    ShaderPropertySheet jobMaterial(MemLabelId::Shader);
    jobMaterial.SetFloat(FastPropertyName("_ZTest"), 0, 3.0f);
    // The job's own set must exist before the thread starts, so that the job has a set to find
    // while the others are added.
    ASSERT_TRUE(m_Pass->state.EnsureDeviceStates(kJobKey, jobMaterial, *m_Global));

    std::atomic<bool> done{false};
    std::thread job([&] {
        // The current device belongs to a thread, so the job records on one of its own and does
        // not write to the fixture's log.
        PassRecordingDevice jobDevice;
        SetCurrentThreadGfxDevice(&jobDevice);
        const LocalKeywordState none = Keywords({});
        ShaderPropertySheet sheet(MemLabelId::Shader);
        while (!done.load(std::memory_order_acquire))
        {
            ApplyShaderPass(*m_Pass, kJobKey, sheet, *m_Global, none, nullptr, 0, 0, nullptr, nullptr, nullptr);
            // Without this the log would grow with each turn of a loop that has no fixed number of
            // draws.
            jobDevice.calls.clear();
        }
        // The device is a local of this thread function, so the thread must let go of it before it
        // is destroyed.
        SetCurrentThreadGfxDevice(nullptr);
    });
    ShaderPropertySheet material(MemLabelId::Shader);
    // Adds 200 sets, enough for the storage to move several times while the job draws. The values
    // only run from 0 to 7, but each key still gets its own set.
    for (int32_t key = 100; key < 300; ++key)
    {
        material.SetFloat(FastPropertyName("_ZTest"), 0, float(key % 8));
        m_Pass->state.EnsureDeviceStates(key, material, *m_Global);
    }
    done.store(true, std::memory_order_release);
    // The join comes before the size is read below, so that check needs no lock.
    job.join();

    // The key-0 set, the job's set for key 5 and the 200 sets from the loop.
    EXPECT_EQ(m_Pass->state.deviceStates.size(), 202u);
}

// A render state reading a property the shader does not declare cannot be cached by key.
TEST_F(ShaderPassApplicationTest, StateReadingOutsideDefaultsIsResolvedForEveryDraw)
{
    m_Pass->state.culling = PassStateValue::Property(FastPropertyName("_Cull"));
    // Set by hand because the pass is built without a shader whose declared properties could be
    // compared with the names its states read.
    m_Pass->state.readsOutsideDefaults = true;
    SetUpRunnablePass();
    m_Sheet.SetFloat(FastPropertyName("_Cull"), 0, 1.0f);
    TakeCalls();
    Apply();
    // The log was emptied just before the draw, so these four objects were made by the draw
    // itself, although the pass has a key-0 set.
    EXPECT_EQ(m_Device.Creations().size(), 4u);
    EXPECT_EQ(m_Device.rasters.back().sourceState.cullMode, 1);
    // A new value under the same state key. A cached set would keep cull mode 1, so seeing 0 shows
    // that the states were resolved again.
    m_Sheet.SetFloat(FastPropertyName("_Cull"), 0, 0.0f);
    TakeCalls();
    Apply();
    EXPECT_EQ(m_Device.Creations().size(), 4u);
    EXPECT_EQ(m_Device.rasters.back().sourceState.cullMode, 0);
}

// A pass created before any device has a key-0 set without state objects.
TEST_F(ShaderPassApplicationTest, SetWithoutStateObjectsIsResolvedForTheDraw)
{
    m_Pass->state.SetStageProgram(1, MakeProgram(1, {Keywords({})}, {true}));
    m_Pass->state.SetStageProgram(2, MakeProgram(2, {Keywords({})}, {true}));
    // Adds the key-0 set directly, without EnsureDeviceStates, so it exists but holds no state
    // objects. Finding a set is therefore not enough for a draw to use it.
    m_Pass->state.deviceStates.push_back(PassDeviceStateSet());
    EXPECT_EQ(Apply(), kVertexMask);
    EXPECT_EQ(m_Device.Creations().size(), 4u);
    EXPECT_EQ(TakeCalls().back(), "SetStencil stencil#0 ref 0");
}

TEST_F(ShaderPassApplicationTest, StencilReferenceGlobalFlagAndOverrides)
{
    m_Pass->state.stencilRef = PassStateValue::Property(FastPropertyName("_Ref"));
    SetUpRunnablePass();
    m_Sheet.SetFloat(FastPropertyName("_Ref"), 0, 3.9f);
    DeviceRenderStateOverride replacement;
    // The setup already made object #0 of each kind, so the replacements are #1 and can be told
    // apart in the log.
    replacement.blend = m_Device.CreateBlendState(GfxBlendState());
    replacement.depth = m_Device.CreateDepthState(GfxDepthState());
    replacement.raster = m_Device.CreateRasterState(GfxRasterState());
    replacement.stencil = m_Device.CreateStencilState(GfxStencilState());
    // Used only when the mask includes the stencil state. With blend and depth replaced the
    // reference still comes from the sheet, where 3.9 is cut to 3.
    replacement.stencilRef = 42;
    struct Case
    {
        const char* name;
        uint8_t stencilFlag;
        uint32_t mask;
        Calls expected;
    } cases[] = {
        {"flag set", 1, 0, {"SetBlend blend#0", "SetDepth depth#0", "SetRaster raster#0", "SetStencil stencil#0 ref 3"}},
        {"flag clear: only the reference", 0, 0, {"SetBlend blend#0", "SetDepth depth#0", "SetRaster raster#0", "SetStencilRef 3"}},
        {"blend and depth replaced", 1, DeviceRenderStateOverride::kBlend | DeviceRenderStateOverride::kDepth,
         {"SetBlend blend#1", "SetDepth depth#1", "SetRaster raster#0", "SetStencil stencil#0 ref 3"}},
        {"raster and stencil replaced", 1, DeviceRenderStateOverride::kRaster | DeviceRenderStateOverride::kStencil,
         {"SetBlend blend#0", "SetDepth depth#0", "SetRaster raster#1", "SetStencil stencil#1 ref 42"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // With flag 0 clear the draw sends the stencil reference alone and leaves the stencil
        // state object out.
        m_Global->SetStateFlag(0, c.stencilFlag);
        // The same override object is passed in each case. The mask alone decides what is
        // replaced, and with mask 0 nothing is.
        replacement.mask = c.mask;
        TakeCalls();
        Apply(0, nullptr, nullptr, &replacement);
        Calls calls = TakeCalls();
        ASSERT_EQ(calls.size(), 6u);
        // Skips "SetPass" and "SetShaders", which come before the states in each of these draws.
        EXPECT_EQ(Calls(calls.begin() + 2, calls.end()), c.expected);
    }
}

TEST_F(ShaderPassApplicationTest, PassesThatAreNotNormalSetNothing)
{
    struct Case
    {
        const char* name;
        int32_t kind;
    } cases[] = {{"grab pass without a camera", kShaderPassKindGrab}, {"unresolved use-pass", 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ShaderPass* pass = VISTREL_NEW(ShaderPass, MemLabelId::Shader)(MemLabelId::Shader, c.kind);
        PassProgramSelection selection;
        // A made-up address that is never followed. It is there so that the clearing of the
        // selection can be seen, as a fresh selection might already be null.
        selection.programs[1] = reinterpret_cast<ShaderSubProgram*>(0x10);
        const LocalKeywordState none = Keywords({});
        EXPECT_EQ(ApplyShaderPass(*pass, 0, m_Sheet, *m_Global, none, nullptr, 0, 0, nullptr, &selection, nullptr), -1);
        EXPECT_EQ(selection.programs[1], nullptr) << "the out selection is cleared";
        EXPECT_EQ(TakeCalls(), Calls{"SetPass"});
        // This pass is not the fixture's, so the test has to release it itself.
        ReleaseShaderPass(pass);
    }
}

// The best variant cannot run: its keywords become unsupported for the pass,
// the variant is removed, and the next best one draws.
TEST_F(ShaderPassApplicationTest, UnrunnableVariantIsRemovedAndTheNextBestDraws)
{
    // The second vertex variant, for keyword 0, cannot run. The fragment stage has a runnable
    // variant for the same keywords, which must go as well so that both stages keep the same
    // combinations.
    m_Pass->state.SetStageProgram(1, MakeProgram(1, {Keywords({}), Keywords({0})}, {true, false}));
    m_Pass->state.SetStageProgram(2, MakeProgram(2, {Keywords({}), Keywords({0})}, {true, true}));
    m_Pass->state.EnsureDeviceStates(0, *m_Global, *m_Global);
    TakeCalls();
    const LocalKeywordState fog = Keywords({0});
    PassProgramSelection selection;
    // The draw first picks the variant for keyword 0, fails to make it, records the combination
    // and removes it. It then selects again with the same keywords and gets the variant without
    // keywords, all within one call.
    EXPECT_EQ(Apply(0, &fog, &selection), kVertexMask);
    EXPECT_EQ(TakeCalls(), kCachedDraw);
    EXPECT_EQ(m_Pass->state.programs[1]->GetVariantCount(), 1);
    EXPECT_EQ(m_Pass->state.programs[2]->GetVariantCount(), 1) << "the combination goes from every stage";
    EXPECT_EQ(selection.programs[1], m_Pass->state.programs[1]->GetSubProgram(0));
    ASSERT_EQ(m_Pass->state.unsupportedKeywordCombinations.size(), 1u);
    EXPECT_TRUE(m_Pass->state.unsupportedKeywordCombinations[0] == fog);
    // A variant is left in both stages, so the pass remains usable.
    EXPECT_FALSE(m_Pass->state.incomplete);
}

TEST_F(ShaderPassApplicationTest, EveryVariantFailingDrawsNothingAfterTenSelections)
{
    // Twelve vertex variants that all fail, each using some of the four keywords the draw asks
    // for. That is two more than the limit of ten tries in one draw, so the first draw cannot use
    // them up.
    m_Pass->state.SetStageProgram(1, MakeProgram(1,
                                                 {Keywords({0, 1, 2, 3}), Keywords({0, 1, 2}), Keywords({0, 1, 3}), Keywords({0, 2, 3}),
                                                  Keywords({1, 2, 3}), Keywords({0, 1}), Keywords({0, 2}), Keywords({0, 3}), Keywords({1, 2}),
                                                  Keywords({1, 3}), Keywords({2, 3}), Keywords({0})},
                                                 {false, false, false, false, false, false, false, false, false, false, false, false}));
    m_Pass->state.SetStageProgram(2, MakeProgram(2, {Keywords({})}, {true}));
    m_Pass->state.EnsureDeviceStates(0, *m_Global, *m_Global);
    TakeCalls();
    const LocalKeywordState all = Keywords({0, 1, 2, 3});
    PassProgramSelection selection;
    EXPECT_EQ(Apply(0, &all, &selection), -1);
    EXPECT_EQ(TakeCalls(), Calls{"SetPass"}) << "nothing is set";
    // Ten failed vertex programs and one fragment program make eleven. The fragment program is
    // made although the vertex stage found nothing that runs.
    EXPECT_EQ(s_Created.load(), 11) << "ten vertex variants were tried, then the fragment stage selected";
    EXPECT_EQ(m_Pass->state.programs[1]->GetVariantCount(), 2) << "the ten that failed are removed";

    // The second draw tries the two variants left over. Only now is the program empty, and only
    // then is the pass marked incomplete; reaching the limit alone does not mark it.
    EXPECT_EQ(Apply(0, &all), -1);
    EXPECT_EQ(m_Pass->state.programs[1]->GetVariantCount(), 0);
    EXPECT_TRUE(m_Pass->state.incomplete) << "a program left without variants makes the pass incomplete";
}

TEST_F(ShaderPassApplicationTest, GraphicsJobsKeepUnrunnableVariants)
{
    // The threading mode is shared by the whole process, so it is saved here and put back at the
    // end for the tests that follow.
    const int32_t savedMode = GetGfxThreadingMode();
    SetGfxThreadingMode(kGfxThreadingModeLegacyGraphicsJobs);
    m_Pass->state.SetStageProgram(1, MakeProgram(1, {Keywords({}), Keywords({0})}, {true, false}));
    m_Pass->state.SetStageProgram(2, MakeProgram(2, {Keywords({})}, {true}));
    m_Pass->state.EnsureDeviceStates(0, *m_Global, *m_Global);
    const LocalKeywordState fog = Keywords({0});
    EXPECT_EQ(Apply(0, &fog), kVertexMask) << "the draw goes on with what was selected";
    // In this mode the failure is only recorded: the combination enters the unsupported list, but
    // the variant stays in the program while jobs may be using it.
    EXPECT_EQ(m_Pass->state.programs[1]->GetVariantCount(), 2);
    EXPECT_EQ(m_Pass->state.unsupportedKeywordCombinations.size(), 1u);
    SetGfxThreadingMode(savedMode);
}

// With native graphics jobs the jobs remove unrunnable variants themselves:
// several jobs meeting a pass whose only vertex variant fails all mark it
// incomplete while others read the mark (a ThreadSanitizer tree reports it).
TEST_F(ShaderPassApplicationTest, JobsFindingThePassIncompleteTogetherDrawNothing)
{
    const int32_t savedMode = GetGfxThreadingMode();
    SetGfxThreadingMode(kGfxThreadingModeNativeGraphicsJobs);
    constexpr int kJobs = 4;
    const LocalKeywordState none = Keywords({});
    // How the threads interleave differs from run to run, so the race is repeated to give it more
    // chances to show.
    for (int round = 0; round < 20; ++round)
    {
        // The incomplete mark stays on a pass once it is set, so each round needs a new pass that
        // has not failed yet.
        ResetPass();
        m_Pass->state.SetStageProgram(1, MakeProgram(1, {Keywords({})}, {false}));
        m_Pass->state.SetStageProgram(2, MakeProgram(2, {Keywords({})}, {true}));
        // Holds the jobs back until all four have started. Without it the first could be done
        // before the last begins, and nothing would overlap.
        std::atomic<int> ready{0};
        // Each job writes only its own element and the results are read after the joins, so the
        // array needs no lock.
        PassSelectionResult results[kJobs] = {};
        std::vector<std::thread> jobs;
        for (int job = 0; job < kJobs; ++job)
            jobs.emplace_back([&, job] {
                ready.fetch_add(1);
                while (ready.load() < kJobs)
                    std::this_thread::yield();
                PassProgramSelection selection;
                // Calls the selection directly, without drawing, so the jobs need no device state
                // sets.
                results[job] = SelectPassPrograms(m_Pass->state, nullptr, none, selection);
            });
        for (std::thread& job : jobs)
            job.join();
        // At least one and not all four, because only the job that meets the failing variant is
        // sure to report it in this way.
        EXPECT_GE(std::count(std::begin(results), std::end(results), kPassSelectionDrawNothing), 1)
            << "a job that met the failure draws nothing";
        EXPECT_TRUE(m_Pass->state.incomplete);
        // Jobs in use keep the removed variants for the frame's end.
        FreeRetiredPrograms();
    }
    SetGfxThreadingMode(savedMode);
}

// A fragment-only pass whose program is of the kind that needs the error
// shader draws nothing when no error shader is loaded.
TEST_F(ShaderPassApplicationTest, ErrorShaderFallbackWithoutErrorShaderDrawsNothing)
{
    m_Pass->state.SetStageProgram(2, MakeProgram(2, {Keywords({})}, {true}, 6));
    m_Pass->state.EnsureDeviceStates(0, *m_Global, *m_Global);
    TakeCalls();
    EXPECT_EQ(Apply(), -1);
    EXPECT_EQ(TakeCalls(), Calls{"SetPass"});
}

// A draw repeating the last keywords takes the remembered selection; other
// keywords, and variants removed since, select afresh.
TEST_F(ShaderPassApplicationTest, RepeatedKeywordsReuseTheSelectionUntilKeywordsOrVariantsChange)
{
    // Both vertex variants can run here, so a change of variant comes from the keywords or from
    // the removal below, not from a failure.
    m_Pass->state.SetStageProgram(1, MakeProgram(1, {Keywords({}), Keywords({0})}, {true, true}));
    m_Pass->state.SetStageProgram(2, MakeProgram(2, {Keywords({})}, {true}));
    m_Pass->state.EnsureDeviceStates(0, *m_Global, *m_Global);
    ShaderProgram& vertex = *m_Pass->state.programs[1];
    const LocalKeywordState none = Keywords({});
    const LocalKeywordState fog = Keywords({0});
    struct Step
    {
        const LocalKeywordState& keywords;
        int32_t variant;
    };
    // The steps cover a first selection, a repeat, a change and a return to earlier keywords. The
    // last one would go wrong if the selection of the step before were handed out without
    // comparing keywords.
    for (const Step& step : {Step{fog, 1}, Step{fog, 1}, Step{none, 0}, Step{fog, 1}})
    {
        PassProgramSelection selection;
        EXPECT_EQ(Apply(0, &step.keywords, &selection), kVertexMask);
        EXPECT_EQ(selection.programs[1], vertex.GetSubProgram(step.variant));
    }

    // The fog variant goes; its remembered selection must not be handed out.
    m_Pass->state.unsupportedKeywordCombinations.push_back(fog);
    // Removal leaves one vertex variant, so index 0 is now the only valid one. A remembered
    // selection would still point at the variant that was taken out.
    m_Pass->state.RemoveUnsupportedVariants();
    ASSERT_EQ(vertex.GetVariantCount(), 1);
    PassProgramSelection selection;
    EXPECT_EQ(Apply(0, &fog, &selection), kVertexMask);
    EXPECT_EQ(selection.programs[1], vertex.GetSubProgram(0));
    // Checks the device as well as the selection, since the stage record bound by the draw could
    // be out of date on its own.
    EXPECT_EQ(m_Device.lastStages.programs[1], vertex.GetSubProgram(0)->GetGpuProgram());
}

// Keywords outside the pass's keyword mask never reach selection: they choose
// the same variants as before and share the remembered answer of the keywords
// the pass uses. A pass built without a mask selects with every keyword.
TEST_F(ShaderPassApplicationTest, KeywordsOutsideThePassMaskShareOneRememberedVariant)
{
    // FOG 0, SKIN 1, RIM 2, WIND 3; the variants use FOG and SKIN only.
    const LocalKeywordState none = Keywords({});
    const LocalKeywordState fog = Keywords({0});
    // Starts from a new pass each time, so no cache holds answers from an earlier mask. The vertex
    // stage has variants for none, FOG and FOG with SKIN, the fragment stage only for none and
    // FOG.
    auto setUpPass = [&](const LocalKeywordState& mask) {
        ResetPass();
        m_Pass->keywords = mask;
        m_Pass->state.SetStageProgram(1, MakeProgram(1, {Keywords({}), Keywords({0}), Keywords({0, 1})}, {true, true, true}));
        m_Pass->state.SetStageProgram(2, MakeProgram(2, {Keywords({}), Keywords({0})}, {true, true}));
        m_Pass->state.EnsureDeviceStates(0, *m_Global, *m_Global);
    };
    // Draws and returns the index of the chosen variant for the vertex and then the fragment
    // stage, found by comparing pointers. An index of -1 means that the selection holds no variant
    // of that program.
    auto selectedVariants = [&](const LocalKeywordState& keywords) {
        PassProgramSelection selection;
        EXPECT_EQ(Apply(0, &keywords, &selection), kVertexMask);
        std::vector<int32_t> indices;
        for (int32_t stage : {1, 2})
        {
            const ShaderProgram& program = *m_Pass->state.programs[stage];
            int32_t found = -1;
            for (int32_t i = 0; i < program.GetVariantCount(); ++i)
                if (program.GetSubProgram(i) == selection.programs[stage])
                    found = i;
            indices.push_back(found);
        }
        return indices;
    };

    struct Selection
    {
        const char* name;
        LocalKeywordState keywords;
        std::vector<int32_t> variants;
    };
    // Extra keywords in a request do no harm, but a variant is not chosen if it needs one that was
    // not asked for. FOG SKIN WIND gives {2, 1} because the fragment stage has nothing closer than
    // FOG. SKIN RIM gives {0, 0}, as the only variant with SKIN also needs FOG.
    const Selection selections[] = {
        {"none", none, {0, 0}},
        {"RIM WIND", Keywords({2, 3}), {0, 0}},
        {"FOG", fog, {1, 1}},
        {"FOG RIM WIND", Keywords({0, 2, 3}), {1, 1}},
        {"FOG SKIN WIND", Keywords({0, 1, 3}), {2, 1}},
        {"SKIN RIM", Keywords({1, 2}), {0, 0}},
    };
    setUpPass(Keywords({0, 1}));
    for (const Selection& s : selections)
        EXPECT_EQ(selectedVariants(s.keywords), s.variants) << s.name;

    // Marking the fog variants unusable behind the caches shows which keys they
    // remember: a key remembered before answers as before, a new key searches
    // again and no longer finds them.
    struct Case
    {
        const char* name;
        LocalKeywordState mask;
        int32_t fogAndWindVariant;
    };
    // The last request is FOG with WIND. Under the mask of FOG and SKIN it is cut down to FOG,
    // whose answer is remembered, so variant 1 comes back. With no mask, or with WIND in the mask,
    // it is a new key, and the search passes over the marked variants and gives 0.
    const Case cases[] = {
        {"no mask", LocalKeywordState(MemLabelId::Shader), 0},
        {"FOG and SKIN", Keywords({0, 1}), 1},
        {"every keyword", Keywords({0, 1, 2, 3}), 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        setUpPass(c.mask);
        EXPECT_EQ(selectedVariants(fog), (std::vector<int32_t>{1, 1}));
        // Without this draw the pass's own last selection would still hold FOG and could answer
        // the final request, which is meant to reach the memory of the programs.
        EXPECT_EQ(selectedVariants(none), (std::vector<int32_t>{0, 0})) << "the pass's last selection now holds other keywords";
        for (int32_t stage : {1, 2})
            m_Pass->state.programs[stage]->MarkUnusable(fog);
        EXPECT_EQ(selectedVariants(Keywords({0, 3}))[0], c.fogAndWindVariant);
    }
}

// A thread binds a repeated selection's stage record again as it is: another
// pass, a replaced program, or a variant with values must still bind their own.
TEST_F(ShaderPassApplicationTest, EveryDrawBindsItsOwnProgramsAndFreshValues)
{
    SetUpRunnablePass();
    // A second pass with the same keywords but its own programs, so only the pass tells the two
    // selections apart.
    ShaderPass* other = VISTREL_NEW(ShaderPass, MemLabelId::Shader)(MemLabelId::Shader, kShaderPassKindNormal);
    other->state.SetStageProgram(1, MakeProgram(1, {Keywords({})}, {true}));
    other->state.SetStageProgram(2, MakeProgram(2, {Keywords({})}, {true}));
    other->state.EnsureDeviceStates(0, *m_Global, *m_Global);
    const LocalKeywordState none = Keywords({});
    auto boundVertex = [&] { return m_Device.lastStages.programs[1]; };
    auto vertexOf = [](ShaderPass& pass) { return pass.state.programs[1]->GetSubProgram(0)->GetGpuProgram(); };
    // Covers a repeat on each pass, the change to the other pass and the return. A stage record
    // reused across passes would bind the wrong program at one of the changes.
    for (ShaderPass* pass : {m_Pass, m_Pass, other, other, m_Pass})
    {
        ASSERT_EQ(ApplyShaderPass(*pass, 0, m_Sheet, *m_Global, none, nullptr, 0, 0, nullptr, nullptr, nullptr), kVertexMask);
        EXPECT_EQ(boundVertex(), vertexOf(*pass));
        EXPECT_EQ(m_Device.lastStages.programs[2], pass->state.programs[2]->GetSubProgram(0)->GetGpuProgram());
    }
    ReleaseShaderPass(other);

    // Same pass, same keywords, another program: keywords alone are not enough to decide that the
    // last stage record still holds.
    m_Pass->state.SetStageProgram(1, MakeProgram(1, {Keywords({})}, {true}));
    Apply();
    EXPECT_EQ(boundVertex(), vertexOf(*m_Pass)) << "a replaced program binds its own variant";

    // A vertex variant reading "_Tint": each draw sends the sheet's value of that moment.
    ShaderProgram* tinted = MakeProgram(1, {Keywords({})}, {true});
    GpuProgramParamBlock& params = *NewGpuProgramParamBlock(&tinted->GetSubProgram(0)->GetLayout().params);
    // Declares a four-component float vector in the variant's own parameter block. The block must
    // be finalized before the program is given to the pass and drawn.
    AddVectorParam(params, "_Tint", 0, 0, kGpuDataFloat, 4, -1, -1, nullptr);
    FinalizeParamBlock(params);
    m_Pass->state.SetStageProgram(1, tinted);
    // 0.75 comes twice in a row so that a repeated draw is covered as well, followed by another
    // value that must not be hidden by the repeat.
    for (float tint : {0.25f, 0.75f, 0.75f, 0.5f})
    {
        SCOPED_TRACE(tint);
        const float value[4] = {tint, tint, tint, 1.0f};
        m_Sheet.SetVector(FastPropertyName("_Tint"), value, 0);
        Apply();
        ASSERT_NE(m_Device.lastStages.values[1], nullptr);
        const uint32_t size = m_Device.lastStages.valueSizes[1];
        // One 32-bit word comes before the four floats, so at least 4 + 16 = 20 bytes are needed
        // before the copy below may read them.
        ASSERT_GE(size, 5 * sizeof(float));
        float sent[4];
        std::memcpy(sent, m_Device.lastStages.values[1] + sizeof(uint32_t), sizeof(sent));
        EXPECT_EQ(sent[0], tint);
        EXPECT_EQ(sent[3], 1.0f);
        EXPECT_EQ(m_Device.lastStages.values[2], nullptr) << "the fragment variant has no values";
    }
}

// A sheet shared with drawing code keeps the id of a texture destroyed after it
// was bound; once the id goes to a new texture the draw must not bind that one.
TEST_F(ShaderPassApplicationTest, ATextureIdHandedToAnotherTextureIsNotBound)
{
    SetUpRunnablePass();
    ShaderProgram* sampling = MakeProgram(1, {Keywords({})}, {true});
    GpuProgramParamBlock& params = *NewGpuProgramParamBlock(&sampling->GetSubProgram(0)->GetLayout().params);
    // Two different numbers, so a match on the three words in a row is unlikely to come from other
    // data, and swapped indices would not match.
    constexpr uint32_t kBindIndex = 29, kSamplerIndex = 31;
    AddTextureParam(params, "_MainTex", kBindIndex, kSamplerIndex, false, 2, nullptr);
    FinalizeParamBlock(params);
    m_Pass->state.SetStageProgram(1, sampling);
    // The binding {texture, bind index, sampler index} in the vertex stage's values.
    auto binds = [&](TextureID texture) {
        // The value block is viewed as 32-bit words and searched for the three in a row, so the
        // test does not depend on where in the block the binding stands.
        const uint32_t* words = reinterpret_cast<const uint32_t*>(m_Device.lastStages.values[1]);
        const uint32_t* end = words + m_Device.lastStages.valueSizes[1] / sizeof(uint32_t);
        const uint32_t binding[3] = {static_cast<uint32_t>(texture), kBindIndex, kSamplerIndex};
        return words != nullptr && std::search(words, end, binding, binding + 3) != end;
    };

    // Created outside any fixture list, so the test destroys it itself, at the moment the case
    // needs.
    auto* gone = static_cast<Texture2D*>(Object::CreateOfType(Texture2D::GetTypeInfo(), &Texture2D::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
    const TextureID goneId = gone->GetTextureID();
    TextureNameSet names{FastPropertyName("_MainTex"), FastPropertyName(), FastPropertyName(), FastPropertyName()};
    m_Sheet.SetTexture(names, gone);
    Apply();
    EXPECT_TRUE(binds(goneId));
    Object::DestroyAndUnregister(gone);

    // Makes a texture that holds the destroyed one's id. The rest of the test means nothing if the
    // id did not come back, hence the assert.
    Texture2D* taker = NewTextureTakingId<Texture2D>(goneId);
    ASSERT_NE(taker, nullptr) << "the destroyed texture's id came back";
    Apply();
    EXPECT_FALSE(binds(goneId)) << "the texture that took the id was bound";
    // The binding is still sent, with texture 0 in place of the id, so the slot does not keep what
    // an earlier draw put there.
    EXPECT_TRUE(binds(0));
    TexEnv held{};
    // Copies the stored entry out of the sheet's raw bytes. The old id must still be in it, as the
    // draw swaps the texture only in what it sends and not in the sheet.
    std::memcpy(&held, m_Sheet.GetValueData() + m_Sheet.GetPropertyOffset(names.name, kShaderPropertyTexture), sizeof(held));
    EXPECT_EQ(held.texture, goneId) << "a shared sheet is read, not written";

    // Setting the texture again ties the entry to the new object. The id is the same number as
    // before, so the number alone cannot be what decides.
    m_Sheet.SetTexture(names, taker);
    Apply();
    EXPECT_TRUE(binds(taker->GetTextureID())) << "bound after taking the id, it is that texture";
    Object::DestroyAndUnregister(taker);
}

// Constant references go to the device as a truncated, saturated integer.
TEST_F(ShaderPassApplicationTest, ConstantStencilReferencesAreTruncatedAndSaturated)
{
    SetUpRunnablePass();
    // With the flag clear the last call is the reference alone, which keeps the expected text
    // short.
    m_Global->SetStateFlag(0, 0);
    // The fraction is cut toward zero, so -2.5 gives -2. 256 is not reduced to eight bits. 3e9
    // lies above the largest 32-bit integer, 2147483647, and is held there. NaN gives 0, since
    // converting it directly would be undefined.
    struct Case
    {
        float value;
        int32_t sent;
    } cases[] = {{0.0f, 0},
                 {255.0f, 255},
                 {3.7f, 3},
                 {256.0f, 256},
                 {-2.5f, -2},
                 {std::nanf(""), 0},
                 {3e9f, std::numeric_limits<int32_t>::max()},
                 {-3e9f, std::numeric_limits<int32_t>::min()}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        // Changed after the state set was made and without EnsureDeviceStates. The reference is
        // not part of the cached objects but is worked out for each draw.
        m_Pass->state.stencilRef = Const(c.value);
        TakeCalls();
        Apply();
        const Calls calls = TakeCalls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "SetStencilRef " + std::to_string(c.sent));
    }
}
