// The baked coefficients scripts read and write: the store's combined ones for
// the asset in use, the asset's own otherwise, and the short write that warns.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/scripting/InternalCallDeclaration.h"
#include "core/utilities/tests/LogCapture.h"
#include "lighting/probes/LightProbeStore.h"
#include "lighting/probes/LightProbes.h"
#include "lighting/probes/LightProbesScripting.h"
#include "lighting/probes/tests/LightProbeTestData.h"

namespace
{
// Reduces each probe to its first coefficient, which is enough to tell probes apart because Fill
// makes it the base plus the probe index.
std::vector<float> FirstValues(const dynamic_array<SphericalHarmonicsL2>& coefficients)
{
    std::vector<float> values;
    for (const SphericalHarmonicsL2& sh : coefficients)
        values.push_back(sh.sh[0]);
    return values;
}

// Keeps two assets of four probes in one store. Their seeds give them different set hashes, and
// their first coefficients are 0 to 3 and 100 to 103, so a combined array shows which asset each
// value came from.
class LightProbesScriptingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        first = &Make(1, 0.0f);
        second = &Make(2, 100.0f);
        // The second simplex now spans x from 10 to 12, so it shares no position with the first,
        // which spans 0 to 2.
        for (Vector3f& p : second->GetData().m_Positions)
            p += Vector3f(10, 0, 0);
        // The order of these calls matters: the tests expect the first asset's four values ahead
        // of the second's.
        store.AddLightProbes(first);
        store.AddLightProbes(second);
    }
    void TearDown() override
    {
        for (LightProbes* probes : made)
            Object::DestroyAndUnregister(probes);
    }
    LightProbes& Make(uint8_t setSeed, float coefficientBase)
    {
        LightProbes& probes = LightProbeTestData::NewLightProbes();
        LightProbeTestData::Fill(probes, LightProbeTestData::MakeSimplex(), setSeed, coefficientBase);
        made.push_back(&probes);
        return probes;
    }
    static dynamic_array<SphericalHarmonicsL2> Values(std::initializer_list<float> firsts)
    {
        dynamic_array<SphericalHarmonicsL2> values(MemLabelId::TempAlloc);
        for (float value : firsts)
        {
            SphericalHarmonicsL2& sh = values.emplace_back();
            // Clears all the coefficients of the new entry, so that only the first one carries a
            // value.
            std::memset(sh.sh, 0, sizeof(sh.sh));
            sh.sh[0] = value;
        }
        return values;
    }

    LightProbeStore store;
    LightProbes* first = nullptr;
    LightProbes* second = nullptr;
    std::vector<LightProbes*> made;
};

// The asset being read is the first one throughout; only the asset in use changes. When they
// match, a script gets all eight values of the store, not just the asset's four.
TEST_F(LightProbesScriptingTest, ScriptsReadTheStoresCombinedCoefficientsOnlyForTheAssetInUse)
{
    struct Case
    {
        const char* name;
        const LightProbes* inUse;
        bool fromStore;
    };
    const Case cases[] = { { "in use", first, true }, { "another asset in use", second, false }, { "none in use", nullptr, false } };
    for (const Case& test : cases)
    {
        const std::vector<float> read = FirstValues(GetBakedProbesForScripts(*first, test.inUse, &store));
        EXPECT_EQ(read, test.fromStore ? (std::vector<float>{ 0, 1, 2, 3, 100, 101, 102, 103 }) : (std::vector<float>{ 0, 1, 2, 3 }))
            << test.name;
    }
    // Without a store the asset's own values are returned even though it is the one in use.
    EXPECT_EQ(FirstValues(GetBakedProbesForScripts(*first, first, nullptr)), (std::vector<float>{ 0, 1, 2, 3 })) << "no store";
}

TEST_F(LightProbesScriptingTest, AWriteReachesTheStoreOnlyForTheAssetInUseAndAShortOneWarns)
{
    struct Case
    {
        const char* name;
        bool inUse;
        std::vector<float> store;
        bool warns;
    };
    // The two values written replace the first two of eight and leave the other six alone. The
    // warning compares 2 with those eight combined probes, not with the asset's four.
    const Case cases[] = {
        { "not in use", false, { 0, 1, 2, 3, 100, 101, 102, 103 }, false },
        { "in use, fewer values than probes", true, { 7, 8, 2, 3, 100, 101, 102, 103 }, true },
    };
    for (const Case& test : cases)
    {
        // A new store for each case keeps one case's write from showing up in the next.
        LightProbeStore fresh;
        fresh.AddLightProbes(first);
        fresh.AddLightProbes(second);
        // Taken before the write, so that it refers to the block as it was then.
        LightProbeSharedData* held = fresh.AcquireSharedData();
        LogCapture log;
        const dynamic_array<SphericalHarmonicsL2> values = Values({ 7, 8 });
        SetBakedProbesFromScripts(*first, test.inUse ? first : nullptr, &fresh, values.data(), values.size());
        EXPECT_EQ(FirstValues(fresh.GetSharedData()->coefficients), test.store) << test.name;
        EXPECT_EQ(FirstValues(first->GetBakedCoefficients()), (std::vector<float>{ 7, 8 })) << test.name << ": the asset takes them all";
        EXPECT_EQ(log.Contains("Trying to set 2 coefficients, but number of probes is 8."), test.warns) << test.name;
        // After the write in use the store's first value is 7, yet the held block still reads 0:
        // the write must go to another block and not alter one that is being read.
        EXPECT_EQ(FirstValues(held->coefficients)[0], 0.0f) << test.name << ": a reader keeps the block it holds";
        held->Release();
        // The write left the asset with two coefficients; this puts back its four for the next
        // case.
        LightProbeTestData::Fill(*first, LightProbeTestData::MakeSimplex(), 1, 0.0f);
    }
}

TEST(LightProbesScriptingCalls, BothPropertyCallsAreDeclared)
{
    std::vector<std::string> declared;
    // A rfind limited to position 0 is a prefix test. Names are sorted afterwards so that the
    // order of declaration does not matter, and the exact comparison also fails on an additional
    // call under this prefix.
    for (const ScriptingInternalCall* call = GetFirstDeclaredInternalCall(); call != nullptr; call = call->GetNext())
        if (std::string(call->GetName()).rfind("ZerozaEngine.LightProbes::", 0) == 0)
            declared.push_back(call->GetName());
    std::sort(declared.begin(), declared.end());
    EXPECT_EQ(declared, (std::vector<std::string>{ "ZerozaEngine.LightProbes::get_bakedProbes", "ZerozaEngine.LightProbes::set_bakedProbes" }));
}
} // namespace
