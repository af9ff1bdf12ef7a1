#include <gtest/gtest.h>

#include "objects/gameobjects/GameObject.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/scripts/tests/ScriptComponentTest.h"
#include "scripting/scripts/tests/ScriptTestClasses.h"

namespace
{
using namespace LifeTests;

class ManagedMonoBehaviourRefTest : public ScriptComponentTest
{
};

TEST_F(ManagedMonoBehaviourRefTest, NamesTheScriptInItsTypeErrors)
{
    MonoBehaviour& abstractHost = MakeScriptHost(ScriptTests::AbstractWalker::StaticClass());
    EXPECT_EQ(abstractHost.GetInstance(), nullptr) << "no instance of an abstract class";
    const ManagedMonoBehaviourRef& named = abstractHost.GetManagedRef();
    const ManagedMonoBehaviourRef unbound;
    const struct
    {
        const ManagedMonoBehaviourRef& holder;
        int32_t scriptType;
        const char* text;
    } cases[] = {
        {named, kScriptTypeClassIsAbstract, "The class named 'ScriptTests.AbstractWalker' is abstract. The script class can't be abstract!"},
        {named, kScriptTypeScriptMissing, "The referenced script (ScriptTests.AbstractWalker) on this Behaviour is missing!"},
        {named, kScriptTypeNothingDerived, "The class named 'ScriptTests.AbstractWalker' is not derived from MonoBehaviour or ScriptableObject!"},
        {unbound, kScriptTypeClassNotFound, "The class named 'Unknown' does not exist!"},
        {unbound, kScriptTypeClassIsGeneric, "The class named 'Unknown' is generic. Generic MonoBehaviours are not supported!"},
        {named, kScriptTypeMonoBehaviourDerived, ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.holder.GetScriptTypeErrorMessage(c.scriptType).c_str(), c.text);
}

TEST_F(ManagedMonoBehaviourRefTest, ScriptableObjectScriptsBindOnlyWithoutAGameObject)
{
    GameObject& gameObject = MakeGameObject("Host");
    MonoBehaviour& attached = AddScript(gameObject, Lifecycle::StaticClass(), "s");
    MonoBehaviour& loose = MakeScriptHost(Asset::StaticClass());
    const Object* script = &gameObject;  // any object stands for "a script is given"

    EXPECT_TRUE(attached.GetManagedRef().CanAssignScript(attached, nullptr, kScriptTypeScriptableObjectDerived));
    EXPECT_FALSE(attached.GetManagedRef().CanAssignScript(attached, script, kScriptTypeScriptableObjectDerived));
    EXPECT_TRUE(attached.GetManagedRef().CanAssignScript(attached, script, kScriptTypeMonoBehaviourDerived));
    EXPECT_TRUE(loose.GetManagedRef().CanAssignScript(loose, script, kScriptTypeScriptableObjectDerived)) << "nothing bound yet";
    loose.GetManagedRef().SetScriptInstanceID(1234);
    EXPECT_TRUE(loose.GetManagedRef().CanAssignScript(loose, script, kScriptTypeScriptableObjectDerived));
    EXPECT_FALSE(loose.GetManagedRef().CanAssignScript(loose, script, kScriptTypeMonoBehaviourDerived));
    loose.GetManagedRef().SetScriptInstanceID(0);

    EXPECT_TRUE(ManagedMonoBehaviourRef::CanCreateInstance(loose.GetManagedRef().GetScriptCache(), "Asset"));
    EXPECT_FALSE(ManagedMonoBehaviourRef::CanCreateInstance(nullptr, "Ghost"));
    EXPECT_EQ(CountLogs("Instance of Ghost couldn't be created. The the script class needs to derive from ScriptableObject."), 1);
    MonoBehaviour& abstractHost = MakeScriptHost(ScriptTests::AbstractWalker::StaticClass());
    EXPECT_FALSE(ManagedMonoBehaviourRef::CanCreateInstance(abstractHost.GetManagedRef().GetScriptCache(), "AbstractWalker"));
    EXPECT_EQ(CountLogs("Can not create instance of abstract class 'AbstractWalker'."), 1);
}

TEST_F(ManagedMonoBehaviourRefTest, RebuildingKeepsAnAddedBehaviourInItsManagers)
{
    GameObject& gameObject = MakeGameObject("Host");
    MonoBehaviour& behaviour = AddScript(gameObject, Lifecycle::StaticClass(), "old");
    gameObject.Activate();
    Frame();
    ScriptingObjectPtr old = behaviour.GetInstance();
    ScriptingObjectPtr replacement = ScriptingObjectNew(Lifecycle::StaticClass());
    reinterpret_cast<Traced*>(replacement)->label = reinterpret_cast<Traced*>(old)->label;
    TakeTrace();
    behaviour.GetManagedRef().RebuildInstance(behaviour, replacement);
    EXPECT_TRUE(behaviour.IsAddedToManager());
    EXPECT_EQ(GetCachedPtrFromScriptingWrapper(old), nullptr) << "the old instance is unbound";
    EXPECT_EQ(GetCachedPtrFromScriptingWrapper(replacement), &behaviour);
    Frame();
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"old OnDisable", "old OnEnable", "old FixedUpdate", "old Update", "old LateUpdate"}));
}

TEST_F(ManagedMonoBehaviourRefTest, MissingScriptWarnsWithTheGameObjectName)
{
    GameObject& gameObject = MakeGameObject("Orphan");
    MonoBehaviour& behaviour = AddScript(gameObject, Lifecycle::StaticClass(), "s");
    behaviour.GetManagedRef().ReportMissingScript(behaviour);
    EXPECT_TRUE(s_Logs.empty()) << "a bound class is not missing";
    behaviour.ReleaseManagedInstance();
    behaviour.GetManagedRef().ReportMissingScript(behaviour);
    EXPECT_EQ(CountLogs("The referenced script on this Behaviour (Game Object 'Orphan') is missing!"), 1);
}

TEST_F(ManagedMonoBehaviourRefTest, StoredReferencesBecomeWrappers)
{
    MonoBehaviour& asset = MakeScriptHost(Asset::StaticClass());
    for (int32_t flags : {0, kTransferThreadedObjectLookup})
    {
        EXPECT_EQ(InstanceIDToScriptingObject(asset.GetInstanceID(), flags), asset.GetInstance());
        EXPECT_EQ(InstanceIDToScriptingObject(0, flags), nullptr);
        EXPECT_EQ(InstanceIDToScriptingObject(7654321, flags), nullptr);
    }
}
}  // namespace
