/*
 * Tests the engine calls behind the managed GameObject, Component, Behaviour and MonoBehaviour
 * classes by calling them directly, as managed code would. A test looks up a call by its full
 * managed name with InternalCall, passes managed wrappers made by Wrap and TypeOf, and checks the
 * result against the native object. Failures show in two ways: a managed exception, caught by
 * CatchManaged, or a log line, counted by CountLogs. The tests of a suite share one tag manager,
 * so a test that takes it away must put it back.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bindings/tests/BindingTestSupport.h"
#include "bindings/tests/ComponentManagedTypes.h"
#include "core/utilities/ModuleRegistry.h"
#include "core/utilities/tests/LogCapture.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/managers/ManagerContext.h"
#include "objects/managers/TagManager.h"
#include "objects/transforms/Transform.h"
#include "scripting/calls/ScriptingNativeTypes.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/ManagedAttributes.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "objects/gameobjects/DestroyObject.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/scripts/ScriptObjectLifetime.h"
#include "scripting/scripts/tests/ScriptComponentTest.h"
#include "scripting/scripts/tests/ScriptTestClasses.h"
#include "sdk/runtime/corlib/List.h"

namespace
{
using namespace LifeTests;
using Self = ScriptingObjectPtr;
using Str = ScriptingStringPtr;

// Further tags are numbered from this one: +1 stays without a name, which the tag test needs, and
// +2 and +3 get names holding a NUL. A new test that names a tag must not take +1.
constexpr uint32_t kPlayerTag = TagManager::kFirstUserTag + 7;

// Fixture that adds a tag manager and short conversions between native and managed values to the
// script component fixture. The names are short because nearly every call needs a managed
// receiver, type or string.
class GameObjectBindingsTest : public ScriptComponentTest
{
protected:
    static void SetUpTestSuite()
    {
        // The base fixture goes first, as the manager below is made with what it sets up. A
        // manager already in the context is kept, yet the tag name is registered in either case,
        // so the tests can count on it.
        ScriptComponentTest::SetUpTestSuite();
        if (ManagerContextTryGet(ManagerContext::kTagManager) == nullptr)
        {
            Object* manager = Object::CreateOfType(TagManager::GetTypeInfo(), &TagManager::GetTypeInfo(), 0, MemLabelId::BaseObject,
                                                   kCreateObjectDefault);
            manager->Reset();
            SetManagerInContext(ManagerContext::kTagManager, manager);
        }
        GetTagManager()->RegisterTag(kPlayerTag, "BindingPlayer");
    }
    static Self Wrap(Object& object) { return GetOrCreateScriptingWrapper(&object); }
    static Str S(const char* text) { return ScriptingStringNew(text); }
    // The calls take a managed System.Type object, not the runtime class, so a class has to be
    // turned into its type object before it is passed.
    static ScriptingObjectPtr TypeOf(rt::Class* klass) { return ScriptingClassToSystemType(klass); }
    // A managed engine object whose native object is gone.
    static Self Destroyed() { return ScriptingObjectNew(ZerozaEngine::Object::StaticClass()); }
    // Turns a null string into "(null)", so that a comparison fails with readable text instead of
    // converting a null string.
    static std::string Text(Str text) { return text != nullptr ? ScriptingStringToCoreString(text).c_str() : "(null)"; }
    // An active game object with a traced script.
    GameObject& Scripted(const char* name, MonoBehaviour** behaviour = nullptr)
    {
        // The script gets the game object's name, which is how its trace entries are told apart: a
        // script on "Bell" traces "Bell Ring". It is added before Activate, so the script is
        // already there when the game object becomes active.
        GameObject& gameObject = MakeGameObject(name);
        MonoBehaviour& script = AddScript(gameObject, Lifecycle::StaticClass(), name);
        gameObject.Activate();
        if (behaviour != nullptr)
            *behaviour = &script;
        return gameObject;
    }
};

TEST_F(GameObjectBindingsTest, InstanceMembersRaiseBareNullReferenceForNullAndDestroyedReceivers)
{
    // The members differ in signature, so each is wrapped in a function taking just the receiver.
    // The other arguments are usable ones where a bad one would raise by itself: GetComponent, for
    // one, raises ArgumentException for a null type, which would hide what the receiver causes.
    const std::pair<const char*, std::function<void(Self)>> members[] = {
        {"Behaviour::get_enabled", [](Self s) { InternalCall<bool (*)(Self)>("ZerozaEngine.Behaviour::get_enabled")(s); }},
        {"Behaviour::set_enabled", [](Self s) { InternalCall<void (*)(Self, bool)>("ZerozaEngine.Behaviour::set_enabled")(s, true); }},
        {"Component::get_transform", [](Self s) { InternalCall<Self (*)(Self)>("ZerozaEngine.Component::get_transform")(s); }},
        {"Component::SendMessage",
         [](Self s) { InternalCall<void (*)(Self, Str, Self, int32_t)>("ZerozaEngine.Component::SendMessage")(s, S("Ring"), nullptr, 0); }},
        {"GameObject::Internal_AddComponentWithType",
         [](Self s) {
             InternalCall<Self (*)(Self, Self)>("ZerozaEngine.GameObject::Internal_AddComponentWithType")(s, TypeOf(Lifecycle::StaticClass()));
         }},
        {"GameObject::get_layer", [](Self s) { InternalCall<int32_t (*)(Self)>("ZerozaEngine.GameObject::get_layer")(s); }},
        {"GameObject::set_tag", [](Self s) { InternalCall<void (*)(Self, Str)>("ZerozaEngine.GameObject::set_tag")(s, S("x")); }},
        {"GameObject::GetComponent",
         [](Self s) { InternalCall<Self (*)(Self, Self)>("ZerozaEngine.GameObject::GetComponent")(s, TypeOf(Lifecycle::StaticClass())); }},
        {"GameObject::get_scene_Injected",
         [](Self s) {
             int32_t scene = -5;
             InternalCall<void (*)(Self, int32_t*)>("ZerozaEngine.GameObject::get_scene_Injected")(s, &scene);
         }},
        {"MonoBehaviour::IsInvoking",
         [](Self s) { InternalCall<bool (*)(Self, Str)>("ZerozaEngine.MonoBehaviour::IsInvoking")(s, S("Ring")); }},
        {"MonoBehaviour::StopAllCoroutines", [](Self s) { InternalCall<void (*)(Self)>("ZerozaEngine.MonoBehaviour::StopAllCoroutines")(s); }},
        {"MonoBehaviour::IsObjectMonoBehaviour",
         [](Self s) { InternalCall<bool (*)(Self)>("ZerozaEngine.MonoBehaviour::IsObjectMonoBehaviour")(s); }},
    };
    // Twelve members with two receivers each give 24 raises. A null reference and a wrapper whose
    // native object is gone must look the same to managed code.
    for (const auto& member : members)
    {
        const auto& name = member.first;
        const auto& call = member.second;
        for (Self receiver : {Self(nullptr), Destroyed()})
        {
            const RaisedException raised = CatchManaged([&] { call(receiver); });
            EXPECT_EQ(raised.className, "NullReferenceException") << name;
            // The message is compared too: the exception carries no text of its own, unlike the
            // ArgumentException and ZerozaException cases in the tests below.
            EXPECT_EQ(raised.message, "") << name;
        }
    }
}

TEST_F(GameObjectBindingsTest, GetComponentFindsByTypeAndRefusesANullType)
{
    MonoBehaviour* script = nullptr;
    GameObject& gameObject = Scripted("Finder", &script);
    auto getComponent = InternalCall<Self (*)(Self, Self)>("ZerozaEngine.GameObject::GetComponent");
    EXPECT_EQ(getComponent(Wrap(gameObject), TypeOf(Lifecycle::StaticClass())), script->GetInstance());
    // A type that is not on the game object is an ordinary answer, null without a raise; a null
    // type is a wrong argument and raises.
    EXPECT_EQ(getComponent(Wrap(gameObject), TypeOf(LateOnly::StaticClass())), nullptr);
    const RaisedException raised = CatchManaged([&] { getComponent(Wrap(gameObject), nullptr); });
    EXPECT_EQ(raised.className, "ArgumentException");
    EXPECT_EQ(raised.message, "Type cannot be null.");

    // The lookup by name takes the full name, namespace included, and starts from a component
    // instead of its game object.
    auto byName = InternalCall<Self (*)(Self, Str)>("ZerozaEngine.Component::GetComponent");
    EXPECT_EQ(byName(script->GetInstance(), S("LifeTests.Lifecycle")), script->GetInstance());

    // The call writes its result one pointer before the address it is given. Passing &slot[1]
    // therefore fills slot[0], and the value 1 in slot[1] is a marker that must survive; it is
    // compared but not followed as a pointer.
    Self slot[2] = {nullptr, reinterpret_cast<Self>(1)};
    // Asking for the Component base class matches whatever comes first on the game object, which
    // here is its Transform.
    InternalCall<void (*)(Self, Self, void*)>("ZerozaEngine.GameObject::GetComponentFastPath")(
        Wrap(gameObject), TypeOf(GetCoreScriptingClasses()->component), &slot[1]);
    EXPECT_EQ(slot[0], Wrap(*gameObject.GetTransform())) << "the first component, written just before the pointer passed";
    EXPECT_EQ(slot[1], reinterpret_cast<Self>(1));
}

// The engine looks names up as C strings: cut at a NUL a managed name holds,
// it would name another component class or game object.
TEST_F(GameObjectBindingsTest, NamesHoldingANulNameNoComponentOrGameObject)
{
    MonoBehaviour* script = nullptr;
    GameObject& gameObject = Scripted("Holder", &script);
    const auto cut = [](const char* name) {
        // The length 2 keeps the NUL, which a plain C string would end at. "Transform" has 9
        // characters, so the managed string gets 11, and the length is passed on because S would
        // stop at the NUL.
        const std::string text = std::string(name) + std::string("\0x", 2);
        return ScriptingStringNewLength(text.data(), int32_t(text.size()));
    };
    auto byName = InternalCall<Self (*)(Self, Str)>("ZerozaEngine.GameObject::GetComponentByName");
    auto componentByName = InternalCall<Self (*)(Self, Str)>("ZerozaEngine.Component::GetComponent");
    auto find = InternalCall<Self (*)(Str)>("ZerozaEngine.GameObject::Find");
    auto add = InternalCall<Self (*)(Self, Str)>("ZerozaEngine.GameObject::AddComponentInternal");
    // Both plain names must be found first. Otherwise the null results below would prove nothing
    // about the NUL.
    ASSERT_EQ(find(S("Holder")), Wrap(gameObject));
    ASSERT_NE(byName(Wrap(gameObject), S("Transform")), nullptr);

    EXPECT_EQ(byName(Wrap(gameObject), cut("Transform")), nullptr);
    EXPECT_EQ(byName(Wrap(gameObject), cut("LifeTests.Lifecycle")), nullptr);
    EXPECT_EQ(componentByName(script->GetInstance(), cut("Transform")), nullptr);
    EXPECT_EQ(find(cut("Holder")), nullptr);
    // Cut at its NUL, the name would be "Light" and a component would be added, so the count is
    // compared as well as the result.
    const int32_t components = gameObject.GetComponentCount();
    EXPECT_EQ(add(Wrap(gameObject), cut("Light")), nullptr);
    EXPECT_EQ(gameObject.GetComponentCount(), components);
    // The log shows the NUL as a backslash and a zero, so the whole name can be read in the
    // message.
    EXPECT_EQ(CountLogs("Can't add component because class 'Light\\0x' doesn't exist!"), 1);
}

TEST_F(GameObjectBindingsTest, GetComponentsInternalFillsAListOrReturnsAnArray)
{
    MonoBehaviour* script = nullptr;
    GameObject& gameObject = Scripted("Many", &script);
    auto getComponents = InternalCall<Self (*)(Self, Self, bool, bool, bool, bool, Self)>("ZerozaEngine.GameObject::GetComponentsInternal");
    // The first flag picks the element class of the array: true gives an array of the type asked
    // for, false an array of Component. The one script found is the same in both rounds.
    for (bool typed : {true, false})
    {
        auto* array = reinterpret_cast<ScriptingArrayPtr>(
            getComponents(Wrap(gameObject), TypeOf(Lifecycle::StaticClass()), typed, false, true, false, nullptr));
        ASSERT_EQ(ScriptingArrayLength(array), 1u);
        // The element class is checked apart from the contents, because managed code casts the
        // array to the type it asked for and a wrong element class would fail there.
        rt::Class* element = array->ElementClass();
        EXPECT_EQ(element, typed ? Lifecycle::StaticClass() : GetCoreScriptingClasses()->component);
    }
    // With a list passed, the matches go into it and the return value is null, so a caller must
    // read one or the other.
    auto* list = rt::New<System::Collections::Generic::List<System::Object*>>();
    EXPECT_EQ(getComponents(Wrap(gameObject), TypeOf(Lifecycle::StaticClass()), true, false, true, false, list), nullptr);
    ASSERT_EQ(list->get_Count(), 1);
    EXPECT_EQ(list->get_Item(0), script->GetInstance());
}

TEST_F(GameObjectBindingsTest, ChildAndParentQueriesSearchTheirDirectionWithTheActivityFlag)
{
    // The two scripts are of different classes, so a result tells which game object was searched:
    // Lifecycle is on the parent, LateOnly on the child.
    GameObject& parent = MakeGameObject("Parent");
    MonoBehaviour& parentScript = AddScript(parent, Lifecycle::StaticClass(), "parent");
    GameObject& child = MakeGameObject("Child", &parent);
    MonoBehaviour& childScript = AddScript(child, LateOnly::StaticClass(), "child");
    // The parent is active and the child is not, which lets the same query give different answers
    // with the flag off and on.
    parent.Activate();
    child.Deactivate(0);
    auto inChildren = InternalCall<Self (*)(Self, Self, bool)>("ZerozaEngine.GameObject::GetComponentInChildren");
    auto inParent = InternalCall<Self (*)(Self, Self, bool)>("ZerozaEngine.GameObject::GetComponentInParent");
    EXPECT_EQ(inChildren(Wrap(parent), TypeOf(LateOnly::StaticClass()), false), nullptr) << "the inactive child is skipped";
    EXPECT_EQ(inChildren(Wrap(parent), TypeOf(LateOnly::StaticClass()), true), childScript.GetInstance());
    // The search upwards starts at an inactive child with the flag off, and still reaches the
    // script of the active parent.
    EXPECT_EQ(inParent(Wrap(child), TypeOf(Lifecycle::StaticClass()), false), parentScript.GetInstance());
    // The flag is on here, so activity cannot be the reason for the null: the direction of the
    // search is.
    EXPECT_EQ(inChildren(Wrap(child), TypeOf(Lifecycle::StaticClass()), true), nullptr) << "children only, never the parent";
}

TEST_F(GameObjectBindingsTest, AddComponentByNameGivesTheNewComponentOrNull)
{
    GameObject& gameObject = Scripted("Adding");
    auto add = InternalCall<Self (*)(Self, Str)>("ZerozaEngine.GameObject::AddComponentInternal");
    Self light = add(Wrap(gameObject), S("Light"));
    ASSERT_NE(light, nullptr);
    // The returned wrapper must stand for the native component just added, which is the last one
    // in the game object's list.
    EXPECT_EQ(static_cast<Object*>(GetCachedPtrFromScriptingWrapper(light)), gameObject.ComponentAt(gameObject.GetComponentCount() - 1));
    // An unknown name, a null name and an abstract class each give null without a raise; the
    // abstract class is also named in a log.
    EXPECT_EQ(add(Wrap(gameObject), S("NoSuchClass")), nullptr);
    EXPECT_EQ(add(Wrap(gameObject), nullptr), nullptr);
    EXPECT_EQ(add(Wrap(gameObject), S("Behaviour")), nullptr);
    EXPECT_EQ(CountLogs("Can't add component because 'Behaviour' is abstract."), 1);
}

TEST_F(GameObjectBindingsTest, AddComponentWithTypeAddsScriptsAndEngineClassesAndRefusesOtherTypes)
{
    GameObject& gameObject = Scripted("Typed");
    auto add = InternalCall<Self (*)(Self, Self)>("ZerozaEngine.GameObject::Internal_AddComponentWithType");
    // Each row is a type that must be refused, with the log that tells why. The messages differ
    // from row to row, so a count of one for each shows that the refusal came from the intended
    // check.
    const struct
    {
        const char* what;
        Self type;
        const char* message;
    } refusals[] = {
        {"no type", nullptr, "AddComponent asking for invalid type"},
        {"the script base class", ScriptingClassToSystemType(GetCoreScriptingClasses()->monoBehaviour),
         "AddComponent with MonoBehaviour is not allowed. Create a class that derives from MonoBehaviour and add it instead."},
        {"a class library class", ScriptingClassToSystemType(GetMonoManagerCommonClasses().string),
         "AddComponent asking for \"String\" which is not a Zeroza engine type."},
        {"a class of another namespace named as an engine component", TypeOf(AdditionTests::Light::StaticClass()),
         "AddComponent asking for \"Light\" which is not a Zeroza engine type."},
        {"an abstract engine class", TypeOf(ZerozaEngine::Behaviour::StaticClass()), "Can't add component because 'Behaviour' is abstract."},
        {"an abstract engine class that is no component", TypeOf(ZerozaEngine::Object::StaticClass()),
         "Can't add component because 'Object' is not derived from Component."},
    };
    const int32_t components = gameObject.GetComponentCount();
    for (const auto& refusal : refusals)
    {
        EXPECT_EQ(add(Wrap(gameObject), refusal.type), nullptr) << refusal.what;
        EXPECT_EQ(CountLogs(refusal.message), 1) << refusal.what;
    }
    // Checked after the whole table, since a refused add that still left a component behind would
    // show here.
    EXPECT_EQ(gameObject.GetComponentCount(), components);

    // No scripting manager lists a script here: the component binds the class itself.
    Self unlisted = add(Wrap(gameObject), TypeOf(NoUpdates::StaticClass()));
    ASSERT_NE(unlisted, nullptr);
    EXPECT_EQ(ScriptingObjectGetClass(unlisted), NoUpdates::StaticClass());
    // The count taken before the refusals is the index of the first component added after them, as
    // indices start at zero.
    EXPECT_EQ(static_cast<Object*>(GetCachedPtrFromScriptingWrapper(unlisted)), gameObject.ComponentAt(components));

    Self light = add(Wrap(gameObject), TypeOf(ZerozaEngine::Light::StaticClass()));
    ASSERT_NE(light, nullptr);
    // A Light requires a Transform, as a later test shows. The game object already has one, so the
    // Light lands directly after the script, at components + 1.
    EXPECT_EQ(static_cast<Object*>(GetCachedPtrFromScriptingWrapper(light)), gameObject.ComponentAt(components + 1));
}

// An abstract class and an open generic one both get as far as being scripts, but no object of
// them can be made. The add must return null, log the reason, and undo or avoid the native
// component.
TEST_F(GameObjectBindingsTest, AddComponentWithTypeAddsNoScriptOfAClassThatMakesNoInstance)
{
    GameObject& gameObject = Scripted("Uninstantiable");
    auto add = InternalCall<Self (*)(Self, Self)>("ZerozaEngine.GameObject::Internal_AddComponentWithType");
    const struct
    {
        rt::Class* klass;
        const char* message;
    } cases[] = {
        {ScriptTests::AbstractWalker::StaticClass(), "Can not create instance of abstract class 'AbstractWalker'."},
        {ScriptTests::GenericWalker::StaticClass(),
         "Instance of GenericWalker`1 couldn't be created. The the script class needs to derive from ScriptableObject."},
    };
    const int32_t components = gameObject.GetComponentCount();
    for (const auto& c : cases)
    {
        const char* name = ScriptingClassGetName(c.klass);
        EXPECT_EQ(add(Wrap(gameObject), TypeOf(c.klass)), nullptr) << name;
        EXPECT_EQ(CountLogs(c.message), 1) << name;
        // A script component without its script's instance would stay on the game object, reachable by no script.
        EXPECT_EQ(gameObject.GetComponentCount(), components) << name;
    }
}

TEST_F(GameObjectBindingsTest, AddingAComponentAddsTheClassesItRequiresFirst)
{
    EnsureModulesRegistered(GetModuleRegistry());
    // A game object made with an empty list has no components, not even a Transform, so what a
    // Light brings along can be counted from zero.
    GameObject& bare = CreateGameObjectWithComponents("Bare", {});
    auto add = InternalCall<Self (*)(Self, Str)>("ZerozaEngine.GameObject::AddComponentInternal");
    Self light = add(Wrap(bare), S("Light"));
    ASSERT_NE(light, nullptr);
    // Two components result from one add: the required Transform at index 0 and the Light at index
    // 1. The caller gets the Light, not what was added on its behalf.
    ASSERT_EQ(bare.GetComponentCount(), 2);
    EXPECT_NE(bare.GetTransform(), nullptr) << "a Light requires a Transform";
    EXPECT_EQ(static_cast<Object*>(GetCachedPtrFromScriptingWrapper(light)), bare.ComponentAt(1));
    // The count goes from 2 to 3 and not to 4, because the Camera finds the Transform that the
    // Light brought.
    add(Wrap(bare), S("Camera"));
    EXPECT_EQ(bare.GetComponentCount(), 3) << "a present Transform is not added again";
    DestroyObjectWithChecks(&bare, 0);
}

namespace
{
// The class of each component after the first `from`: a script's class, else the managed class of the engine one.
std::vector<rt::Class*> ClassesFrom(GameObject& gameObject, int32_t from)
{
    std::vector<rt::Class*> classes;
    for (int32_t i = from; i < gameObject.GetComponentCount(); ++i)
        classes.push_back(ScriptingObjectGetClass(GetOrCreateScriptingWrapper(gameObject.ComponentAt(i))));
    return classes;
}

// The engine makes the attribute manager when it starts; a test makes one of its own when none is there.
class AttributeManagerScope
{
public:
    // The flag is set before the manager is made and remembers who owns it. With two scopes
    // nested, the outer one makes the manager, the inner one finds it and holds false, and the
    // manager goes away with the outer one.
    AttributeManagerScope() : m_Created(GetManagedAttributeManager() == nullptr)
    {
        if (m_Created)
            CreateManagedAttributeManager();
    }
    ~AttributeManagerScope()
    {
        if (m_Created)
            DestroyManagedAttributeManager();
    }
    // A copy would carry the same flag, and both destructors would then destroy the manager.
    AttributeManagerScope(const AttributeManagerScope&) = delete;
    AttributeManagerScope& operator=(const AttributeManagerScope&) = delete;

private:
    bool m_Created;
};
}

TEST_F(GameObjectBindingsTest, AddComponentWithTypeAddsWhatAScriptRequiresFirst)
{
    // Requirements are declared as attributes, so the manager has to exist before the first add.
    // Declared first, the scope ends last, after the other locals.
    AttributeManagerScope attributes;
    auto add = InternalCall<Self (*)(Self, Self)>("ZerozaEngine.GameObject::Internal_AddComponentWithType");
    rt::Class* light = ZerozaEngine::Light::StaticClass();
    rt::Class* helper = AdditionTests::Helper::StaticClass();
    rt::Class* needy = AdditionTests::Needy::StaticClass();
    rt::Class* chicken = AdditionTests::Chicken::StaticClass();
    rt::Class* egg = AdditionTests::Egg::StaticClass();
    // Each row starts from a fresh game object with the present classes, adds one class and lists
    // what must have joined, in order. Needy also requires a Behaviour, which shows in no expected
    // list because a Needy is one itself.
    const struct
    {
        const char* what;
        std::vector<rt::Class*> present;
        rt::Class* added;
        std::vector<rt::Class*> expected; // after the present ones
    } cases[] = {
        {"both missing", {}, needy, {light, helper, needy}},
        {"one present", {helper}, needy, {light, needy}},
        {"all present", {light, helper}, needy, {needy}},
        {"a cycle of requirements", {}, chicken, {egg, chicken}},
    };
    for (const auto& c : cases)
    {
        GameObject& gameObject = Scripted("Requiring");
        for (rt::Class* present : c.present)
            ASSERT_NE(add(Wrap(gameObject), TypeOf(present)), nullptr) << c.what;
        // Taken after the present components are in place, so that they are left out of the
        // comparison below.
        const int32_t before = gameObject.GetComponentCount();
        Self added = add(Wrap(gameObject), TypeOf(c.added));
        ASSERT_NE(added, nullptr) << c.what;
        // The call returns the component asked for, though others were added before it in the same
        // call.
        EXPECT_EQ(ScriptingObjectGetClass(added), c.added) << c.what;
        EXPECT_EQ(ClassesFrom(gameObject, before), c.expected) << c.what;
    }
}

// Refused, a class that makes no instance leaves the game object as it was:
// what it requires is not added for it either.
TEST_F(GameObjectBindingsTest, AddComponentWithTypeAddsNothingAClassThatMakesNoInstanceRequires)
{
    AttributeManagerScope attributes;
    auto add = InternalCall<Self (*)(Self, Self)>("ZerozaEngine.GameObject::Internal_AddComponentWithType");
    GameObject& gameObject = Scripted("AbstractRequiring");
    // The script that Scripted adds counts here too, so the comparison below sees just what the
    // refused add left behind.
    const int32_t before = gameObject.GetComponentCount();
    EXPECT_EQ(add(Wrap(gameObject), TypeOf(AdditionTests::AbstractNeedy::StaticClass())), nullptr);
    EXPECT_EQ(CountLogs("Can not create instance of abstract class 'AbstractNeedy'."), 1);
    // AbstractNeedy requires a Light. An empty list means the class was refused before its
    // requirements were added; checking it afterwards would leave a Light behind.
    EXPECT_EQ(ClassesFrom(gameObject, before), std::vector<rt::Class*>{});
}

TEST_F(GameObjectBindingsTest, AddComponentWithTypeRefusesASecondOfAClassThatAllowsOne)
{
    AttributeManagerScope attributes;
    auto add = InternalCall<Self (*)(Self, Self)>("ZerozaEngine.GameObject::Internal_AddComponentWithType");
    rt::Class* single = AdditionTests::Single::StaticClass();
    rt::Class* derived = AdditionTests::SingleDerived::StaticClass();
    rt::Class* helper = AdditionTests::Helper::StaticClass();
    // The text names Single even when a SingleDerived is added or is already there, since the
    // limit is declared on Single and covers the classes under it.
    const std::string refusal = "Can't add component because the GameObject already has a 'Single'.";
    // The first four rows pair Single and its derived class in both orders, as a check in one
    // direction alone would miss one of them. The last two show that a class without the limit may
    // be added twice, and that another class does not stand in the way of a Single.
    const struct
    {
        rt::Class* first;
        rt::Class* second;
        bool refused;
    } cases[] = {
        {single, single, true},
        {single, derived, true},
        {derived, single, true},
        {derived, derived, true},
        {helper, helper, false},
        {helper, single, false},
    };
    for (const auto& c : cases)
    {
        const std::string what = std::string(ScriptingClassGetName(c.first)) + " then " + ScriptingClassGetName(c.second);
        GameObject& gameObject = Scripted("Single");
        ASSERT_NE(add(Wrap(gameObject), TypeOf(c.first)), nullptr) << what;
        const int32_t before = gameObject.GetComponentCount();
        // Four rows log the very same text, so a total would grow from row to row. The difference
        // around the second add is what belongs to this row.
        const int32_t refusals = CountLogs(refusal);
        Self second = add(Wrap(gameObject), TypeOf(c.second));
        EXPECT_EQ(second == nullptr, c.refused) << what;
        // A refused add leaves the count as it was and an allowed one raises it by exactly one, so
        // Helper brings nothing else along.
        EXPECT_EQ(gameObject.GetComponentCount(), before + (c.refused ? 0 : 1)) << what;
        EXPECT_EQ(CountLogs(refusal) - refusals, c.refused ? 1 : 0) << what;
    }
}

// The constructor runs while the script is bound, before the component joins its
// game object: the add goes on with the component, so it may not be destroyed then.
TEST_F(GameObjectBindingsTest, AScriptConstructorCannotDestroyTheComponentBeingAdded)
{
    auto add = InternalCall<Self (*)(Self, Self)>("ZerozaEngine.GameObject::Internal_AddComponentWithType");
    GameObject& gameObject = Scripted("Host");
    // Kept for two checks: as the index where the new component must stand, and as the count to
    // return to once it is destroyed.
    const int32_t components = gameObject.GetComponentCount();
    Self added = add(Wrap(gameObject), TypeOf(AdditionTests::SelfDestroying::StaticClass()));
    ASSERT_NE(added, nullptr);
    // The wrapper still leads to a native component, and it is the one in the game object's list.
    // Had the constructor's request been carried out, the add would have gone on with a destroyed
    // object.
    Object* component = static_cast<Object*>(GetCachedPtrFromScriptingWrapper(added));
    EXPECT_EQ(component, gameObject.ComponentAt(components));
    // The name in the log is empty and not "Host", in line with a component that has not yet
    // joined its game object.
    EXPECT_EQ(CountLogs("Destroying object \"\" is not allowed at this time."), 1);

    // Once bound it may be destroyed as any other.
    ScriptingExceptionPtr exception;
    // The same call that was refused inside the constructor now works, so the refusal is bound to
    // the time of the add and not to the class.
    ScriptingDestroyObjectImmediate(component, exception);
    EXPECT_EQ(gameObject.GetComponentCount(), components);
}

TEST_F(GameObjectBindingsTest, LayerOutsideTheRangeIsLoggedAndIgnored)
{
    GameObject& gameObject = Scripted("Layered");
    auto setLayer = InternalCall<void (*)(Self, int32_t)>("ZerozaEngine.GameObject::set_layer");
    auto getLayer = InternalCall<int32_t (*)(Self)>("ZerozaEngine.GameObject::get_layer");
    // A valid layer is set first, so that a bad value being ignored can be told from the layer
    // being changed or reset.
    setLayer(Wrap(gameObject), 5);
    // 32 and -1 lie just outside the two ends of the range 0 to 31, so a wrong comparison at
    // either end would show. Each must log once, which gives the two logs counted below.
    for (int32_t bad : {32, -1})
        setLayer(Wrap(gameObject), bad);
    EXPECT_EQ(getLayer(Wrap(gameObject)), 5);
    EXPECT_EQ(CountLogs("A game object can only be in one layer. The layer needs to be in the range [0...31]"), 2);
}

TEST_F(GameObjectBindingsTest, TagsByNameLogOrRaiseAsEachMemberDoes)
{
    GameObject& gameObject = Scripted("Tagged");
    auto setTag = InternalCall<void (*)(Self, Str)>("ZerozaEngine.GameObject::set_tag");
    auto getTag = InternalCall<Str (*)(Self)>("ZerozaEngine.GameObject::get_tag");
    auto compareTag = InternalCall<bool (*)(Self, Str)>("ZerozaEngine.GameObject::CompareTag");
    auto findWithTag = InternalCall<Self (*)(Str)>("ZerozaEngine.GameObject::FindGameObjectWithTag");
    auto findAllWithTag = InternalCall<ScriptingArrayPtr (*)(Str)>("ZerozaEngine.GameObject::FindGameObjectsWithTag");

    // A new game object reads as "Untagged", the tag name the later steps go back to.
    EXPECT_EQ(Text(getTag(Wrap(gameObject))), "Untagged");
    // An empty name and a null one are treated alike: each is logged and neither raises, hence the
    // count of two.
    setTag(Wrap(gameObject), S(""));
    setTag(Wrap(gameObject), nullptr);
    EXPECT_EQ(CountLogs("Tag: tag name is null or empty."), 2);
    // Comparing with a name that is no tag is false and also logged, so a misspelt name does not
    // pass silently as a mere mismatch.
    EXPECT_FALSE(compareTag(Wrap(gameObject), S("Nope")));
    EXPECT_EQ(CountLogs("Tag: Nope is not defined."), 1);

    setTag(Wrap(gameObject), S("BindingPlayer"));
    EXPECT_EQ(Text(getTag(Wrap(gameObject))), "BindingPlayer");
    EXPECT_TRUE(compareTag(Wrap(gameObject), S("BindingPlayer")));
    EXPECT_FALSE(compareTag(Wrap(gameObject), S("Untagged")));
    EXPECT_EQ(findWithTag(S("BindingPlayer")), Wrap(gameObject));
    ScriptingArrayPtr all = findAllWithTag(S("BindingPlayer"));
    // Exactly one result is expected, so no other game object found by this search may carry the
    // tag while this test runs.
    ASSERT_EQ(ScriptingArrayLength(all), 1u);
    // The elements are references, so the step between them is the size of a pointer, and the
    // element pointer has to be read through to get the game object.
    EXPECT_EQ(*static_cast<Self*>(ScriptingArrayElementPtr(all, sizeof(void*), 0)), Wrap(gameObject));

    struct Case
    {
        const char* name;
        const char* className;
        const char* message;
    };
    // The two find members raise where set_tag and CompareTag log, with the same texts. An empty
    // name is a wrong argument, an unknown one an engine error, and so the exception classes
    // differ.
    const Case failures[] = {
        {"", "ArgumentException", "Tag: tag name is null or empty."},
        {"Nope", "ZerozaException", "Tag: Nope is not defined."},
    };
    for (const Case& c : failures)
    {
        for (bool all : {false, true})
        {
            // The two members return different types; casting both to void lets them stand in one
            // conditional expression.
            const RaisedException raised = CatchManaged([&] { all ? (void)findAllWithTag(S(c.name)) : (void)findWithTag(S(c.name)); });
            EXPECT_EQ(raised.className, c.className);
            EXPECT_EQ(raised.message, c.message);
        }
    }

    // A name with a NUL inside is not the tag its first part names, nor empty when the NUL comes first.
    for (const std::string& name : {std::string("BindingPlayer\0x", 15), std::string("\0BindingPlayer", 14)})
    {
        const Str text = ScriptingStringNewLength(name.data(), int32_t(name.size()));
        // The game object carries BindingPlayer at this point, so a comparison cut at the NUL
        // would wrongly be true for the first name.
        EXPECT_FALSE(compareTag(Wrap(gameObject), text)) << name.size();
        for (bool all : {false, true})
        {
            const RaisedException raised = CatchManaged([&] { all ? (void)findAllWithTag(text) : (void)findWithTag(text); });
            // The name with the leading NUL gets the error for an unknown tag, not the
            // ArgumentException that an empty name gets, which shows that its length was looked
            // at.
            EXPECT_EQ(raised.className, "ZerozaException") << name.size();
            EXPECT_EQ(raised.message, name.size() == 15 ? "Tag: BindingPlayer\\0x is not defined." : "Tag: \\0BindingPlayer is not defined.");
        }
    }
    // Back to another tag first. With BindingPlayer still set, a set_tag that cut the name would
    // change nothing and go unnoticed.
    setTag(Wrap(gameObject), S("Untagged"));
    setTag(Wrap(gameObject), ScriptingStringNewLength("BindingPlayer\0x", 15));
    // One log is from CompareTag in the loop and one from set_tag just above. The two find members
    // raised the same text, and raising adds nothing to this count.
    EXPECT_EQ(CountLogs("Tag: BindingPlayer\\0x is not defined."), 2) << "CompareTag and set_tag each name all of it";
    EXPECT_EQ(Text(getTag(Wrap(gameObject))), "Untagged") << "no tag is set by a name that is not one";

    // Set by number, a tag needs no name, so a game object can hold one that the manager does not
    // know. Reading it gives a fixed text instead of null or a raise.
    gameObject.SetTag(static_cast<uint16_t>(kPlayerTag + 1));
    EXPECT_EQ(Text(getTag(Wrap(gameObject))), "Undefined") << "a tag without a name";
}

// Tag names come from the managers file and may hold a NUL: the name read
// back is all of it, so that it names the same tag when it is given back.
TEST_F(GameObjectBindingsTest, ATagNameHoldingANulIsReadBackWhole)
{
    GameObject& gameObject = Scripted("NulTagged");
    auto setTag = InternalCall<void (*)(Self, Str)>("ZerozaEngine.GameObject::set_tag");
    auto getTag = InternalCall<Str (*)(Self)>("ZerozaEngine.GameObject::get_tag");
    auto compareTag = InternalCall<bool (*)(Self, Str)>("ZerozaEngine.GameObject::CompareTag");
    // One name has its NUL in the middle and one at the start, where a cut would leave nothing at
    // all. The lengths are 10 + 1 + 3 = 14 and 1 + 17 = 18.
    const std::string names[] = {std::string("BindingNul\0Tag", 14), std::string("\0BindingLeadingNul", 18)};
    for (size_t i = 0; i < std::size(names); ++i)
    {
        const std::string& name = names[i];
        // Gives kPlayerTag + 2 and + 3, leaving + 1 free for the test that needs a tag without a
        // name. The names are registered in the shared manager, so they differ from those used
        // elsewhere.
        const uint32_t tag = kPlayerTag + 2 + uint32_t(i);
        GetTagManager()->RegisterTag(tag, name);
        gameObject.SetTag(static_cast<uint16_t>(tag));
        const Str read = getTag(Wrap(gameObject));
        ASSERT_NE(read, nullptr);
        const core::string text = ScriptingStringToCoreString(read);
        // Built from pointer and size, since a string made from the pointer alone would end at the
        // NUL and the comparison would not see the rest.
        EXPECT_EQ(std::string(text.c_str(), text.size()), name) << i;
        EXPECT_TRUE(compareTag(Wrap(gameObject), read)) << i;
        // The tag is changed away first; the number checked at the end can then only come from
        // setting the name that was read.
        setTag(Wrap(gameObject), S("Untagged"));
        setTag(Wrap(gameObject), read);
        EXPECT_EQ(gameObject.GetTag(), tag) << i;
    }
}

// A managers file can lack the tag manager (the loader ignores one of another
// class): every tag is then undefined, with an error naming what is missing.
TEST_F(GameObjectBindingsTest, TagsWithoutTheTagManagerAreUndefined)
{
    GameObject& gameObject = Scripted("TaggedWithoutManager");
    // Set by number while the manager is still there, so that the game object has a known tag
    // whose name can no longer be looked up.
    gameObject.SetTag(static_cast<uint16_t>(kPlayerTag));
    Object* manager = ManagerContextTryGet(ManagerContext::kTagManager);
    // Later tests need the manager, and the suite's set-up runs once, so it is put back below. The
    // checks in between are of the EXPECT kind on purpose of that order: an ASSERT that fails
    // would return before the manager is restored.
    SetManagerInContext(ManagerContext::kTagManager, nullptr);
    const std::string missing = "there is no TagManager";
    // Starts capturing after the manager is gone, so the count below covers just the calls made
    // without it.
    LogCapture log;

    EXPECT_EQ(Text(InternalCall<Str (*)(Self)>("ZerozaEngine.GameObject::get_tag")(Wrap(gameObject))), "Undefined");
    // "Untagged" is a valid name when the manager is there, so its absence is what keeps the tag
    // from changing.
    InternalCall<void (*)(Self, Str)>("ZerozaEngine.GameObject::set_tag")(Wrap(gameObject), S("Untagged"));
    EXPECT_EQ(gameObject.GetTag(), kPlayerTag) << "no tag is set without its manager";
    EXPECT_FALSE(InternalCall<bool (*)(Self, Str)>("ZerozaEngine.GameObject::CompareTag")(Wrap(gameObject), S("BindingPlayer")));
    // Finding by tag raises without the manager, while reading, setting and comparing log and go
    // on; this is the same split as for unknown names.
    for (const char* member : {"ZerozaEngine.GameObject::FindGameObjectWithTag", "ZerozaEngine.GameObject::FindGameObjectsWithTag"})
    {
        const RaisedException raised = CatchManaged([&] { InternalCall<void* (*)(Str)>(member)(S("BindingPlayer")); });
        EXPECT_EQ(raised.className, "ZerozaException") << member;
        EXPECT_NE(raised.message.find(missing), std::string::npos) << member << ": " << raised.message;
    }
    // Three calls log once each. The two find members carry the text in their exceptions and are
    // not part of the count.
    EXPECT_EQ(log.Count(missing), 3) << "get_tag, set_tag and CompareTag each log";

    SetManagerInContext(ManagerContext::kTagManager, manager);
    // The game object kept the tag's number throughout, so its name can be read again once the
    // manager is back.
    EXPECT_EQ(Text(InternalCall<Str (*)(Self)>("ZerozaEngine.GameObject::get_tag")(Wrap(gameObject))), "BindingPlayer");
}

TEST_F(GameObjectBindingsTest, CreatedGameObjectsAreNamedAndBoundToTheirManagedObject)
{
    auto create = InternalCall<void (*)(Self, Str)>("ZerozaEngine.GameObject::Internal_CreateGameObject");
    // The cast gives both entries the type const char*, which a braced list in a range loop needs.
    // The null entry asks for the default name.
    for (const char* name : {static_cast<const char*>(nullptr), "Given"})
    {
        // The managed object exists first, with no native one behind it; the call makes the game
        // object and ties the two together.
        Self managed = ScriptingObjectNew(GetScriptingClassForNativeType(GameObject::GetTypeInfo()));
        create(managed, name != nullptr ? S(name) : nullptr);
        auto* gameObject = static_cast<GameObject*>(GetCachedPtrFromScriptingWrapper(managed));
        ASSERT_NE(gameObject, nullptr);
        EXPECT_STREQ(gameObject->GetName(), name != nullptr ? name : "New Game Object");
        EXPECT_NE(gameObject->GetTransform(), nullptr);
        // Wrapping the native object must give back the same managed object, so the tie holds in
        // both directions and no second wrapper appears.
        EXPECT_EQ(Wrap(*gameObject), managed);
        EXPECT_EQ(InternalCall<Self (*)(Str)>("ZerozaEngine.GameObject::Find")(S(gameObject->GetName())), managed);
        // Destroyed within the round, so that no game object from this loop is left to be found by
        // name later.
        Destroy(*gameObject);
    }

    // Nothing to bind a game object to: none is made, so none is found by its name.
    EXPECT_EQ(CatchManaged([&] { create(nullptr, S("Unbound")); }).className, "NullReferenceException");
    EXPECT_EQ(InternalCall<Self (*)(Str)>("ZerozaEngine.GameObject::Find")(S("Unbound")), nullptr);
}

TEST_F(GameObjectBindingsTest, ActivityAndStaticFlags)
{
    GameObject& gameObject = Scripted("Active");
    auto setActive = InternalCall<void (*)(Self, bool)>("ZerozaEngine.GameObject::SetActive");
    auto activeSelf = InternalCall<bool (*)(Self)>("ZerozaEngine.GameObject::get_activeSelf");
    auto activeInHierarchy = InternalCall<bool (*)(Self)>("ZerozaEngine.GameObject::get_activeInHierarchy");
    setActive(Wrap(gameObject), false);
    // With no parent involved, switching the game object off turns both its own flag and its state
    // in the hierarchy off.
    EXPECT_FALSE(activeSelf(Wrap(gameObject)));
    EXPECT_FALSE(activeInHierarchy(Wrap(gameObject)));
    setActive(Wrap(gameObject), true);
    EXPECT_TRUE(activeInHierarchy(Wrap(gameObject)));

    // The call is accepted, but the flag still reads false afterwards.
    InternalCall<void (*)(Self, bool)>("ZerozaEngine.GameObject::set_isStatic")(Wrap(gameObject), true);
    EXPECT_FALSE(InternalCall<bool (*)(Self)>("ZerozaEngine.GameObject::get_isStatic")(Wrap(gameObject)));

    // Starts at -1 so that the expected 0 must have been written by the call through the pointer.
    int32_t scene = -1;
    InternalCall<void (*)(Self, int32_t*)>("ZerozaEngine.GameObject::get_scene_Injected")(Wrap(gameObject), &scene);
    EXPECT_EQ(scene, 0) << "no scene";
}

TEST_F(GameObjectBindingsTest, MessagesReachScriptsAndMissingReceiversReportNothing)
{
    MonoBehaviour* script = nullptr;
    GameObject& gameObject = Scripted("Bell", &script);
    // Empties the trace of what adding and activating the script left there; the comparison at the
    // end then holds just the messages.
    TakeTrace();
    const size_t logsBefore = s_Logs.size();
    InternalCall<void (*)(Self, Str, Self, int32_t)>("ZerozaEngine.GameObject::SendMessage")(Wrap(gameObject), S("Ring"), nullptr, 1);
    // Sent from the script component and not from the game object, this still reaches the script
    // on the same game object.
    InternalCall<void (*)(Self, Str, Self, int32_t)>("ZerozaEngine.Component::BroadcastMessage")(script->GetInstance(), S("Ring"), nullptr, 0);
    // A name that no method has, then a null name: neither may reach the script or log anything.
    InternalCall<void (*)(Self, Str, Self, int32_t)>("ZerozaEngine.GameObject::SendMessageUpwards")(Wrap(gameObject), S("Nobody"), nullptr, 1);
    InternalCall<void (*)(Self, Str, Self, int32_t)>("ZerozaEngine.GameObject::SendMessage")(Wrap(gameObject), nullptr, nullptr, 1);
    // Cut at its NUL, this name would be another method's.
    for (const char* member : {"ZerozaEngine.GameObject::SendMessage", "ZerozaEngine.GameObject::BroadcastMessage", "ZerozaEngine.Component::SendMessageUpwards"})
    {
        // The wrapper passed has to fit the class the member belongs to: the script's own object
        // for Component, the game object's for GameObject.
        Self target = std::string_view(member).find("Component") != std::string_view::npos ? script->GetInstance() : Wrap(gameObject);
        // The length 6 is "Ring", the NUL and an x. Were the name cut, each of the three sends
        // could add another "Bell Ring" to the trace.
        InternalCall<void (*)(Self, Str, Self, int32_t)>(member)(target, ScriptingStringNewLength("Ring\0x", 6), nullptr, 0);
    }
    // The two entries come from the first SendMessage and the BroadcastMessage; the five other
    // sends add none.
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"Bell Ring", "Bell Ring"}));
    EXPECT_EQ(s_Logs.size(), logsBefore);
}

TEST_F(GameObjectBindingsTest, ComponentReachesItsOwnerOrRaisesWhenUnattached)
{
    MonoBehaviour* script = nullptr;
    GameObject& gameObject = Scripted("Owner", &script);
    EXPECT_EQ(InternalCall<Self (*)(Self)>("ZerozaEngine.Component::get_gameObject")(script->GetInstance()), Wrap(gameObject));
    EXPECT_EQ(InternalCall<Self (*)(Self)>("ZerozaEngine.Component::get_transform")(script->GetInstance()), Wrap(*gameObject.GetTransform()));

    // This script component sits on no game object. Asking for its game object gives null, while
    // asking for its transform raises.
    MonoBehaviour& host = MakeScriptHost(Lifecycle::StaticClass());
    EXPECT_EQ(InternalCall<Self (*)(Self)>("ZerozaEngine.Component::get_gameObject")(host.GetInstance()), nullptr);
    RaisedException raised = CatchManaged([&] { InternalCall<Self (*)(Self)>("ZerozaEngine.Component::get_transform")(host.GetInstance()); });
    EXPECT_EQ(raised.className, "ZerozaException");
    EXPECT_EQ(raised.message, "The component is not attached to any game object!");

    // The slot starts as a value other than null, so the null found after the raise must have been
    // written by the call. As in the game object's version, the result goes one pointer before the
    // address passed.
    Self slot[2] = {reinterpret_cast<Self>(2), nullptr};
    raised = CatchManaged([&] {
        InternalCall<void (*)(Self, Self, void*)>("ZerozaEngine.Component::GetComponentFastPath")(host.GetInstance(),
                                                                                                 TypeOf(Lifecycle::StaticClass()), &slot[1]);
    });
    EXPECT_EQ(raised.className, "NullReferenceException");
    EXPECT_EQ(slot[0], nullptr) << "the slot receives null before the raise";
}

// A component on no game object has no components to list: the caller's list
// would otherwise keep what an earlier query left in it, as if found again.
TEST_F(GameObjectBindingsTest, ComponentsOfAnUnattachedComponentIntoAListAreRefused)
{
    MonoBehaviour* script = nullptr;
    Scripted("Earlier", &script);
    auto* list = rt::New<System::Collections::Generic::List<System::Object*>>();
    const auto forList = InternalCall<void (*)(Self, Self, Self)>("ZerozaEngine.Component::GetComponentsForListInternal");
    // Fills the list with one match first, which is the leftover that the refusal below is about.
    forList(script->GetInstance(), TypeOf(Lifecycle::StaticClass()), list);
    ASSERT_EQ(list->get_Count(), 1);

    MonoBehaviour& host = MakeScriptHost(Lifecycle::StaticClass());
    // The list still comes from the earlier query when the unattached component is asked. The
    // raise keeps the caller from taking that old entry for an answer.
    const RaisedException raised = CatchManaged([&] { forList(host.GetInstance(), TypeOf(Lifecycle::StaticClass()), list); });
    EXPECT_EQ(raised.className, "ZerozaException");
    EXPECT_EQ(raised.message, "The component is not attached to any game object!");
}

// A loaded game object keeps only the components it could resolve, so it may lack a transform.
TEST_F(GameObjectBindingsTest, TransformOfAGameObjectWithoutOneIsNull)
{
    const auto gameObjectTransform = InternalCall<Self (*)(Self)>("ZerozaEngine.GameObject::get_transform");
    const auto componentTransform = InternalCall<Self (*)(Self)>("ZerozaEngine.Component::get_transform");
    GameObject& bare = CreateGameObjectWithComponents("Bare", {});
    EXPECT_EQ(gameObjectTransform(Wrap(bare)), nullptr) << "no components";

    MonoBehaviour& script = AddScript(bare, Lifecycle::StaticClass(), "Alone");
    // With a component present but no Transform, the first component must not be handed out in its
    // place.
    EXPECT_EQ(gameObjectTransform(Wrap(bare)), nullptr) << "the script is no transform";
    // An attached component on a game object without a Transform gets null here, unlike the
    // unattached one, for which the same member raises.
    EXPECT_EQ(componentTransform(script.GetInstance()), nullptr) << "the script is no transform";
    Destroy(bare);
}

TEST_F(GameObjectBindingsTest, BehaviourEnabledAndActiveState)
{
    MonoBehaviour* script = nullptr;
    Scripted("Switch", &script);
    auto getEnabled = InternalCall<bool (*)(Self)>("ZerozaEngine.Behaviour::get_enabled");
    auto setEnabled = InternalCall<void (*)(Self, bool)>("ZerozaEngine.Behaviour::set_enabled");
    auto activeAndEnabled = InternalCall<bool (*)(Self)>("ZerozaEngine.Behaviour::get_isActiveAndEnabled");
    // True at the start because Scripted activates the game object and the script is enabled.
    EXPECT_TRUE(activeAndEnabled(script->GetInstance()));
    setEnabled(script->GetInstance(), false);
    EXPECT_FALSE(getEnabled(script->GetInstance()));
    // The game object is still active, so the disabled script alone makes this false.
    EXPECT_FALSE(activeAndEnabled(script->GetInstance()));
    setEnabled(script->GetInstance(), true);
    EXPECT_TRUE(getEnabled(script->GetInstance()));
}

TEST_F(GameObjectBindingsTest, MonoBehaviourMembers)
{
    MonoBehaviour* script = nullptr;
    GameObject& gameObject = Scripted("Script", &script);
    Self self = script->GetInstance();
    EXPECT_TRUE(InternalCall<bool (*)(Self)>("ZerozaEngine.MonoBehaviour::IsObjectMonoBehaviour")(self));
    // A live engine object of another class is answered with false; a null or destroyed receiver
    // raises instead, as the first test checks.
    EXPECT_FALSE(InternalCall<bool (*)(Self)>("ZerozaEngine.MonoBehaviour::IsObjectMonoBehaviour")(Wrap(gameObject)));
    // The class name comes without its namespace, unlike the full name used to look the component
    // up.
    EXPECT_EQ(Text(InternalCall<Str (*)(Self)>("ZerozaEngine.MonoBehaviour::GetScriptClassName")(self)), "Lifecycle");

    InternalCall<void (*)(Self, bool)>("ZerozaEngine.MonoBehaviour::set_useGUILayout")(self, false);
    EXPECT_FALSE(InternalCall<bool (*)(Self)>("ZerozaEngine.MonoBehaviour::get_useGUILayout")(self));

    auto isInvoking = InternalCall<bool (*)(Self, Str)>("ZerozaEngine.MonoBehaviour::IsInvoking");
    // The delay of five seconds keeps the call pending: nothing here advances time, so IsInvoking
    // can be checked before and after the cancel.
    InternalCall<void (*)(Self, Str, float, float)>("ZerozaEngine.MonoBehaviour::InvokeDelayed")(self, S("Ring"), 5.0f, 0.0f);
    EXPECT_TRUE(isInvoking(self, S("Ring")));
    EXPECT_TRUE(InternalCall<bool (*)(Self)>("ZerozaEngine.MonoBehaviour::Internal_IsInvokingAll")(self));
    InternalCall<void (*)(Self, Str)>("ZerozaEngine.MonoBehaviour::CancelInvoke")(self, S("Ring"));
    EXPECT_FALSE(isInvoking(self, S("Ring")));

    Self started = InternalCall<Self (*)(Self, Str, Self)>("ZerozaEngine.MonoBehaviour::StartCoroutineManaged")(self, S("OnSpin"), nullptr);
    EXPECT_NE(started, nullptr);
    InternalCall<void (*)(Self, Self)>("ZerozaEngine.MonoBehaviour::StopCoroutineManaged")(self, started);
    // A null coroutine and a null name are called outside CatchManaged, as both are expected to
    // return without a raise.
    InternalCall<void (*)(Self, Self)>("ZerozaEngine.MonoBehaviour::StopCoroutineManaged")(self, nullptr);
    InternalCall<void (*)(Self, Str)>("ZerozaEngine.MonoBehaviour::StopCoroutine")(self, nullptr);

    // A method name holding a NUL is no method's, whatever the part before it names.
    const auto cut = [](const char* name) {
        const std::string text = std::string(name) + std::string("\0x", 2);
        return ScriptingStringNewLength(text.data(), int32_t(text.size()));
    };
    auto invoke = InternalCall<void (*)(Self, Str, float, float)>("ZerozaEngine.MonoBehaviour::InvokeDelayed");
    // "Ring" was cancelled above, so if it is pending after this call, the name was cut.
    invoke(self, cut("Ring"), 5.0f, 0.0f);
    EXPECT_FALSE(isInvoking(self, S("Ring")));
    invoke(self, S("Ring"), 5.0f, 0.0f);
    // Now "Ring" is pending, and neither asking for nor cancelling the longer name may touch it.
    EXPECT_FALSE(isInvoking(self, cut("Ring")));
    InternalCall<void (*)(Self, Str)>("ZerozaEngine.MonoBehaviour::CancelInvoke")(self, cut("Ring"));
    EXPECT_TRUE(isInvoking(self, S("Ring")));
    // Clears the pending call, so the script has nothing scheduled when the coroutine is tried.
    InternalCall<void (*)(Self)>("ZerozaEngine.MonoBehaviour::Internal_CancelInvokeAll")(self);
    TakeTrace();
    // No coroutine object comes back and the trace stays empty, so no part of OnSpin that traces
    // has run.
    EXPECT_EQ(InternalCall<Self (*)(Self, Str, Self)>("ZerozaEngine.MonoBehaviour::StartCoroutineManaged")(self, cut("OnSpin"), nullptr), nullptr);
    EXPECT_EQ(TakeTrace(), std::vector<std::string>{});
}
}
