// What callers ask of a loaded shader about its subshaders and passes: index
// validation, tag lookups, shadow-caster passes per subshader, and the
// immediate-mode pass record a freed runtime shader invalidates.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "graphics/shaders/ImmediatePassRecord.h"
#include "graphics/shaders/SubShader.h"
#include "graphics/shaders/tests/LoadedShaderTest.h"

namespace
{
// Fixture for queries on loaded shaders. The tests change the global LOD limit and the immediate
// pass record, which outlive a single shader, so tear-down puts both back before the base fixture
// cleans up.
class ShaderPassLookupTest : public LoadedShaderTest
{
protected:
    void TearDown() override
    {
        // INT32_MAX lifts the limit, so a following test starts with its first subshader active
        // whatever LOD that has.
        Shader::SetGlobalMaximumLOD(INT32_MAX);
        SetImmediatePassRecord(ImmediatePassRecord());
        LoadedShaderTest::TearDown();
    }
    // Makes a subshader with count passes named P0, P1 and so on, so tests can choose pass counts,
    // LOD and tags freely.
    static SerializedSubShader Passes(int32_t count, int32_t lod, TagList tags = {})
    {
        std::vector<SerializedPass> passes;
        for (int32_t i = 0; i < count; ++i)
            passes.push_back(NormalPass(("P" + std::to_string(i)).c_str()));
        return SubShaderOf(std::move(passes), std::move(tags), lod);
    }
};

TEST_F(ShaderPassLookupTest, IndicesOutsideTheListsFallBackToTheActiveSubShaderOrTheFirstPass)
{
    // Pass counts 2, 1, 3; below LOD 300 the second subshader is active.
    Shader& shader = Load(Named("Test/Validate", {Passes(2, 300), Passes(1, 100), Passes(3, 0)}));
    // With the limit at 200, LOD 300 is too high and 100 fits, so the active index is 1. That
    // differs from 0 on purpose of the cases below: a fallback to the active subshader can be told
    // from a fallback to the first.
    Shader::SetGlobalMaximumLOD(200);
    ASSERT_EQ(shader.GetActiveSubShaderIndex(), 1);
    EXPECT_EQ(shader.GetActiveSubShaderPassCount(), 1);
    struct Case
    {
        int32_t subShader, pass;
        int32_t validSubShader, validPass;
    };
    // For {3, 1}, index 3 is one past the end, so the active subshader 1 is taken; it has a single
    // pass, so pass 1 becomes 0. For {0, 2}, subshader 0 is valid and stays although it is not
    // active, and only the pass falls back. {2, 2} is the last valid pair and is left unchanged.
    const Case cases[] = {
        {-1, 0, 1, 0}, {3, 1, 1, 0},  {-2, 1, 1, 0}, {0, -1, 0, 0}, {0, 2, 0, 0},
        {0, 1, 0, 1},  {2, 2, 2, 2},  {1, 5, 1, 0},  {2, -7, 2, 0},
    };
    for (const Case& c : cases)
    {
        // The call rewrites its arguments in place, so copies are passed and the case keeps the
        // original input for the failure message.
        int32_t subShader = c.subShader;
        int32_t pass = c.pass;
        shader.ValidateSubShaderAndPass(subShader, pass);
        EXPECT_EQ(subShader, c.validSubShader) << c.subShader << "/" << c.pass;
        EXPECT_EQ(pass, c.validPass) << c.subShader << "/" << c.pass;
    }
    // Raising the limit makes subshader 0 active again without reloading the shader, hence its two
    // passes.
    Shader::SetGlobalMaximumLOD(INT32_MAX);
    EXPECT_EQ(shader.GetActiveSubShaderPassCount(), 2);
}

TEST_F(ShaderPassLookupTest, SubShaderTagsAreFoundByValueAndReadFromTheActiveOrFirstSubShaderHavingThem)
{
    Shader& shader = Load(Named("Test/Tags", {Passes(1, 300, {{"RenderType", "Opaque"}}),
                                              Passes(1, 200, {{"RenderType", "Transparent"}, {"Queue", "Transparent"}}),
                                              Passes(1, 100, {{"RenderType", "Transparent"}, {"Custom", "Second"}})}));
    const auto id = [](const char* name) { return ShaderTagNameToID(name); };
    struct ByValue
    {
        const char* tag;
        const char* value;
        int32_t subShader;
    };
    // Transparent appears on subshaders 1 and 2 and the lower index wins. The lower-case "opaque"
    // still finds "Opaque", so names differing in case share an ID. A tag that exists with another
    // value gives -1, just like a tag that is absent.
    const ByValue byValue[] = {
        {"RenderType", "Transparent", 1}, {"RenderType", "opaque", 0}, {"RenderType", "Cutout", -1},
        {"Queue", "Opaque", -1},          {"Custom", "Second", 2},     {"Absent", "Opaque", -1},
    };
    for (const ByValue& c : byValue)
        EXPECT_EQ(shader.FindSubShaderByTagValue(id(c.tag), id(c.value)), c.subShader) << c.tag << "=" << c.value;

    struct ByTag
    {
        int32_t lodLimit;
        const char* tag;
        bool activeOnly;
        const char* value; // null: absent
    };
    // Limits of INT32_MAX, 250 and 150 make subshaders 0, 1 and 2 active in turn. At 250 the
    // active one answers Transparent for RenderType, but the search over all subshaders answers
    // Opaque, because it goes by list order and does not prefer the active one.
    const ByTag byTag[] = {
        {INT32_MAX, "RenderType", true, "Opaque"}, {INT32_MAX, "Custom", true, nullptr}, {INT32_MAX, "Custom", false, "Second"},
        {INT32_MAX, "Queue", false, "Transparent"}, {250, "RenderType", true, "Transparent"}, {250, "RenderType", false, "Opaque"},
        {150, "Custom", true, "Second"},            {150, "Absent", false, nullptr},
    };
    for (const ByTag& c : byTag)
    {
        Shader::SetGlobalMaximumLOD(c.lodLimit);
        // An ID of 0 means that no subshader searched has the tag.
        EXPECT_EQ(shader.FindPassByTag(id(c.tag), c.activeOnly), c.value != nullptr ? id(c.value) : 0)
            << c.lodLimit << " " << c.tag << (c.activeOnly ? " active" : " any");
    }
}

TEST_F(ShaderPassLookupTest, ASubShaderDrawsShadowsWithItsOwnCasterElseTheFirstUnlessItCastsNone)
{
    const SerializedPass lit = NormalPass("Lit", {{"LightMode", "ForwardBase"}});
    // The first caster sits at pass 1, behind the lit pass, so a returned index of 1 cannot be
    // confused with a default of 0. The last subshader has a caster of its own and also the tag
    // that forbids shadows.
    Shader& shader = Load(Named("Test/Casters", {SubShaderOf({lit, NormalPass("FirstCaster", {{"LightMode", "ShadowCaster"}})}),
                                                 SubShaderOf({lit}),
                                                 SubShaderOf({NormalPass("OwnCaster", {{"LightMode", "ShadowCaster"}})}),
                                                 SubShaderOf({NormalPass("Off", {{"LightMode", "ShadowCaster"}})},
                                                             {{"ForceNoShadowCasting", "true"}})}));
    struct Case
    {
        int32_t subShader;
        const char* pass; // null: no pass
        int32_t passIndex, foundSubShader;
    };
    // Subshader 1 has no caster and borrows pass 1 of subshader 0, so the found subshader differs
    // from the requested one. Subshader 3 gets nothing, neither its own caster nor the borrowed
    // one. Indices 4 and -1 are out of range and give null as well.
    const Case cases[] = {
        {0, "FirstCaster", 1, 0}, {1, "FirstCaster", 1, 0}, {2, "OwnCaster", 0, 2},
        {3, nullptr, 0, 0},       {4, nullptr, 0, 0},       {-1, nullptr, 0, 0},
    };
    for (const Case& c : cases)
    {
        // Starting from -9 proves that both outputs are written even when the result is null; they
        // are then 0.
        int32_t passIndex = -9;
        int32_t found = -9;
        const ShaderPass* pass = shader.GetShadowCasterPass(c.subShader, passIndex, found);
        EXPECT_EQ(pass != nullptr ? std::string(pass->name.c_str()) : std::string("none"), c.pass != nullptr ? c.pass : "none")
            << "subshader " << c.subShader;
        EXPECT_EQ(passIndex, c.passIndex) << "subshader " << c.subShader;
        EXPECT_EQ(found, c.foundSubShader) << "subshader " << c.subShader;
    }
}

TEST_F(ShaderPassLookupTest, FreeingARuntimeShaderInvalidatesTheImmediatePassRecordNamingIt)
{
    const SerializedShader parsed = Named("Test/Immediate", {Passes(1, 0)});
    struct Case
    {
        const char* name;
        std::function<void(Shader&)> freeRuntime;
    };
    // Two ways for the runtime shader to go away: replaced after a second read, with the object
    // surviving, or freed together with the object.
    const Case cases[] = {
        {"read again and prepared on a loading thread",
         [this, &parsed](Shader& shader) {
             std::thread loader([&] {
                 EXPECT_TRUE(ReadObject(BytesOf(parsed), shader));
                 shader.AfterSerializedRead();
             });
             // The join ensures that reading and preparation are complete before this thread
             // awakens the shader.
             loader.join();
             shader.AwakeFromLoad(0);
             // The frame's step frees the runtime shader the loading thread replaced.
             Shader::ProcessPendingResets();
         }},
        {"destroyed", [](Shader& shader) { Object::DestroyAndUnregister(&shader); }},
    };
    for (const Case& c : cases)
    {
        // The second round records some other shader, to show that freeing this one leaves an
        // unrelated record untouched.
        for (const bool recordNamesIt : {true, false})
        {
            SCOPED_TRACE(std::string(c.name) + (recordNamesIt ? ", recorded" : ", another recorded"));
            // Made outside the fixture's list, which would destroy it again.
            Shader& shader = *static_cast<Shader*>(
                Object::CreateOfType(Shader::GetTypeInfo(), &Shader::GetTypeInfo(), 0, MemLabelId::Shader, kCreateObjectDefault));
            ASSERT_TRUE(ReadObject(BytesOf(parsed), shader));
            shader.AfterSerializedRead();
            shader.AwakeFromLoad(0);
            // The ID is taken while the object exists, because the reference may no longer be
            // usable after freeRuntime.
            const int32_t id = shader.GetInstanceID();
            SetImmediatePassRecord({3, recordNamesIt ? id : id + 2});
            c.freeRuntime(shader);
            // -1 marks the record as invalid; otherwise the pass 3 set above must still be there.
            EXPECT_EQ(GetImmediatePassRecord().appliedPass, recordNamesIt ? -1 : 3);
            // The reread shader still exists and is destroyed here. The destroyed one no longer
            // resolves, so it is not destroyed twice.
            if (Object::ResolveInstanceID(id) != nullptr)
                Object::DestroyAndUnregister(&shader);
        }
    }
}
} // namespace
