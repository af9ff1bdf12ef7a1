/*
 * Runs the registration of internal calls with a listener attached and checks names, order and
 * wrappers against rt::FindInternalCall and InternalCallClassLess. The listener is a plain
 * function, so its results reach the tests through variables shared by the whole file. Two
 * file-level declarations give one name to different functions, which feeds the test of repeated
 * declarations.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/runtime/InternalCallRegistration.h"
#include "scripting/runtime/ScriptingApi.h"
#include "sdk/runtime/InternalCalls.h"

namespace
{
struct HeardCall
{
    std::string name;
    const void* function;
};
std::vector<HeardCall> gHeard;
// The listener stays added after its first use, so this flag keeps registrations run outside
// RegisterAndListen out of gHeard.
bool gListening = false;

void Listen(const char* name, const void* function)
{
    if (gListening)
        gHeard.push_back({name, function});
}

int32_t FirstDeclaration() { return 1; }
int32_t SecondDeclaration() { return 2; }
// Objects in one source file are constructed in the order of their definition, so gFirst declares
// the name before gSecond; swapping the two lines would change which wrapper is expected to stay.
ScriptingInternalCall gFirst("BindingTests.Twice::Call", reinterpret_cast<const void*>(&FirstDeclaration));
ScriptingInternalCall gSecond("BindingTests.Twice::Call", reinterpret_cast<const void*>(&SecondDeclaration));

class InternalCallRegistrationTest : public ScriptingTest
{
protected:
    // Every declared call as a listener hears it.
    static const std::vector<HeardCall>& RegisterAndListen()
    {
        static bool added = false;
        if (!added)
            AddInternalCallListener(Listen);
        added = true;
        // The returned reference is to this same vector, so each new run replaces the result an
        // earlier caller still holds.
        gHeard.clear();
        gListening = true;
        RegisterAllInternalCalls();
        gListening = false;
        return gHeard;
    }
};

TEST_F(InternalCallRegistrationTest, ClassesComeInCaseInsensitiveOrderAndNoNameTwice)
{
    const std::vector<HeardCall>& calls = RegisterAndListen();
    ASSERT_GT(calls.size(), 60u);
    std::set<std::string> names;
    for (size_t i = 0; i < calls.size(); ++i)
    {
        EXPECT_TRUE(names.insert(calls[i].name).second) << calls[i].name << " registered twice";
        if (i > 0)
        {
            // The arguments are swapped on purpose: a later name must not sort before an earlier
            // one, while two members of one class, equal in this order, may follow each other
            // freely.
            EXPECT_FALSE(InternalCallClassLess(calls[i].name.c_str(), calls[i - 1].name.c_str()))
                << calls[i - 1].name << " before " << calls[i].name;
        }
    }
}

TEST_F(InternalCallRegistrationTest, ANameDeclaredTwiceKeepsItsFirstWrapperAndIsLogged)
{
    // Other registrations may have logged the same message already, so only the entries added from
    // here on are counted.
    const size_t logsBefore = s_Logs.size();
    RegisterAndListen();
    EXPECT_EQ(rt::FindInternalCall("BindingTests.Twice::Call"), reinterpret_cast<const void*>(&FirstDeclaration));
    int32_t reported = 0;
    for (size_t i = logsBefore; i < s_Logs.size(); ++i)
        reported += s_Logs[i].message == "Internal call BindingTests.Twice::Call is declared twice; the first declaration is kept";
    EXPECT_EQ(reported, 1);
}

TEST_F(InternalCallRegistrationTest, EveryHeardNameResolvesToItsWrapper)
{
    for (const HeardCall& call : RegisterAndListen())
        EXPECT_EQ(rt::FindInternalCall(call.name.c_str()), call.function) << call.name;
}

TEST_F(InternalCallRegistrationTest, ClassOrderIgnoresCaseAndStopsAtTheMember)
{
    struct Case
    {
        const char* a;
        const char* b;
        bool aFirst;
    };
    // The first pair differs after "Diagnostic": 's' and 'S' count as equal, then '.' sorts before
    // 'w'; a case-sensitive comparison would reverse it. In the last pair '/' sorts before ':' as
    // a character, yet Mesh ends at its "::" and so comes before the longer Mesh/MeshDataArray.
    const Case cases[] = {
        {"ZerozaEngine.Diagnostics.Utils::ForceCrash", "ZerozaEngine.DiagnosticSwitch::get_value", true},
        {"ZerozaEngine.DiagnosticSwitch::get_value", "ZerozaEngine.Diagnostics.Utils::ForceCrash", false},
        {"ZerozaEngine.GameObject::Zed", "ZerozaEngine.GameObject::Alpha", false},
        {"ZerozaEngine.GameObject::Alpha", "ZerozaEngine.GameObject::Zed", false},
        {"zerozaengine.behaviour::get_enabled", "ZerozaEngine.Component::get_transform", true},
        {"ZerozaEngine.Mesh/MeshDataArray::Acquire", "ZerozaEngine.Mesh::get_vertexCount", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InternalCallClassLess(c.a, c.b), c.aFirst) << c.a << " vs " << c.b;
}

TEST_F(InternalCallRegistrationTest, GameObjectComponentAndBehaviourCallsAreRegistered)
{
    const char* const names[] = {
        "ZerozaEngine.Behaviour::get_enabled",         "ZerozaEngine.Behaviour::get_isActiveAndEnabled",
        "ZerozaEngine.Component::get_transform",       "ZerozaEngine.Component::BroadcastMessage",
        "ZerozaEngine.Coroutine::ReleaseCoroutine(System.IntPtr)",    "ZerozaEngine.GameObject::CreatePrimitive",
        "ZerozaEngine.GameObject::GetComponentsInternal", "ZerozaEngine.GameObject::get_sceneCullingMask",
        "ZerozaEngine.MonoBehaviour::StartCoroutineManaged2", "ZerozaEngine.MonoBehaviour::GetScriptClassName",
        "ZerozaEngine.Texture2D::LoadRawTextureDataImplArray", "ZerozaEngine.Texture2D::ApplyImpl",
    };
    for (const char* name : names)
        EXPECT_NE(rt::FindInternalCall(name), nullptr) << name;
}
}
