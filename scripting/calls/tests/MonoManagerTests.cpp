/*
 * Checks how a MonoManager claims the one global slot, opens and closes the script assemblies, and
 * reads its three stored tables into an order its lookups can search. Tests create managers
 * through NewMonoManager, drive them by AwakeFromLoad, by a managers file or by a plain read, and
 * then question the global state or the lookups. The slot, the open assemblies, the manager
 * context and the hooks are shared by the process, so tests put back what they change and the
 * fixture reopens the assemblies. The storage tests write a hand-made StoredMonoManager and read
 * its bytes into a real manager.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/scripting/ScriptingManagerState.h"
#include "core/utilities/GlobalCallbacks.h"
#include "objects/gameobjects/Behaviour.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "objects/managers/GlobalManagerLoading.h"
#include "objects/managers/ManagerContext.h"
#include "objects/managers/TagManager.h"
#include "objects/persistence/tests/StoredObjects.h"
#include "objects/types/tests/ObjectTransferHelpers.h"
#include "files/serialization/Hash128Serialization.h"
#include "files/serialization/RemapPPtrTransfer.h"
#include "scripting/calls/MonoManager.h"
#include "scripting/calls/tests/BridgeTestClasses.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/classes/CoreModuleClassProxies.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "sdk/runtime/fixture/CoreModule.h"

namespace
{
// HashOf(10) has 10 in byte 0 and 11 in byte 15. Marking both ends makes a read that shifts or
// drops bytes give a different hash.
Hash128 HashOf(uint8_t first)
{
    Hash128 hash;
    hash.bytes[0] = first;
    hash.bytes[15] = static_cast<uint8_t>(first + 1);
    return hash;
}

// The manager is created but not loaded: it has opened no assemblies, and its tables stay empty
// until a test reads into it. It takes the global slot if that is free, so the caller has to
// destroy it.
MonoManager* NewMonoManager()
{
    return static_cast<MonoManager*>(Object::CreateOfType(MonoManager::GetTypeInfo(), &MonoManager::GetTypeInfo(), 0,
                                                          MemLabelId::ScriptManager, kCreateObjectDefault));
}

// The stored form of the three fields, with class ids as written by another run.
struct StoredMonoManager
{
    // The stored layout's own pairs: the engine's pair types define their
    // transfers in its sources, out of this file's reach.
    struct ScriptHash
    {
        Hash128 script;
        Hash128 hash;
        static const char* GetTypeString() { return "pair"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(script, "first");
            transfer.Transfer(hash, "second");
        }
    };

    struct ClassHash
    {
        int32_t classID;
        Hash128 hash;
        static const char* GetTypeString() { return "pair"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            // The id is a plain 32-bit number stored under the type name Type*, the same name the
            // manager's own type tree gives this key.
            transfer.TransferWithTypeString(classID, "first", "Type*");
            transfer.Transfer(hash, "second");
        }
    };

    // Vectors keep the order a test gives them, so entries can be stored unsorted, which a real
    // map or set would not allow.
    std::vector<ScriptHash> scriptHashes;
    std::vector<ClassHash> classHashes;
    std::vector<ManagedScriptReference> scripts;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The type names map and set make the vectors look like the manager's own containers. The
        // order of these three calls is the order of the bytes, and a streamed read follows that
        // order without looking at names.
        transfer.TransferWithTypeString(scriptHashes, "m_ScriptHashes", "map");
        transfer.TransferWithTypeString(classHashes, "m_RuntimeClassHashes", "map");
        transfer.TransferWithTypeString(scripts, "m_Scripts", "set");
    }
};

class MonoManagerTest : public ScriptingTest
{
protected:
    // Several tests destroy a manager that had opened the assemblies, which closes them for the
    // whole process. They are reopened before the base class tears down, so the next test finds
    // them open.
    void TearDown() override
    {
        ReopenDefaultAssemblies();
        ScriptingTest::TearDown();
    }
};

// Filled by the hook and the callback of the next test, which capture nothing and so need a place
// outside the test body.
std::string gLoadSteps;

TEST_F(MonoManagerTest, LoadingOpensTheAssembliesThenAnnouncesTheScriptTablesAndDestroyingClosesThem)
{
    gLoadSteps.clear();
    // Notes whether scripting was already active when the hook ran; the text "closed " would show
    // that it ran too early.
    auto assembliesOpened = [] { gLoadSteps += IsScriptingManagerActive() ? "opened " : "closed "; };
    // Kept in a variable so that Register and Unregister are given the same function.
    auto announce = [] { gLoadSteps += "announced "; };
    const MonoManager::AssembliesOpenedHook installed = MonoManager::SetAssembliesOpenedHook(assembliesOpened);
    GetGlobalCallbacks().didSetupScriptTables.Register(announce);

    MonoManager* manager = NewMonoManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(MonoManagerExists());
    EXPECT_EQ(&GetMonoManager(), manager);
    EXPECT_EQ(ScriptingGetMonoManager(), manager);
    // Creation only claimed the slot. This call opens the assemblies, runs the hook and then fires
    // didSetupScriptTables, in that order.
    manager->AwakeFromLoad(kDidLoadFromDisk);
    GetGlobalCallbacks().didSetupScriptTables.Unregister(announce);
    MonoManager::SetAssembliesOpenedHook(installed);

    EXPECT_EQ(gLoadSteps, "opened announced ") << "the transfer kinds are registered with the assemblies open, before the tables are announced";
    EXPECT_TRUE(IsScriptingManagerActive());
    EXPECT_EQ(manager->GetClassFromAssembly("BridgeTests", "BridgeTests", "Base"), BridgeTests::Base::StaticClass());
    // The directory and the extension play no part in this lookup: Sub/Dir/BridgeTests.dll finds
    // the same class as the bare assembly name above.
    EXPECT_EQ(ScriptingFindClassInAssembly("Sub/Dir/BridgeTests.dll", "BridgeTests", "Base"), BridgeTests::Base::StaticClass());
    // Goes from index to image and back. Index 1 is used because a lookup that answered 0 for
    // everything would pass with index 0.
    EXPECT_EQ(manager->GetAssemblyIndexFromImage(manager->GetAssemblyImage(1)), 1);
    EXPECT_EQ(manager->CreateInstance(nullptr), nullptr);

    // Destroying the manager in use empties the slot, closes the assemblies and clears the class
    // proxies, so no cached class outlives its assembly.
    Object::Delete(manager);
    EXPECT_FALSE(MonoManagerExists());
    EXPECT_FALSE(IsScriptingManagerActive());
    EXPECT_EQ(GetCoreModuleClassProxy(kObjectProxy).klass, nullptr);
    EXPECT_EQ(ScriptingFindClassInAssembly("Sub/Dir/BridgeTests.dll", "BridgeTests", "Base"), nullptr);
}

// Any stored object of the manager's class makes one, so a damaged file can
// make a second: it neither takes the slot of the one in use nor empties it
// when it goes.
TEST_F(MonoManagerTest, ASecondManagerLeavesTheSlotToTheFirst)
{
    MonoManager* first = NewMonoManager();
    ASSERT_EQ(GetMonoManagerPtr(), first);
    MonoManager* second = NewMonoManager();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetMonoManagerPtr(), first);
    Object::Delete(second);
    EXPECT_EQ(GetMonoManagerPtr(), first);
    Object::Delete(first);
    EXPECT_FALSE(MonoManagerExists());
}

// Loaded, such a second manager leaves the assemblies in use open, then and when it goes.
TEST_F(MonoManagerTest, LoadingASecondManagerLeavesTheFirstsAssembliesOpen)
{
    MonoManager* first = NewMonoManager();
    first->AwakeFromLoad(kDidLoadFromDisk);
    MonoManager* second = NewMonoManager();
    second->AwakeFromLoad(kDidLoadFromDisk);
    Object::Delete(second);
    EXPECT_TRUE(IsScriptingManagerActive());
    // Closing the assemblies clears this proxy, so a class still found here shows that the second
    // manager's end did not run that step.
    EXPECT_NE(GetCoreModuleClassProxy(kObjectProxy).klass, nullptr);
    EXPECT_EQ(ScriptingFindClassInAssembly("Sub/Dir/BridgeTests.dll", "BridgeTests", "Base"), BridgeTests::Base::StaticClass());
    Object::Delete(first);
    EXPECT_FALSE(IsScriptingManagerActive());
}

// Holds the manager that had the slot at each opening of the assemblies, in order. The last entry
// tells whose opening is the one in effect.
std::vector<MonoManager*> gOpeners;

// A damaged managers file holds a second script manager where another global
// manager belongs, loaded before or after the real one: the real one still
// loads as from a sound file, holds the slot and keeps its assemblies in use.
TEST_F(MonoManagerTest, AStrayManagerInAnotherSlotOfTheManagersFileLeavesTheRealOneInUse)
{
    const int32_t straySlots[] = {ManagerContext::kTagManager, ManagerContext::kShaderNameRegistry, ManagerContext::kTimeManager};
    for (int32_t straySlot : straySlots)
    {
        SCOPED_TRACE(straySlot);
        ManagerContext& context = GetManagerContext();
        // A copy of the process-wide context, put back at the end of the round because the type
        // table is overwritten below.
        const ManagerContext saved = context;
        for (int32_t slot = 0; slot < ManagerContext::kSlotCount; ++slot)
            context.types[slot] = nullptr;
        // The slot expects a TagManager whichever slot is being tried, so the MonoManager stored
        // there is always of the wrong class.
        context.types[straySlot] = &TagManager::GetTypeInfo();
        context.types[ManagerContext::kMonoManager] = &MonoManager::GetTypeInfo();

        const std::string path = TempPath("managers-stray-script-manager");
        MonoManager* real = NewMonoManager();
        // This entry tells the real manager from the stray one after loading, since the stray one
        // is stored with an empty table.
        real->SetScriptHash(HashOf(1), HashOf(2));
        // An object's id in the file is its slot number plus one. Both objects are gone after the
        // write, so whatever is found later came from the file.
        WriteAndDestroy({{NewMonoManager(), path, straySlot + 1}, {real, path, ManagerContext::kMonoManager + 1}});
        ASSERT_FALSE(MonoManagerExists());

        gOpeners.clear();
        const MonoManager::AssembliesOpenedHook installed =
            MonoManager::SetAssembliesOpenedHook([] { gOpeners.push_back(GetMonoManagerPtr()); });
        // One bit stands for each slot, so slot 3 would be 1u << 3, or 8. The load is limited to
        // the two slots under test.
        const uint32_t mask = (1u << straySlot) | (1u << ManagerContext::kMonoManager);
        LoadRemainingGlobalManagers(path.c_str(), TempPath("no-assets").c_str(), mask);
        MonoManager::SetAssembliesOpenedHook(installed);

        const int32_t realID = IDFor(path, ManagerContext::kMonoManager + 1);
        // The object of the wrong class is not entered in the context, yet it was created and has
        // to be destroyed by its id further down.
        EXPECT_EQ(ManagerContextTryGet(straySlot), nullptr);
        ASSERT_TRUE(MonoManagerExists());
        EXPECT_EQ(GetMonoManagerPtr()->GetInstanceID(), realID);
        EXPECT_TRUE(GetMonoManager().GetScriptHash(HashOf(1)) == HashOf(2));
        ASSERT_FALSE(gOpeners.empty());
        EXPECT_EQ(gOpeners.back(), GetMonoManagerPtr()) << "the real manager opened its assemblies last";

        // Freeing the stray copy leaves scripting on; freeing the real one turns it off.
        Object::DestroyByInstanceID(IDFor(path, straySlot + 1));
        EXPECT_TRUE(IsScriptingManagerActive());
        EXPECT_EQ(GetMonoManagerPtr()->GetInstanceID(), realID);
        Object::DestroyByInstanceID(realID);
        EXPECT_FALSE(IsScriptingManagerActive());
        // The types go back first. The assemblies were closed along with the real manager, so the
        // next round needs them opened again.
        context = saved;
        ReopenDefaultAssemblies();
    }
}

// One where the first managers belong stops their load and is not left in use.
TEST_F(MonoManagerTest, AStrayManagerAmongTheFirstManagersIsNotLeftInUse)
{
    ManagerContext& context = GetManagerContext();
    const ManagerContext saved = context;
    for (int32_t slot = 0; slot < ManagerContext::kSlotCount; ++slot)
        context.types[slot] = nullptr;
    // A MonoManager is again stored where a TagManager is expected, but here the file holds
    // nothing for the kMonoManager slot, so the stray object is the only script manager the load
    // can meet.
    context.types[ManagerContext::kPlayerSettings] = &TagManager::GetTypeInfo();
    context.types[ManagerContext::kMonoManager] = &MonoManager::GetTypeInfo();
    const std::string path = TempPath("managers-stray-first");
    WriteAndDestroy({{NewMonoManager(), path, ManagerContext::kPlayerSettings + 1}});

    // A text that is not empty is how the load reports that it stopped.
    EXPECT_NE(std::string(LoadFirstGlobalManagers(path.c_str()).c_str()), "");
    EXPECT_FALSE(MonoManagerExists());
    EXPECT_FALSE(IsScriptingManagerActive()) << "its assemblies were closed with it";
    Object::DestroyByInstanceID(IDFor(path, ManagerContext::kPlayerSettings + 1));
    context = saved;
}

// The fixture already has the assemblies open. A manager that was merely created holds the slot
// but has opened nothing, so its end must not close what it did not open.
TEST_F(MonoManagerTest, DestroyingAManagerThatNeverLoadedLeavesTheOpenAssembliesAlone)
{
    Object::Delete(NewMonoManager());
    EXPECT_TRUE(IsScriptingManagerActive());
    EXPECT_NE(GetCoreModuleClassProxy(kObjectProxy).klass, nullptr);
}

TEST_F(MonoManagerTest, ReadsSortRuntimeClassHashesByTypeRecordAndLookupsFindEveryEntry)
{
    StoredMonoManager stored;
    stored.scriptHashes = {{HashOf(1), HashOf(10)}, {HashOf(2), HashOf(20)}};
    // The id -1 is stored among those of real classes, and the lookups of the other three have to
    // work with that entry in the table.
    stored.classHashes = {{GameObject::GetTypeInfo().persistentTypeID, HashOf(30)},
                          {Transform::GetTypeInfo().persistentTypeID, HashOf(40)},
                          {MonoManager::GetTypeInfo().persistentTypeID, HashOf(50)},
                          {-1, HashOf(60)}};
    // Stored with -4 first; -8 is the smaller id and has to come first after the read.
    stored.scripts = {{-4}, {-8}};

    for (int order = 0; order < 2; ++order)
    {
        // Whatever the order on disk, the read sorts by type record.
        if (order == 1)
            std::reverse(stored.classHashes.begin(), stored.classHashes.end());
        TypeTree tree;
        const dynamic_array<uint8_t> bytes = StoreLayout(stored, "MonoManager", tree);
        MonoManager* manager = NewMonoManager();
        ASSERT_TRUE(ReadObject(bytes, *manager));
        EXPECT_TRUE(manager->GetRuntimeClassHash(GameObject::GetTypeInfo()) == HashOf(30));
        EXPECT_TRUE(manager->GetRuntimeClassHash(Transform::GetTypeInfo()) == HashOf(40));
        EXPECT_TRUE(manager->GetRuntimeClassHash(MonoManager::GetTypeInfo()) == HashOf(50));
        // Behaviour has no stored entry. The lookup has to answer with the default hash and not
        // with the entry that happens to sit where Behaviour would be sorted in.
        EXPECT_TRUE(manager->GetRuntimeClassHash(Behaviour::GetTypeInfo()) == Hash128());
        EXPECT_TRUE(manager->GetScriptHash(HashOf(2)) == HashOf(20));
        EXPECT_TRUE(manager->GetScriptHash(HashOf(3)) == Hash128());
        ASSERT_EQ(manager->GetScripts().size(), 2u);
        EXPECT_EQ(manager->GetScripts()[0].instanceID, -8) << "listed by id";

        ASSERT_TRUE(SafeReadObject(bytes, tree, *manager)) << "the type-checked read sorts as well";
        EXPECT_TRUE(manager->GetRuntimeClassHash(Transform::GetTypeInfo()) == HashOf(40));
        Object::Delete(manager);
    }
}

// Stored path ids become instance ids in the reverse of their order, as when a
// load has already met the later scripts through other objects.
int32_t ReversedID(int64_t id) { return static_cast<int32_t>(1000 - id); }

// Path ids 2, 4 and 6 become instance ids 998, 996 and 994. A table left in its stored order would
// therefore run downwards, and a search that expects rising ids would miss entries.
struct ReversingResolver : PPtrFileResolver
{
    void InstanceIDToFileAndPathID(int32_t id, LocalSerializedObjectIdentifier& out) override { out.localIdentifierInFile = id; }
    void FileAndPathIDToInstanceID(const LocalSerializedObjectIdentifier& in, int32_t& id) override { id = ReversedID(in.localIdentifierInFile); }
};

// Does for the remap pass what ReversingResolver does during a read, so every pass ends with the
// same ids.
struct ReversingIDs : GenerateIDFunctor
{
    int32_t GenerateInstanceID(int32_t id, TransferMetaFlags) override { return ReversedID(id); }
};

// The word lies in memory in machine byte order. On a little-endian machine 0x2 starts with byte
// 02 and 0x100 with bytes 00 01, so 0x2 is smaller as a number but larger byte by byte. Such keys
// reveal a table sorted by one order and searched by the other.
Hash128 KeyWithLowWord(uint64_t word)
{
    Hash128 hash;
    hash.u64[0] = word;
    return hash;
}

// The first two passes resolve script ids while reading. The third takes them as they stand and
// changes them afterwards inside the finished table.
enum class LoadPass { StreamedRead, TypeCheckedRead, RemapAfterPlainRead };

// Whichever pass is used, the manager ends up with the ReversedID of each stored script id, so the
// caller can hold all passes to one expected list.
void Load(LoadPass pass, const dynamic_array<uint8_t>& bytes, const TypeTree& tree, MonoManager& manager)
{
    ReversingResolver resolver;
    MemoryCacheReader cacher(bytes.data(), bytes.size());
    if (pass == LoadPass::TypeCheckedRead)
    {
        SafeBinaryRead read(kReadWriteFromSerializedFile);
        read.SetPPtrFileResolver(&resolver);
        read.BeginReading(cacher, 0, bytes.size(), tree);
        manager.TransferSafeBinaryRead(read);
        EXPECT_FALSE(read.HasError());
        read.EndReading();
        return;
    }
    // Without the serialized-file flag the stored ids are taken as instance ids, so 2, 4 and 6
    // arrive unchanged for the remap to work on.
    StreamedBinaryRead read(pass == LoadPass::StreamedRead ? uint32_t(kReadWriteFromSerializedFile) : 0u);
    read.SetPPtrFileResolver(&resolver);
    read.BeginReading(cacher, 0, bytes.size());
    manager.TransferStreamedRead(read);
    // The reader returns the count of bytes it consumed; a difference between the stored layout
    // and the manager's own would show up as another count.
    EXPECT_EQ(read.EndReading(), bytes.size());
    if (pass == LoadPass::RemapAfterPlainRead)
    {
        ReversingIDs reversing;
        RemapPPtrTransfer remap(0, true);
        remap.SetGenerateIDFunctor(&reversing);
        // The ids change in place and their order turns round, so the table has to be sorted again
        // here as well.
        manager.TransferRemapPPtr(remap);
    }
}

TEST_F(MonoManagerTest, LoadedTablesFindEveryStoredEntryWhateverOrderTheyCameIn)
{
    StoredMonoManager stored;
    // Ordered by the keys' 64-bit halves as numbers, the reverse of their byte order.
    stored.scriptHashes = {{KeyWithLowWord(0x2), HashOf(1)}, {KeyWithLowWord(0x100), HashOf(2)}, {KeyWithLowWord(0x10000), HashOf(3)}};
    stored.scripts = {{2}, {4}, {6}};
    TypeTree tree;
    const dynamic_array<uint8_t> bytes = StoreLayout(stored, "MonoManager", tree);

    const struct
    {
        const char* name;
        LoadPass pass;
    } cases[] = {{"streamed read", LoadPass::StreamedRead},
                 {"type-checked read", LoadPass::TypeCheckedRead},
                 {"remap after a plain read", LoadPass::RemapAfterPlainRead}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MonoManager* manager = NewMonoManager();
        Load(c.pass, bytes, tree, *manager);

        for (const auto& entry : stored.scriptHashes)
            EXPECT_TRUE(manager->GetScriptHash(entry.script) == entry.hash) << Hash128ToString(entry.script).c_str();
        // The key is already listed, so its entry has to be found and overwritten. A search by the
        // wrong order would miss it and insert a second one.
        manager->SetScriptHash(stored.scriptHashes[2].script, HashOf(4));
        EXPECT_TRUE(manager->GetScriptHash(stored.scriptHashes[2].script) == HashOf(4)) << "replaced, not entered twice";

        // Offers 998, 996 and 994, which are listed already and must not be added twice.
        for (const ManagedScriptReference& script : stored.scripts)
            manager->AddScript(ReversedID(script.instanceID));
        // 995 is new and belongs between 994 and 996, so its place in the result shows that the
        // list stays in rising order.
        manager->AddScript(995);
        std::vector<int32_t> ids;
        for (const ManagedScriptReference& script : manager->GetScripts())
            ids.push_back(script.instanceID);
        EXPECT_EQ(ids, (std::vector<int32_t>{994, 995, 996, 998})) << "listed scripts are not added again";
        Object::Delete(manager);
    }
}

TEST_F(MonoManagerTest, TypeTreeNamesTheThreeContainers)
{
    MonoManager* manager = NewMonoManager();
    TypeTree tree;
    BuildObjectTree(*manager, tree);
    std::vector<std::string> described = DescribeTree(tree);
    std::vector<std::string> containers;
    for (const std::string& line : described)
    {
        // Keeps the top-level fields, which are indented by one space, and the element and key
        // lines below them. Calling rfind with position 0 tests how the line begins.
        if (line.rfind(" m_", 0) == 0 || line.find("first:") != std::string::npos || line.find("data:") != std::string::npos)
            containers.push_back(line);
    }
    EXPECT_EQ(containers, (std::vector<std::string>{" m_ScriptHashes:map", "   data:pair", "    first:Hash128",
                                                    " m_RuntimeClassHashes:map", "   data:pair", "    first:Type*",
                                                    " m_Scripts:set", "   data:PPtr<MonoScript>"}));
    EXPECT_EQ(tree.Node(0).m_Version, MonoManager::kVersion);
    Object::Delete(manager);
}
}
