#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/ShaderKeywordSet.h"
#include "graphics/shaders/ShaderKeywordSpace.h"
#include "graphics/shaders/tests/LocalKeywordBits.h"

extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace
{
    // A private global space with a few keywords beyond the builtins, and its names.
    class LocalKeywordSpaceTest : public ::testing::Test
    {
    protected:
        LocalKeywordSpaceTest() : globalSet(&global, MemLabelId::Shader)
        {
            for (const char* name : { "_GLOBAL_A", "_GLOBAL_B", "_GLOBAL_C" })
                global.FindOrAddKeyword(name, &globalSet);
        }

        dynamic_array<core::string> GlobalNames() { return global.CopyKeywordNames(MemLabelId::Shader); }

        ShaderKeywordSpace global;
        ShaderKeywordSet globalSet;
        LocalKeywordSpace space{ MemLabelId::Shader };
    };
}

TEST_F(LocalKeywordSpaceTest, AddedKeywordsTakeConsecutiveIndicesAndTheirMasks)
{
    const struct
    {
        const char* name;
        bool localOnly;
        bool undeclared;
    } adds[] = {
        { "_GLOBAL_A", false, false },
        { "_LOCAL", true, false },
        { "_UNDECLARED", false, true },
    };
    for (uint16_t i = 0; i < 3; ++i)
        EXPECT_EQ(space.AddKeyword(adds[i].name, adds[i].localOnly, adds[i].undeclared), i);

    EXPECT_EQ(space.GetKeywordCount(), 3u);
    EXPECT_EQ(space.FindKeyword("_LOCAL"), 1);
    EXPECT_EQ(space.FindKeyword("_ABSENT"), kInvalidLocalKeyword);
    EXPECT_EQ(space.FindOrAddKeyword("_LOCAL", true), 1);
    EXPECT_EQ(SetBits(space.GetGlobalMask()), (std::vector<uint16_t>{ 0, 2 }));
    EXPECT_EQ(SetBits(space.GetDeclaredMask()), (std::vector<uint16_t>{ 0, 1 }));
    for (const LocalKeywordState* mask : { &space.GetPassThroughMask(), &space.GetDeclaredMask(), &space.GetExtraGlobalMask(), &space.GetGlobalMask() })
    {
        EXPECT_EQ(mask->GetBitCount(), 3u);
        EXPECT_EQ(mask->GetSpace(), &space);
    }
    EXPECT_EQ(space.GetGlobalMask().GetMemoryLabel(), MemLabelId::Shader);

    LocalKeywordState state(space, MemLabelId::Shader);
    EXPECT_EQ(space.FindOrAddKeywordForState("_LOCAL", false, state), 1);
    EXPECT_EQ(state.GetBitCount(), 3u);
    EXPECT_EQ(space.FindOrAddKeywordForState("_NEW", false, state), 3);
    EXPECT_EQ(state.GetBitCount(), 4u);
}

TEST_F(LocalKeywordSpaceTest, GlobalMapCoversNamesInBothSpacesThatMayBeDrivenGlobally)
{
    space.FindOrAddKeyword("_GLOBAL_B", false);
    space.FindOrAddKeyword("SHADOWS_SCREEN", false);
    space.FindOrAddKeyword("_GLOBAL_A", true);
    space.FindOrAddKeyword("FOG_EXP", true);
    space.FindOrAddKeyword("_ONLY_HERE", false);
    space.UpdateGlobalKeywordMap(GlobalNames());

    const uint32_t globalA = global.FindKeyword("_GLOBAL_A");
    const uint32_t globalB = global.FindKeyword("_GLOBAL_B");
    const struct
    {
        uint32_t global;
        uint16_t local;
    } cases[] = {
        { kKeywordShadowsScreen, 1 },
        { globalB, 0 },
        { globalA, kInvalidLocalKeyword }, // local only
        { kKeywordFogExp, kInvalidLocalKeyword }, // local only
        { kKeywordSpot, kInvalidLocalKeyword },
        { global.FindKeyword("_GLOBAL_C"), kInvalidLocalKeyword },
        { 100000, kInvalidLocalKeyword },
    };
    for (const auto& c : cases)
        EXPECT_EQ(space.GlobalToLocal(c.global), c.local) << c.global;
    EXPECT_EQ(space.GetMappedGlobalCount(), global.GetKeywordCount());

    // Only mapped keywords follow the global set; the extra state is or-ed in.
    for (uint32_t index : { globalA, globalB, uint32_t{kKeywordFogExp}, uint32_t{kKeywordShadowsScreen} })
        global.EnableKeyword(index, globalSet);
    LocalKeywordState extra(space, MemLabelId::Shader);
    extra.Enable(4);
    LocalKeywordState out(MemLabelId::Shader);
    space.MapGlobalKeywords(globalSet, extra, out);
    EXPECT_EQ(out.GetBitCount(), 5u);
    EXPECT_EQ(SetBits(out), (std::vector<uint16_t>{ 0, 1, 4 }));

    // Mapped bits also clear what the global set clears; other bits are left alone.
    global.DisableKeyword(globalB, globalSet);
    space.MapGlobalKeywords(globalSet, LocalKeywordState(space, MemLabelId::Shader), out);
    EXPECT_EQ(SetBits(out), (std::vector<uint16_t>{ 1, 4 }));

    LocalKeywordState state(space, MemLabelId::Shader);
    space.EnableGlobalKeyword(kKeywordShadowsScreen, state);
    space.EnableGlobalKeyword(globalA, state);
    EXPECT_TRUE(space.IsGlobalKeywordEnabled(kKeywordShadowsScreen, state));
    EXPECT_FALSE(space.IsGlobalKeywordEnabled(globalA, state));
    EXPECT_EQ(SetBits(state), (std::vector<uint16_t>{ 1 }));
}

TEST_F(LocalKeywordSpaceTest, AddingAKeywordDropsTheMapAndTheNextUpdateRebuildsItForAllNames)
{
    space.FindOrAddKeyword("_GLOBAL_A", false);
    space.UpdateGlobalKeywordMap(GlobalNames());
    ASSERT_NE(space.GlobalToLocal(global.FindKeyword("_GLOBAL_A")), kInvalidLocalKeyword);

    const uint16_t lighting = space.FindOrAddKeyword("LIGHTMAP_ON", false);
    EXPECT_EQ(space.GetMappedGlobalCount(), 0u);
    EXPECT_EQ(space.GlobalToLocal(global.FindKeyword("_GLOBAL_A")), kInvalidLocalKeyword);

    space.UpdateGlobalKeywordMap(GlobalNames());
    EXPECT_EQ(space.GlobalToLocal(global.FindKeyword("_GLOBAL_A")), 0);
    EXPECT_EQ(space.GlobalToLocal(kKeywordLightmapOn), lighting);

    // Global keywords added later extend the map; a shorter list changes nothing.
    const uint16_t late = space.FindOrAddKeyword("_GLOBAL_LATE", false);
    space.UpdateGlobalKeywordMap(GlobalNames());
    const uint32_t globalLate = global.FindOrAddKeyword("_GLOBAL_LATE");
    EXPECT_EQ(space.GlobalToLocal(globalLate), kInvalidLocalKeyword);
    space.UpdateGlobalKeywordMap(GlobalNames());
    EXPECT_EQ(space.GlobalToLocal(globalLate), late);

    ShaderKeywordSpace other;
    space.UpdateGlobalKeywordMap(other.CopyKeywordNames(MemLabelId::Shader));
    EXPECT_EQ(space.GetMappedGlobalCount(), global.GetKeywordCount());
    EXPECT_EQ(space.GlobalToLocal(globalLate), late);
    EXPECT_EQ(space.GlobalToLocal(kKeywordLightmapOn), lighting);
}

// Programs (or kernels) of one owner share its space and may read one name
// both ways; whoever reads it as global gets it driven by the global keyword,
// even when the map was built before.
TEST_F(LocalKeywordSpaceTest, AKeywordAnyoneReadsAsGlobalIsDrivenGlobally)
{
    enum Ask
    {
        kLocal,
        kGlobal,
        kLocalForState,
        kGlobalForState,
        kExtraGlobal,
    };
    const struct
    {
        const char* name;
        Ask first;
        Ask second;
        bool mapBetween;
        bool driven;
    } cases[] = {
        {"local only, then global", kLocal, kGlobal, false, true},
        {"local only, then global once mapped", kLocal, kGlobal, true, true},
        {"local only, then global for a state", kLocalForState, kGlobalForState, true, true},
        {"local only, then extra global once mapped", kLocal, kExtraGlobal, true, true},
        {"global, then local only", kGlobal, kLocal, true, true},
        {"global, then local only for a state", kGlobalForState, kLocalForState, false, true},
        {"local only twice", kLocal, kLocalForState, true, false},
    };
    const uint32_t globalA = global.FindKeyword("_GLOBAL_A");
    global.EnableKeyword(globalA, globalSet);
    for (const auto& c : cases)
    {
        LocalKeywordSpace tested(MemLabelId::Shader);
        tested.FindOrAddKeyword("_OTHER", false);
        LocalKeywordState state(tested, MemLabelId::Shader);
        const auto ask = [&](Ask how) {
            switch (how)
            {
            case kLocal: return tested.FindOrAddKeyword("_GLOBAL_A", true);
            case kGlobal: return tested.FindOrAddKeyword("_GLOBAL_A", false);
            case kLocalForState: return tested.FindOrAddKeywordForState("_GLOBAL_A", true, state);
            case kGlobalForState: return tested.FindOrAddKeywordForState("_GLOBAL_A", false, state);
            case kExtraGlobal: tested.AddExtraGlobalKeyword("_GLOBAL_A"); return tested.FindKeyword("_GLOBAL_A");
            }
            return kInvalidLocalKeyword;
        };
        EXPECT_EQ(ask(c.first), 1) << c.name;
        if (c.mapBetween)
            tested.UpdateGlobalKeywordMap(GlobalNames());
        EXPECT_EQ(ask(c.second), 1) << c.name;
        EXPECT_EQ(tested.GetKeywordCount(), 2u) << c.name;
        EXPECT_EQ(state.GetBitCount(), c.first == kLocalForState || c.first == kGlobalForState ? 2u : 1u) << c.name;
        EXPECT_EQ(tested.GetGlobalMask().IsEnabled(1), c.driven) << c.name;

        tested.UpdateGlobalKeywordMap(GlobalNames());
        EXPECT_EQ(tested.GlobalToLocal(globalA), c.driven ? 1 : kInvalidLocalKeyword) << c.name;
        LocalKeywordState mapped(MemLabelId::Shader);
        tested.MapGlobalKeywords(globalSet, LocalKeywordState(tested, MemLabelId::Shader), mapped);
        EXPECT_EQ(SetBits(mapped), c.driven ? std::vector<uint16_t>{1} : std::vector<uint16_t>{}) << c.name;
    }
}

TEST_F(LocalKeywordSpaceTest, ExtraGlobalAndStereoKeywordsArePassedThrough)
{
    space.FindOrAddKeyword("_DECLARED", true);
    space.AddExtraGlobalKeyword("_EXTRA_1");
    space.AddExtraGlobalKeyword("_DECLARED");
    EXPECT_EQ(space.GetFirstExtraGlobalIndex(), 1);
    EXPECT_EQ(SetBits(space.GetExtraGlobalMask()), (std::vector<uint16_t>{ 0, 1 }));
    EXPECT_EQ(SetBits(space.GetGlobalMask()), (std::vector<uint16_t>{ 0, 1 }));
    EXPECT_EQ(SetBits(space.GetDeclaredMask()), (std::vector<uint16_t>{ 0 }));

    space.AddStereoKeywords();
    EXPECT_TRUE(space.HasStereoKeywords());
    const dynamic_array<core::string>& names = space.GetKeywordNames();
    ASSERT_EQ(names.size(), 6u);
    EXPECT_EQ(names[2], "STEREO_INSTANCING_ON");
    EXPECT_EQ(names[3], "ZEROZA_SINGLE_PASS_STEREO");
    EXPECT_EQ(names[4], "STEREO_MULTIVIEW_ON");
    EXPECT_EQ(names[5], "STEREO_CUBEMAP_RENDER_ON");
    EXPECT_EQ(SetBits(space.GetPassThroughMask()), (std::vector<uint16_t>{ 0, 1, 2, 3, 4, 5 }));

    space.UpdateGlobalKeywordMap(GlobalNames());
    EXPECT_EQ(space.GlobalToLocal(kKeywordStereoMultiviewOn), 4);
}

TEST_F(LocalKeywordSpaceTest, ClearForgetsKeywordsAndTheMapButKeepsDeclarationsAndFlags)
{
    space.FindOrAddKeyword("_GLOBAL_A", false);
    space.AddExtraGlobalKeyword("_EXTRA");
    space.AddStereoKeywords();
    space.UpdateGlobalKeywordMap(GlobalNames());

    space.Clear();
    EXPECT_EQ(space.GetKeywordCount(), 0u);
    EXPECT_EQ(space.FindKeyword("_GLOBAL_A"), kInvalidLocalKeyword);
    EXPECT_EQ(space.GetMappedGlobalCount(), 0u);
    EXPECT_EQ(space.GlobalToLocal(kKeywordStereoInstancingOn), kInvalidLocalKeyword);
    EXPECT_EQ(space.GetPassThroughMask().GetBitCount(), 0u);
    EXPECT_EQ(space.GetGlobalMask().GetBitCount(), 0u);
    EXPECT_NE(space.GetDeclaredMask().GetBitCount(), 0u);
    EXPECT_NE(space.GetExtraGlobalMask().GetBitCount(), 0u);
    EXPECT_EQ(space.GetFirstExtraGlobalIndex(), 1);
    EXPECT_TRUE(space.HasStereoKeywords());

    // The space refills from index 0.
    EXPECT_EQ(space.FindOrAddKeyword("_AGAIN", false), 0);
    EXPECT_EQ(space.FindKeyword("_AGAIN"), 0);
}

TEST_F(LocalKeywordSpaceTest, BoundedOperationsIgnoreIndicesOutsideTheSpace)
{
    space.FindOrAddKeyword("A", false);
    space.FindOrAddKeyword("B", false);
    LocalKeywordState state(space, MemLabelId::Shader);

    EXPECT_TRUE(space.EnableKeyword(1, state));
    EXPECT_FALSE(space.EnableKeyword(2, state));
    EXPECT_FALSE(space.IsKeywordEnabled(2, state));
    EXPECT_TRUE(space.IsKeywordEnabled(1, state));
    EXPECT_TRUE(space.DisableKeyword(1, state));
    EXPECT_FALSE(space.DisableKeyword(kInvalidLocalKeyword, state));
    space.SetKeyword(0, true, state);
    space.SetKeyword(5, true, state);
    EXPECT_EQ(SetBits(state), (std::vector<uint16_t>{ 0 }));
    EXPECT_EQ(state.GetBitCount(), 2u);

    EXPECT_TRUE(space.EnableKeywordByName("B", state));
    EXPECT_FALSE(space.EnableKeywordByName("C", state));
    EXPECT_TRUE(space.DisableKeywordByName("A", state));
    EXPECT_FALSE(space.DisableKeywordByName("C", state));
    EXPECT_EQ(SetBits(state), (std::vector<uint16_t>{ 1 }));

    // A state sized before a keyword was added reads it clear and grows to enable it.
    const uint16_t late = space.FindOrAddKeyword("LATE", false);
    EXPECT_FALSE(space.IsKeywordEnabled(late, state));
    EXPECT_TRUE(space.DisableKeyword(late, state));
    EXPECT_TRUE(space.EnableKeyword(late, state));
    EXPECT_EQ(state.GetBitCount(), 3u);
    EXPECT_TRUE(space.IsKeywordEnabled(late, state));
}

TEST_F(LocalKeywordSpaceTest, KeywordStringsRoundTripThroughStates)
{
    for (const char* name : { "b", "a", "ab", "B" })
        space.FindOrAddKeyword(name, false);
    LocalKeywordState state(MemLabelId::Shader);
    space.ParseKeywordString("b  a ab missing ", state);
    EXPECT_EQ(state.GetSpace(), &space);
    EXPECT_EQ(SetBits(state), (std::vector<uint16_t>{ 0, 1, 2 }));

    const struct
    {
        bool indexOrder;
        const char* text;
    } cases[] = {
        { false, "a ab b" },
        { true, "b a ab" },
    };
    for (const auto& c : cases)
    {
        core::string text(MemLabelId::String);
        space.GetKeywordString(state, c.indexOrder, text);
        EXPECT_EQ(text, c.text);

        dynamic_array<core::string> strings(MemLabelId::Shader);
        space.GetEnabledKeywordStrings(state, c.indexOrder, strings);
        LocalKeywordState fromStrings(MemLabelId::Shader);
        space.StateFromNames(strings, fromStrings);
        EXPECT_TRUE(fromStrings == state);
    }

    // Upper case sorts before lower case: bytes compare unsigned.
    space.ParseKeywordString("b B", state);
    dynamic_array<core::string_ref> names(MemLabelId::Shader);
    space.GetEnabledKeywordNames(state, false, names);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(std::string(names[0]), "B");
    EXPECT_EQ(std::string(names[1]), "b");

    core::string empty("stale", MemLabelId::String);
    space.ParseKeywordString("", state);
    space.GetKeywordString(state, false, empty);
    EXPECT_EQ(empty, "");

    dynamic_array<core::string_ref> views(MemLabelId::Shader);
    views.push_back(core::string_ref("ab"));
    views.push_back(core::string_ref("nope"));
    space.StateFromNames(views, state);
    EXPECT_EQ(SetBits(state), (std::vector<uint16_t>{ 2 }));
}

// A script enabling a global keyword never seen before remaps every shader on
// the main thread while render jobs map the global set of their pass. The
// thread sanitizer build reports a map read while it grows; any build sees a
// torn map as a state with a gap.
TEST_F(LocalKeywordSpaceTest, TheGlobalMapGrowsWhileAnotherThreadMapsTheGlobalSet)
{
    constexpr int kKeywordCount = 200;
    std::vector<std::string> names;
    for (int i = 0; i < kKeywordCount; ++i)
    {
        names.push_back("_LATE_" + std::to_string(i));
        space.FindOrAddKeyword(std::string_view(names.back()), false);
    }
    space.UpdateGlobalKeywordMap(GlobalNames());

    // The job's copy has every bit set: the mapped keywords come out as 0 .. n-1.
    ShaderKeywordSet all(&global, MemLabelId::Shader);
    all.Resize(kKeywordCount + global.GetKeywordCount());
    for (uint64_t bit = 0; bit < all.GetBitCount(); ++bit)
        all.Enable(bit);
    const LocalKeywordState none(space, MemLabelId::Shader);

    std::atomic<bool> done{ false };
    std::atomic<int> gaps{ 0 };
    std::thread job([&] {
        LocalKeywordState out(MemLabelId::Shader);
        while (!done.load(std::memory_order_acquire))
        {
            space.MapGlobalKeywords(all, none, out);
            const std::vector<uint16_t> bits = SetBits(out);
            for (size_t i = 0; i < bits.size(); ++i)
                if (bits[i] != i)
                {
                    gaps.fetch_add(1, std::memory_order_relaxed);
                    break;
                }
        }
    });
    for (const std::string& name : names)
    {
        global.FindOrAddKeyword(std::string_view(name), &globalSet);
        space.UpdateGlobalKeywordMap(GlobalNames());
    }
    done.store(true, std::memory_order_release);
    job.join();

    EXPECT_EQ(gaps.load(), 0);
    EXPECT_EQ(space.GlobalToLocal(global.FindKeyword(std::string_view(names.back()))), kKeywordCount - 1);
}

// A shader's space gains keywords on the main thread while render jobs still
// draw with the passes of the runtime shader being replaced: each added keyword
// drops the map and the update rebuilds it. A job looking a global keyword up
// finds it mapped to its own local index or not mapped, never anything else
// (the thread sanitizer build reports a drop that writes the map it reads).
TEST_F(LocalKeywordSpaceTest, KeywordsAddedWhileAJobLooksUpGlobalKeywords)
{
    const uint16_t lightmap = space.FindOrAddKeyword("LIGHTMAP_ON", false);
    const uint16_t globalA = space.FindOrAddKeyword("_GLOBAL_A", false);
    space.UpdateGlobalKeywordMap(GlobalNames());
    const std::pair<uint32_t, uint16_t> lookups[] = { { kKeywordLightmapOn, lightmap }, { global.FindKeyword("_GLOBAL_A"), globalA } };

    std::atomic<bool> done{ false };
    std::atomic<int> wrong{ 0 };
    std::thread job([&] {
        while (!done.load(std::memory_order_acquire))
        {
            for (const auto& [globalIndex, local] : lookups)
            {
                const uint16_t found = space.GlobalToLocal(globalIndex);
                if (found != local && found != kInvalidLocalKeyword)
                    wrong.fetch_add(1, std::memory_order_relaxed);
            }
        }
    });
    for (int i = 0; i < 500; ++i)
    {
        space.FindOrAddKeyword(std::string_view("_ADDED_" + std::to_string(i)), false);
        space.UpdateGlobalKeywordMap(GlobalNames());
    }
    done.store(true, std::memory_order_release);
    job.join();

    EXPECT_EQ(wrong.load(), 0);
    for (const auto& [globalIndex, local] : lookups)
        EXPECT_EQ(space.GlobalToLocal(globalIndex), local);
}

// A loading thread preparing a shader may build the shader it falls back to,
// mapping that one's space, while the main thread remaps every shader for new
// global keywords: the two updates must leave the map whole.
TEST_F(LocalKeywordSpaceTest, TwoThreadsUpdatingTheMapLeaveItWhole)
{
    constexpr int kKeywordCount = 200;
    std::vector<uint32_t> globals;
    for (int i = 0; i < kKeywordCount; ++i)
    {
        const std::string name = "_LATE_" + std::to_string(i);
        space.FindOrAddKeyword(std::string_view(name), false);
        globals.push_back(global.FindOrAddKeyword(std::string_view(name), &globalSet));
    }
    // Each update sees a few more global names, as when they are created one by one.
    const dynamic_array<core::string> all = GlobalNames();
    std::vector<dynamic_array<core::string>> growing;
    for (size_t count = all.size() - kKeywordCount; count <= all.size(); ++count)
    {
        growing.emplace_back(MemLabelId::Shader);
        growing.back().assign(all.begin(), all.begin() + count);
    }
    const auto updateAll = [&] {
        for (const dynamic_array<core::string>& names : growing)
            space.UpdateGlobalKeywordMap(names);
    };

    std::thread loading(updateAll);
    updateAll();
    loading.join();

    for (int i = 0; i < kKeywordCount; ++i)
        ASSERT_EQ(space.GlobalToLocal(globals[i]), i) << "keyword " << i;
    ShaderKeywordSet enabled(&global, MemLabelId::Shader);
    enabled.Resize(global.GetKeywordCount());
    for (uint32_t index : globals)
        enabled.Enable(index);
    LocalKeywordState out(MemLabelId::Shader);
    space.MapGlobalKeywords(enabled, LocalKeywordState(space, MemLabelId::Shader), out);
    EXPECT_EQ(out.PopCount(), uint32_t(kKeywordCount));
}

// Two threads creating global keywords each remap every shader with their own
// copy of the names; the copy that arrives last may be the older one. Global
// keywords are never removed, so a shorter copy is only older, never a removal.
TEST_F(LocalKeywordSpaceTest, AnOlderCopyOfTheGlobalNamesArrivingLastKeepsNewerKeywordsMapped)
{
    const uint16_t late = space.FindOrAddKeyword("_LATE", false);
    const uint16_t globalA = space.FindOrAddKeyword("_GLOBAL_A", false);
    const dynamic_array<core::string> older = GlobalNames();
    const uint32_t globalLate = global.FindOrAddKeyword("_LATE", &globalSet);
    space.UpdateGlobalKeywordMap(GlobalNames());
    ASSERT_EQ(space.GlobalToLocal(globalLate), late);

    space.UpdateGlobalKeywordMap(older);
    EXPECT_EQ(space.GlobalToLocal(globalLate), late);
    EXPECT_EQ(space.GlobalToLocal(global.FindKeyword("_GLOBAL_A")), globalA);
}

// As above, but the job maps its pass's global set, as a draw does: the state
// it sizes from the space must cover every local index the map it reads names.
TEST_F(LocalKeywordSpaceTest, KeywordsAddedWhileAJobMapsTheGlobalSet)
{
    constexpr int kAdded = 2000;
    space.FindOrAddKeyword("_GLOBAL_A", false);
    space.UpdateGlobalKeywordMap(GlobalNames());
    ShaderKeywordSet all(&global, MemLabelId::Shader);
    all.Resize(global.GetKeywordCount() + kAdded);
    for (uint64_t bit = 0; bit < all.GetBitCount(); ++bit)
        all.Enable(bit);
    const LocalKeywordState none(MemLabelId::Shader);
    std::vector<std::string> names;
    for (int i = 0; i < kAdded; ++i)
        names.push_back("_ADDED_" + std::to_string(i));

    std::atomic<bool> done{ false };
    std::atomic<int> beyond{ 0 };
    std::thread job([&] {
        while (!done.load(std::memory_order_acquire))
        {
            LocalKeywordState out(MemLabelId::Shader);
            space.MapGlobalKeywords(all, none, out);
            for (uint16_t bit : SetBits(out))
                if (bit >= out.GetBitCount())
                    beyond.fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (const std::string& name : names)
    {
        global.FindOrAddKeyword(std::string_view(name), &globalSet);
        space.FindOrAddKeyword(std::string_view(name), false);
        space.UpdateGlobalKeywordMap(GlobalNames());
    }
    done.store(true, std::memory_order_release);
    job.join();
    EXPECT_EQ(beyond.load(), 0);
}

// A replacement shader drawing a material carries the material's keywords over
// by name from its own shader's space, on a render job, while the main thread
// prepares both shaders again (the thread sanitizer build reports the names or
// the table read while they grow; any build sees a keyword carried to the wrong bit).
TEST_F(LocalKeywordSpaceTest, KeywordsCarriedOverByNameWhileBothSpacesGainKeywords)
{
    LocalKeywordSpace source(MemLabelId::Shader);
    const uint16_t sourceFog = source.FindOrAddKeyword("FOG", false);
    LocalKeywordState enabled(source, MemLabelId::Shader);
    enabled.Enable(sourceFog);
    space.FindOrAddKeyword("_OTHER", false);
    const uint16_t fog = space.FindOrAddKeyword("FOG", false);

    std::atomic<bool> done{ false };
    std::atomic<int> wrong{ 0 };
    std::thread job([&] {
        while (!done.load(std::memory_order_acquire))
        {
            LocalKeywordState out(space, MemLabelId::Shader);
            space.EnableKeywordsNamedIn(source, enabled, out);
            if (SetBits(out) != std::vector<uint16_t>{ fog })
                wrong.fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (int i = 0; i < 2000; ++i)
    {
        source.FindOrAddKeyword(std::string_view("_SOURCE_" + std::to_string(i)), false);
        space.FindOrAddKeyword(std::string_view("_TARGET_" + std::to_string(i)), false);
    }
    done.store(true, std::memory_order_release);
    job.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A loading thread preparing a shader in place (one that another shader it
// prepares falls back to) while the main thread remaps every shader for a new
// global keyword: a remap between a keyword's drop of the map and its addition
// marked the map current without it, and the preparation's own update then
// changed nothing (the thread sanitizer build also reports the remap reading
// the names while they change).
TEST_F(LocalKeywordSpaceTest, APreparationInPlaceWhileAnotherThreadRemapsMapsEveryKeyword)
{
    constexpr int kKeywordCount = 4;
    constexpr int kPreparations = 20000;
    std::vector<std::string> names;
    std::vector<uint32_t> globals;
    for (int i = 0; i < kKeywordCount; ++i)
    {
        names.push_back("_PREPARED_" + std::to_string(i));
        globals.push_back(global.FindOrAddKeyword(std::string_view(names.back()), &globalSet));
    }
    const dynamic_array<core::string> globalNames = GlobalNames();

    std::atomic<bool> done{ false };
    std::thread mainThread([&] {
        while (!done.load(std::memory_order_acquire))
            space.UpdateGlobalKeywordMap(globalNames);
    });
    int unmapped = 0;
    for (int round = 0; round < kPreparations; ++round)
    {
        space.Clear();
        for (const std::string& name : names)
            space.FindOrAddKeyword(std::string_view(name), false);
        space.UpdateGlobalKeywordMap(globalNames);
        for (int i = 0; i < kKeywordCount; ++i)
            unmapped += space.GlobalToLocal(globals[i]) != i;
    }
    done.store(true, std::memory_order_release);
    mainThread.join();
    EXPECT_EQ(unmapped, 0);
}

// A shader read again on the main thread clears its space and maps it again;
// the space lives as long as the shader, so what each rebuild leaves behind adds up.
TEST_F(LocalKeywordSpaceTest, RebuildingTheMapLeavesNoMemoryBehind)
{
    if (__sanitizer_get_current_allocated_bytes == nullptr)
        GTEST_SKIP() << "needs a sanitizer build";
    constexpr int kKeywordCount = 100;
    std::vector<std::string> names;
    for (int i = 0; i < kKeywordCount; ++i)
    {
        names.push_back("_SHARED_" + std::to_string(i));
        global.FindOrAddKeyword(std::string_view(names.back()), &globalSet);
    }
    const dynamic_array<core::string> globalNames = GlobalNames();
    const auto rebuild = [&] {
        space.Clear();
        for (const std::string& name : names)
            space.FindOrAddKeyword(std::string_view(name), false);
        space.UpdateGlobalKeywordMap(globalNames);
    };
    rebuild();
    rebuild();
    constexpr int kRebuilds = 1000;
    const size_t before = __sanitizer_get_current_allocated_bytes();
    for (int i = 0; i < kRebuilds; ++i)
        rebuild();
    const size_t after = __sanitizer_get_current_allocated_bytes();
    EXPECT_LE(after, before + 4096) << (after - before) / kRebuilds << " bytes per rebuild";
}

TEST(LocalKeywordSpaceLimit, TheSpaceHoldsAtMost65535Keywords)
{
    LocalKeywordSpace space(MemLabelId::Shader);
    for (uint32_t i = 0; i < LocalKeywordSpace::kMaxKeywords; ++i)
        ASSERT_EQ(space.AddKeyword(std::string_view(std::to_string(i)), false, false), i);
    LocalKeywordState state(space, MemLabelId::Shader);

    EXPECT_EQ(space.FindOrAddKeywordForState("one too many", false, state), kInvalidLocalKeyword);
    space.AddExtraGlobalKeyword("extra too many");
    EXPECT_EQ(space.GetKeywordCount(), LocalKeywordSpace::kMaxKeywords);
    EXPECT_EQ(state.GetBitCount(), LocalKeywordSpace::kMaxKeywords);
    EXPECT_EQ(space.GetFirstExtraGlobalIndex(), -1);
    EXPECT_EQ(space.FindKeyword("65534"), 65534);
}

// The sanitizer build reports a lost copy of the repeated name.
TEST(LocalKeywordSpaceNames, ANameAddedTwiceKeepsItsFirstIndex)
{
    LocalKeywordSpace space(MemLabelId::Shader);
    EXPECT_EQ(space.AddKeyword("_TWICE", false, false), 0);
    EXPECT_EQ(space.AddKeyword("_TWICE", false, false), 1);
    EXPECT_EQ(space.FindKeyword("_TWICE"), 0);
    EXPECT_EQ(space.GetKeywordCount(), 2u);
}

// Names come from shader files and scripts, where a zero byte is just another byte:
// a name is found only by all of its bytes, never by the part before a zero.
TEST(KeywordSpaceNames, NamesWithZeroBytesAreTheirOwnKeywords)
{
    using namespace std::string_view_literals;
    const std::string_view names[] = { "_A"sv, "_A\0B"sv, "_A\0C"sv, "_A\0"sv, "_A\1\1"sv, "_A\1"sv, "\0"sv, "_B\1\2"sv, "_B\0"sv };
    ShaderKeywordSpace global;
    LocalKeywordSpace local(MemLabelId::Shader);
    const uint32_t first = global.GetKeywordCount();
    for (size_t i = 0; i < std::size(names); ++i)
    {
        EXPECT_EQ(global.FindOrAddKeyword(names[i]), first + i) << i;
        EXPECT_EQ(local.FindOrAddKeyword(names[i], false), i) << i;
    }
    for (size_t i = 0; i < std::size(names); ++i)
    {
        EXPECT_EQ(global.FindKeyword(names[i]), first + i) << i;
        EXPECT_EQ(local.FindKeyword(names[i]), i) << i;
    }
    EXPECT_EQ(global.FindKeyword("_B"), ShaderKeywordSpace::kNotFound);
    EXPECT_EQ(local.FindKeyword("_B"), kInvalidLocalKeyword);
    EXPECT_EQ(global.FindKeyword("_A\0D"sv), ShaderKeywordSpace::kNotFound);
    EXPECT_EQ(local.FindKeyword("_A\0D"sv), kInvalidLocalKeyword);
}
