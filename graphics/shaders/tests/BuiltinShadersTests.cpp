// The builtin error, loading and clear shaders: looked up once among the
// builtin resources (again while missing), the error shader's runtime shader
// shared by every shader without a usable one, and released at shutdown.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "graphics/shaders/BuiltinResourceFinder.h"
#include "graphics/shaders/SubShader.h"
#include "graphics/shaders/tests/LoadedShaderTest.h"

namespace
{
std::map<std::string, Object*> s_Builtins;
// Counts misses as well as hits, so the tests can tell a cached answer from a repeated lookup.
int s_Lookups = 0;
Object* FindFakeBuiltin(const TypeInfo&, core::string_ref name)
{
    ++s_Lookups;
    // The key is built from pointer and length, so the name need not be null-terminated.
    auto found = s_Builtins.find(std::string(name.data(), name.size()));
    return found != s_Builtins.end() ? found->second : nullptr;
}

class BuiltinShadersTest : public LoadedShaderTest
{
protected:
    // Destroyed by the test itself.
    static Shader& NewUnowned()
    {
        return *static_cast<Shader*>(
            Object::CreateOfType(Shader::GetTypeInfo(), &Shader::GetTypeInfo(), 0, MemLabelId::Shader, kCreateObjectDefault));
    }
    void SetUp() override
    {
        LoadedShaderTest::SetUp();
        // Drops builtin shaders cached by an earlier test; otherwise a getter could answer without
        // calling the finder and the lookup counts would be off.
        Shader::ReleaseBuiltinShaders();
        m_ErrorRuntime = nullptr;
        s_Builtins.clear();
        s_Lookups = 0;
        SetBuiltinResourceFinder(&FindFakeBuiltin);
    }
    void TearDown() override
    {
        // s_Builtins keeps its entries until the next SetUp, so the finder is removed before the
        // base fixture tears down the shaders they point to.
        SetBuiltinResourceFinder(nullptr);
        LoadedShaderTest::TearDown();
    }
};

TEST_F(BuiltinShadersTest, AMissingErrorShaderIsLookedUpAgainAndShadersStartWithoutARuntime)
{
    EXPECT_EQ(Shader::GetErrorShader(), nullptr);
    EXPECT_EQ(Shader::GetErrorShader(), nullptr);
    // Two misses cost two lookups: a null result is not cached. The count is read before the calls
    // below, which could add to it.
    EXPECT_EQ(s_Lookups, 2);
    EXPECT_EQ(Shader::GetErrorRuntimeShader(), nullptr);
    EXPECT_EQ(New<Shader>(MemLabelId::Shader).GetRuntimeShader(), nullptr);
}

TEST_F(BuiltinShadersTest, AnErrorShaderWithoutRuntimeGetsTheDefaultOneWhichNewShadersShare)
{
    Shader& error = New<Shader>(MemLabelId::Shader);
    // Created before the error shader is registered, so there is no shared runtime yet for it to
    // pick up.
    ASSERT_EQ(error.GetRuntimeShader(), nullptr);
    s_Builtins["Internal-ErrorShader.shader"] = &error;

    EXPECT_EQ(Shader::GetErrorShader(), &error);
    EXPECT_EQ(Shader::GetErrorShader(), &error);
    EXPECT_EQ(s_Lookups, 1) << "cached once found";
    const RuntimeShader* shared = Shader::GetErrorRuntimeShader();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(error.GetRuntimeShader(), shared);
    // The default runtime is one subshader without passes, at queue 2000. Having a runtime is
    // therefore not enough for IsSupported to return true.
    ASSERT_EQ(shared->subShaders.size(), 1u);
    EXPECT_EQ(shared->subShaders[0]->passCount, 0);
    EXPECT_EQ(shared->queue, 2000);
    EXPECT_FALSE(error.IsSupported());
    Shader& sharing = New<Shader>(MemLabelId::Shader);
    EXPECT_EQ(sharing.GetRuntimeShader(), shared);

    // The release has to clear the pointer in each shader that shares the runtime, not just in the
    // error shader, as both outlive it here.
    Shader::ReleaseBuiltinShaders();
    EXPECT_EQ(Shader::GetErrorRuntimeShader(), nullptr);
    EXPECT_EQ(error.GetRuntimeShader(), nullptr);
    EXPECT_EQ(sharing.GetRuntimeShader(), nullptr) << "never left pointing at the freed runtime";
}

TEST_F(BuiltinShadersTest, ALoadedErrorShaderLendsItsSubShaderToUnsupportedShaders)
{
    Shader& error = Load(Named("Hidden/InternalErrorShader", {SubShaderOf({NormalPass("Magenta")})}));
    s_Builtins["Internal-ErrorShader.shader"] = &error;
    // This call turns the runtime the shader was loaded with into the shared one, so it must come
    // before the broken shader is loaded.
    ASSERT_EQ(Shader::GetErrorShader(), &error);
    EXPECT_FALSE(error.IsSupported()) << "its runtime is the shared one now";

    // With no subshaders of its own it falls back to the shared runtime; finding the pass
    // "Magenta" there shows whose subshader it got.
    Shader& broken = Load(Named("Test/Broken", {}));
    EXPECT_FALSE(broken.IsSupported());
    ASSERT_EQ(broken.GetRuntimeShader(), error.GetRuntimeShader());
    EXPECT_EQ(broken.GetRuntimeShader()->subShaders[0]->passes[0].pass->name, "Magenta");
}

TEST_F(BuiltinShadersTest, LoadingAndClearShadersAreCachedUntilReleasedOrDestroyed)
{
    Shader& loading = New<Shader>(MemLabelId::Shader);
    // Created outside the fixture's New because the test destroys it halfway through.
    Shader& clear = NewUnowned();
    s_Builtins["Internal-Loading.shader"] = &loading;
    s_Builtins["Internal-Clear.shader"] = &clear;
    EXPECT_EQ(Shader::GetLoadingShader(), &loading);
    EXPECT_EQ(Shader::GetClearShader(), &clear);
    EXPECT_EQ(Shader::GetLoadingShader(), &loading);
    // Three calls, two lookups: the second request for the loading shader came from the cache.
    EXPECT_EQ(s_Lookups, 2);

    Shader::ReleaseBuiltinShaders();
    EXPECT_EQ(Shader::GetClearShader(), &clear);
    EXPECT_EQ(s_Lookups, 3) << "forgotten by the release";

    Shader& replacement = NewUnowned();
    // The replacement is registered before the old shader is destroyed, so the finder never hands
    // out a dead pointer.
    s_Builtins["Internal-Clear.shader"] = &replacement;
    Object::DestroyAndUnregister(&clear);
    EXPECT_EQ(Shader::GetClearShader(), &replacement) << "a destroyed builtin shader is looked up again";
    Object::DestroyAndUnregister(&replacement);
}
} // namespace
