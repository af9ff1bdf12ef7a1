// Completing a runtime shader: the fallback's subshaders, dependency messages,
// removal of what the device cannot run, and the pending resets that remove
// subshaders after a failed draw.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "graphics/shaders/ImmediatePassRecord.h"
#include "graphics/shaders/RuntimeShaderCompletion.h"
#include "graphics/shaders/ShaderNameRegistry.h"
#include "graphics/shaders/SubShader.h"
#include "graphics/shaders/tests/ConsoleCapture.h"
#include "graphics/shaders/tests/LoadedShaderTest.h"
#include "graphics/shaders/tests/ShaderRegistryScope.h"

namespace
{
// Passes whose name starts with 'X' cannot run on the device.
bool IsNotMarkedUnsupported(const ShaderPass& pass, const Shader*)
{
    // An unnamed pass counts as supported.
    return pass.name.empty() || pass.name.c_str()[0] != 'X';
}

// Lists names in pass order by following each entry to its pass, which may be shared with another
// shader.
std::vector<std::string> PassNames(const SubShader& subShader)
{
    std::vector<std::string> names;
    for (const SubShaderPassEntry& entry : subShader.passes)
        names.emplace_back(entry.pass->name.c_str());
    return names;
}

// Sets only the type and the name, so the pass carries no LightMode tag.
SerializedPass GrabPassNamed(const char* name)
{
    SerializedPass pass;
    pass.m_Type = kSerializedPassGrab;
    pass.m_Name = name;
    return pass;
}

// Gives each test its own name registry, a support check driven by pass names and a captured
// console. Tests that need a shader to be found by name must register it, since loading alone does
// not.
class RuntimeShaderCompletionTest : public LoadedShaderTest
{
protected:
    void SetUp() override
    {
        LoadedShaderTest::SetUp();
        m_Registry = &New<ShaderNameRegistry>();
        m_RegistryScope.emplace(*m_Registry);
        // Starts from the sources already in place and replaces one function, so whatever the base
        // fixture set stays.
        RuntimeShaderSources sources = GetRuntimeShaderSources();
        sources.isPassSupported = &IsNotMarkedUnsupported;
        SetRuntimeShaderSources(sources);
        // Cleared before the hook goes in, so that a test reads only its own output.
        CapturedConsole().clear();
        SetConsolePrintHook(&CaptureConsole);
    }
    // Undoes SetUp in reverse order, ending the registry scope before the base fixture cleans up.
    void TearDown() override
    {
        SetConsolePrintHook(nullptr);
        ResetRuntimeShaderSources();
        m_RegistryScope.reset();
        LoadedShaderTest::TearDown();
    }
    // The shader is loaded before its name is registered, so a shader that others refer to has to
    // go through here before they are loaded.
    Shader& LoadRegistered(const SerializedShader& parsed)
    {
        Shader& shader = Load(parsed);
        m_Registry->SetShaderName(shader.GetInstanceID(), parsed.m_Name);
        return shader;
    }
    static SerializedSubShader ForwardNamed(const char* base, const char* add, int32_t lod = 0)
    {
        return SubShaderOf({NormalPass(base, {{"LightMode", "ForwardBase"}}), NormalPass(add, {{"LightMode", "ForwardAdd"}})}, {}, lod);
    }

    ShaderNameRegistry* m_Registry = nullptr;

private:
    // Optional so that it can begin once the registry exists and end at a chosen point in
    // TearDown.
    std::optional<ShaderRegistryScope> m_RegistryScope;
};

TEST_F(RuntimeShaderCompletionTest, TheFallbacksSubShadersAreAppendedSharingTheirPasses)
{
    Shader& base = LoadRegistered(Named("Test/Base", {ForwardNamed("BaseFB", "BaseFA")}));
    // LOD 500 against the fallback's 0 lets the LOD limit further down choose between the two
    // subshaders.
    SerializedShader top = Named("Test/Top", {ForwardNamed("TopFB", "TopFA", 500)});
    top.m_FallbackName = "Test/Base";
    Shader& shader = Load(top);

    const RuntimeShader& runtime = *shader.GetRuntimeShader();
    ASSERT_EQ(runtime.subShaders.size(), 2u);
    EXPECT_EQ(PassNames(*runtime.subShaders[1]), (std::vector<std::string>{"BaseFB", "BaseFA"}));
    const ShaderPass* shared = base.GetRuntimeShader()->subShaders[0]->passes[0].pass;
    EXPECT_EQ(runtime.subShaders[1]->passes[0].pass, shared);
    // One share for each of the two runtime shaders that hold the pass.
    EXPECT_EQ(shared->shareCount, 2);
    ASSERT_EQ(runtime.keywordRemaps.size(), 1u);
    for (const SubShaderPassEntry& entry : runtime.subShaders[1]->passes)
        EXPECT_EQ(entry.keywordRemapIndex, 0) << "the fallback's own passes share one table";
    // Only passes that came from another shader have a remap table. The shader's own passes and
    // indices out of range both give null, so null does not tell a caller which of the two it met.
    EXPECT_EQ(shader.GetPassKeywordRemap(1, 1), runtime.keywordRemaps[0]);
    EXPECT_EQ(shader.GetPassKeywordRemap(0, 1), nullptr) << "its own pass";
    EXPECT_EQ(shader.GetPassKeywordRemap(1, 2), nullptr) << "no such pass";
    EXPECT_EQ(shader.GetPassKeywordRemap(2, 0), nullptr) << "no such subshader";
    EXPECT_EQ(runtime.subShaders[1]->queue, -1);

    // Below the top subshader's LOD the fallback's subshader draws.
    Shader::SetGlobalMaximumLOD(200);
    // With the limit at 200 the shader's own subshader, at LOD 500, is passed over and index 1 is
    // chosen.
    EXPECT_EQ(shader.GetActiveSubShaderIndex(), 1);
    // The limit is global, so it is put back for the tests that follow.
    Shader::SetGlobalMaximumLOD(INT32_MAX);
    EXPECT_EQ(CapturedConsole().find("not found"), std::string::npos) << CapturedConsole();
}

// The fallback's subshaders took passes of a library shader: in the shader
// falling back to it, those passes share the library's table instead of each
// building one.
TEST_F(RuntimeShaderCompletionTest, PassesTheFallbackTookFromOneShaderShareOneRemapTable)
{
    constexpr int kTaken = 100;
    SerializedPass use;
    use.m_Type = kSerializedPassUse;
    // The part after the last slash is the pass name and the rest is the shader name. All 100
    // library passes carry the name, so one use-pass takes them all.
    use.m_UseName = "Test/Library/Taken";
    LoadRegistered(Named("Test/Library", {SubShaderOf(std::vector<SerializedPass>(kTaken, NormalPass("Taken")))}));
    LoadRegistered(Named("Test/Base", {SubShaderOf({NormalPass("BaseOwn"), use}), SubShaderOf({use})}));
    SerializedShader top = Named("Test/Top", {ForwardNamed("TopFB", "TopFA")});
    top.m_FallbackName = "Test/Base";
    Shader& shader = Load(top);

    const RuntimeShader& runtime = *shader.GetRuntimeShader();
    ASSERT_EQ(runtime.subShaders.size(), 3u);
    // The fallback's own pass comes first, followed by the 100 taken ones; the next subshader
    // holds only taken passes.
    ASSERT_EQ(runtime.subShaders[1]->passes.size(), size_t(kTaken + 1));
    ASSERT_EQ(runtime.subShaders[2]->passes.size(), size_t(kTaken));
    EXPECT_EQ(runtime.keywordRemaps.size(), 2u) << "the fallback's own table and the library's";
    EXPECT_EQ(runtime.subShaders[1]->passes[0].keywordRemapIndex, 0);
    // Skips pass 0 of the first appended subshader, which is the fallback's own and uses table 0.
    for (size_t subShader = 1; subShader < 3; ++subShader)
        for (size_t i = subShader == 1 ? 1 : 0; i < runtime.subShaders[subShader]->passes.size(); ++i)
            EXPECT_EQ(runtime.subShaders[subShader]->passes[i].keywordRemapIndex, 1) << subShader << " " << i;
}

// A fallback chain that comes back to a shader already in it stops there, so
// no subshader is taken twice: a shader found again under an old name, and two
// shaders falling back to each other, built from the first.
TEST_F(RuntimeShaderCompletionTest, AFallbackChainStopsAtAShaderAlreadyInIt)
{
    struct Stored
    {
        const char* name;
        const char* fallback;
        const char* pass;
    };
    struct Case
    {
        const char* name;
        std::vector<Stored> shaders;
        // The pass names of each shader's subshaders, the first shader built first.
        std::vector<std::vector<std::string>> subShaderPasses;
    };
    // The shader built first gathers the whole chain, and those built inside it stop at a shader
    // already under way. In the second case A holds both passes, while B, built as part of A,
    // meets A again and keeps only its own.
    const Case cases[] = {
        {"its own old name", {{"Legacy Shaders/Diffuse", "Diffuse", "Own"}}, {{"Own"}}},
        {"A to B to A", {{"Test/A", "Test/B", "PassA"}, {"Test/B", "Test/A", "PassB"}}, {{"PassA", "PassB"}, {"PassB"}}},
        {"A to B to C to B", {{"Test/A", "Test/B", "PassA"}, {"Test/B", "Test/C", "PassB"}, {"Test/C", "Test/B", "PassC"}},
         {{"PassA", "PassB", "PassC"}, {"PassB", "PassC"}, {"PassC"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<Shader*> shaders;
        for (const Stored& stored : c.shaders)
        {
            SerializedShader parsed = Named(stored.name, {SubShaderOf({NormalPass(stored.pass)})});
            parsed.m_FallbackName = stored.fallback;
            // Reading does not build the runtime form. Every shader of the case is read and
            // registered before any is built, because a cycle needs each name to be found.
            Shader& shader = ReadShader(BytesOf(parsed));
            shader.AfterSerializedRead();
            m_Registry->SetShaderName(shader.GetInstanceID(), parsed.m_Name);
            shaders.push_back(&shader);
        }
        // Waking the first shader builds the others through the chain. The later calls must leave
        // those results alone: B rebuilt on its own would gain PassA.
        for (Shader* shader : shaders)
            shader->AwakeFromLoad(0);
        for (size_t i = 0; i < shaders.size(); ++i)
        {
            std::vector<std::string> passes;
            // Each subshader has one pass, so the flat list shows the order of the subshaders too.
            for (const SubShader* subShader : shaders[i]->GetRuntimeShader()->subShaders)
                for (const std::string& pass : PassNames(*subShader))
                    passes.push_back(pass);
            EXPECT_EQ(passes, c.subShaderPasses[i]) << c.shaders[i].name;
        }
        // Cases reuse names such as Test/A, so this case's shaders give theirs up before the next
        // one registers its own.
        for (Shader* shader : shaders)
            m_Registry->SetShaderName(shader->GetInstanceID(), "");
    }
}

// Each shader holds a copy of every subshader its fallback holds, so a long
// chain grew as its length squared (3,000 stored shaders took 4.5 million
// copies). Past a depth no real chain comes near, a shader keeps its own
// subshaders and says which fallback it left out, built from either end.
TEST_F(RuntimeShaderCompletionTest, ALongFallbackChainHoldsAtMostADepthOfCopiesPerShader)
{
    constexpr int32_t kLength = 300;
    // The shader's own subshader plus at most 16 taken from its fallbacks.
    constexpr size_t kMostHeld = 17;
    for (const bool fromTheEnd : {true, false})
    {
        SCOPED_TRACE(fromTheEnd ? "built from the end" : "built from the first");
        CapturedConsole().clear();
        std::vector<Shader*> shaders;
        std::vector<std::string> names;
        for (int32_t i = 0; i < kLength; ++i)
        {
            names.push_back("Test/Chain" + std::to_string(i));
            SerializedShader parsed = Named(names.back().c_str(), {SubShaderOf({NormalPass("P")})});
            // The last shader names no fallback, which ends the chain.
            if (i + 1 < kLength)
                parsed.m_FallbackName = ("Test/Chain" + std::to_string(i + 1)).c_str();
            Shader& shader = ReadShader(BytesOf(parsed));
            shader.AfterSerializedRead();
            m_Registry->SetShaderName(shader.GetInstanceID(), parsed.m_Name);
            shaders.push_back(&shader);
        }
        // From the end, each shader finds its fallback already built. From the first, one call has
        // to build down the chain, so the bound must hold for nested builds as well.
        if (fromTheEnd)
            for (int32_t i = kLength; i-- > 0;)
                shaders[size_t(i)]->AwakeFromLoad(0);
        else
            for (Shader* shader : shaders)
                shader->AwakeFromLoad(0);

        size_t held = 0;
        for (int32_t i = 0; i < kLength; ++i)
        {
            const size_t count = shaders[size_t(i)]->GetRuntimeShader()->subShaders.size();
            EXPECT_LE(count, kMostHeld) << names[size_t(i)];
            held += count;
        }
        // At most 5,100 subshaders in total, where unlimited copying would hold 300 * 301 / 2 =
        // 45,150.
        EXPECT_LE(held, size_t(kLength) * kMostHeld);
        if (fromTheEnd)
        {
            // Counts grow by one per shader from the end: shader 299 holds 1, shader 298 holds 2,
            // and shader 283 reaches 17.
            for (int32_t k = 0; k < int32_t(kMostHeld); ++k)
                EXPECT_EQ(shaders[size_t(kLength - 1 - k)]->GetRuntimeShader()->subShaders.size(), size_t(k + 1)) << k;
        }
        EXPECT_NE(CapturedConsole().find("fallback chain is longer than"), std::string::npos);
        for (Shader* shader : shaders)
            m_Registry->SetShaderName(shader->GetInstanceID(), "");
    }
}

// A use-pass builds the shader it names, which resolves its own use-passes on
// the same stack: a downloaded bundle holds thousands of minimal shaders, each
// using a pass of the next. Past a depth no real chain comes near the use-pass
// finds nothing, as one naming a missing shader does, and says so once.
TEST_F(RuntimeShaderCompletionTest, ALongUsePassChainStopsResolvingPastADepth)
{
    struct Case
    {
        int32_t length;
        const char* refused; // the shader whose use-pass is left unresolved, or null
    };
    // Seventeen shaders are joined by 16 use-passes, which is still allowed. With eighteen, the
    // link from shader 16 to shader 17 is the seventeenth and is refused.
    const Case cases[] = {
        {2, nullptr},
        {17, nullptr},
        {18, "Shader 'Test/UseChain16': use-pass 'Test/UseChain17/P' left unresolved: use-passes nest more than 16 shaders deep\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.length);
        CapturedConsole().clear();
        std::vector<Shader*> shaders;
        for (int32_t i = 0; i < c.length; ++i)
        {
            const std::string name = "Test/UseChain" + std::to_string(i);
            SerializedPass pass = NormalPass("P");
            if (i + 1 < c.length)
            {
                // Starts over from an empty pass, so nothing of the normal pass is carried into
                // the use-pass.
                pass = SerializedPass();
                pass.m_Type = kSerializedPassUse;
                pass.m_UseName = ("Test/UseChain" + std::to_string(i + 1) + "/P").c_str();
            }
            Shader& shader = ReadShader(BytesOf(Named(name.c_str(), {SubShaderOf({pass})})));
            shader.AfterSerializedRead();
            m_Registry->SetShaderName(shader.GetInstanceID(), name.c_str());
            shaders.push_back(&shader);
        }
        // Building the first builds the rest through the chain.
        for (Shader* shader : shaders)
            shader->AwakeFromLoad(0);

        if (c.refused == nullptr)
        {
            for (Shader* shader : shaders)
            {
                ASSERT_TRUE(shader->IsSupported()) << shader->GetName();
                ASSERT_EQ(shader->GetRuntimeShader()->subShaders.size(), 1u) << shader->GetName();
                // However long the chain, each shader ends up with the one real pass, which
                // belongs to the last shader.
                EXPECT_EQ(PassNames(*shader->GetRuntimeShader()->subShaders[0]), std::vector<std::string>{"P"}) << shader->GetName();
            }
            EXPECT_EQ(CapturedConsole().find("left unresolved"), std::string::npos) << CapturedConsole();
        }
        else
        {
            const std::string& console = CapturedConsole();
            const size_t at = console.find(c.refused);
            // Prints only the start of the console, which can be long for a chain.
            EXPECT_NE(at, std::string::npos) << console.substr(0, 2000);
            // The refused subshader is dropped; the end of the chain keeps its own pass.
            EXPECT_FALSE(shaders[16]->IsSupported());
            EXPECT_TRUE(shaders.back()->IsSupported());
        }
        for (Shader* shader : shaders)
            m_Registry->SetShaderName(shader->GetInstanceID(), "");
    }
}

// Checking a dependency builds the shader it names, which checks its own on
// the same stack: thousands of minimal shaders each depending on the next
// overflowed it. Past a depth no real chain comes near a dependency is left
// to be built when asked for, and that is said once.
TEST_F(RuntimeShaderCompletionTest, ALongDependencyChainStopsCheckingPastADepth)
{
    struct Case
    {
        int32_t length;
        const char* unchecked; // the line for the dependency left unchecked, or null
    };
    // The same counting as for use-passes: 16 links are checked, and the seventeenth, from shader
    // 16 to shader 17, is reported.
    const Case cases[] = {
        {2, nullptr},
        {17, nullptr},
        {18, "Shader 'Test/DependencyChain16': dependency 'Next' shader 'Test/DependencyChain17' left unchecked: dependencies nest "
             "more than 16 shaders deep\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.length);
        CapturedConsole().clear();
        std::vector<Shader*> shaders;
        for (int32_t i = 0; i < c.length; ++i)
        {
            const std::string name = "Test/DependencyChain" + std::to_string(i);
            SerializedShader parsed = Named(name.c_str(), {SubShaderOf({NormalPass("P")})});
            if (i + 1 < c.length)
                parsed.m_Dependencies.push_back({core::string("Next"), core::string(("Test/DependencyChain" + std::to_string(i + 1)).c_str())});
            Shader& shader = ReadShader(BytesOf(parsed));
            shader.AfterSerializedRead();
            m_Registry->SetShaderName(shader.GetInstanceID(), name.c_str());
            shaders.push_back(&shader);
        }
        // Building the first builds the rest through the chain.
        for (Shader* shader : shaders)
            shader->AwakeFromLoad(0);

        const std::string& console = CapturedConsole();
        if (c.unchecked == nullptr)
        {
            EXPECT_EQ(console.find("left unchecked"), std::string::npos) << console;
        }
        else
        {
            const size_t at = console.find(c.unchecked);
            EXPECT_NE(at, std::string::npos) << console.substr(0, 2000);
            // Searches on from the end of the expected line, so a second report fails the test.
            EXPECT_EQ(console.find("left unchecked", at + std::strlen(c.unchecked)), std::string::npos) << console.substr(0, 2000);
        }
        EXPECT_EQ(console.find("not found"), std::string::npos) << console.substr(0, 2000);
        // A dependency left unchecked is still found when asked for.
        for (size_t i = 0; i < shaders.size(); ++i)
        {
            // A dependency adds no subshaders, so leaving one unchecked does not affect whether
            // the shader is supported.
            EXPECT_TRUE(shaders[i]->IsSupported()) << shaders[i]->GetName();
            // The last shader declares no dependency and gives null.
            EXPECT_EQ(shaders[i]->GetDependency("Next"), i + 1 < shaders.size() ? shaders[i + 1] : nullptr) << shaders[i]->GetName();
        }
        for (Shader* shader : shaders)
            m_Registry->SetShaderName(shader->GetInstanceID(), "");
    }
}

// Each kind of link is bounded on its own: a chain taking turns between a
// use-pass, a fallback and a dependency nests at most the three bounds added,
// never one inside another's.
TEST_F(RuntimeShaderCompletionTest, AChainMixingUsePassesFallbacksAndDependenciesNestsAtMostTheirBoundsAdded)
{
    constexpr int32_t kLength = 60;
    const auto name = [](int32_t i) { return "Test/MixedChain" + std::to_string(i); };
    std::vector<Shader*> shaders;
    for (int32_t i = 0; i < kLength; ++i)
    {
        SerializedPass pass = NormalPass("P");
        const bool linked = i + 1 < kLength;
        // The link kind follows the index modulo 3: 0 is a use-pass, 1 a fallback and 2 a
        // dependency. A shader with either of the last two keeps its normal pass.
        if (linked && i % 3 == 0)
        {
            pass = SerializedPass();
            pass.m_Type = kSerializedPassUse;
            pass.m_UseName = (name(i + 1) + "/P").c_str();
        }
        SerializedShader parsed = Named(name(i).c_str(), {SubShaderOf({pass})});
        if (linked && i % 3 == 1)
            parsed.m_FallbackName = name(i + 1).c_str();
        if (linked && i % 3 == 2)
            parsed.m_Dependencies.push_back({core::string("Next"), core::string(name(i + 1).c_str())});
        Shader& shader = ReadShader(BytesOf(parsed));
        shader.AfterSerializedRead();
        m_Registry->SetShaderName(shader.GetInstanceID(), name(i).c_str());
        shaders.push_back(&shader);
    }
    // Only the first shader is woken, so any other runtime form that exists was built through the
    // chain.
    shaders[0]->AwakeFromLoad(0);

    // Shader 48 is 16 use-passes, 16 fallbacks and 16 dependencies down.
    const std::string& console = CapturedConsole();
    // Takes the first report, which comes from the deepest point reached. Shaders 0, 3 and so on
    // up to 45 account for the 16 allowed use-passes, which makes shader 48's the seventeenth.
    const size_t at = console.find("Shader 'Test/MixedChain");
    ASSERT_NE(at, std::string::npos) << "the chain was built to its end";
    EXPECT_EQ(console.substr(at, console.find('\n', at) - at),
              "Shader 'Test/MixedChain48': use-pass 'Test/MixedChain49/P' left unresolved: use-passes nest more than 16 shaders deep");
    // Shader 49 was read and registered but not built, so it has no runtime form at all.
    EXPECT_EQ(shaders[49]->GetRuntimeShader(), nullptr) << "built past the bounds";
    for (Shader* shader : shaders)
        m_Registry->SetShaderName(shader->GetInstanceID(), "");
}

// A shader built on demand while another resolves its use-passes may fall back
// to that one, whose runtime form still holds a null slot for each subshader
// already dropped: only the subshaders it holds are taken.
TEST_F(RuntimeShaderCompletionTest, AFallbackToAShaderStillResolvingItsUsePassesTakesNoDroppedSubShader)
{
    auto use = [](const char* name) {
        SerializedPass pass;
        pass.m_Type = kSerializedPassUse;
        pass.m_UseName = name;
        return pass;
    };
    // Registered but not woken, so that the use-pass below is what builds it, in the middle of the
    // other shader's own build.
    SerializedShader lateParsed = Named("Test/Late", {SubShaderOf({NormalPass("P")})});
    lateParsed.m_FallbackName = "Test/Using";
    Shader& late = ReadShader(BytesOf(lateParsed));
    late.AfterSerializedRead();
    m_Registry->SetShaderName(late.GetInstanceID(), "Test/Late");
    // The order of the two subshaders matters. The first names a shader that does not exist and is
    // dropped, leaving its null slot in place by the time the second causes the late shader to be
    // built.
    SerializedShader usingParsed = Named("Test/Using", {SubShaderOf({use("Test/Missing/P")}), SubShaderOf({use("Test/Late/P")})});
    Shader& user = ReadShader(BytesOf(usingParsed));
    user.AfterSerializedRead();
    m_Registry->SetShaderName(user.GetInstanceID(), "Test/Using");

    // The use-pass builds the late shader, whose fallback is the one being built.
    user.AwakeFromLoad(0);
    ASSERT_TRUE(user.IsSupported());
    // Only the second subshader is left, holding the late shader's pass.
    ASSERT_EQ(user.GetRuntimeShader()->subShaders.size(), 1u);
    EXPECT_EQ(PassNames(*user.GetRuntimeShader()->subShaders[0]), std::vector<std::string>{"P"});
    ASSERT_TRUE(late.IsSupported());
    EXPECT_EQ(PassNames(*late.GetRuntimeShader()->subShaders[0]), std::vector<std::string>{"P"});
    for (Shader* shader : {&late, &user})
        m_Registry->SetShaderName(shader->GetInstanceID(), "");
}

TEST_F(RuntimeShaderCompletionTest, MissingFallbacksAndDependenciesArePrintedAndLoadingGoesOn)
{
    SerializedShader parsed = Named("Test/Top", {ForwardNamed("FB", "FA")});
    parsed.m_FallbackName = "Test/Missing";
    parsed.m_Dependencies.push_back({core::string("BaseMapShader"), core::string("Test/Nope")});
    Shader& shader = Load(parsed);
    EXPECT_TRUE(shader.IsSupported());
    EXPECT_EQ(shader.GetRuntimeShader()->subShaders.size(), 1u);
    // Searching for both lines as one string also checks their order: the fallback is reported
    // before the dependencies.
    EXPECT_NE(CapturedConsole().find("Shader 'Test/Top': fallback shader 'Test/Missing' not found\n"
                                     "Shader 'Test/Top': dependency 'BaseMapShader' shader 'Test/Nope' not found\n"),
              std::string::npos)
        << CapturedConsole();
}

TEST_F(RuntimeShaderCompletionTest, DependenciesAreFoundByTheirName)
{
    Shader& base = LoadRegistered(Named("Test/Base", {ForwardNamed("FB", "FA")}));
    SerializedShader parsed = Named("Test/Top", {ForwardNamed("FB", "FA")});
    parsed.m_Dependencies.push_back({core::string("BaseMapShader"), core::string("Test/Base")});
    parsed.m_Dependencies.push_back({core::string("Unnamed"), core::string("")});
    Shader& shader = Load(parsed);
    EXPECT_EQ(shader.GetDependency("BaseMapShader"), &base);
    // Dependency names are matched with their case.
    EXPECT_EQ(shader.GetDependency("basemapshader"), nullptr);
    EXPECT_EQ(shader.GetDependency("Unnamed"), nullptr);
    EXPECT_EQ(shader.GetDependency("Missing"), nullptr);
}

TEST_F(RuntimeShaderCompletionTest, UnsupportedPassesTakeTheirPathOrTheWholeSubShader)
{
    struct Case
    {
        const char* name;
        SerializedSubShader tested;
        std::vector<std::string> kept; // empty: the subshader is removed
    };
    // A failing pass with a known light mode takes its whole path along, so ForwardAdd removes
    // ForwardBase but leaves ShadowCaster. A failing untagged or Vertex pass removes the
    // subshader, and one with an unknown light mode removes only itself. Grab passes do not keep a
    // subshader alive by themselves.
    const Case cases[] = {
        {"forward add drops forward base, shadow caster stays",
         SubShaderOf({NormalPass("FB", {{"LightMode", "ForwardBase"}}), NormalPass("XFA", {{"LightMode", "ForwardAdd"}}),
                      NormalPass("SC", {{"LightMode", "ShadowCaster"}})}),
         {"SC"}},
        {"unknown light mode drops only itself",
         SubShaderOf({NormalPass("FB", {{"LightMode", "ForwardBase"}}), NormalPass("XN", {{"LightMode", "Unheard"}})}),
         {"FB"}},
        {"untagged pass", SubShaderOf({NormalPass("P"), NormalPass("XQ")}), {}},
        {"vertex pass", SubShaderOf({NormalPass("XV", {{"LightMode", "Vertex"}}), NormalPass("P")}), {}},
        {"only a grab pass", SubShaderOf({GrabPassNamed("G")}), {}},
        {"a grab pass left alone", SubShaderOf({GrabPassNamed("G"), NormalPass("XB", {{"LightMode", "ForwardBase"}})}), {}},
        {"no passes", SubShaderOf({}), {}},
        {"all supported", SubShaderOf({GrabPassNamed("G"), NormalPass("P")}), {"G", "P"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The second subshader always survives, so when the tested one is removed, "Other" moves
        // to index 0 and the count falls from 2 to 1.
        Shader& shader = Load(Named("Test/Strip", {c.tested, SubShaderOf({NormalPass("Other")})}));
        const RuntimeShader& runtime = *shader.GetRuntimeShader();
        ASSERT_EQ(runtime.subShaders.size(), c.kept.empty() ? 1u : 2u);
        EXPECT_EQ(PassNames(*runtime.subShaders[0]), c.kept.empty() ? std::vector<std::string>{"Other"} : c.kept);
        // The stored count has to follow the list after passes are taken out.
        EXPECT_EQ(runtime.subShaders[0]->passCount, static_cast<int32_t>(runtime.subShaders[0]->passes.size()));
        EXPECT_TRUE(runtime.removedSubShaders.empty()) << "freed after removal";
    }
    Shader& caster = Load(Named("Test/Caster", {SubShaderOf({NormalPass("FB", {{"LightMode", "ForwardBase"}}),
                                                             NormalPass("XFA", {{"LightMode", "ForwardAdd"}}),
                                                             NormalPass("SC", {{"LightMode", "ShadowCaster"}})})}));
    // The caster was third of three passes, so an index kept from before the removal would point
    // past the end of the list.
    EXPECT_EQ(caster.GetRuntimeShader()->subShaders[0]->shadowCasterPass, 0) << "found again after the removal";
}

TEST_F(RuntimeShaderCompletionTest, RemovingEverySubShaderWarnsOnlyWhenAFallbackIsNamed)
{
    // Its only pass fails with the Vertex light mode, which removes the whole subshader and leaves
    // the shader with none.
    const SerializedSubShader unsupported = SubShaderOf({NormalPass("XV", {{"LightMode", "Vertex"}})});
    SerializedShader named = Named("Test/Gone", {unsupported});
    named.m_FallbackName = "Test/Missing";
    EXPECT_FALSE(Load(named).IsSupported());
    EXPECT_NE(CapturedConsole().find("WARNING: Shader Unsupported: 'Test/Gone' - All subshaders removed\n"
                                     "WARNING: Shader Did you use #pragma only_renderers and omit this platform?\n"
                                     "WARNING: Shader If subshaders removal was intentional, you may have forgotten turning Fallback off?\n"),
              std::string::npos)
        << CapturedConsole();

    // The second shader has the same name and differs only in naming no fallback, so the earlier
    // warning must not be left in the console.
    CapturedConsole().clear();
    EXPECT_FALSE(Load(Named("Test/Gone", {unsupported})).IsSupported());
    EXPECT_EQ(CapturedConsole().find("WARNING"), std::string::npos) << CapturedConsole();
}

// The support check is a plain function without state of its own, so these flags let a test change
// its answer after the shader is loaded.
bool s_RejectA = false;
bool s_RejectB = false;
bool RejectsFlaggedPasses(const ShaderPass& pass, const Shader*)
{
    return !((s_RejectA && pass.name == "A") || (s_RejectB && pass.name == "B"));
}

TEST_F(RuntimeShaderCompletionTest, APendingResetRemovesFailedSubShadersAndSelectsAgain)
{
    // The flags outlive a test, so they are cleared before loading; otherwise passes could be
    // removed at once.
    s_RejectA = s_RejectB = false;
    RuntimeShaderSources sources = GetRuntimeShaderSources();
    sources.isPassSupported = &RejectsFlaggedPasses;
    SetRuntimeShaderSources(sources);
    // Under a limit of 200 the subshader at 300 is skipped and A, the first of the two at 100,
    // becomes active at index 1.
    Shader& shader = Load(Named("Test/Reset", {SubShaderOf({NormalPass("B", {{"LightMode", "ForwardBase"}})}, {}, 300),
                                               SubShaderOf({NormalPass("A", {{"LightMode", "ForwardBase"}})}, {}, 100),
                                               SubShaderOf({NormalPass("C", {{"LightMode", "ForwardBase"}})}, {}, 100)}));
    Shader::SetGlobalMaximumLOD(200);
    ASSERT_EQ(shader.GetActiveSubShaderIndex(), 1);

    // Removing the subshader before the active one shifts the rest.
    s_RejectB = true;
    Shader::QueueForPendingReset(&shader);
    // A null entry must be accepted and must not stop the real one from being handled.
    Shader::QueueForPendingReset(nullptr);
    Shader::ProcessPendingResets();
    const RuntimeShader& runtime = *shader.GetRuntimeShader();
    ASSERT_EQ(runtime.subShaders.size(), 2u);
    // B was at index 0, so A moves from 1 to 0. The active index and the path index both have to
    // follow, or they would select C.
    EXPECT_EQ(runtime.activeSubShader, 0);
    EXPECT_EQ(runtime.pathSubShader[2], 0);
    EXPECT_EQ(PassNames(*runtime.subShaders[runtime.activeSubShader]), std::vector<std::string>{"A"});

    // Nothing queued: nothing changes even though A now fails.
    s_RejectA = true;
    Shader::ProcessPendingResets();
    EXPECT_EQ(shader.GetRuntimeShader()->subShaders.size(), 2u);

    Shader::QueueForPendingReset(&shader);
    Shader::ProcessPendingResets();
    // A is now removed as well, and C, the one subshader left, is selected in its place.
    EXPECT_EQ(PassNames(*shader.GetRuntimeShader()->subShaders[shader.GetActiveSubShaderIndex()]), std::vector<std::string>{"C"});
    Shader::SetGlobalMaximumLOD(INT32_MAX);
}

TEST_F(RuntimeShaderCompletionTest, APendingResetThatLeavesNothingFallsBackToTheErrorRuntime)
{
    s_RejectA = false;
    RuntimeShaderSources sources = GetRuntimeShaderSources();
    sources.isPassSupported = &RejectsFlaggedPasses;
    SetRuntimeShaderSources(sources);
    Shader& shader = Load(Named("Test/Reset", {SubShaderOf({NormalPass("A", {{"LightMode", "ShadowCaster"}})})}));
    // Written by the lookup below; the test checks only the pass it returns.
    int32_t passIndex = 0;
    int32_t subShaderIndex = 0;
    ASSERT_NE(shader.GetShadowCasterPass(passIndex, subShaderIndex), nullptr);
    // Records pass 0 of this shader as the one applied, so the reset has a record to clear when it
    // frees that pass.
    SetImmediatePassRecord({0, shader.GetInstanceID()});
    s_RejectA = true;
    Shader::QueueForPendingReset(&shader);
    Shader::ProcessPendingResets();
    EXPECT_FALSE(shader.IsSupported());
    EXPECT_EQ(GetImmediatePassRecord().appliedPass, -1) << "its pass was freed";
    // The record is global, so the default is put back for later tests.
    SetImmediatePassRecord(ImmediatePassRecord());
    EXPECT_EQ(shader.GetShadowCasterPass(passIndex, subShaderIndex), nullptr);
    // The error runtime is not the shader's own, so the reset must leave its subshader in place.
    EXPECT_EQ(m_ErrorRuntime->subShaders.size(), 1u);
}
} // namespace
