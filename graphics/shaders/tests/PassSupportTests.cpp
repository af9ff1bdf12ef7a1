/*
 * Asks whether the device can run a pass, given the stages it has programs for, its render state
 * and the device capabilities. Each table row starts from a reset pass and restored capabilities.
 * Further tests cover passes without programs, the console warning for mixed ray tracing stages,
 * and a support check that runs while another thread adds state sets. A separate fixture checks
 * the flags and light mode worked out from a pass's tags.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "core/log/Console.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/shaders/PassSupport.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/tests/ConsoleCapture.h"
#include "graphics/shaders/tests/PassApplicationFixture.h"
#include "graphics/shaders/tests/ShaderTagsFixture.h"

// Adds to the pass fixture a saved copy of the global capabilities and a capture of console
// output. Tests write to the global capabilities directly, so TearDown has to put the copy back.
class PassSupportTest : public PassApplicationTest
{
protected:
    void SetUp() override
    {
        PassApplicationTest::SetUp();
        m_SavedCaps = GetGraphicsCaps();
        CapturedConsole().clear();
        SetConsolePrintHook(&CaptureConsole);
    }
    void TearDown() override
    {
        SetConsolePrintHook(nullptr);
        GetGraphicsCaps() = m_SavedCaps;
        PassApplicationTest::TearDown();
    }

public:
    // Public because the table's lambdas reach it through a PassSupportTest reference, which
    // protected access from the derived test class would not allow. The program it adds has one
    // variant, for no keywords. The rows use stage 1 for vertex, 2 for fragment and 6 for ray
    // tracing.
    void AddProgram(int32_t stage) { m_Pass->state.SetStageProgram(stage, MakeProgram(stage, {Keywords({})}, {true})); }

protected:
    GraphicsCaps m_SavedCaps;
};

TEST_F(PassSupportTest, DeviceMustRunEveryStageAndRenderStateFeature)
{
    struct Case
    {
        const char* name;
        std::function<void(PassSupportTest&, ShaderPassState&, GraphicsCaps&)> setUp;
        bool supported;
    };
    // A row that expects a refusal breaks one thing and sets up the rest to run. Capabilities that
    // a row does not name keep the values the fixture saved.
    const std::vector<Case> cases = {
        {"vertex and fragment", [](PassSupportTest& t, ShaderPassState&, GraphicsCaps&) { t.AddProgram(1), t.AddProgram(2); }, true},
        {"no vertex program", [](PassSupportTest& t, ShaderPassState&, GraphicsCaps&) { t.AddProgram(2); }, false},
        {"no fragment program on Metal", [](PassSupportTest& t, ShaderPassState&, GraphicsCaps&) { t.AddProgram(1); }, false},
        {"incomplete", [](PassSupportTest& t, ShaderPassState& s, GraphicsCaps&) { t.AddProgram(1), t.AddProgram(2), s.incomplete = true; },
         false},
        {"ray tracing without the device capability",
         [](PassSupportTest& t, ShaderPassState&, GraphicsCaps& caps) { t.AddProgram(6), caps.hasRayTracing = false; }, false},
        {"ray tracing alone", [](PassSupportTest& t, ShaderPassState&, GraphicsCaps& caps) { t.AddProgram(6), caps.hasRayTracing = true; }, true},
        {"separate blending without the capability",
         [](PassSupportTest& t, ShaderPassState& s, GraphicsCaps& caps) {
             t.AddProgram(1), t.AddProgram(2), s.separateBlend = true, caps.hasSeparateMRTBlend = false;
         },
         false},
        {"conservative raster with the capability",
         [](PassSupportTest& t, ShaderPassState& s, GraphicsCaps& caps) {
             t.AddProgram(1), t.AddProgram(2), s.conservative = Const(1), caps.hasConservativeRaster = true;
         },
         true},
        {"conservative raster without the capability",
         [](PassSupportTest& t, ShaderPassState& s, GraphicsCaps& caps) {
             t.AddProgram(1), t.AddProgram(2), s.conservative = Const(1), caps.hasConservativeRaster = false;
         },
         false},
        {"max blending without min/max",
         [](PassSupportTest& t, ShaderPassState& s, GraphicsCaps& caps) {
             // Operation 4 is max and 3 is min; both depend on hasBlendMinMax. This row tries
             // target 0's colour operation, and a row below tries its alpha operation.
             t.AddProgram(1), t.AddProgram(2), s.blendTargets[0].blendOp = Const(4), caps.hasBlendMinMax = false;
         },
         false},
        {"logical operation without the capability",
         [](PassSupportTest& t, ShaderPassState& s, GraphicsCaps& caps) {
             t.AddProgram(1), t.AddProgram(2), s.blendTargets[0].blendOp = Const(7), caps.hasBlendLogicOps = false;
         },
         false},
        {"min alpha operation alone without min/max",
         [](PassSupportTest& t, ShaderPassState& s, GraphicsCaps& caps) {
             // The colour operation stays as the reset pass has it, so a check that looked only at
             // colour would let this pass.
             t.AddProgram(1), t.AddProgram(2), s.blendTargets[0].blendOpAlpha = Const(3), caps.hasBlendMinMax = false;
         },
         false},
        {"min alpha operation alone with min/max",
         [](PassSupportTest& t, ShaderPassState& s, GraphicsCaps& caps) {
             t.AddProgram(1), t.AddProgram(2), s.blendTargets[0].blendOpAlpha = Const(3), caps.hasBlendMinMax = true;
         },
         true},
        {"logical alpha operation alone without the capability",
         [](PassSupportTest& t, ShaderPassState& s, GraphicsCaps& caps) {
             t.AddProgram(1), t.AddProgram(2), s.blendTargets[0].blendOpAlpha = Const(20), caps.hasBlendLogicOps = false;
         },
         false},
        {"separate blending: a later target's max operation without min/max",
         [](PassSupportTest& t, ShaderPassState& s, GraphicsCaps& caps) {
             // hasSeparateMRTBlend is turned on so that the refusal can come only from target 5's
             // operation. Later targets' operations count once blending is separate.
             t.AddProgram(1), t.AddProgram(2), s.separateBlend = true, caps.hasSeparateMRTBlend = true, caps.hasBlendMinMax = false;
             s.blendTargets[5].blendOp = Const(4);
         },
         false},
        {"separate blending: a later target's advanced alpha operation alone",
         [](PassSupportTest& t, ShaderPassState& s, GraphicsCaps& caps) {
             t.AddProgram(1), t.AddProgram(2), s.separateBlend = true, caps.hasSeparateMRTBlend = true, caps.hasBlendAdvanced = true;
             s.blendTargets[7].blendOpAlpha = Const(22);
         },
         false},
        {"separate blending: a later target's logical operation without the capability",
         [](PassSupportTest& t, ShaderPassState& s, GraphicsCaps& caps) {
             t.AddProgram(1), t.AddProgram(2), s.separateBlend = true, caps.hasSeparateMRTBlend = true, caps.hasBlendLogicOps = false;
             s.blendTargets[2].blendOp = Const(9);
         },
         false},
        {"separate blending: later targets with supported operations",
         [](PassSupportTest& t, ShaderPassState& s, GraphicsCaps& caps) {
             t.AddProgram(1), t.AddProgram(2), s.separateBlend = true, caps.hasSeparateMRTBlend = true, caps.hasBlendMinMax = true;
             s.blendTargets[5].blendOp = Const(4);
         },
         true},
        {"without separate blending a later target's operation is not used",
         [](PassSupportTest& t, ShaderPassState& s, GraphicsCaps& caps) {
             // The same max operation on target 5 as above, but without separate blending only
             // target 0 is used, so the missing min/max support does not matter.
             t.AddProgram(1), t.AddProgram(2), caps.hasBlendMinMax = false, s.blendTargets[5].blendOp = Const(4);
         },
         true},
        {"advanced blending with equal operations",
         [](PassSupportTest& t, ShaderPassState& s, GraphicsCaps& caps) {
             // The capability alone is not enough: colour and alpha must use the same advanced
             // operation. The next two rows set 22 on one side only and are refused with the
             // capability on.
             t.AddProgram(1), t.AddProgram(2), caps.hasBlendAdvanced = true;
             s.blendTargets[0].blendOp = s.blendTargets[0].blendOpAlpha = Const(22);
         },
         true},
        {"advanced colour operation with another alpha operation",
         [](PassSupportTest& t, ShaderPassState& s, GraphicsCaps& caps) {
             t.AddProgram(1), t.AddProgram(2), caps.hasBlendAdvanced = true, s.blendTargets[0].blendOp = Const(22);
         },
         false},
        {"advanced alpha operation with another colour operation",
         [](PassSupportTest& t, ShaderPassState& s, GraphicsCaps& caps) {
             t.AddProgram(1), t.AddProgram(2), caps.hasBlendAdvanced = true, s.blendTargets[0].blendOpAlpha = Const(22);
         },
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ResetPass();
        // Rows write to the global capabilities, so without this a capability turned off by one
        // row would still be off for the next.
        GetGraphicsCaps() = m_SavedCaps;
        c.setUp(*this, m_Pass->state, GetGraphicsCaps());
        // Builds the state set for key 0 after the row's set-up, so that it reflects the values
        // the row changed.
        m_Pass->state.EnsureDeviceStates(0, *m_Global, *m_Global);
        EXPECT_EQ(IsPassSupported(*m_Pass, nullptr), c.supported);
    }
}

TEST_F(PassSupportTest, GrabPassesAreSupportedAndUnresolvedUsePassesAreNot)
{
    // Neither pass is given a program, so the kind decides: a grab pass needs none, and kind 1, an
    // unresolved use-pass, is refused.
    ShaderPass grab(MemLabelId::Shader, kShaderPassKindGrab);
    ShaderPass unresolved(MemLabelId::Shader, 1);
    EXPECT_TRUE(IsPassSupported(grab, nullptr));
    EXPECT_FALSE(IsPassSupported(unresolved, nullptr));
}

TEST_F(PassSupportTest, RayTracingWithOtherStagesPrintsOncePerCheck)
{
    // With the capability on, the refusal and its warning come from the mix of stage 6 with 1 and
    // 2, not from missing ray tracing.
    GetGraphicsCaps().hasRayTracing = true;
    AddProgram(6);
    AddProgram(1);
    AddProgram(2);
    m_Pass->name = core::string("Trace", MemLabelId::Shader);
    EXPECT_FALSE(IsPassSupported(*m_Pass, nullptr));
    EXPECT_EQ(CapturedConsole(), "WARNING: Shader Unsupported: '' - Pass 'Trace' has incompatible shader stages with ray tracing shaders.\n");
    EXPECT_FALSE(IsPassSupported(*m_Pass, nullptr));
    // The captured text is now twice as long, so the warning is printed at each check rather than
    // once per pass. The quotes for the shader name are empty, as no shader is passed.
    EXPECT_EQ(CapturedConsole().size(), 2 * std::string("WARNING: Shader Unsupported: '' - Pass 'Trace' has incompatible shader stages with ray tracing shaders.\n").size());
}

// A shader taking another's pass (a use-pass, a fallback) is built on a loading
// thread and checks the pass's support while the main thread adds state sets
// to it for the materials it draws: the check must not read the sets as they
// grow (the address sanitizer build reports a read of their freed storage).
TEST_F(PassSupportTest, SupportCheckWhileTheMainThreadAddsStateSets)
{
    constexpr int kRounds = 50;
    constexpr int32_t kSetsPerRound = 64;
    for (int round = 0; round < kRounds; ++round)
    {
        ResetPass();
        SetUpRunnablePass();
        std::atomic<bool> started{false};
        std::atomic<bool> done{false};
        std::atomic<int> unsupported{0};
        std::thread loading([&] {
            while (!done.load(std::memory_order_acquire))
            {
                if (!IsPassSupported(*m_Pass, nullptr))
                    unsupported.fetch_add(1, std::memory_order_relaxed);
                // Set after the first check has finished. The main thread waits for it, so the
                // loading thread is surely running before the loop adds its first set.
                started.store(true, std::memory_order_release);
            }
        });
        while (!started.load(std::memory_order_acquire))
            std::this_thread::yield();
        // Keys start at 1 and each is new. One set exists before the loop, so 64 keys make 65
        // sets.
        for (int32_t key = 1; key <= kSetsPerRound; ++key)
            m_Pass->state.EnsureDeviceStates(key, *m_Global, *m_Global);
        done.store(true, std::memory_order_release);
        // Joined before the assertions: a failed ASSERT returns from the test, and destroying a
        // thread that is still joinable ends the process. The join also makes the relaxed count
        // complete.
        loading.join();
        ASSERT_EQ(unsupported.load(), 0);
        ASSERT_EQ(m_Pass->state.deviceStates.size(), size_t(kSetsPerRound + 1));
    }
}

class PassFlagsTest : public ShaderTagsFixture
{
};

TEST_F(PassFlagsTest, FlagsAndLightModeComeFromTags)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, const char*>> tags;
        int32_t flags;
        int32_t lightModeType;
    };
    // The option is matched inside a longer text and in any case, but "ONLY DIRECTIONAL" with a
    // space does not match. A pass without a light mode gets 0, one with an unknown name gets 13.
    const std::vector<Case> cases = {
        {"no tags", {}, 0, 0},
        {"soft vegetation in any case, anywhere", {{"RequireOptions", "needs softVegetation here"}}, kPassFlagRequiresSoftVegetation, 0},
        {"only directional", {{"PassFlags", "OnlyDirectional"}}, kPassFlagOnlyDirectional, 0},
        {"both, and a near miss", {{"RequireOptions", "SOFTVEGETATION"}, {"PassFlags", "ONLY DIRECTIONAL"}}, kPassFlagRequiresSoftVegetation, 0},
        {"shadow caster light mode", {{"LightMode", "ShadowCaster"}}, 0, 8},
        {"unknown light mode", {{"LightMode", "NoSuchMode"}}, 0, 13},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ShaderPass pass(MemLabelId::Shader, kShaderPassKindNormal);
        dynamic_array<std::pair<int32_t, int32_t>> tags(MemLabelId::Shader);
        for (const auto& [tag, value] : c.tags)
            tags.push_back({ShaderTagNameToID(tag), ShaderTagNameToID(value)});
        pass.tags.AppendAndSort(tags);
        // The tags must be on the pass by now. The results go to two places: the flags to the pass
        // itself, the light mode type to its state.
        ComputePassFlags(pass);
        EXPECT_EQ(pass.passFlags, c.flags);
        EXPECT_EQ(pass.state.lightModeType, c.lightModeType);
    }
}
