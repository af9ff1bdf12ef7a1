/*
 * Exercises script objects against a live runtime: how they name and bind a class, survive a write
 * and read, share one cache per class, and are found by name or by class. The first fixture makes
 * scripts, owns them and destroys them at teardown. A second one builds on it with a scripting
 * manager whose list each test fills, and clears the process-wide lookup maps around every test,
 * because remembered answers would otherwise pass from one test to the next. Stored bytes are
 * patched directly where a test needs a name that a normal write would not produce.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "objects/gameobjects/GameObject.h"
#include "objects/types/tests/ObjectTransferHelpers.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/runtime/ScriptingApi.h"
#include "objects/managers/ManagerContext.h"
#include "scripting/calls/MonoManager.h"
#include "scripting/calls/tests/BridgeTestClasses.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/scripts/MonoScript.h"
#include "scripting/scripts/MonoScriptLookup.h"
#include "scripting/scripts/ScriptObjectLifetime.h"
#include "scripting/scripts/MonoScriptCache.h"
#include "scripting/scripts/tests/ScriptComponentTest.h"
#include "scripting/scripts/tests/ScriptTestClasses.h"
#include "sdk/runtime/fixture/TestScripts.h"

namespace LoadTests
{
// Its constructor asks to destroy, at once, the component it was bound to.
class SelfDestroying final : public ZerozaEngine::MonoBehaviour {
  RT_CLASS(SelfDestroying, ZerozaEngine::MonoBehaviour)

 public:
  // Relies on m_CachedPtr already pointing at the native component when the constructor runs. The
  // exception stays in a local and is dropped, so the constructor returns normally even when the
  // request is refused.
  void _ctor()
  {
      ScriptingExceptionPtr exception;
      ScriptingDestroyObjectImmediate(static_cast<::Object*>(m_CachedPtr), exception);
  }
};
}

RT_REFLECT(LoadTests::SelfDestroying) {
  b.Describe("LoadTests", "SelfDestroying", ScriptTests::gScriptTestsImage, rt::kTypePublic | rt::kTypeSealed);
  b.Ctor(&LoadTests::SelfDestroying::_ctor);
}

namespace LookupTests
{
class Level : public System::Object {
  RT_CLASS(Level, System::Object)
};
// Nested in Level and named like the user assembly's top-level Mover.
class Mover final : public ZerozaEngine::MonoBehaviour {
  RT_CLASS(Mover, ZerozaEngine::MonoBehaviour)
};
}

RT_REFLECT(LookupTests::Level) { b.Describe("LookupTests", "Level", TestScripts::gScriptsImage, rt::kTypePublic); }

RT_REFLECT(LookupTests::Mover) {
  // The namespace is left empty and the declaring type carries the nesting, so by namespace and
  // name alone this class looks the same as the top-level Mover.
  b.Describe("", "Mover", TestScripts::gScriptsImage, rt::kTypeNestedPublic | rt::kTypeSealed);
  b.DeclaringType(LookupTests::Level::StaticClass());
}

namespace
{
// The stored script with a NUL and "Evil" appended to its stored string
// `name` (little-endian length, bytes, padding to 4).
bool WithNulAfterStoredName(const dynamic_array<uint8_t>& bytes, const std::string& name, dynamic_array<uint8_t>& patched)
{
    // Rebuilds the stored form of a string so that it can be searched for as raw bytes. "Mover"
    // gives the length 5 in four bytes, five letters and three zero bytes: 9 rounded up to 12.
    auto stored = [](const std::string& text) {
        std::string out(4, '\0');
        for (size_t i = 0; i < 4; ++i)
            out[i] = static_cast<char>((text.size() >> (8 * i)) & 0xff);
        out += text;
        out.resize((out.size() + 3) & ~size_t(3), '\0');
        return out;
    };
    std::string text(bytes.begin(), bytes.end());
    // Searching with the length and padding included keeps a longer string that merely contains
    // the name from matching. Just the first match is patched.
    const size_t at = text.find(stored(name));
    if (at == std::string::npos)
        return false;
    // The literal needs its explicit length of 5, since building from a plain C string would stop
    // at the leading NUL and append nothing. "Mover" then has length 10 and takes 16 bytes instead
    // of 12, so what follows it moves by 4.
    text.replace(at, stored(name).size(), stored(name + std::string("\0Evil", 5)));
    patched.assign(reinterpret_cast<const uint8_t*>(text.data()), reinterpret_cast<const uint8_t*>(text.data()) + text.size());
    return true;
}

// The caller has to destroy the result. Tests that destroy an object themselves call this
// directly; the others go through Own().
template<typename T>
T* NewObject()
{
    return static_cast<T*>(Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
}

// Owns the objects a test makes. An object in m_Owned must not be destroyed by the test as well,
// or teardown would destroy it a second time.
class MonoScriptTest : public ScriptComponentTest
{
protected:
    void TearDown() override
    {
        // Runs before the base teardown, while what the base fixture set up is still there.
        for (Object* object : m_Owned)
            Object::DestroyAndUnregister(object);
        ScriptComponentTest::TearDown();
    }

    template<typename T>
    T& Own()
    {
        T* object = NewObject<T>();
        // Inserting at the front makes teardown go from newest to oldest, so a component made
        // after its script is destroyed before that script.
        m_Owned.insert(m_Owned.begin(), object);
        return *object;
    }

    // InitFromClass supplies the names and AwakeFromLoad then looks the class up by them. The
    // names are set even if that lookup finds nothing, so tests that depend on the binding check
    // GetClass() themselves.
    MonoScript& ScriptFor(rt::Class* klass)
    {
        MonoScript& script = Own<MonoScript>();
        script.InitFromClass(klass);
        script.AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        return script;
    }

private:
    std::vector<Object*> m_Owned;
};

TEST_F(MonoScriptTest, NamesItsClassByAssemblyNamespaceAndName)
{
    MonoScript& fromClass = ScriptFor(LifeTests::Lifecycle::StaticClass());
    EXPECT_STREQ(fromClass.GetScriptClassName(), "Lifecycle");
    EXPECT_STREQ(fromClass.GetNameSpace(), "LifeTests");
    EXPECT_STREQ(fromClass.GetAssemblyName(), "ScriptTests") << "as the runtime reports it";

    // The dot is added only when there is a namespace: an empty one with "C" gives "C", not ".C".
    // The slash of a nested class is kept as it is.
    const struct
    {
        const char* nameSpace;
        const char* className;
        const char* full;
    } cases[] = {{"A.B", "C", "A.B.C"}, {"", "C", "C"}, {"Outer", "Host/Inner", "Outer.Host/Inner"}};
    for (const auto& c : cases)
    {
        MonoScript& script = Own<MonoScript>();
        script.Init(core::string(), c.className, c.nameSpace, "Assembly-CSharp.dll");
        EXPECT_STREQ(script.GetScriptFullClassName().c_str(), c.full);
    }
}

TEST_F(MonoScriptTest, BindsItsClassFromTheAssemblies)
{
    MonoScript& mover = ScriptFor(TestScripts::Mover::StaticClass());
    EXPECT_EQ(mover.GetClass(), TestScripts::Mover::StaticClass());
    EXPECT_EQ(mover.GetScriptType(), kScriptTypeMonoBehaviourDerived);

    // Names a class that the assembly does not have, so waking the script ends without a class but
    // still with a script type to report.
    MonoScript& ghost = Own<MonoScript>();
    ghost.Init(core::string(), "Ghost", "", "Assembly-CSharp.dll");
    ghost.AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    EXPECT_EQ(ghost.GetClass(), nullptr);
    EXPECT_EQ(ghost.GetScriptType(), kScriptTypeScriptMissing) << "a missing class still gets a cache";

    // A nested class is named by its path from the outermost class.
    for (rt::Class* nested : {BridgeTests::Inner::StaticClass(), BridgeTests::Innermost::StaticClass()})
    {
        MonoScript& script = ScriptFor(nested);
        SCOPED_TRACE(script.GetScriptFullClassName().c_str());
        EXPECT_STREQ(script.GetNameSpace(), "BridgeTests");
        EXPECT_EQ(script.GetClass(), nested);
    }
}

// Loading threads bind scripts: one thread's rebind may drop the class's last holder
// while another looks the shared cache up.
TEST_F(MonoScriptTest, ScriptsOfOneClassRebindOnSeveralThreads)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 3000;
    const ScriptingClassPtr plain = ScriptTests::Plain::StaticClass();
    std::vector<MonoScript*> scripts;
    for (int i = 0; i < kThreads; ++i)
        scripts.push_back(&Own<MonoScript>());
    std::vector<std::thread> threads;
    for (MonoScript* script : scripts)
        threads.emplace_back([script, plain] {
            for (int round = 0; round < kRounds; ++round)
            {
                // Each round takes a hold on the class's shared cache and gives it up again.
                // Whenever all the scripts are unbound at once, the next bind has to find or build
                // the cache while others do the same.
                script->Rebuild(plain);
                script->Rebuild(nullptr);
            }
            // Ends bound, so that after the join every script holds the cache and the count below
            // is fixed.
            script->Rebuild(plain);
        });
    for (std::thread& thread : threads)
        thread.join();
    MonoScriptCache* shared = scripts[0]->GetScriptCache();
    for (MonoScript* script : scripts)
        EXPECT_EQ(script->GetScriptCache(), shared);
    // With four scripts this is 1 + 4 = 5. A hold lost or leaked in one of the 12000 rounds would
    // shift the count, and a second cache for the class would already have failed the comparison
    // above.
    EXPECT_EQ(shared->refCount.load(), 1u + kThreads) << "the map and each script hold it once";
}

// A loading thread that reads a script rebinds it with the script's order, which it
// writes into the class's shared cache while other threads bind and read it. The
// race shows only in the thread sanitizer build; elsewhere the orders are checked.
TEST_F(MonoScriptTest, ScriptsOfOneClassSetTheSharedOrderOnSeveralThreads)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 500;
    constexpr int32_t kFirstOrder = 10;
    const ScriptingClassPtr plain = ScriptTests::Plain::StaticClass();
    // Held throughout, so that every rebind finds the shared cache instead of building one.
    MonoScriptCache* shared = GetOrCreateMonoScriptCache(plain, nullptr, 0);
    std::vector<MonoScript*> scripts;
    for (int i = 0; i < kThreads; ++i)
    {
        scripts.push_back(&Own<MonoScript>());
        // The scripts get the orders 10, 11, 12 and 13, so each thread writes a different value
        // into the one cache.
        scripts.back()->SetExecutionOrder(kFirstOrder + i);
    }
    std::atomic<int> ready{0};
    std::atomic<int> outOfRange{0};
    std::vector<std::thread> threads;
    for (MonoScript* script : scripts)
        threads.emplace_back([&, script] {
            ready.fetch_add(1);
            // Waits until all the threads have started, so that their rounds overlap instead of
            // the first thread finishing before the last begins.
            while (ready.load() < kThreads)
                std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round)
            {
                script->Rebuild(plain);
                const int32_t order = script->GetScriptCache()->executionOrder;
                // Another thread may have written its order since this one's rebind, so the exact
                // value cannot be predicted. It must still be one of 10 to 13; a leftover 0, for
                // example, is counted as wrong.
                if (order < kFirstOrder || order >= kFirstOrder + kThreads)
                    outOfRange.fetch_add(1);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(outOfRange.load(), 0);
    for (MonoScript* script : scripts)
        EXPECT_EQ(script->GetScriptCache(), shared);
    shared->Release();
}

TEST_F(MonoScriptTest, ReadsBackWhatItWrites)
{
    MonoScript& written = ScriptFor(TestScripts::Mover::StaticClass());
    written.SetName("Mover");
    // A negative order checks that the sign survives the write and the read.
    written.SetExecutionOrder(-25);
    MonoScript& read = Own<MonoScript>();
    ASSERT_TRUE(ReadObject(WriteObject(written), read));
    // ReadObject fills in the stored fields; the class is bound from them in this separate step,
    // so GetClass() is checked only after it.
    read.AfterSerializedRead();
    EXPECT_STREQ(read.GetName(), "Mover");
    EXPECT_EQ(read.GetExecutionOrder(), -25);
    EXPECT_STREQ(read.GetScriptClassName(), "Mover");
    EXPECT_STREQ(read.GetAssemblyName(), "Assembly-CSharp");
    EXPECT_EQ(read.GetClass(), TestScripts::Mover::StaticClass()) << "reading binds the class";

    TypeTree tree;
    BuildObjectTree(written, tree);
    const std::vector<std::string> nodes = DescribeTree(tree);
    // Whole entries are compared, so a field must match in its name, its type and its leading
    // space.
    for (const char* field : {" m_Name:string", " m_ExecutionOrder:int", " m_PropertiesHash:Hash128", " m_ClassName:string",
                              " m_Namespace:string", " m_AssemblyName:string"})
        EXPECT_NE(std::find(nodes.begin(), nodes.end(), field), nodes.end()) << field;
}

// No class has a NUL in its names: the text before one names another class,
// which a stored script must not be bound to.
TEST_F(MonoScriptTest, AStoredNameHoldingANulBindsNoClass)
{
    // One row for each stored string that takes part in finding the class. In the first row the
    // class name becomes ten characters with a NUL at index 5, which would read as "Mover" if it
    // were handled as a C string.
    const struct
    {
        const char* field;
        rt::Class* klass;
        const char* name;
    } cases[] = {{"class", TestScripts::Mover::StaticClass(), "Mover"},
                 {"namespace", BridgeTests::Inner::StaticClass(), "BridgeTests"},
                 {"assembly", TestScripts::Mover::StaticClass(), "Assembly-CSharp"}};
    const char* const warning = "A script's stored class name holds a NUL character; no class is bound to it";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.field);
        MonoScript& written = ScriptFor(c.klass);
        // Shows that the unpatched script does bind; without this, the null class further down
        // could have another cause.
        ASSERT_EQ(written.GetClass(), c.klass);
        dynamic_array<uint8_t> patched;
        ASSERT_TRUE(WithNulAfterStoredName(WriteObject(written), c.name, patched));
        MonoScript& read = Own<MonoScript>();
        ASSERT_TRUE(ReadObject(patched, read));
        // Taken for each row because the same warning is logged by every row and the log adds up.
        const int32_t before = CountLogs(warning);
        read.AfterSerializedRead();
        EXPECT_EQ(read.GetClass(), nullptr);
        EXPECT_EQ(read.GetScriptType(), kScriptTypeScriptMissing);
        EXPECT_EQ(CountLogs(warning) - before, 1);
        // Read again with its names whole, the same script binds its class.
        ASSERT_TRUE(ReadObject(WriteObject(written), read));
        read.AfterSerializedRead();
        EXPECT_EQ(read.GetClass(), c.klass);
        EXPECT_EQ(CountLogs(warning) - before, 1);
    }
}

TEST_F(MonoScriptTest, ScriptComponentBindsItsScriptAndSerializesItsReference)
{
    MonoScript& mover = ScriptFor(TestScripts::Mover::StaticClass());
    MonoScript& settings = ScriptFor(TestScripts::Settings::StaticClass());
    GameObject& gameObject = MakeGameObject("Host");
    MonoBehaviour& behaviour = Own<MonoBehaviour>();
    // The component is put on the game object before a script is set, since the refusal below
    // depends on its being there.
    gameObject.AppendComponent(behaviour);

    EXPECT_FALSE(behaviour.SetScript(&settings)) << "a scriptable-object script does not go on a game object";
    ASSERT_TRUE(behaviour.SetScript(&mover));
    EXPECT_EQ(behaviour.GetScriptInstanceID(), mover.GetInstanceID());
    EXPECT_EQ(behaviour.GetClass(), TestScripts::Mover::StaticClass());
    auto* instance = reinterpret_cast<TestScripts::Mover*>(behaviour.GetInstance());
    ASSERT_NE(instance, nullptr);
    // 4.5 has an exact float form, so the copy can be compared for equality.
    instance->speed = 4.5f;

    MonoBehaviour& copy = Own<MonoBehaviour>();
    ASSERT_TRUE(ReadObject(WriteObject(behaviour), copy));
    EXPECT_EQ(copy.GetScriptInstanceID(), mover.GetInstanceID());
    EXPECT_EQ(copy.GetClass(), TestScripts::Mover::StaticClass());
    ASSERT_NE(copy.GetInstance(), nullptr);
    EXPECT_EQ(reinterpret_cast<TestScripts::Mover*>(copy.GetInstance())->speed, 4.5f) << "the script's fields follow the reference";
    // Takes the component off the game object first, as the fixture destroys it separately at
    // teardown and the game object must not go on listing it.
    gameObject.EraseComponentAt(gameObject.IndexOfComponent(behaviour));
}

// Reading binds the script first and then goes on with the name and the fields.
TEST_F(MonoScriptTest, AScriptConstructorCannotDestroyTheComponentBeingRead)
{
    MonoScript& script = ScriptFor(TestScripts::Mover::StaticClass());
    MonoBehaviour& behaviour = Own<MonoBehaviour>();
    ASSERT_TRUE(behaviour.SetScript(&script));
    // The name is stored after the script reference. Finding "Written" afterwards proves that the
    // read went on past the constructor, and the empty name in the logged message proves that the
    // constructor ran before the name arrived.
    behaviour.SetName("Written");
    const auto bytes = WriteObject(behaviour);

    // The same script, now bound to the class whose constructor destroys.
    script.Rebuild(LoadTests::SelfDestroying::StaticClass());
    MonoBehaviour& read = Own<MonoBehaviour>();
    ReadObject(bytes, read); // the fields written are the old class's: not all are read
    EXPECT_EQ(read.GetClass(), LoadTests::SelfDestroying::StaticClass());
    EXPECT_STREQ(read.GetName(), "Written");
    EXPECT_EQ(CountLogs("Destroying object \"\" is not allowed at this time."), 1) << "refused before the name is read";
}
// A scripting manager whose script list the test fills.
class ScriptListManager : public MonoManager
{
public:
    explicit ScriptListManager(MemLabelId label) : MonoManager(label) {}
    ~ScriptListManager() override
    {
        // Another manager may hold the slot: one made first keeps it.
        if (ManagerContextTryGet(ManagerContext::kMonoManager) == this)
            SetManagerInContext(ManagerContext::kMonoManager, nullptr);
    }
    // As a loaded list: in the order given.
    void Add(const MonoScript& script)
    {
        // Goes straight to the list, past AddScript() and its sorting, so that a test decides
        // which script a scan meets first. The remembered misses must then be dropped by hand, or
        // a name asked for earlier would still be answered with null.
        m_Scripts.push_back({script.GetInstanceID()});
        ForgetMonoScriptLookupMisses();
    }
};

// The maps are cleared before the manager is made and again after it is gone. At teardown the
// manager goes first and the scripts last, so the list does not outlive the scripts it names by
// instance ID.
class MonoScriptLookupTest : public MonoScriptTest
{
protected:
    void SetUp() override
    {
        MonoScriptTest::SetUp();
        ClearMonoScriptLookupMaps();
        manager = std::make_unique<ScriptListManager>(MemLabelId::BaseObject);
    }
    void TearDown() override
    {
        manager.reset();
        ClearMonoScriptLookupMaps();
        MonoScriptTest::TearDown();
    }
    // The fixture still owns the script; the manager's list holds just its instance ID.
    MonoScript& Listed(rt::Class* klass)
    {
        MonoScript& script = ScriptFor(klass);
        manager->Add(script);
        return script;
    }

    std::unique_ptr<ScriptListManager> manager;
};

TEST_F(MonoScriptLookupTest, FindsScriptsByClassAndByPlainOrQualifiedName)
{
    MonoScript& mover = Listed(TestScripts::Mover::StaticClass());
    MonoScript& lifecycle = Listed(LifeTests::Lifecycle::StaticClass());
    // Mover has no namespace, so its plain name is also its full name. Lifecycle is found both
    // ways, but a wrong namespace in front is a miss, not a fallback to the class name.
    EXPECT_EQ(FindMonoScriptByName("Mover"), &mover);
    EXPECT_EQ(FindMonoScriptByName("LifeTests.Lifecycle"), &lifecycle);
    EXPECT_EQ(FindMonoScriptByName("Other.Lifecycle"), nullptr) << "the namespace must match";
    EXPECT_EQ(FindMonoScriptByName("Lifecycle"), &lifecycle) << "a plain name compares class names only";
    EXPECT_EQ(FindMonoScriptForClass(TestScripts::Mover::StaticClass()), &mover);
    // The class exists, but no script for it was listed, and a lookup by class does not make one.
    EXPECT_EQ(FindMonoScriptForClass(TestScripts::Settings::StaticClass()), nullptr);
}

// A stored name that goes on past a NUL is not the name before it: a lookup
// by that name answers the script that carries it.
TEST_F(MonoScriptLookupTest, AStoredNameHoldingANulIsNotFoundByTheTextBeforeIt)
{
    // storedName is the string that gets patched and asked is the name looked up. The last two
    // rows ask for the same nested class, once with a NUL in its class name and once with it in
    // its namespace.
    const struct
    {
        const char* field;
        rt::Class* klass;
        const char* storedName;
        const char* asked;
    } cases[] = {{"class", TestScripts::Mover::StaticClass(), "Mover", "Mover"},
                 {"qualified class", BridgeTests::Inner::StaticClass(), "Outer/Inner", "BridgeTests.Outer/Inner"},
                 {"namespace", BridgeTests::Inner::StaticClass(), "BridgeTests", "BridgeTests.Outer/Inner"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.field);
        // Two rows ask for the same name, so an answer remembered from the second would otherwise
        // be served in the third and the patched script would not be compared at all.
        ClearMonoScriptLookupMaps();
        dynamic_array<uint8_t> patched;
        ASSERT_TRUE(WithNulAfterStoredName(WriteObject(ScriptFor(c.klass)), c.storedName, patched));
        MonoScript& cut = Own<MonoScript>();
        ASSERT_TRUE(ReadObject(patched, cut));
        // Listed ahead of the whole script, so a scan in list order reaches it first and would
        // return it if the comparison stopped at the NUL.
        manager->Add(cut);
        Listed(c.klass);
        // The scripts listed by earlier cases stay listed: any of the class's own answers.
        const MonoScript* found = FindMonoScriptByName(c.asked);
        ASSERT_NE(found, nullptr);
        EXPECT_NE(found, &cut);
        EXPECT_EQ(found->GetClass(), c.klass);
    }
}

TEST_F(MonoScriptLookupTest, RemembersAnswersAndLooksAgainOnceTheScriptIsGone)
{
    const struct
    {
        rt::Class* klass;
        const char* name;
    } cases[] = {{TestScripts::Mover::StaticClass(), "Mover"}, {LifeTests::Lifecycle::StaticClass(), "LifeTests.Lifecycle"}};
    for (const auto& c : cases)
    {
        // Made without Own() because the test destroys it halfway through.
        MonoScript* first = NewObject<MonoScript>();
        first->InitFromClass(c.klass);
        first->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        manager->Add(*first);
        MonoScript& second = Listed(c.klass);
        EXPECT_EQ(FindMonoScriptByName(c.name), first) << c.name;
        // The manager is not told, so the list still holds the dead instance ID. The next lookup
        // has to notice that its remembered script is gone, pass over that ID and go on to the
        // second script.
        Object::DestroyAndUnregister(first);
        EXPECT_EQ(FindMonoScriptByName(c.name), &second) << c.name << ": the remembered script is gone, another has the name";
        EXPECT_EQ(FindMonoScriptByName(c.name), &second) << c.name;
        // Only Mover's assembly is listed here, so only its scripts bind to their class.
        if (c.klass == TestScripts::Mover::StaticClass())
        {
            EXPECT_EQ(FindMonoScriptForClass(c.klass), &second) << "the class lookup scans again";
        }
    }
}

// A script read again or initialised anew may carry another name than when it was found.
TEST_F(MonoScriptLookupTest, ARenamedScriptIsNoLongerFoundByItsOldName)
{
    // The first row changes the class name and the second just the namespace:
    // "LifeTests.Lifecycle" becomes "OtherTests.Lifecycle", which a comparison of class names
    // alone would still accept.
    const struct
    {
        rt::Class* klass;
        const char* name;
        const char* newClassName;
        const char* newNamespace;
    } cases[] = {{TestScripts::Mover::StaticClass(), "Mover", "Walker", ""},
                 {LifeTests::Lifecycle::StaticClass(), "LifeTests.Lifecycle", "Lifecycle", "OtherTests"}};
    for (const auto& c : cases)
    {
        MonoScript& renamed = Listed(c.klass);
        ASSERT_EQ(FindMonoScriptByName(c.name), &renamed) << c.name;
        // Copied first, so that the text passed to Init() does not depend on the script whose
        // names are being replaced.
        const std::string assembly = renamed.GetAssemblyName();
        renamed.Init(core::string(), c.newClassName, c.newNamespace, assembly.c_str());
        EXPECT_EQ(FindMonoScriptByName(c.name), nullptr) << c.name << ": no script carries the name now";
        MonoScript& other = Listed(c.klass);
        EXPECT_EQ(FindMonoScriptByName(c.name), &other) << c.name << ": another script has the name";
    }
}

// A script asking per frame for a component nobody has must not scan every script per frame.
TEST_F(MonoScriptLookupTest, AMissScansOnceUntilTheScriptsChange)
{
    // These fillers give each scan something to visit; with an empty list the visit count would
    // stay the same even if every lookup scanned again.
    MonoScript* unbound[2];
    for (MonoScript*& script : unbound)
    {
        script = &Own<MonoScript>();
        script->Init(core::string(), "Filler", "", "Assembly-CSharp.dll");
        manager->Add(*script);
    }
    MonoScript& unlisted = ScriptFor(TestScripts::Mover::StaticClass());
    // Each row pairs a lookup that misses with a different change that must end the miss. Changes
    // from earlier rows stay in place, which does no harm because each row asks for something
    // else.
    const struct
    {
        const char* what;
        std::function<MonoScript*()> lookup;
        std::function<MonoScript*()> change;
    } cases[] = {
        {"a plain name, a script listed later", [] { return FindMonoScriptByName("Mover"); },
         [&] {
             // Uses AddScript() and not the test's own Add(), so it is the manager's method that
             // has to drop the remembered misses.
             manager->AddScript(unlisted.GetInstanceID());
             return &unlisted;
         }},
        {"a qualified name, a listed script renamed", [] { return FindMonoScriptByName("LifeTests.Lifecycle"); },
         [&] {
             unbound[0]->Init(core::string(), "Lifecycle", "LifeTests", "ScriptTests");
             return unbound[0];
         }},
        {"a class, a listed script bound", [] { return FindMonoScriptForClass(TestScripts::Settings::StaticClass()); },
         [&] {
             unbound[1]->Rebuild(TestScripts::Settings::StaticClass());
             return unbound[1];
         }},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.lookup(), nullptr) << c.what;
        // Read after the first miss, which is allowed to scan. The ten lookups that follow must
        // leave it unchanged; one rescan would raise it by visiting the listed scripts.
        const uint64_t visited = GetMonoScriptLookupVisitCount();
        for (int frame = 0; frame < 10; ++frame)
        {
            EXPECT_EQ(c.lookup(), nullptr) << c.what;
        }
        EXPECT_EQ(GetMonoScriptLookupVisitCount(), visited) << c.what << ": a remembered miss scans nothing";
        MonoScript* changed = c.change();
        EXPECT_EQ(c.lookup(), changed) << c.what << ": the change is seen";
    }
}

// Player data loaded anew brings its own scripting manager and script list.
TEST_F(MonoScriptLookupTest, ANewScriptingManagerAnswersFromItsOwnScripts)
{
    MonoScript& before = Listed(TestScripts::Mover::StaticClass());
    // Both lookups are asked here so that their answers are remembered before the manager is
    // replaced. The old script stays alive until teardown, so being destroyed cannot be why it is
    // no longer found.
    ASSERT_EQ(FindMonoScriptByName("Mover"), &before);
    ASSERT_EQ(FindMonoScriptForClass(TestScripts::Mover::StaticClass()), &before);

    // The old manager must be gone before the new one is made. Assigning directly would build the
    // new one while the old still held the context slot, and the old one's destructor would then
    // leave the slot empty.
    manager.reset();
    EXPECT_EQ(FindMonoScriptByName("Mover"), nullptr) << "no scripting manager, no scripts";
    manager = std::make_unique<ScriptListManager>(MemLabelId::BaseObject);
    MonoScript& after = Listed(TestScripts::Mover::StaticClass());
    EXPECT_EQ(FindMonoScriptByName("Mover"), &after);
    EXPECT_EQ(FindMonoScriptForClass(TestScripts::Mover::StaticClass()), &after);
}

// A nested class and a top-level class of the global namespace share assembly,
// namespace and name as the runtime reports them.
TEST_F(MonoScriptLookupTest, AClassIsNotAnsweredWithTheScriptOfAnotherClassOfItsName)
{
    MonoScript& topLevel = Listed(TestScripts::Mover::StaticClass());
    MonoScript& nested = Listed(LookupTests::Mover::StaticClass());
    ASSERT_EQ(nested.GetClass(), LookupTests::Mover::StaticClass());
    // The order matters: this first lookup remembers the top-level script, the second must not
    // take it for the nested class, and the third shows that the nested answer has not replaced
    // it.
    EXPECT_EQ(FindMonoScriptForClass(TestScripts::Mover::StaticClass()), &topLevel);
    EXPECT_EQ(FindMonoScriptForClass(LookupTests::Mover::StaticClass()), &nested) << "the remembered top-level script is another class's";
    EXPECT_EQ(FindMonoScriptForClass(TestScripts::Mover::StaticClass()), &topLevel);
}

TEST_F(MonoScriptLookupTest, RuntimeScriptsJoinTheManagersSortedList)
{
    Listed(TestScripts::Mover::StaticClass());
    CreateRuntimeMonoScript(TestScripts::Settings::StaticClass());
    MonoScript* created = FindMonoScriptForClass(TestScripts::Settings::StaticClass());
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->GetScriptType(), kScriptTypeScriptableObjectDerived) << "bound on creation";
    EXPECT_STREQ(created->GetScriptFullClassName().c_str(), "Settings");
    // A reference to the manager's own list, so the size checked after the second AddScript() is
    // the current one.
    const auto& scripts = manager->GetScripts();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_LT(scripts[0].instanceID, scripts[1].instanceID);
    manager->AddScript(created->GetInstanceID());
    EXPECT_EQ(scripts.size(), 2u) << "listed once";
    // The runtime script was not made through Own(), so the test destroys it itself.
    Object::DestroyAndUnregister(created);
}

TEST_F(MonoScriptLookupTest, ScriptableObjectsAreCreatedFromScriptNames)
{
    Listed(TestScripts::Settings::StaticClass());
    Listed(TestScripts::Mover::StaticClass());
    ScriptingObjectPtr settings = CreateScriptableObjectInstanceFromName("Settings");
    ASSERT_NE(settings, nullptr);
    auto* host = static_cast<MonoBehaviour*>(GetCachedPtrFromScriptingWrapper(settings));
    ASSERT_NE(host, nullptr);
    Adopt(*host);
    EXPECT_EQ(host->GetClass(), TestScripts::Settings::StaticClass());

    // Two separate refusals: here a script has the name but its class has the wrong base, while
    // for "Nobody" no script is found. Each logs its own message, and both return null.
    EXPECT_EQ(CreateScriptableObjectInstanceFromName("Mover"), nullptr);
    EXPECT_EQ(CountLogs("Instance of Mover couldn't be created. The the script class needs to derive from ScriptableObject."), 1);
    EXPECT_EQ(CreateScriptableObjectInstanceFromName("Nobody"), nullptr);
    EXPECT_EQ(CountLogs("Instance of Nobody couldn't be created because there is no script with that name."), 1);
}

// The name comes from a script: a null one or a huge one is an error, not a crash or a whole-length print.
TEST_F(MonoScriptLookupTest, ScriptableObjectsAreRefusedForANullOrHugeName)
{
    Listed(TestScripts::Settings::StaticClass());
    // 65536 characters, of which the message may show the first 1024. The string must outlive the
    // table, which keeps a pointer into it.
    const std::string huge(64 * 1024, 'x');
    const struct
    {
        const char* name;
        std::string shown;
    } cases[] = {{nullptr, ""}, {huge.c_str(), std::string(1024, 'x')}};
    for (const auto& c : cases)
    {
        // Starting from an empty log, exactly one entry after both calls means that the plain
        // lookup logs nothing and the creation logs once.
        s_Logs.clear();
        EXPECT_EQ(FindMonoScriptByName(c.name), nullptr);
        EXPECT_EQ(CreateScriptableObjectInstanceFromName(c.name), nullptr);
        ASSERT_EQ(s_Logs.size(), 1u);
        EXPECT_EQ(s_Logs[0].message, "Instance of " + c.shown + " couldn't be created because there is no script with that name.");
    }
}
}  // namespace

// A script component read while its script's class is gone (or with no script
// at all) plays as a no-op; waking it as loaded or made says so once, with its
// game object's name (activating it later says nothing more), and a component
// whose class is there says nothing.
TEST_F(MonoScriptTest, ScriptComponentLoadedWithoutItsClassWarnsWhenItWakes)
{
    // The rows vary the script, its class and the mode passed on waking. The last row differs from
    // "class gone" in its mode alone and expects silence, so it is the mode that decides whether a
    // missing class is reported.
    const struct
    {
        const char* name;
        bool withScript;
        bool classGone;
        int32_t mode;
        int32_t warnings;
    } cases[] = {
        {"class bound", true, false, kDidLoadFromDisk, 0},
        {"class gone", true, true, kDidLoadFromDisk, 1},
        {"class gone, instantiated", true, true, kInstantiateOrCreateFromCodeAwakeFromLoad, 1},
        {"no script", false, false, kDidLoadFromDisk, 1},
        {"class gone, animated", true, true, 0x10, 0},
    };
    const char* const warning = "The referenced script on this Behaviour (Game Object 'Host') is missing!";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MonoScript& script = ScriptFor(TestScripts::Mover::StaticClass());
        MonoBehaviour& written = Own<MonoBehaviour>();
        if (c.withScript)
        {
            ASSERT_TRUE(written.SetScript(&script));
        }
        const auto bytes = WriteObject(written);
        // Done after writing, so the bytes still refer to a script that exists but no longer has a
        // class.
        if (c.classGone)
            script.Rebuild(nullptr);
        GameObject& gameObject = MakeGameObject("Host");
        MonoBehaviour& read = Own<MonoBehaviour>();
        ReadObject(bytes, read);
        // The component has to be on the game object before it wakes, because the warning prints
        // that object's name.
        gameObject.AppendComponentPairUnattached(read);
        const int32_t before = CountLogs(warning);
        read.AwakeFromLoad(c.mode);
        // Activation and one frame come before the count, so a second warning from either would
        // make the difference too large.
        gameObject.Activate();
        Frame();
        EXPECT_EQ(CountLogs(warning) - before, c.warnings);
        gameObject.EraseComponentAt(gameObject.IndexOfComponent(read));
    }
}
