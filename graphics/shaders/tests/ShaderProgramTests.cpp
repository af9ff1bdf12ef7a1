#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>
#include <xxhash.h>

#include "core/memory/MemoryManager.h"
#include "core/threads/ReadWriteSpinLock.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/device/GpuProgram.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/KeywordRemapTable.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/PassProgramSelection.h"
#include "graphics/shaders/ProgramFreeingWait.h"
#include "graphics/shaders/ShaderParameterList.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderSubProgram.h"
#include "graphics/shaders/tests/ShaderObjectsTest.h"

namespace
{
std::atomic<int32_t> g_Created{0};
std::atomic<int32_t> g_Destroyed{0};

// A program whose blob's first byte says whether the device can run it.
class TestProgram : public GpuProgram
{
public:
    explicit TestProgram(bool supported) { m_NotSupported = !supported; }
};

GpuProgram* CreateTestProgram(int32_t, const void* blob, size_t size, const GpuProgramCreationData&)
{
    ++g_Created;
    // Long enough that racing threads all get to create before one installs.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return VISTREL_NEW(TestProgram, MemLabelId::GfxDevice)(size > 0 && static_cast<const uint8_t*>(blob)[0] != 0);
}

class MetalProgramDevice : public StubGfxDevice
{
public:
    MetalProgramDevice() { m_Renderer = kGfxRendererMetal; }
    void DestroyGpuProgram(GpuProgram* program) override
    {
        ++g_Destroyed;
        StubGfxDevice::DestroyGpuProgram(program);
    }
};

class ShaderProgramTest : public testing::Test
{
protected:
    void SetUp() override
    {
        g_Created = g_Destroyed = 0;
        SetCreateGpuProgramMetalHook(&CreateTestProgram);
        for (const char* name : {"FOG", "SHADOWS", "SKIN"})
            m_Space.AddKeyword(name, true, false);
        m_Request.programType = kGpuProgramMetalVertex;
    }
    void TearDown() override { SetCreateGpuProgramMetalHook(nullptr); }

    LocalKeywordState State(std::initializer_list<uint16_t> keywords) const
    {
        LocalKeywordState state(m_Space, MemLabelId::Shader);
        for (const uint16_t keyword : keywords)
            state.Enable(keyword);
        return state;
    }
    // Every combination of the three keywords, the plain state first.
    std::vector<LocalKeywordState> EveryState() const
    {
        std::vector<LocalKeywordState> states;
        for (uint16_t bits = 0; bits < 8; ++bits)
        {
            states.push_back(State({}));
            for (uint16_t keyword = 0; keyword < 3; ++keyword)
                if ((bits & (1u << keyword)) != 0)
                    states.back().Enable(keyword);
        }
        return states;
    }
    static ShaderSubProgram* Variant(bool supported)
    {
        const uint8_t blob[4] = {static_cast<uint8_t>(supported ? 1 : 0), 2, 3, 4};
        return VISTREL_NEW(ShaderSubProgram, MemLabelId::Shader)(blob, sizeof(blob), MemLabelId::Shader);
    }

    MetalProgramDevice m_Device;
    CurrentGfxDeviceScope m_Current{m_Device};
    LocalKeywordSpace m_Space{MemLabelId::Shader};
    ShaderProgramCreationRequest m_Request;
};

// Threads asking for one variant at once end with one installed program; the
// others' programs go back to the device.
TEST_F(ShaderProgramTest, ConcurrentCreationInstallsOneProgram)
{
    constexpr int32_t kThreads = 6;
    ShaderSubProgram* variant = Variant(true);
    m_Request.creationKey = MakeShaderCreationKey(7, 0);
    std::atomic<int32_t> ready{0};
    std::vector<GpuProgram*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int32_t i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            ++ready;
            while (ready.load() < kThreads)
                std::this_thread::yield();
            seen[i] = variant->EnsureGpuProgram(m_Request);
        });
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_NE(seen[0], nullptr);
    for (GpuProgram* program : seen)
        EXPECT_EQ(program, seen[0]);
    EXPECT_GE(g_Created.load(), 1);
    EXPECT_EQ(g_Destroyed.load(), g_Created.load() - 1) << "every program but the installed one was released";
    EXPECT_EQ(variant->GetDataSize(), 0u) << "the compiled data goes once the program exists";
    EXPECT_EQ(variant->EnsureGpuProgram(m_Request), seen[0]);
    VISTREL_DELETE(variant, MemLabelId::Shader);
    EXPECT_EQ(g_Destroyed.load(), g_Created.load());
}

std::atomic<int32_t> s_Entered{0};
std::atomic<int32_t> s_ReleasedBelow{0};

// Creations of blobs {2, n} are held until n is below the released count, so that
// a test can keep as many creations in flight as it needs.
GpuProgram* CreateHeldUntilReleased(int32_t, const void* blob, size_t size, const GpuProgramCreationData&)
{
    ++g_Created;
    ++s_Entered;
    const uint8_t* bytes = static_cast<const uint8_t*>(blob);
    while (size == 2 && bytes[0] == 2 && bytes[1] >= s_ReleasedBelow.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return VISTREL_NEW(TestProgram, MemLabelId::GfxDevice)(true);
}

// With every creation slot held by other variants, a creator that came while the
// table was full and one that came after a slot freed still meet on one lock:
// one program is installed and the other goes back to the device.
TEST_F(ShaderProgramTest, CreatorsOfOneVariantMeetOnOneLockWhenTheSlotsRunOut)
{
    constexpr int32_t kSlots = 64;
    SetCreateGpuProgramMetalHook(&CreateHeldUntilReleased);
    s_Entered = s_ReleasedBelow = 0;
    const auto waitUntilEntered = [](int32_t count, std::chrono::milliseconds patience) {
        const auto giveUp = std::chrono::steady_clock::now() + patience;
        while (s_Entered.load() < count && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    std::vector<ShaderSubProgram*> held;
    std::vector<std::thread> holders;
    for (int32_t i = 0; i < kSlots; ++i)
    {
        const uint8_t blob[2] = {2, static_cast<uint8_t>(i)};
        held.push_back(VISTREL_NEW(ShaderSubProgram, MemLabelId::Shader)(blob, sizeof(blob), MemLabelId::Shader));
        holders.emplace_back([this, variant = held.back(), i] {
            ShaderProgramCreationRequest request = m_Request;
            request.creationKey = MakeShaderCreationKey(100, i);
            variant->EnsureGpuProgram(request);
        });
    }
    waitUntilEntered(kSlots, std::chrono::hours(1));

    // Installs wait on the keyword lock the test holds: two creators on two locks both get in.
    ShaderSubProgram* variant = Variant(true);
    dynamic_array<int32_t> keywords(MemLabelId::Shader);
    const dynamic_array<int32_t> createdKeywords({3}, MemLabelId::Shader);
    ReadWriteSpinLock keywordsLock;
    ShaderProgramCreationRequest request = m_Request;
    request.creationKey = MakeShaderCreationKey(200, 0);
    request.keywordIndices = &keywords;
    request.keywordIndicesLock = &keywordsLock;
    request.createdKeywordIndices = &createdKeywords;
    keywordsLock.WriteLock();
    GpuProgram* seen[2] = {};
    // Each waits only as long as a creator without a slot, or on a freed one, takes
    // to get to its install; creators meeting on one lock never both get there.
    std::thread early([&] { seen[0] = variant->EnsureGpuProgram(request); });
    waitUntilEntered(kSlots + 1, std::chrono::milliseconds(200));
    s_ReleasedBelow = 1;
    holders[0].join();
    std::thread late([&] { seen[1] = variant->EnsureGpuProgram(request); });
    waitUntilEntered(kSlots + 2, std::chrono::milliseconds(200));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    keywordsLock.WriteUnlock();
    early.join();
    late.join();
    s_ReleasedBelow = kSlots;
    for (size_t i = 1; i < holders.size(); ++i)
        holders[i].join();

    EXPECT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(keywords.size(), 1u);
    VISTREL_DELETE(variant, MemLabelId::Shader);
    for (ShaderSubProgram* other : held)
        VISTREL_DELETE(other, MemLabelId::Shader);
    EXPECT_EQ(g_Destroyed.load(), g_Created.load()) << "a program was installed over another";
}

TEST_F(ShaderProgramTest, BestMatchIsRememberedAndUnsupportedVariantsAreSkipped)
{
    ShaderProgram program(MemLabelId::Shader, 3, m_Space);
    program.AddSubProgram(Variant(true), State({}));
    program.AddSubProgram(Variant(true), State({0}));
    program.AddSubProgram(Variant(false), State({0, 1}));
    ASSERT_EQ(program.GetVariantCount(), 3);

    int32_t status = 0;
    // FOG and SKIN wanted: FOG alone scores 1, none 0, FOG + SHADOWS 2 - 16.
    ShaderSubProgram* fog = program.FindVariant(State({0, 2}), status, m_Request);
    EXPECT_EQ(status, 0);
    ASSERT_NE(fog, nullptr);
    EXPECT_EQ(program.FindVariant(State({0, 2}), status, m_Request), fog);
    EXPECT_EQ(g_Created.load(), 1) << "the second lookup is answered from the cache";

    // FOG and SHADOWS: the exact variant cannot run, so it fails once, then FOG serves.
    LocalKeywordState dropped(MemLabelId::Shader);
    EXPECT_NE(program.FindVariant(State({0, 1}), status, m_Request, &dropped), nullptr);
    EXPECT_EQ(status, kShaderVariantFailed);
    EXPECT_TRUE(dropped == State({0, 1}));
    EXPECT_EQ(program.FindVariant(State({0, 1}), status, m_Request), nullptr) << "a failed status skips the search";
    status = 0;
    EXPECT_EQ(program.FindVariant(State({0, 1}), status, m_Request), fog);
    EXPECT_EQ(status, 0);
}

TEST_F(ShaderProgramTest, VariantBookkeeping)
{
    ShaderProgram program(MemLabelId::Shader, 2, m_Space);
    EXPECT_FALSE(program.HasVariantsInUse());
    int32_t status = 5;
    EXPECT_EQ(program.FindVariant(State({}), status, m_Request), nullptr);
    EXPECT_EQ(status, kShaderVariantNone);

    program.MarkUnusable(State({1}));
    program.MarkUnusable(State({1}));
    EXPECT_EQ(program.GetUnusableCount(), 1) << "the same set is stored once";

    // A variant whose program already failed is dropped at once.
    ShaderSubProgram* broken = Variant(false);
    broken->EnsureGpuProgram(m_Request);
    program.AddSubProgram(broken, State({2}));
    EXPECT_EQ(program.GetVariantCount(), 0);
    EXPECT_TRUE(program.IsUnusable(State({2})));

    program.AddSubProgram(Variant(true), State({0}));
    program.AddSubProgram(Variant(true), State({}));
    EXPECT_TRUE(program.HasVariantsInUse());
    const LocalKeywordState fog[] = {State({0})};
    EXPECT_TRUE(program.ContainsAnyVariant(fog, 1));
    program.RemoveVariants(fog, 1);
    EXPECT_EQ(program.GetVariantCount(), 1);
    EXPECT_FALSE(program.ContainsAnyVariant(fog, 1));
    status = 0;
    ASSERT_NE(program.FindVariant(State({0}), status, m_Request), nullptr) << "the keywordless variant now serves FOG";
}

TEST_F(ShaderProgramTest, ParameterBindingsPerShader)
{
    ShaderSubProgram* variant = Variant(true);
    EXPECT_EQ(variant->GetBindingLayout(), nullptr);
    ShaderBindingLayoutHeader layout{}, otherLayout{};
    layout.blocks[2][63] = 7;
    otherLayout.blocks[0][0] = 9;
    ShaderBindingExtraDescriptor extra{};
    extra.bytes[279] = 5;
    const ShaderParameterEntry entries[2] = {{10, ShaderParameterEntry::Pack(kShaderParameterVector, 0)},
                                             {11, ShaderParameterEntry::Pack(kShaderParameterMatrix, 16)}};
    const int32_t indices[2] = {3, 4}, otherIndices[2] = {4, 3};
    EXPECT_EQ(variant->SetParameterBindings(layout, 100, entries, 2, indices, &extra), kShaderBindingOK);
    EXPECT_EQ(variant->SetParameterBindings(otherLayout, 100, entries, 2, indices), kShaderBindingOK);
    EXPECT_EQ(variant->SetParameterBindings(layout, 100, entries, 2, otherIndices), kShaderBindingMismatch) << "same shader, other properties";
    EXPECT_EQ(variant->SetParameterBindings(layout, 101, entries, 1, indices), kShaderBindingMismatch) << "another parameter list";
    for (int32_t shader = 101; shader <= 103; ++shader)
        EXPECT_EQ(variant->SetParameterBindings(layout, shader, entries, 2, otherIndices), kShaderBindingOK);
    EXPECT_EQ(variant->SetParameterBindings(layout, 104, entries, 2, indices), kShaderBindingTooManyShaders);
    // The first call's header and descriptor stay.
    ASSERT_NE(variant->GetBindingLayout(), nullptr);
    EXPECT_EQ(variant->GetBindingLayout()->blocks[2][63], 7);
    EXPECT_EQ(variant->GetBindingLayout()->blocks[0][0], 0);
    ASSERT_NE(variant->GetBindingExtraDescriptor(), nullptr);
    EXPECT_EQ(variant->GetBindingExtraDescriptor()->bytes[279], 5);
    variant->FreeParameterBindings();
    EXPECT_EQ(variant->GetBindingLayout(), nullptr);
    EXPECT_EQ(variant->SetParameterBindings(layout, 104, entries, 2, indices), kShaderBindingOK);
    EXPECT_EQ(variant->GetBindingExtraDescriptor(), nullptr) << "none given this time";
    VISTREL_DELETE(variant, MemLabelId::Shader);
}

TEST_F(ShaderProgramTest, ShadowKeywordFlagFollowsTheVariants)
{
    // The space holds SHADOWS_SCREEN and INSTANCING_ON but not the other two.
    const uint16_t screen = m_Space.AddKeyword("SHADOWS_SCREEN", false, false);
    const uint16_t instancing = m_Space.AddKeyword("INSTANCING_ON", false, false);
    ShaderProgram program(MemLabelId::Shader, 2, m_Space);
    EXPECT_EQ(program.GetBuiltinKeywordIndex(0), kInvalidLocalKeyword);
    EXPECT_EQ(program.GetBuiltinKeywordIndex(1), screen);
    EXPECT_EQ(program.GetBuiltinKeywordIndex(2), kInvalidLocalKeyword);
    EXPECT_EQ(program.GetBuiltinKeywordIndex(3), instancing);

    program.AddSubProgram(Variant(true), State({instancing}));
    program.UpdateBuiltinKeywordFlag();
    EXPECT_FALSE(program.UsesShadowKeywords()) << "instancing is not a shadow keyword";
    program.AddSubProgram(Variant(true), State({0, screen}));
    program.UpdateBuiltinKeywordFlag();
    EXPECT_TRUE(program.UsesShadowKeywords());
    const LocalKeywordState shadowed[] = {State({0, screen})};
    program.RemoveVariants(shadowed, 1);
    program.UpdateBuiltinKeywordFlag();
    EXPECT_FALSE(program.UsesShadowKeywords()) << "cleared once no variant uses them";
}

TEST_F(ShaderProgramTest, StatesOfAnotherSpaceAreTranslated)
{
    // The fallback numbers the same keywords differently and knows one this shader lacks.
    LocalKeywordSpace fallback{MemLabelId::Shader};
    for (const char* name : {"EXTRA", "SKIN", "FOG"})
        fallback.AddKeyword(name, true, false);
    KeywordRemapTable remap(MemLabelId::Shader);
    remap.Build(fallback, m_Space);

    ShaderProgram program(MemLabelId::Shader, 3, m_Space);
    program.AddSubProgram(Variant(true), State({}));
    program.AddSubProgram(Variant(true), State({2}));
    program.AddSubProgram(Variant(true), State({0, 2}));
    LocalKeywordState fogAndSkin(fallback, MemLabelId::Shader);
    fogAndSkin.Enable(0);
    fogAndSkin.Enable(1);
    fogAndSkin.Enable(2);
    int32_t status = 0;
    ShaderSubProgram* translated = program.FindVariant(fogAndSkin, &remap, status, m_Request);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(translated, program.FindVariant(State({0, 2}), status, m_Request)) << "FOG and SKIN here; EXTRA dropped";
    LocalKeywordState fallbackSkin(fallback, MemLabelId::Shader);
    fallbackSkin.Enable(1);
    EXPECT_EQ(program.FindVariant(fallbackSkin, &remap, status, m_Request), program.FindVariant(State({2}), status, m_Request));
}

// Threads that look up the same states at once, each remembering answers as it
// goes, all get the single-threaded best match for every state.
TEST_F(ShaderProgramTest, ConcurrentLookupsAgreeWithTheBestMatch)
{
    constexpr int32_t kThreads = 4;
    ShaderProgram program(MemLabelId::Shader, 3, m_Space);
    program.AddSubProgram(Variant(true), State({}));
    program.AddSubProgram(Variant(true), State({0}));
    program.AddSubProgram(Variant(true), State({1, 2}));
    const std::vector<LocalKeywordState> states = EveryState();
    std::vector<std::vector<ShaderSubProgram*>> seen(kThreads, std::vector<ShaderSubProgram*>(states.size() * 50));
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ShaderProgramCreationRequest request = m_Request;
            for (size_t i = 0; i < seen[t].size(); ++i)
            {
                int32_t status = 0;
                // Each thread walks the states in its own order.
                seen[t][i] = program.FindVariant(states[(i * (2 * t + 1)) % states.size()], status, request);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // FOG: {FOG}; SHADOWS + SKIN: {SHADOWS, SKIN}; SKIN alone: no variant without extras but {}.
    const int32_t expectedVariant[8] = {0, 1, 0, 1, 0, 1, 2, 2};
    for (int32_t t = 0; t < kThreads; ++t)
        for (size_t i = 0; i < seen[t].size(); ++i)
            ASSERT_EQ(seen[t][i], program.GetSubProgram(expectedVariant[(i * (2 * t + 1)) % states.size()]))
                << "thread " << t << ", state " << (i * (2 * t + 1)) % states.size();
}

std::atomic<bool> s_Creating{false};
std::atomic<bool> s_Removed{false};
std::chrono::milliseconds s_HoldAtMost{300};

// Holds the creation until the variant was removed, or for a while when the removal must wait.
GpuProgram* CreateUntilRemoved(int32_t, const void*, size_t, const GpuProgramCreationData&)
{
    ++g_Created;
    s_Creating = true;
    const auto giveUp = std::chrono::steady_clock::now() + s_HoldAtMost;
    while (!s_Removed.load() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return VISTREL_NEW(TestProgram, MemLabelId::GfxDevice)(true);
}

// Native graphics jobs: one job's selection removes variants while other jobs
// look variants of the same program up; removed ones are freed at the frame step.
class ShaderProgramRemovalTest : public ShaderProgramTest
{
protected:
    void SetUp() override
    {
        ShaderProgramTest::SetUp();
        m_SavedMode = GetGfxThreadingMode();
        SetGfxThreadingMode(kGfxThreadingModeNativeGraphicsJobs);
    }
    void TearDown() override
    {
        FreeRetiredPrograms();
        SetGfxThreadingMode(m_SavedMode);
        ShaderProgramTest::TearDown();
    }
    // Gives the program a plain and a FOG variant and starts a job looking the
    // FOG one up; returns once that job is creating its device program.
    std::thread StartFogLookupCreatingItsProgram(ShaderProgram& program, std::chrono::milliseconds holdAtMost = std::chrono::milliseconds(300))
    {
        SetCreateGpuProgramMetalHook(&CreateUntilRemoved);
        s_Creating = s_Removed = false;
        s_HoldAtMost = holdAtMost;
        program.AddSubProgram(Variant(true), State({}));
        program.AddSubProgram(Variant(true), State({0}));
        std::thread job([this, &program] {
            int32_t status = 0;
            program.FindVariant(State({0}), status, m_Request);
        });
        while (!s_Creating.load())
            std::this_thread::yield();
        return job;
    }

private:
    int32_t m_SavedMode = 0;
};

TEST_F(ShaderProgramRemovalTest, AVariantRemovedWhileItsProgramIsCreatedIsNotRemembered)
{
    ShaderProgram program(MemLabelId::Shader, 2, m_Space);
    std::thread job = StartFogLookupCreatingItsProgram(program);
    ShaderSubProgram* plain = program.GetSubProgram(0);
    const LocalKeywordState fog[] = {State({0})};
    program.RemoveVariants(fog, 1);
    s_Removed = true;
    job.join();
    FreeRetiredPrograms();

    int32_t status = 0;
    EXPECT_EQ(program.FindVariant(State({0}), status, m_Request), plain) << "the freed FOG variant is not answered";
    EXPECT_EQ(program.GetVariantCount(), 1);
}

// A removal waiting for a lookup that is creating a device program sleeps
// instead of spinning a core for as long as the creation takes.
TEST_F(ShaderProgramRemovalTest, ARemovalWaitingForAProgramCreationSleeps)
{
    static constexpr std::chrono::milliseconds kHeld{300};
    ShaderProgram program(MemLabelId::Shader, 2, m_Space);
    // The creation ends a set time after this thread began its removal, however
    // late this thread got there; its own limit only guards against a hang.
    std::thread job = StartFogLookupCreatingItsProgram(program, std::chrono::milliseconds(60000));
    std::atomic<bool> removing{false};
    std::thread release([&removing] {
        while (!removing.load())
            std::this_thread::yield();
        std::this_thread::sleep_for(kHeld);
        s_Removed = true;
    });
    timespec cpuBefore{}, cpuAfter{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuBefore);
    const auto wallBefore = std::chrono::steady_clock::now();
    removing = true;
    const LocalKeywordState fog[] = {State({0})};
    program.RemoveVariants(fog, 1);
    const auto waited = std::chrono::steady_clock::now() - wallBefore;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuAfter);
    release.join();
    job.join();
    const auto spent = std::chrono::seconds(cpuAfter.tv_sec - cpuBefore.tv_sec) + std::chrono::nanoseconds(cpuAfter.tv_nsec - cpuBefore.tv_nsec);
    ASSERT_GE(waited, kHeld) << "the removal did not wait for the creation";
    EXPECT_LT(spent, waited / 4);
    EXPECT_EQ(program.GetVariantCount(), 1);
}

// Lookups of every state go on while variants are removed one by one; each
// answer is a variant not yet freed, and the survivor serves them all at the end.
TEST_F(ShaderProgramRemovalTest, LookupsWhileAnotherJobRemovesVariants)
{
    constexpr int32_t kThreads = 3;
    ShaderProgram program(MemLabelId::Shader, 8, m_Space);
    const std::vector<LocalKeywordState> states = EveryState();
    for (const LocalKeywordState& state : states)
        program.AddSubProgram(Variant(true), state);
    ShaderSubProgram* survivor = program.GetSubProgram(0);
    std::atomic<bool> done{false};
    std::atomic<int32_t> missing{0};
    std::vector<std::thread> jobs;
    for (int32_t t = 0; t < kThreads; ++t)
        jobs.emplace_back([&, t] {
            ShaderProgramCreationRequest request = m_Request;
            for (size_t i = t; !done.load(); ++i)
            {
                int32_t status = 0;
                if (program.FindVariant(states[i % states.size()], status, request) == nullptr)
                    ++missing;
            }
        });
    for (size_t removed = states.size() - 1; removed > 0; --removed)
    {
        program.RemoveVariants(&states[removed], 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    done = true;
    for (std::thread& job : jobs)
        job.join();
    EXPECT_EQ(missing.load(), 0);
    FreeRetiredPrograms();
    for (const LocalKeywordState& state : states)
    {
        int32_t status = 0;
        EXPECT_EQ(program.FindVariant(state, status, m_Request), survivor);
    }
}

// The error-shader fallback takes variant 0 by index and warm-up counts the
// variants, both from jobs while another job removes variants.
TEST_F(ShaderProgramRemovalTest, IndexedReadsWhileAnotherJobRemovesVariants)
{
    ShaderProgram program(MemLabelId::Shader, 8, m_Space);
    const std::vector<LocalKeywordState> states = EveryState();
    for (const LocalKeywordState& state : states)
        program.AddSubProgram(Variant(true), state);
    std::atomic<bool> done{false};
    std::atomic<int32_t> missing{0};
    std::thread job([&] {
        while (!done.load())
        {
            if (GetSubProgram(program, 0, nullptr) == nullptr || program.GetVariantCount() < 1)
                ++missing;
            if (program.GetSubProgram(program.GetVariantCount() + 1) != nullptr)
                ++missing;
        }
    });
    for (size_t removed = states.size() - 1; removed > 0; --removed)
    {
        program.RemoveVariants(&states[removed], 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    done = true;
    job.join();
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(program.GetVariantCount(), 1);
    EXPECT_EQ(program.GetSubProgram(-1), nullptr);
    EXPECT_EQ(program.GetSubProgram(1), nullptr);
}

bool ClaimsVertexPrograms(int32_t programType)
{
    return programType == kGpuProgramMetalVertex;
}

TEST_F(ShaderProgramTest, ClaimingExtensionsSkipAnswersWithoutTheirKeywords)
{
    m_Space.AddExtraGlobalKeyword("EXTENSION_ON");
    const uint16_t extension = m_Space.FindKeyword("EXTENSION_ON");
    ShaderProgram program(MemLabelId::Shader, 2, m_Space);
    program.AddSubProgram(Variant(true), State({}));
    int32_t status = 0;
    ShaderSubProgram* plain = program.FindVariant(State({extension}), status, m_Request);
    ASSERT_NE(plain, nullptr);
    // The compiled variant arrives after the answer was remembered.
    program.AddSubProgram(Variant(true), State({extension}));
    EXPECT_EQ(program.FindVariant(State({extension}), status, m_Request), plain) << "no extension: the remembered answer";

    SetShaderProgramTypeClaimHook(&ClaimsVertexPrograms);
    ShaderSubProgram* claimed = program.FindVariant(State({extension}), status, m_Request);
    EXPECT_NE(claimed, plain) << "the extension gets the variant with its keyword";
    EXPECT_EQ(program.FindVariant(State({}), status, m_Request), plain) << "states without extension keywords are not affected";
    m_Request.programType = kGpuProgramMetalFragment;
    EXPECT_EQ(program.FindVariant(State({extension}), status, m_Request), plain) << "a type the extension does not claim";
    SetShaderProgramTypeClaimHook(nullptr);
}

// A render job looks up a variant of a type a rendering extension claims while
// the main thread prepares the shader again in place: every 64 keywords past 128
// the extra-global mask moves to a larger block (the address sanitizer build
// reports the job reading the block left).
TEST_F(ShaderProgramTest, AClaimedLookupKeepsItsAnswerWhileTheSpaceGainsKeywords)
{
    m_Space.AddExtraGlobalKeyword("EXTENSION_ON");
    const uint16_t extension = m_Space.FindKeyword("EXTENSION_ON");
    ShaderProgram program(MemLabelId::Shader, 2, m_Space);
    program.AddSubProgram(Variant(true), State({extension}));
    const LocalKeywordState wanted = State({extension});
    int32_t status = 0;
    ShaderSubProgram* expected = program.FindVariant(wanted, status, m_Request);
    ASSERT_NE(expected, nullptr);

    SetShaderProgramTypeClaimHook(&ClaimsVertexPrograms);
    std::atomic<bool> done{false};
    std::atomic<int32_t> wrong{0};
    std::thread job([&] {
        while (!done.load(std::memory_order_acquire))
        {
            int32_t jobStatus = 0;
            if (program.FindVariant(wanted, jobStatus, m_Request) != expected)
                ++wrong;
        }
    });
    for (int i = 0; i < 4000; ++i)
        m_Space.AddKeyword(std::string_view("_ADDED_" + std::to_string(i)), false, false);
    done.store(true, std::memory_order_release);
    job.join();
    SetShaderProgramTypeClaimHook(nullptr);
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ShaderParameterList, CountsFindsSortsAndMerges)
{
    ShaderParameterList list;
    AddParameter(list, {5, ShaderParameterEntry::Pack(kShaderParameterMatrix, 32)});
    AddParameter(list, {6, ShaderParameterEntry::Pack(kShaderParameterFloat, 8)});
    AddParameter(list, {7, ShaderParameterEntry::Pack(kShaderParameterFloat, 4)});
    AddParameter(list, {8, ShaderParameterEntry::Pack(6, 0)});
    EXPECT_EQ((std::vector<int32_t>(list.kindCounts, list.kindCounts + 5)), (std::vector<int32_t> {2, 0, 1, 0, 0}));
    ASSERT_NE(FindParameter(list, 6), nullptr);
    EXPECT_EQ(FindParameter(list, 6)->GetValue(), 8u);
    EXPECT_EQ(FindParameter(list, 9), nullptr);
    SortParameters(list);
    std::vector<int32_t> order;
    for (const ShaderParameterEntry& entry : list.entries)
        order.push_back(entry.propertyID);
    EXPECT_EQ(order, (std::vector<int32_t> {7, 6, 5, 8}));

    dynamic_array<int32_t> sorted({2, 5, 9}, MemLabelId::Shader);
    const dynamic_array<int32_t> more({9, 1, 6, 5}, MemLabelId::Shader);
    ReadWriteSpinLock lock;
    MergeKeywordIndices(sorted, more, lock);
    EXPECT_EQ(std::vector<int32_t>(sorted.begin(), sorted.end()), (std::vector<int32_t> {1, 2, 5, 6, 9}));
    EXPECT_EQ(MakeShaderCreationKey(1, -1), 0x1FFFFFFFFull);
}

TEST_F(ShaderProgramTest, CacheKeysHashTheStateWordsWithTheSheetSeed)
{
    const LocalKeywordState state = State({0, 2});
    const uint64_t words[1] = {0b101};
    EXPECT_EQ(HashKeywordState(state), XXH32(words, sizeof(words), 0x8F37154B));
}

std::atomic<int32_t> s_Arrived{0};
int32_t s_Expected = 0;

// Returns once every expected creation is under way, so that they all go to install at once.
GpuProgram* CreateAllTogether(int32_t, const void*, size_t, const GpuProgramCreationData&)
{
    ++g_Created;
    ++s_Arrived;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (s_Arrived.load() < s_Expected && std::chrono::steady_clock::now() < giveUp)
    {
    }
    return VISTREL_NEW(TestProgram, MemLabelId::GfxDevice)(true);
}

// A pass taken through a fallback or a use-pass is drawn for the shader that
// took it as well as for its own: one variant's creations asked for by both at
// once still install one program, and every other one goes back to the device.
class SharedPassCreationTest : public ShaderObjectsTest
{
protected:
    void SetUp() override
    {
        ShaderObjectsTest::SetUp();
        g_Created = g_Destroyed = 0;
        SetCreateGpuProgramMetalHook(&CreateAllTogether);
    }
    void TearDown() override
    {
        SetCreateGpuProgramMetalHook(nullptr);
        ShaderObjectsTest::TearDown();
    }

    MetalProgramDevice m_Device;
    CurrentGfxDeviceScope m_Current{m_Device};
    LocalKeywordSpace m_Space{MemLabelId::Shader};
};

TEST_F(SharedPassCreationTest, CreationsForTwoShadersInstallOneProgram)
{
    constexpr int32_t kThreads = 4;
    constexpr int32_t kRounds = 100;
    const Shader* owners[2] = {&New<Shader>(MemLabelId::Shader), &New<Shader>(MemLabelId::Shader)};
    const uint8_t blob[4] = {1, 2, 3, 4};
    for (int32_t round = 0; round < kRounds; ++round)
    {
        auto* program = VISTREL_NEW(ShaderProgram, MemLabelId::Shader)(MemLabelId::Shader, 1, m_Space);
        program->AddSubProgram(VISTREL_NEW(ShaderSubProgram, MemLabelId::Shader)(blob, sizeof(blob), MemLabelId::Shader),
                               LocalKeywordState(m_Space, MemLabelId::Shader));
        program->SetLastGpuProgramType(kGpuProgramMetalVertex);
        s_Arrived = 0;
        s_Expected = kThreads;
        std::vector<ShaderSubProgram*> seen(kThreads);
        std::vector<std::thread> threads;
        for (int32_t i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] { seen[i] = GetSubProgram(*program, 0, owners[i % 2]); });
        for (std::thread& thread : threads)
            thread.join();
        const GpuProgram* installed = seen[0]->GetGpuProgram();
        VISTREL_DELETE(program, MemLabelId::Shader);
        ASSERT_NE(installed, nullptr);
        ASSERT_EQ(g_Destroyed.load(), g_Created.load()) << "round " << round << ": a program was installed over another";
    }
}

} // namespace
