/*
 * Checks how stored resources come into memory and how unused ones leave it: lookup by path, loads
 * through the preload queue, the built-in resources and the collection of unused assets. A typical
 * test makes objects, writes them to a file in the fixture's folder, turns path and local id into
 * an instance id through the persistent manager, and asks IsInMemory what is there before and
 * after a load or a collection. Small component and script classes hold references in different
 * ways, so that a test can choose how an asset is reached. The context's resource manager, the
 * global callbacks and the script classes' statics are shared by the whole process, so a test that
 * changes them puts them back before it ends.
 */
#include <gtest/gtest.h>

#define GC_THREADS
#include <gc/gc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <pthread.h>
#include <stdexcept>
#include <thread>

#include <string>
#include <utility>
#include <vector>

#include "assets/collection/UnloadUnusedAssets.h"
#include "assets/loading/LoadOperation.h"
#include "assets/resources/BuiltinResourceManager.h"
#include "assets/resources/BuiltinResourceOfType.h"
#include "assets/resources/DefaultResourceRegistration.h"
#include "assets/resources/LoadResourceOperation.h"
#include "assets/resources/ResourceManager.h"
#include "assets/tests/AssetsTestEnvironment.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/Thread.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/OpenHashTable.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/shaders/BuiltinResourceFinder.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/managers/ManagerContext.h"
#include "objects/transforms/Transform.h"
#include "objects/types/GarbageCollector.h"
#include "objects/types/ObjectTransfer.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "scripting/calls/TextAsset.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/scripts/MonoBehaviour.h"
#include "scripting/scripts/MonoScript.h"
#include "sdk/runtime/Statics.h"
#include "sdk/runtime/fixture/TestScripts.h"
#include "sdk/tests/HeapWatch.h"

// The address sanitizer's count of the heap in use (its interface header is not always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();

// A component holding one object reference, the way a script's field does.
class ReferenceHolder : public Zeroza::Component
{
    VISTREL_CLASS(ReferenceHolder, Zeroza::Component)
    VISTREL_DECLARE_TRANSFER
public:
    explicit ReferenceHolder(MemLabelId label) : Zeroza::Component(label) {}
    // Instance id of the object referred to, 0 for none. Tests write it directly: setting it back
    // to 0 between two collections is how a holder lets go of its asset.
    int32_t held = 0;
};

namespace
{
    // Gives a bare instance id the shape that transfer.Transfer takes, a type string and a
    // Transfer of its own. It passes the id on through TransferPPtr, so the id is treated as a
    // reference to an object and not as a plain number, and survives being written in one file and
    // pointing into another.
    struct HeldReference
    {
        int32_t instanceID = 0;
        static const char* GetTypeString() { return "PPtr<Object>"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer) { transfer.TransferPPtr(instanceID); }
    };
}

// The base class goes first, then the one reference. The id travels in a local HeldReference, so
// the field itself is touched in the last step or not at all.
template<class TransferFunction>
void ReferenceHolder::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    HeldReference reference{held};
    transfer.Transfer(reference, "m_Held");
    // The copy goes back into the field when the transfer reads references. In other passes the
    // local is dropped and held keeps its value, so writing a holder cannot change what it refers
    // to.
    if (transfer.IsReadingPPtr())
        held = reference.instanceID;
}

VISTREL_IMPLEMENT_TRANSFER(ReferenceHolder)
VISTREL_IMPLEMENT_CLASS(ReferenceHolder, 902500, {});

// A text asset whose wake from its file throws while `throws` is set, as a
// script's may.
class ThrowsWhenItWakes : public TextAsset
{
    VISTREL_CLASS(ThrowsWhenItWakes, TextAsset)
public:
    explicit ThrowsWhenItWakes(MemLabelId label) : TextAsset(label) {}
    // The base wakes first, so the text asset is complete before the throw. The mode test confines
    // the throw to objects read from a file: one made in code can be woken in the same test
    // without being affected.
    void AwakeFromLoad(int32_t mode) override
    {
        Super::AwakeFromLoad(mode);
        if (mode == kDidLoadFromDisk && throws)
            throw std::runtime_error("awake failed");
    }
    // One flag for the whole process. The test raises it just before a drain and lowers it
    // straight after; left raised, later loads of this class would throw as well.
    static inline bool throws = false;
};

VISTREL_IMPLEMENT_CLASS(ThrowsWhenItWakes, 902508, {});

namespace AssetsTestScripts
{
    // A scriptable object that counts the disables it hears.
    class DisableCounter : public ZerozaEngine::ScriptableObject
    {
        RT_CLASS(DisableCounter, ZerozaEngine::ScriptableObject)
    public:
        // Counts in the managed instance rather than in a static, so a test with two instances can
        // tell which of them was told: the collected one should read 1 and the held one 0.
        void OnDisable() { ++disables; }
        int32_t disables;
    };

    // A script component and a scriptable object that keep an engine object where nothing serializes it.
    class Cache : public ZerozaEngine::MonoBehaviour
    {
        RT_CLASS(Cache, ZerozaEngine::MonoBehaviour)
    public:
        ZerozaEngine::Object* cached;
    };
    class CacheAsset : public ZerozaEngine::ScriptableObject
    {
        RT_CLASS(CacheAsset, ZerozaEngine::ScriptableObject)
    public:
        ZerozaEngine::Object* cached;
    };
    // A scriptable object whose disable notice destroys the objects it is given.
    class DestroyOnDisable : public ZerozaEngine::ScriptableObject
    {
        RT_CLASS(DestroyOnDisable, ZerozaEngine::ScriptableObject)
    public:
        // Runs in the middle of a collection when the object is found unused. The list may hold
        // this object's own id, in which case it is destroyed during its own notice, and the
        // collection has to cope with an object going while it is being told.
        void OnDisable()
        {
            for (int32_t id : doomed)
                ::Object::DestroyByInstanceID(id);
        }
        // Shared by the class's instances, since the test reaches it without an instance at hand.
        // It has to be emptied once the collection is over, or a later disable of another instance
        // would go through the same ids again.
        static inline std::vector<int32_t> doomed;
    };
}

RT_REFLECT(AssetsTestScripts::DisableCounter)
{
    b.Describe("", "DisableCounter", TestScripts::gScriptsImage, rt::kTypePublic);
    b.Field("disables", &AssetsTestScripts::DisableCounter::disables, rt::kFieldPublic | rt::kFieldNotSerialized);
    // Nothing here calls OnDisable directly: the notice is reached through this reflected method,
    // by its name, private or not. The counter field is kept out of serialization because it is a
    // tally for the test and no state of the asset.
    b.Method("OnDisable", &AssetsTestScripts::DisableCounter::OnDisable, rt::kMethodPrivate);
}

RT_REFLECT(AssetsTestScripts::Cache)
{
    b.Describe("", "Cache", TestScripts::gScriptsImage, rt::kTypePublic);
    // Marked as not serialized on purpose. A serialized field would be met when the component's
    // stored data is gone through, and the tests need a reference that nothing but a walk of
    // managed memory can find.
    b.Field("cached", &AssetsTestScripts::Cache::cached, rt::kFieldPrivate | rt::kFieldNotSerialized);
}

RT_REFLECT(AssetsTestScripts::CacheAsset)
{
    b.Describe("", "CacheAsset", TestScripts::gScriptsImage, rt::kTypePublic);
    b.Field("cached", &AssetsTestScripts::CacheAsset::cached, rt::kFieldPrivate | rt::kFieldNotSerialized);
}

RT_REFLECT(AssetsTestScripts::DestroyOnDisable)
{
    b.Describe("", "DestroyOnDisable", TestScripts::gScriptsImage, rt::kTypePublic);
    b.Method("OnDisable", &AssetsTestScripts::DestroyOnDisable::OnDisable, rt::kMethodPrivate);
}

namespace
{
    template<typename T>
    T& New()
    {
        // The cast needs no check, because the object is created from T's own type info. The
        // engine keeps the object and the caller gets a reference, not ownership in the C++ sense:
        // it goes by DestroyAndUnregister, by the destruction of its game object or by a
        // collection, not by delete.
        return *static_cast<T*>(Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    }

    // Nothing refers to a text asset fresh from here, so a collection may take it at once. The
    // collection tests rest on that: an asset that survives does so because of something the test
    // set up, be it a holder, a flag or a root marker.
    TextAsset& NewText(const char* name, const char* text = "")
    {
        TextAsset& asset = New<TextAsset>();
        asset.SetName(name);
        asset.SetScript(text);
        return asset;
    }

    // A default resources file: the objects, then the table that names them
    // (a null object stands for nothing stored). `elsewhere` is written to a
    // file of its own that the table's file refers to.
    void WriteDefaultResources(const std::string& path, std::vector<LevelObject> objects,
                               const std::vector<std::pair<const char*, Object*>>& names, Object* elsewhere = nullptr)
    {
        // The table stores instance ids, so the objects must exist before it is filled. A null
        // object becomes id 0, which lets a test write an entry that leads nowhere.
        ResourceManager& table = New<ResourceManager>();
        for (const auto& [name, object] : names)
            table.AddResource(name, object != nullptr ? object->GetInstanceID() : 0);
        // The table joins the objects to be written under local id 100, clear of the small ids
        // that callers give their own objects (up to 6 in this file). It is destroyed with them
        // below, so callers need not know about it.
        objects.push_back({&table, 100});
        // A manager local to this function does the writing, and its knowledge of paths and
        // objects goes with it. The process-wide manager, which the tests read through, then meets
        // the file as something it did not write itself.
        PersistentManager writer;
        for (const LevelObject& placed : objects)
            writer.MakeObjectPersistent(*placed.object, path.c_str(), placed.localID);
        if (elsewhere != nullptr)
        {
            // The object needs a path of its own before the file is written, so that the table's
            // entry for it can point out of that file. It joins the list after the loop above,
            // which would otherwise have bound it to the table's file; from here on the list
            // serves the cleanup alone. WriteFile below runs for the table's path.
            writer.MakeObjectPersistent(*elsewhere, (path + " elsewhere").c_str(), 1);
            objects.push_back({elsewhere, 1});
        }
        // A failed ASSERT leaves this helper and not the test that called it, and it compiles
        // because the function returns void. The test would run on, with the failure recorded and
        // the objects still in memory.
        ASSERT_TRUE(writer.WriteFile(path.c_str()));
        for (const LevelObject& placed : objects)
        {
            // The writer marked the objects as persistent; the mark comes off before they are
            // destroyed. After this loop the file holds the remaining copy, so whatever a test
            // finds later under that path was really read from it.
            Object::SetIsPersistent(*placed.object, false);
            Object::DestroyAndUnregister(placed.object);
        }
    }

    // Looks into the id map under the read lock and loads nothing, unlike a cast from an instance
    // id, which may bring the object back from its file. It can therefore be asked after a
    // collection without undoing it. An object read on a loading thread but not yet registered
    // counts as absent.
    bool IsInMemory(int32_t instanceID)
    {
        ObjectLockReadScope lock;
        Int32PointerHashMap& map = GetInstanceIDToObjectMap();
        return map.find(instanceID) != map.end();
    }

    class ResourcesTest : public AssetsTest
    {
    protected:
        // The process registry keeps its registrations; each test starts without them.
        void TearDown() override
        {
            // This concerns the registry of the process. A BuiltinResourceManager that a test
            // makes as a local goes with the test and is not touched here.
            GetBuiltinResourceManager() = BuiltinResourceManager();
            AssetsTest::TearDown();
        }
    };
}

TEST_F(ResourcesTest, PathLookupIgnoresAsciiCaseAndKeepsContainerOrder)
{
    ResourceManager& resources = New<ResourceManager>();
    // The ids are added out of path order: 11 and 13 share a path once case is ignored, with 12
    // added between them. A lookup has to give 11 before 13, the order in which they were added,
    // and must not take 14, whose path merely begins the same way.
    resources.AddResource("Textures/Sky", 11);
    resources.AddResource("Sounds/Boom", 12);
    resources.AddResource("textures/SKY", 13);
    resources.AddResource("Textures/Skyline", 14);
    struct Case
    {
        const char* path;
        std::vector<int32_t> ids;
    };
    for (const Case& c : {Case{"TEXTURES/sky", {11, 13}}, Case{"sounds/boom", {12}}, Case{"Textures/Sk", {}}, Case{"", {}},
                          Case{"Textures/Skyline", {14}}})
    {
        std::vector<int32_t> found;
        // The result is a half-open pair of pointers, so entries with equal paths have to lie side
        // by side in the table whatever order they were added in. No match gives an empty range:
        // "Textures/Sk" is a prefix of three paths and equal to none, so the loop does not run.
        const ResourceManager::Range range = resources.FindResourcesByPath(c.path);
        for (const ResourceManager::Entry* entry = range.first; entry != range.second; ++entry)
            found.push_back(entry->instanceID);
        EXPECT_EQ(found, c.ids) << c.path;
    }
    Object::DestroyAndUnregister(&resources);
}

TEST_F(ResourcesTest, StoredResourcesLoadByPathAndTypeWithTheirDependencies)
{
    const std::string path = Folder() + "/resources";
    ResourceManager& resources = New<ResourceManager>();
    TextAsset& notes = NewText("notes", "hello");
    TextAsset& appendix = NewText("appendix", "more");
    resources.AddResource("Docs/Notes", notes.GetInstanceID());
    dynamic_array<int32_t> dependencies;
    dependencies.push_back(appendix.GetInstanceID());
    resources.AddDependencies(notes.GetInstanceID(), dependencies);
    // The local ids 1, 2 and 3 are how the test finds the objects again. The objects made above
    // are not used after this line; from here on the test works with what the persistent manager
    // reads back.
    WriteObjects(path, {{&resources, 1}, {&notes, 2}, {&appendix, 3}});

    PersistentManager& manager = GetPersistentManager();
    // The table itself comes out of the file: the path and local id give an instance id, and the
    // cast from that id brings the object into memory. The ids in its entries are thus those of
    // the stored notes and appendix.
    auto* loaded = dynamic_instanceID_cast<ResourceManager>(manager.InstanceIDForPathAndLocalID(path.c_str(), 1));
    ASSERT_NE(loaded, nullptr);
    // Has to come before the operations are made. They are given a path and a type but no table,
    // so they take the table from the context.
    SetManagerInContext(ManagerContext::kResourceManager, loaded);
    const int32_t notesID = manager.InstanceIDForPathAndLocalID(path.c_str(), 2);
    const int32_t appendixID = manager.InstanceIDForPathAndLocalID(path.c_str(), 3);

    // Both operations name the same path in different case, and the type decides between them: the
    // stored object is a TextAsset, so asking for a GameObject ends with result 0 while the other
    // ends with the id of the notes. They share one drain, which shows that a miss does not hold
    // up the queue.
    LoadResourceOperation* wrongType = VISTREL_NEW(LoadResourceOperation, MemLabelId::Resource)("docs/notes", GameObject::GetTypeInfo());
    LoadResourceOperation* found = VISTREL_NEW(LoadResourceOperation, MemLabelId::Resource)("DOCS/NOTES", TextAsset::GetTypeInfo());
    m_Preload.AddToQueue(wrongType);
    m_Preload.AddToQueue(found);
    Drain();
    EXPECT_EQ(wrongType->GetResult(), 0);
    EXPECT_EQ(found->GetResult(), notesID);
    EXPECT_FLOAT_EQ(found->GetProgress(), 1.0f);
    EXPECT_TRUE(IsInMemory(appendixID)) << "dependencies load with the resource";
    EXPECT_STREQ(dynamic_instanceID_cast<TextAsset>(notesID)->GetScript().c_str(), "hello");
    // The test's hold on an operation outlasts the queue's work on it, which is what lets the
    // results be read after the drain. Release comes last, and the pointers are not used
    // afterwards.
    wrongType->Release();
    found->Release();

    // Unused, they go with a collection and come back whole with the next load.
    UnloadUnusedAssets();
    EXPECT_FALSE(IsInMemory(notesID));
    EXPECT_FALSE(IsInMemory(appendixID));
    // Round 0 reads the assets from the file, since the collection above removed them. Round 1
    // finds them already in memory. The collection after round 1 removes them again, so round 2
    // reads the file once more. The instance id and the text have to be the same in each round.
    for (int32_t round = 0; round < 3; ++round)
    {
        LoadResourceOperation* again = VISTREL_NEW(LoadResourceOperation, MemLabelId::Resource)("docs/notes", TextAsset::GetTypeInfo());
        m_Preload.AddToQueue(again);
        Drain();
        EXPECT_EQ(again->GetResult(), notesID);
        EXPECT_TRUE(IsInMemory(appendixID));
        auto* reloaded = dynamic_instanceID_cast<TextAsset>(notesID);
        ASSERT_NE(reloaded, nullptr);
        EXPECT_STREQ(reloaded->GetScript().c_str(), "hello");
        again->Release();
        if (round == 1)
            UnloadUnusedAssets();
    }
    SetManagerInContext(ManagerContext::kResourceManager, nullptr);
}

// An awake that throws as a load is taken in reaches the caller; what was
// read is in all the same, and the load says so: done, and for a resource the
// asset found.
TEST_F(ResourcesTest, ALoadWhoseObjectThrowsAsItWakesStillEndsWithWhatItLoaded)
{
    const std::string path = Folder() + "/resources";
    ResourceManager& resources = New<ResourceManager>();
    TextAsset& notes = NewText("notes", "hello");
    // The object that throws is a dependency and not the asset asked for. The resource load can
    // therefore still name the notes as its result although part of what it brought in failed to
    // wake.
    auto& appendix = New<ThrowsWhenItWakes>();
    appendix.SetName("appendix");
    resources.AddResource("Docs/Notes", notes.GetInstanceID());
    dynamic_array<int32_t> dependencies;
    dependencies.push_back(appendix.GetInstanceID());
    resources.AddDependencies(notes.GetInstanceID(), dependencies);
    WriteObjects(path, {{&resources, 1}, {&notes, 2}, {&appendix, 3}});

    PersistentManager& manager = GetPersistentManager();
    auto* table = dynamic_instanceID_cast<ResourceManager>(manager.InstanceIDForPathAndLocalID(path.c_str(), 1));
    ASSERT_NE(table, nullptr);
    SetManagerInContext(ManagerContext::kResourceManager, table);
    const int32_t notesID = manager.InstanceIDForPathAndLocalID(path.c_str(), 2);
    const int32_t appendixID = manager.InstanceIDForPathAndLocalID(path.c_str(), 3);
    const struct
    {
        const char* name;
        bool resource;
    } cases[] = {{"a resource load", true}, {"a load of objects", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Stays null when the case loads plain objects. Both pointers name the same operation in
        // the resource case; the second one exists because the result can be asked of a
        // LoadResourceOperation but not through the base type.
        LoadResourceOperation* resource = nullptr;
        PreloadManagerOperation* operation = nullptr;
        if (c.resource)
        {
            operation = resource = VISTREL_NEW(LoadResourceOperation, MemLabelId::Resource)("docs/notes", TextAsset::GetTypeInfo());
        }
        else
        {
            auto* objects = VISTREL_NEW(LoadOperation, MemLabelId::Resource)(MemLabelId::Resource);
            // This case goes round the path table: the operation gets the id of the throwing
            // object itself, so the throw is met by the general load and not by the resource
            // lookup built on it.
            objects->GetInstanceIDsToLoad().push_back(appendixID);
            operation = objects;
        }
        m_Preload.AddToQueue(operation);
        // Raised after queuing and lowered right after the drain. EXPECT_THROW catches the
        // exception, so the lowering line is reached even though the drain ended early.
        ThrowsWhenItWakes::throws = true;
        EXPECT_THROW(Drain(), std::runtime_error);
        ThrowsWhenItWakes::throws = false;
        EXPECT_TRUE(operation->IsDone());
        EXPECT_FLOAT_EQ(operation->GetProgress(), 1.0f);
        // The object counts as loaded although its wake failed: the operation reads as done with
        // full progress, and the object is registered under its id.
        EXPECT_TRUE(IsInMemory(appendixID));
        if (resource != nullptr)
        {
            EXPECT_EQ(resource->GetResult(), notesID);
        }
        operation->Release();
        // The next case reads them again.
        UnloadUnusedAssets();
        // A condition for the next case, not just a check. Were the object still in memory, the
        // second load would have nothing to read, its wake from disk would not run and the
        // expected throw would not come.
        ASSERT_FALSE(IsInMemory(appendixID));
    }
    SetManagerInContext(ManagerContext::kResourceManager, nullptr);
}

// A marker of the collection's roots that throws: the throw reaches the
// caller, nothing is destroyed on a marking cut short, and a collection from
// the queue still ends.
TEST_F(ResourcesTest, ACollectionWhoseRootMarkerThrowsDestroysNothingAndEnds)
{
    // Nothing refers to this asset, so a collection that ran to its end would take it. Its
    // survival is the proof that an unfinished marking was not used to decide what goes.
    TextAsset& loose = NewText("loose");
    const int32_t looseID = loose.GetInstanceID();
    // Without captures the lambda turns into a plain function pointer, the same one for Register
    // and Unregister, so the second call can find what the first one added.
    auto throwing = [](GarbageCollector*) { throw std::runtime_error("marker failed"); };
    GetGlobalCallbacks().markGarbageCollectorRoots.Register(throwing);
    AsyncOperation* operation = UnloadUnusedAssetsAsync(m_Preload);
    EXPECT_THROW(Drain(), std::runtime_error);
    // Taken out before the checks, so that no later collection in this process runs into the
    // throwing marker.
    GetGlobalCallbacks().markGarbageCollectorRoots.Unregister(throwing);
    EXPECT_TRUE(operation->IsDone());
    EXPECT_FLOAT_EQ(operation->GetProgress(), 1.0f);
    operation->Release();
    EXPECT_TRUE(IsInMemory(looseID));
    Object::DestroyAndUnregister(&loose);
}

// The table is outside input: many entries of one path may name one asset, and
// assets may share what they depend on. Each object is listed for loading once,
// not once per entry that reaches it.
TEST_F(ResourcesTest, ObjectsReachedThroughManyEntriesOfAPathAreListedForLoadingOnce)
{
    constexpr int32_t kEntries = 300;
    constexpr int32_t kDependencies = 300;
    ResourceManager& resources = New<ResourceManager>();
    TextAsset& notes = NewText("notes");
    for (int32_t i = 0; i < kEntries; ++i)
        resources.AddResource("Docs/Notes", notes.GetInstanceID());
    dynamic_array<int32_t> dependencies;
    // No objects are made for these ids. They need none: the operation below is built and released
    // without being queued, and the table works with the numbers alone.
    for (int32_t i = 0; i < kDependencies; ++i)
        dependencies.push_back(1000000 + 2 * i);
    resources.AddDependencies(notes.GetInstanceID(), dependencies);
    SetManagerInContext(ManagerContext::kResourceManager, &resources);

    LoadResourceOperation* operation = nullptr;
#if defined(__SANITIZE_ADDRESS__)
    const size_t before = __sanitizer_get_current_allocated_bytes();
    operation = VISTREL_NEW(LoadResourceOperation, MemLabelId::Resource)("docs/notes", TextAsset::GetTypeInfo());
    const size_t held = __sanitizer_get_current_allocated_bytes() - before;
    // The candidates and one id per object, with room to grow: far from an id per entry and dependency.
    EXPECT_LT(held, 16 * 1024u);
#else
    operation = VISTREL_NEW(LoadResourceOperation, MemLabelId::Resource)("docs/notes", TextAsset::GetTypeInfo());
#endif

    dynamic_array<int32_t> listed;
    // The same root comes twice, and between the two stands an id that is also a dependency of
    // that root. All of it has to collapse into 301 ids: the notes first, then their dependencies
    // in stored order. The middle root, 1000002, was listed through the notes by the time its turn
    // comes.
    const int32_t roots[] = {notes.GetInstanceID(), dependencies[1], notes.GetInstanceID()};
    resources.CollectWithDependencies(roots, 3, listed);
    ASSERT_EQ(listed.size(), static_cast<size_t>(kDependencies + 1));
    EXPECT_EQ(listed[0], notes.GetInstanceID());
    EXPECT_EQ(listed[1], dependencies[0]);
    operation->Release();
    // The context must let go of the table before the table is destroyed, or it would be left with
    // a pointer to an object that no longer exists.
    SetManagerInContext(ManagerContext::kResourceManager, nullptr);
    Object::DestroyAndUnregister(&resources);
    Object::DestroyAndUnregister(&notes);
}

// A scene may load many resources from a table of many dependency lists: one
// load costs what the resource needs, not a pass over every stored list.
TEST_F(ResourcesTest, LoadingAResourceDoesNotGoOverEveryStoredDependencyList)
{
    if (!HeapWatch::Available())
        GTEST_SKIP() << "needs the sanitizer's allocation hooks";
    constexpr int32_t kLists = 20000;
    ResourceManager& resources = New<ResourceManager>();
    for (int32_t i = 0; i < kLists; ++i)
    {
        dynamic_array<int32_t> dependencies;
        dependencies.push_back(5000000 + i);
        resources.AddDependencies(1000000 + i, dependencies);
    }
    dynamic_array<int32_t> listed;
    // Room is made before the count starts, so what is measured is the work of the lookup and not
    // the growth of the result, which ends with two ids.
    listed.reserve(4);
    HeapWatch::Start();
    // Picks a list from the middle: for kLists of 20000 the resource is 1010000 and its dependency
    // 5010000. Gathering even one four-byte id from each stored list would take 80000 bytes, far
    // over the limit of 4096 checked below.
    resources.CollectWithDependencies(1000000 + kLists / 2, listed);
    const size_t allocated = HeapWatch::Stop();
    EXPECT_EQ(listed.size(), 2u);
    EXPECT_LT(allocated, 4096u) << "bytes for one resource and its one dependency";
    Object::DestroyAndUnregister(&resources);
}

TEST_F(ResourcesTest, BuiltinResourcesAreFoundByNameAndClassOnceMapped)
{
    const std::string path = Folder() + "/default resources";
    WriteObjects(path, {{&NewText("Readme.txt", "builtin"), 7}});
    PersistentManager& manager = GetPersistentManager();
    // The registry reads from a fixed path name. Sending that name to the file just written lets
    // the test supply the contents, and it must be in place before InitializeResources maps the
    // registrations.
    manager.SetPathRemap(BuiltinResourceManager::kResourcePath, path.c_str());

    BuiltinResourceManager builtins;
    // Registering records name, class and local id; it takes InitializeResources to tie them to
    // objects of the file. That is why the same question gives null before that call and an object
    // after it.
    builtins.RegisterResource("Readme.txt", TextAsset::GetTypeInfo(), 7);
    EXPECT_EQ(builtins.FindBuiltinResource(TextAsset::GetTypeInfo(), "Readme.txt"), nullptr) << "not mapped yet";
    builtins.InitializeResources();
    // A request for a base class is met by what derives from it: the resource was registered as a
    // TextAsset and is found as a NamedObject. This also makes the cast below valid. The reverse
    // does not hold, as the GameObject request shows.
    Object* found = builtins.FindBuiltinResource(NamedObject::GetTypeInfo(), "Readme.txt");
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(static_cast<TextAsset*>(found)->GetScript().c_str(), "builtin");
    EXPECT_EQ(builtins.FindBuiltinResource(GameObject::GetTypeInfo(), "Readme.txt"), nullptr);
    EXPECT_EQ(builtins.FindBuiltinResource(TextAsset::GetTypeInfo(), "Missing.txt"), nullptr);

    // The id is copied first, because the unload destroys the object and the pointer may not be
    // used after it.
    const int32_t id = found->GetInstanceID();
    builtins.UnloadAllResources();
    EXPECT_FALSE(IsInMemory(id));

    // One registered once the others are mapped is mapped at once.
    BuiltinResourceManager late;
    late.InitializeResources();
    late.RegisterResource("Readme.txt", TextAsset::GetTypeInfo(), 7);
    found = late.FindBuiltinResource(TextAsset::GetTypeInfo(), "Readme.txt");
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(static_cast<TextAsset*>(found)->GetScript().c_str(), "builtin");
    late.UnloadAllResources();
    manager.SetPathRemap(BuiltinResourceManager::kResourcePath, "");
}

// A script may destroy a built-in resource it was given; the resource file
// still holds it, so the next request reads it again rather than failing.
TEST_F(ResourcesTest, ABuiltinResourceDestroyedByAScriptIsReadAgainWhenNextAskedFor)
{
    const std::string path = Folder() + "/default resources";
    WriteObjects(path, {{&NewText("Readme.txt", "builtin"), 7}});
    PersistentManager& manager = GetPersistentManager();
    manager.SetPathRemap(BuiltinResourceManager::kResourcePath, path.c_str());
    BuiltinResourceManager builtins;
    builtins.RegisterResource("Readme.txt", TextAsset::GetTypeInfo(), 7);
    builtins.InitializeResources();
    Object* first = builtins.FindBuiltinResource(TextAsset::GetTypeInfo(), "Readme.txt");
    ASSERT_NE(first, nullptr);
    const int32_t firstID = first->GetInstanceID();
    // Destroyed behind the registry's back, the way a script would do it. The registry still has
    // the name registered, so it has to notice that the object has gone and must not hand out the
    // old pointer.
    Object::DestroyAndUnregister(first);
    EXPECT_FALSE(IsInMemory(firstID));

    // The capture starts after the destruction and covers the second and third request: reading
    // the object again is an ordinary event and has to pass without a single log entry.
    LogCapture log;
    Object* again = builtins.FindBuiltinResource(TextAsset::GetTypeInfo(), "Readme.txt");
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(static_cast<TextAsset*>(again)->GetScript().c_str(), "builtin");
    EXPECT_EQ(builtins.FindBuiltinResource(TextAsset::GetTypeInfo(), "Readme.txt"), again) << "one copy in memory";
    EXPECT_TRUE(log.entries().empty());
    builtins.UnloadAllResources();
    manager.SetPathRemap(BuiltinResourceManager::kResourcePath, "");
}

TEST_F(ResourcesTest, UnusedAssetsGoAndReferencedOnesStay)
{
    TextAsset& loose = NewText("loose");
    TextAsset& held = NewText("held");
    TextAsset& chained = NewText("chained");
    TextAsset& flagged = NewText("flagged");
    TextAsset& reported = NewText("reported");
    // Nothing refers to this asset and no marker reports it. It is expected to survive by its hide
    // flags alone.
    flagged.SetHideFlags(32);

    GameObject& owner = NewGameObject("owner");
    owner.InsertTransformFirst(New<Transform>());
    ReferenceHolder& field = New<ReferenceHolder>();
    field.held = held.GetInstanceID();
    owner.AppendComponent(field);
    // An asset that references another keeps it alive too.
    ReferenceHolder& index = New<ReferenceHolder>();
    // This holder sits on no game object, so nothing in a scene keeps it; its own hide flags do.
    // It then shows that marking goes on from a kept asset to what that asset refers to: the flags
    // keep the index, and the index keeps the chained text.
    index.held = chained.GetInstanceID();
    index.SetHideFlags(32);

    // The callback receives the collector and nothing else, and a lambda without captures can
    // still reach a static. The value is assigned apart from the declaration, so a second run of
    // the test in one process picks up the new object's id.
    static int32_t s_Reported;
    s_Reported = reported.GetInstanceID();
    auto markReported = [](GarbageCollector* collector) { collector->MarkReferenced(s_Reported); };
    GetGlobalCallbacks().markGarbageCollectorRoots.Register(markReported);

    const int32_t looseID = loose.GetInstanceID();
    // This collection goes through the preload queue and does its work during the drain. The
    // second one in this test calls UnloadUnusedAssets directly, so both ways of starting a
    // collection are covered.
    AsyncOperation* operation = UnloadUnusedAssetsAsync(m_Preload);
    Drain();
    EXPECT_TRUE(operation->IsDone());
    operation->Release();
    GetGlobalCallbacks().markGarbageCollectorRoots.Unregister(markReported);

    EXPECT_FALSE(IsInMemory(looseID));
    for (const Object* kept : {static_cast<Object*>(&held), static_cast<Object*>(&chained), static_cast<Object*>(&flagged),
                               static_cast<Object*>(&reported), static_cast<Object*>(&field)})
        EXPECT_TRUE(IsInMemory(kept->GetInstanceID())) << kept->GetName();

    // Once nothing holds or reports them, they go on the next collection.
    const int32_t heldID = held.GetInstanceID();
    const int32_t reportedID = reported.GetInstanceID();
    field.held = 0;
    // Two objects have lost their keeper: held, because the field is now 0, and reported, because
    // its marker is unregistered. The count is a lower bound, as other unused objects may go in
    // the same pass.
    EXPECT_GE(UnloadUnusedAssets(), 2);
    EXPECT_FALSE(IsInMemory(heldID));
    EXPECT_FALSE(IsInMemory(reportedID));
    DestroyObjectWithChecks(&owner, 0);
    // These are what a collection leaves behind: two are kept by their flags and the third by the
    // holder that refers to it. They have to be destroyed by hand to leave nothing for the next
    // test.
    for (Object* object : {static_cast<Object*>(&chained), static_cast<Object*>(&index),
                           static_cast<Object*>(&flagged)})
        Object::DestroyAndUnregister(object);
}

// The resource manager's path table names what may be loaded, not what is in
// use: a resource nothing else holds goes like any asset, and the manager stays.
TEST_F(ResourcesTest, AnAssetOnlyTheResourcePathTableNamesIsCollected)
{
    // Three assets separate the cases: one has an entry in the table, one stands in the table's
    // dependency list, and the third has an entry and is also held by a component in the scene.
    // The third alone may survive the collection.
    TextAsset& named = NewText("named");
    TextAsset& dependency = NewText("dependency");
    TextAsset& namedAndHeld = NewText("named and held");
    ResourceManager& resources = New<ResourceManager>();
    resources.AddResource("named", named.GetInstanceID());
    resources.AddResource("held", namedAndHeld.GetInstanceID());
    dynamic_array<int32_t> dependencies(MemLabelId::TempAlloc);
    dependencies.push_back(dependency.GetInstanceID());
    resources.AddDependencies(named.GetInstanceID(), dependencies);
    SetManagerInContext(ManagerContext::kResourceManager, &resources);

    GameObject& owner = NewGameObject("owner");
    owner.InsertTransformFirst(New<Transform>());
    ReferenceHolder& field = New<ReferenceHolder>();
    field.held = namedAndHeld.GetInstanceID();
    owner.AppendComponent(field);

    const int32_t namedID = named.GetInstanceID();
    const int32_t dependencyID = dependency.GetInstanceID();
    UnloadUnusedAssets();
    EXPECT_FALSE(IsInMemory(namedID));
    EXPECT_FALSE(IsInMemory(dependencyID));
    EXPECT_TRUE(IsInMemory(namedAndHeld.GetInstanceID())) << "a scene object holds it";
    EXPECT_TRUE(IsInMemory(resources.GetInstanceID())) << "a manager is no unused asset";
    // The entry is an instance id and not a pointer, so it outlives the asset it names, and the
    // table needs no update when a collection takes the asset away.
    EXPECT_EQ(resources.FindResourcesByPath("named").first->instanceID, namedID) << "it can be loaded again by path";

    SetManagerInContext(ManagerContext::kResourceManager, nullptr);
    DestroyObjectWithChecks(&owner, 0);
    Object::DestroyAndUnregister(&namedAndHeld);
    Object::DestroyAndUnregister(&resources);
}

// A level load registers its objects before it has read what refers to them.
TEST_F(ResourcesTest, AnAssetRegisteredBeforeItsLoadIntegratesStaysThroughACollection)
{
    const std::string path = Folder() + "/early";
    WriteObjects(path, {{&NewText("early"), 1}});
    PersistentManager& manager = GetPersistentManager();
    // The reading is done on a thread of its own, because objects read off the main thread are
    // parked for it and not taken in at once. Joining straight away keeps the order fixed: the
    // file has been read before the next line runs.
    std::thread([&] { manager.LoadFileInBatches(path.c_str(), 1, nullptr, nullptr); }).join();
    // Registration is the first of two steps. It puts the object into the id map, where a
    // collection can see it, while integration is still to come. In that gap nothing refers to the
    // object yet, and it has to be spared.
    ASSERT_EQ(manager.RegisterThreadedObjects(), 1u);
    const int32_t earlyID = manager.InstanceIDForPathAndLocalID(path.c_str(), 1);
    ASSERT_TRUE(IsInMemory(earlyID));

    UnloadUnusedAssets();
    EXPECT_TRUE(IsInMemory(earlyID));
    manager.IntegrateAllThreadedObjects();
    UnloadUnusedAssets();
    EXPECT_FALSE(IsInMemory(earlyID)) << "integrated, it is an asset like any other";
}

namespace
{
    // The file whose objects awaiting integration a dropped load takes as the collection marks its roots.
    const std::string* g_TakenWhileMarking = nullptr;

    // Plays a load being dropped at the worst moment. The taking happens on another thread, as it
    // would in a real load, and is joined before marking goes on. The collection must not hold a
    // lock that the taking needs while it runs its root markers, or the join would not return.
    void TakeWhileMarking(GarbageCollector*)
    {
        std::thread([] { GetPersistentManager().TakeObjectsAwaitingIntegration(g_TakenWhileMarking->c_str()); }).join();
    }
}

// The loading thread keeps what it read unregistered until the main thread
// integrates it, and a load dropped off the main thread takes it aside, where
// it may still be asked for by id, before or while a collection runs; what it
// refers to is in use all the same.
TEST_F(ResourcesTest, AnAssetOnlyAnObjectAwaitingIntegrationRefersToStaysThroughACollection)
{
    enum class Taken
    {
        kNever,
        kBeforeTheCollection,
        kWhileItMarks,
    };
    struct Case
    {
        const char* name;
        Taken taken;
    };
    for (const Case& c : {Case{"awaiting integration", Taken::kNever}, Case{"taken by a dropped load", Taken::kBeforeTheCollection},
                          Case{"taken by a load dropped during the collection", Taken::kWhileItMarks}})
    {
        SCOPED_TRACE(c.name);
        // Gives the cases files of their own, numbered 0 to 2. Ids are tied to paths, so sharing
        // one path would carry what the manager knows from one case into the next.
        const std::string suffix = std::to_string(static_cast<int>(c.taken));
        const std::string targetPath = Folder() + "/target-" + suffix;
        const std::string holderPath = Folder() + "/holder-" + suffix;
        {
            TextAsset& target = NewText("target", "as stored");
            ReferenceHolder& holder = New<ReferenceHolder>();
            holder.held = target.GetInstanceID();
            PersistentManager writer;
            // Target and holder go into separate files, and both are given their paths before
            // either file is written. The holder's reference can then be stored as one into
            // another file, and loading the holder's file later does not bring in the target by
            // itself.
            writer.MakeObjectPersistent(target, targetPath.c_str(), 1);
            writer.MakeObjectPersistent(holder, holderPath.c_str(), 1);
            ASSERT_TRUE(writer.WriteFile(targetPath.c_str()));
            ASSERT_TRUE(writer.WriteFile(holderPath.c_str()));
            for (Object* written : {static_cast<Object*>(&target), static_cast<Object*>(&holder)})
            {
                Object::SetIsPersistent(*written, false);
                Object::DestroyAndUnregister(written);
            }
        }
        PersistentManager& manager = GetPersistentManager();
        const int32_t targetID = manager.InstanceIDForPathAndLocalID(targetPath.c_str(), 1);
        auto* target = dynamic_cast<TextAsset*>(manager.LoadObject(targetID));
        ASSERT_NE(target, nullptr);
        // Changed in memory: read again from its file, it would lose this.
        target->SetScript("changed in memory");
        std::thread([&] { manager.LoadFileInBatches(holderPath.c_str(), 1, nullptr, nullptr); }).join();
        const int32_t holderID = manager.InstanceIDForPathAndLocalID(holderPath.c_str(), 1);
        // Confirms the state the test is about: the holder has been read and can be found among
        // the objects of the loading thread, while the id map does not have it yet.
        ASSERT_NE(manager.FindObjectLoadedOnThread(holderID), nullptr);
        if (c.taken == Taken::kBeforeTheCollection)
            std::thread([&] { manager.TakeObjectsAwaitingIntegration(holderPath.c_str()); }).join();
        ASSERT_FALSE(IsInMemory(holderID)) << "read, not yet registered";

        g_TakenWhileMarking = &holderPath;
        if (c.taken == Taken::kWhileItMarks)
            GetGlobalCallbacks().markGarbageCollectorRoots.Register(&TakeWhileMarking);
        UnloadUnusedAssets();
        // Runs in each case, including the two that registered nothing, so Unregister has to
        // accept a callback it does not hold.
        GetGlobalCallbacks().markGarbageCollectorRoots.Unregister(&TakeWhileMarking);
        g_TakenWhileMarking = nullptr;
        EXPECT_TRUE(IsInMemory(targetID));
        // An object set aside by a dropped load can still be had by asking for its id; one merely
        // awaiting integration is taken in with the rest. Either way the holder ends up
        // registered, and its reference can be compared with the target's id.
        if (c.taken != Taken::kNever)
            ASSERT_NE(manager.LoadObject(holderID), nullptr);
        else
            manager.IntegrateAllThreadedObjects();
        auto* holder = dynamic_cast<ReferenceHolder*>(Object::IDToPointer(holderID));
        ASSERT_NE(holder, nullptr);
        ASSERT_EQ(holder->held, targetID);
        auto* reached = dynamic_cast<TextAsset*>(Object::IDToPointer(targetID));
        ASSERT_NE(reached, nullptr);
        // The proof that the target was kept and not read anew: the file holds "as stored", so a
        // copy that had been collected and loaded again would show that text.
        EXPECT_EQ(std::string(reached->GetScript().c_str()), "changed in memory");

        // Integrated, the holder is an asset like any other; dropped, it goes with its load.
        if (c.taken != Taken::kNever)
            manager.DiscardTakenObjects(holderPath.c_str());
        UnloadUnusedAssets();
        EXPECT_FALSE(IsInMemory(holderID));
        EXPECT_FALSE(IsInMemory(targetID));
    }
}

TEST_F(ResourcesTest, AnAssetHeldByAScriptFieldStaysUntilTheFieldLetsGo)
{
    MonoScript& script = New<MonoScript>();
    // The order matters: the script learns its class, then wakes as an object made in code, and
    // after that SetScript can give the component a managed instance of the class. GetInstance is
    // asked once all of this is done.
    script.InitFromClass(TestScripts::Mover::StaticClass());
    script.AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    GameObject& owner = NewGameObject("owner");
    owner.InsertTransformFirst(New<Transform>());
    MonoBehaviour& behaviour = New<MonoBehaviour>();
    ASSERT_TRUE(behaviour.SetScript(&script));
    owner.AppendComponent(behaviour);
    auto* mover = static_cast<TestScripts::Mover*>(behaviour.GetInstance());
    ASSERT_NE(mover, nullptr);

    TextAsset& held = NewText("held");
    const int32_t looseID = NewText("loose").GetInstanceID();
    const int32_t heldID = held.GetInstanceID();
    // A managed field cannot point at the native asset itself. It holds the asset's wrapper, the
    // managed object that stands for it, and a collection has to lead from the wrapper back to the
    // asset. Asking again gives the same wrapper while the asset lives, which the comparison below
    // relies on.
    mover->target = static_cast<ZerozaEngine::Object*>(GetOrCreateScriptingWrapper(&held));
    ASSERT_NE(mover->target, nullptr);

    UnloadUnusedAssets();
    EXPECT_FALSE(IsInMemory(looseID));
    EXPECT_TRUE(IsInMemory(heldID)) << "the script's field holds it";
    EXPECT_TRUE(IsInMemory(script.GetInstanceID())) << "the component holds its script";
    EXPECT_EQ(mover->target, GetOrCreateScriptingWrapper(&held)) << "marking leaves the field as it was";

    mover->target = nullptr;
    UnloadUnusedAssets();
    EXPECT_FALSE(IsInMemory(heldID));
    DestroyObjectWithChecks(&owner, 0);
}

namespace
{
    // Works like realloc: a size of 0 frees the block, another size asks for room. It refuses each
    // request for room by returning null and leaves the given block alone, yet still frees, so
    // that blocks the walk already has can be handed back.
    void* RefuseLivenessBlock(void* block, size_t bytes, void*)
    {
        if (bytes == 0)
            VISTREL_FREE(MemLabelId::TempAlloc, block);
        return nullptr;
    }
}

// Without the managed-memory walk (no room for it, or no engine object class
// to pick engine objects out of managed memory) nothing proves an asset
// unused: the collection destroys nothing rather than what only a script holds.
TEST_F(ResourcesTest, ACollectionThatCannotWalkManagedMemoryDestroysNothing)
{
    struct Case
    {
        const char* what;
        bool refuseRoom;
        bool withoutObjectClass;
        const char* logged;
    };
    for (const Case& c : {Case{"no room for the walk", true, false, "no memory to find what scripts reference"},
                          Case{"no engine object class", false, true, "no engine object class to find what scripts reference"}})
    {
        SCOPED_TRACE(c.what);
        MonoScript& script = New<MonoScript>();
        script.InitFromClass(AssetsTestScripts::Cache::StaticClass());
        script.AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        GameObject& owner = NewGameObject("owner");
        owner.InsertTransformFirst(New<Transform>());
        MonoBehaviour& behaviour = New<MonoBehaviour>();
        ASSERT_TRUE(behaviour.SetScript(&script));
        owner.AppendComponent(behaviour);
        ASSERT_NE(behaviour.GetInstance(), nullptr);
        // A reference to the field inside the managed instance, not a copy of the pointer. Writing
        // to it below fills and clears the script's own field.
        ZerozaEngine::Object*& cached = static_cast<AssetsTestScripts::Cache*>(behaviour.GetInstance())->cached;
        TextAsset& held = NewText("held");
        const int32_t heldID = held.GetInstanceID();
        const int32_t looseID = NewText("loose").GetInstanceID();
        // Unserialized: only the walk of managed memory finds it.
        cached = static_cast<ZerozaEngine::Object*>(GetOrCreateScriptingWrapper(&held));

        if (c.refuseRoom)
            SetUnloadUnusedAssetsLivenessAllocator(&RefuseLivenessBlock);
        CoreScriptingClasses& classes = *GetCoreScriptingClasses();
        // The table of classes belongs to the whole process, so the entry is saved here and put
        // back straight after the collection. Both it and the allocator are restored before the
        // checks, and the second collection then works with a complete walk.
        const ScriptingClassPtr objectClass = classes.object;
        if (c.withoutObjectClass)
            classes.object = nullptr;
        // Starts at -1, a value no count can have, so the 0 expected below must have come from the
        // collection itself.
        int32_t destroyed = -1;
        {
            LogCapture log;
            destroyed = UnloadUnusedAssets();
            EXPECT_TRUE(log.Contains("Unused assets were not unloaded"));
            EXPECT_TRUE(log.Contains(c.logged));
        }
        classes.object = objectClass;
        SetUnloadUnusedAssetsLivenessAllocator(nullptr);
        EXPECT_EQ(destroyed, 0);
        EXPECT_TRUE(IsInMemory(heldID)) << "the script's field holds it";
        EXPECT_TRUE(IsInMemory(looseID)) << "unproved, even what is unused stays";

        // The control run. With the walk possible again the loose text goes and the held one
        // stays, which shows that the loose one was unused all along and was spared before solely
        // because nothing could be proved.
        UnloadUnusedAssets();
        EXPECT_TRUE(IsInMemory(heldID));
        EXPECT_FALSE(IsInMemory(looseID));
        cached = nullptr;
        DestroyObjectWithChecks(&owner, 0);
    }
}

#if defined(__SANITIZE_ADDRESS__)
namespace
{
    // Allocations made while the collector has the other threads suspended:
    // one of them may be suspended inside an allocator, holding its lock. Only
    // the stopping thread's count: a thread is told of its restart before the
    // collector counts it, so its own allocations then are no fault.
    std::atomic<int32_t> g_SuspendedThreads{0};
    // Written when a thread is suspended, by the thread that does the stopping, and compared in
    // the allocation hook. Atomic like its neighbours, because the hook reads it on whichever
    // thread is allocating.
    std::atomic<pthread_t> g_StoppingThread{};
    std::atomic<bool> g_CountAllocations{false};
    std::atomic<int32_t> g_AllocationsWhileStopped{0};
    // A static field on the managed side, attached to the Mover class. It gives the test a holder
    // that no component, asset or serialized field knows about.
    rt::Static<rt::Array<System::Object*>> s_HeldByManagedStatic{&TestScripts::Mover::s_class, "s_HeldByManagedStatic"};

    // Called while the collector stops and restarts threads, so it touches atomics and nothing
    // that could allocate or lock. With two other threads the count goes 1, 2 and later 1, 0; a
    // value above 0 means that at least one thread is standing still.
    void OnThreadEvent(GC_EventType event, void*)
    {
        if (event == GC_EVENT_THREAD_SUSPENDED)
        {
            g_StoppingThread.store(pthread_self());
            g_SuspendedThreads.fetch_add(1);
        }
        else if (event == GC_EVENT_THREAD_UNSUSPENDED)
            g_SuspendedThreads.fetch_sub(1);
    }

    // Runs inside the allocator, so it may not allocate itself, or it would call itself again. An
    // allocation counts when counting is on, at least one thread is suspended and the caller is
    // the thread that did the stopping.
    void OnAllocation(const volatile void*, size_t)
    {
        if (g_CountAllocations.load() && g_SuspendedThreads.load() > 0 && pthread_equal(pthread_self(), g_StoppingThread.load()))
            g_AllocationsWhileStopped.fetch_add(1);
    }
    // The sanitizer takes its hooks as a pair. Frees are of no interest to this test, so this one
    // does nothing.
    void OnFree(const volatile void*) {}
}

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t), void (*)(const volatile void*));

TEST_F(ResourcesTest, ObjectsReachedFromManagedMemoryAreMarkedWithoutAllocatingWhileTheWorldIsStopped)
{
    // Held in a static so that the hooks are installed once in the life of the process, even when
    // the test is run repeatedly. They stay installed afterwards; g_CountAllocations keeps them
    // quiet outside the measured collection.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&OnAllocation, &OnFree) != 0;
    ASSERT_TRUE(installed);
    // A suspended thread makes the stop visible, whatever else runs.
    std::unique_ptr<Thread> idle = std::make_unique<Thread>();
    // A static, because the thread's function is a lambda without captures. It is set to false on
    // each run, as an earlier run would have left it true and the new thread would end at once.
    // With no other thread to suspend, the count of stopped allocations would be 0 without proving
    // anything.
    static std::atomic<bool> s_Quit;
    s_Quit = false;
    idle->Run([](void*) -> void* {
        while (!s_Quit.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return nullptr;
    }, nullptr);

    // Assets only managed memory holds, more of them than one batch of the walk reports.
    constexpr int32_t kHeld = 1500;
    // The array goes into the static before it is filled, so it and the wrappers put into it are
    // reachable from managed memory the whole time. On the native side the test keeps ids and no
    // pointers.
    s_HeldByManagedStatic = rt::Array<System::Object*>::New(kHeld);
    std::vector<int32_t> heldIDs;
    for (int32_t i = 0; i < kHeld; ++i)
    {
        TextAsset& held = NewText("held");
        s_HeldByManagedStatic.get().Set(i, static_cast<System::Object*>(GetOrCreateScriptingWrapper(&held)));
        heldIDs.push_back(held.GetInstanceID());
    }

    // The handler in place before is kept and put back. Counting is switched on after the new
    // handler is set and off before it is removed, so the hook works with a suspended count that
    // is being kept up to date.
    GC_on_thread_event_proc previous = GC_get_on_thread_event();
    GC_set_on_thread_event(&OnThreadEvent);
    g_AllocationsWhileStopped = 0;
    g_CountAllocations = true;
    UnloadUnusedAssets();
    g_CountAllocations = false;
    GC_set_on_thread_event(previous);
    s_Quit = true;
    // The thread has to be over before its Thread object is destroyed at the end of the test. The
    // flag was set first, so the wait ends after at most one more sleep.
    idle->WaitForExit();

    EXPECT_EQ(g_AllocationsWhileStopped.load(), 0);
    for (int32_t id : heldIDs)
        ASSERT_TRUE(IsInMemory(id)) << "a managed static holds it";
    // Emptying the static lets go of the array and with it of the 1500 wrappers. That the assets
    // now go shows that the static was what kept them.
    s_HeldByManagedStatic = nullptr;
    EXPECT_GE(UnloadUnusedAssets(), kHeld);
}
#endif

// What the scene's scripts reach in managed memory stays, serialized or not,
// and so does what the scripted assets they reach hold there.
TEST_F(ResourcesTest, AnAssetOnlyAnUnserializedScriptFieldHoldsStays)
{
    enum Holder
    {
        kSceneComponent,
        kScriptableObjectAComponentReferences,
    };
    for (Holder holderKind : {kSceneComponent, kScriptableObjectAComponentReferences})
    {
        SCOPED_TRACE(holderKind == kSceneComponent ? "held by a scene's script component"
                                                   : "held by a scriptable object a scene's component references");
        MonoScript& script = New<MonoScript>();
        script.InitFromClass(holderKind == kSceneComponent ? AssetsTestScripts::Cache::StaticClass()
                                                           : AssetsTestScripts::CacheAsset::StaticClass());
        script.AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        MonoBehaviour& holder = New<MonoBehaviour>();
        ASSERT_TRUE(holder.SetScript(&script));
        GameObject& owner = NewGameObject("owner");
        owner.InsertTransformFirst(New<Transform>());
        if (holderKind == kSceneComponent)
        {
            owner.AppendComponent(holder);
        }
        else
        {
            // The longer chain: the scene's component refers to the scriptable object by id, and
            // the scriptable object's managed instance holds the text where nothing serializes it.
            // Marking must therefore follow a native reference first and then look into the
            // managed memory of what it found.
            ReferenceHolder& field = New<ReferenceHolder>();
            field.held = holder.GetInstanceID();
            owner.AppendComponent(field);
        }
        ASSERT_NE(holder.GetInstance(), nullptr);
        // The two script classes are unrelated, so each needs its own cast. Both branches give the
        // field itself and have the same type, so the result can be bound as a reference and the
        // lines below serve both cases.
        ZerozaEngine::Object*& cached = holderKind == kSceneComponent
                                            ? static_cast<AssetsTestScripts::Cache*>(holder.GetInstance())->cached
                                            : static_cast<AssetsTestScripts::CacheAsset*>(holder.GetInstance())->cached;
        TextAsset& held = NewText("held");
        const int32_t heldID = held.GetInstanceID();
        cached = static_cast<ZerozaEngine::Object*>(GetOrCreateScriptingWrapper(&held));

        UnloadUnusedAssets();
        EXPECT_TRUE(IsInMemory(heldID));
        EXPECT_TRUE(IsInMemory(holder.GetInstanceID()));
        // Just the last link is cut. The holder is still referred to, so if the text goes now, it
        // was this field that had kept it.
        cached = nullptr;
        UnloadUnusedAssets();
        EXPECT_FALSE(IsInMemory(heldID));
        DestroyObjectWithChecks(&owner, 0);
    }
}

// A scriptable object is a script component without a game object: an asset,
// collected when nothing references it, and told first as it would be when destroyed.
TEST_F(ResourcesTest, AnUnreferencedScriptableObjectIsCollectedAfterItsDisableNotice)
{
    MonoScript& script = New<MonoScript>();
    script.InitFromClass(AssetsTestScripts::DisableCounter::StaticClass());
    script.AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    // Uses EXPECT and not ASSERT, because a failed ASSERT returns without a value and cannot stand
    // in a lambda that returns a pointer. The instances are put on no game object, which makes
    // them assets and not parts of a scene.
    auto newInstance = [&script] {
        MonoBehaviour& instance = New<MonoBehaviour>();
        EXPECT_TRUE(instance.SetScript(&script));
        return &instance;
    };
    MonoBehaviour* loose = newInstance();
    MonoBehaviour* held = newInstance();
    auto* looseCounter = static_cast<AssetsTestScripts::DisableCounter*>(loose->GetInstance());
    auto* heldCounter = static_cast<AssetsTestScripts::DisableCounter*>(held->GetInstance());
    ASSERT_NE(looseCounter, nullptr);
    ASSERT_NE(heldCounter, nullptr);
    GameObject& owner = NewGameObject("owner");
    owner.InsertTransformFirst(New<Transform>());
    ReferenceHolder& field = New<ReferenceHolder>();
    field.held = held->GetInstanceID();
    owner.AppendComponent(field);

    const int32_t looseID = loose->GetInstanceID();
    const int32_t heldID = held->GetInstanceID();
    UnloadUnusedAssets();
    EXPECT_FALSE(IsInMemory(looseID));
    // Reads the managed instance after its native component has gone; the pointer taken earlier
    // leads to the script's own object. Exactly 1 means that the notice came, and came once.
    EXPECT_EQ(looseCounter->disables, 1);
    EXPECT_TRUE(IsInMemory(heldID));
    EXPECT_EQ(heldCounter->disables, 0);
    EXPECT_TRUE(IsInMemory(field.GetInstanceID())) << "a component of a game object is a scene object";
    DestroyObjectWithChecks(&owner, 0);
}

// The count an unused-asset unload answers is of the objects it destroyed: one
// that a before-unload notice destroyed itself was not.
TEST_F(ResourcesTest, AnUnusedAssetUnloadCountsOnlyWhatItDestroyedItself)
{
    enum Doomed
    {
        kNothing,
        kItself,
        kAnotherAsset,
        kBoth,
    };
    const struct
    {
        const char* what;
        Doomed doomed;
        // How many of the objects that vanish are the notice's doing, to be taken off the total
        // below.
        size_t destroyedByNotice;
    } cases[] = {
        {"the notice destroys nothing", kNothing, 0},
        {"the notice destroys its own object", kItself, 1},
        {"the notice destroys another unused asset", kAnotherAsset, 1},
        {"the notice destroys both", kBoth, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        MonoScript& script = New<MonoScript>();
        script.InitFromClass(AssetsTestScripts::DestroyOnDisable::StaticClass());
        script.AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        MonoBehaviour& notified = New<MonoBehaviour>();
        ASSERT_TRUE(notified.SetScript(&script));
        const int32_t other = NewText("other").GetInstanceID();
        std::vector<int32_t>& doomed = AssetsTestScripts::DestroyOnDisable::doomed;
        doomed.clear();
        if (c.doomed == kItself || c.doomed == kBoth)
            doomed.push_back(notified.GetInstanceID());
        if (c.doomed == kAnotherAsset || c.doomed == kBoth)
            doomed.push_back(other);

        dynamic_array<Object*> before;
        // The objects are listed before the collection and remembered by id, since the pointers of
        // those that go may not be used afterwards. Counting the missing ids gives a total that
        // does not depend on the collection's own answer.
        Object::FindObjectsOfType(Object::GetTypeInfo(), before, true);
        std::vector<int32_t> present;
        for (Object* object : before)
            present.push_back(object->GetInstanceID());
        const int32_t counted = UnloadUnusedAssets();
        doomed.clear();
        const size_t gone = std::count_if(present.begin(), present.end(), [](int32_t id) { return !IsInMemory(id); });
        EXPECT_FALSE(IsInMemory(other));
        // If three of the listed objects are gone and the notice destroyed two of them, the
        // collection must answer 1. Working from the difference keeps the check right even when
        // further unused objects, such as a script, go in the same pass.
        EXPECT_EQ(static_cast<size_t>(counted), gone - c.destroyedByNotice);
    }
}

TEST_F(ResourcesTest, ManagedBuiltinLookupTakesTheTypesNativeClassAndKeepsOnlyWhatDerivesFromTheType)
{
    const std::string path = Folder() + "/default resources";
    MonoScript& script = New<MonoScript>();
    script.InitFromClass(TestScripts::Mover::StaticClass());
    MonoBehaviour& host = New<MonoBehaviour>();
    ASSERT_TRUE(host.SetScript(&script));
    // The script is stored next to the component that uses it, so the host read back from the file
    // can find its class again. It is left unregistered below, being needed by the host and not
    // asked for by name.
    WriteObjects(path, {{&NewText("Readme.txt", "builtin"), 1}, {&script, 2}, {&host, 3}});
    PersistentManager& manager = GetPersistentManager();
    manager.SetPathRemap(BuiltinResourceManager::kResourcePath, path.c_str());
    // The registry of the process, not a local one: GetBuiltinResourceOfType takes no registry as
    // an argument. The fixture's TearDown clears what is registered here.
    BuiltinResourceManager& builtins = GetBuiltinResourceManager();
    builtins.RegisterResource("Readme.txt", TextAsset::GetTypeInfo(), 1);
    builtins.RegisterResource("Mover host", MonoBehaviour::GetTypeInfo(), 3);
    builtins.InitializeResources();

    struct Case
    {
        ScriptingClassPtr type;
        const char* path;
        bool found;
    };
    const Case cases[] = {
        {ZerozaEngine::Object::StaticClass(), "Readme.txt", true},
        {ZerozaEngine::Component::StaticClass(), "Readme.txt", false},  // the native classes differ
        {ZerozaEngine::MonoBehaviour::StaticClass(), "Mover host", true},
        {TestScripts::Mover::StaticClass(), "Mover host", true},        // a script type looks under its engine base
        {TestScripts::Settings::StaticClass(), "Mover host", false},    // found natively, but a Mover is no Settings
        {ZerozaEngine::Object::StaticClass(), "Missing", false},
    };
    for (const Case& c : cases)
    {
        ScriptingExceptionPtr exception;
        // Two tests stand behind an answer. The managed type leads to a native class under which
        // the name is looked up, and the object found must then be of the managed type too. For
        // Settings the host passes the first, being a MonoBehaviour, and fails the second. A miss
        // is an ordinary null without an exception.
        ScriptingObjectPtr found = GetBuiltinResourceOfType(ScriptingClassToSystemType(c.type), c.path, exception);
        EXPECT_TRUE(exception.IsEmpty()) << c.path;
        EXPECT_EQ(found != nullptr, c.found) << ScriptingClassGetName(c.type) << " " << c.path;
        if (found != nullptr)
        {
            EXPECT_TRUE(ScriptingClassIsSubclassOf(ScriptingObjectGetClass(found), c.type));
        }
    }

    ScriptingExceptionPtr exception;
    // An empty path is an error by the caller and not a miss: the answer is null as for "Missing",
    // but here an ArgumentException is handed back through the last argument.
    EXPECT_EQ(GetBuiltinResourceOfType(ScriptingClassToSystemType(ZerozaEngine::Object::StaticClass()), "", exception), nullptr);
    ASSERT_NE(exception.managed, nullptr);
    EXPECT_STREQ(ScriptingClassGetName(ScriptingObjectGetClass(exception.managed)), "ArgumentException");
    EXPECT_STREQ(ScriptingStringToCoreString(static_cast<System::Exception*>(exception.managed)->_message).c_str(), "Invalid path");

    builtins.UnloadAllResources();
    manager.SetPathRemap(BuiltinResourceManager::kResourcePath, "");
}

TEST_F(ResourcesTest, DefaultResourcesAreRegisteredByTheNamesOfTheFilesTable)
{
    PersistentManager& manager = GetPersistentManager();
    manager.SetPathRemap(BuiltinResourceManager::kResourcePath, (Folder() + "/absent").c_str());
    BuiltinResourceManager builtins;
    {
        LogCapture log;
        EXPECT_FALSE(RegisterDefaultResourcesFromFile(builtins));
        EXPECT_TRUE(log.Contains("No builtin resources: '" + Folder() + "/absent' does not exist."));
        EXPECT_FALSE(builtins.HasRegistrations());
    }

    // A resource's name is the table's, not its object's.
    const std::string path = Folder() + "/default resources";
    TextAsset& readme = NewText("Hidden/Readme", "builtin");
    TextAsset& unlisted = NewText("Unlisted.txt");
    // Both texts are in the file but one of them is in the table, and under a name that differs
    // from its own. The checks below can then tell the table's name, the object's name and mere
    // presence in the file apart.
    WriteDefaultResources(path, {{&readme, 5}, {&unlisted, 6}}, {{"Internal-Readme.txt", &readme}});
    manager.SetPathRemap(BuiltinResourceManager::kResourcePath, path.c_str());
    ASSERT_TRUE(RegisterDefaultResourcesFromFile(builtins));
    builtins.InitializeResources();
    Object* found = builtins.FindBuiltinResource(TextAsset::GetTypeInfo(), "Internal-Readme.txt");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetInstanceID(), manager.InstanceIDForPathAndLocalID(path.c_str(), 5));
    EXPECT_STREQ(found->GetName(), "Hidden/Readme");
    {
        LogCapture log;
        EXPECT_EQ(builtins.FindBuiltinResource(TextAsset::GetTypeInfo(), "Hidden/Readme"), nullptr) << "object names are not resource names";
        EXPECT_EQ(builtins.FindBuiltinResource(TextAsset::GetTypeInfo(), "Unlisted.txt"), nullptr) << "only the table's objects are resources";
    }

    // A second start-up keeps the registrations it has instead of adding them again.
    const int32_t foundID = found->GetInstanceID();
    builtins.UnloadAllResources();
    EXPECT_TRUE(RegisterDefaultResourcesFromFile(builtins));
    builtins.InitializeResources();
    Object* again = builtins.FindBuiltinResource(NamedObject::GetTypeInfo(), "Internal-Readme.txt");
    ASSERT_NE(again, nullptr);
    // The object was unloaded and read again, yet its id is the same, because the manager ties an
    // id to the path and local id and not to the copy in memory.
    EXPECT_EQ(again->GetInstanceID(), foundID);
    builtins.UnloadAllResources();
    manager.SetPathRemap(BuiltinResourceManager::kResourcePath, "");
}

// The file is outside input: a table that lies refuses the whole file, and nothing is registered.
TEST_F(ResourcesTest, AMalformedTableOfDefaultResourcesIsRefused)
{
    enum class Fault
    {
        kNoTable,
        kTwoTables,
        kEmptyName,
        kSameNameTwice,
        kObjectOfAnotherFile,
        kNullObject,
    };
    const struct
    {
        Fault fault;
        const char* error;
    } cases[] = {
        {Fault::kNoTable, "it holds no table of resources."},
        {Fault::kTwoTables, "it holds more than one table of resources."},
        {Fault::kEmptyName, "a resource of its table has no name."},
        {Fault::kSameNameTwice, "its table names a resource twice."},
        {Fault::kObjectOfAnotherFile, "its table names an object the file does not hold."},
        {Fault::kNullObject, "its table names an object the file does not hold."},
    };
    PersistentManager& manager = GetPersistentManager();
    int index = 0;
    for (const auto& c : cases)
    {
        // A file of its own for each case, so that nothing the manager has learned about one bad
        // file reaches the next.
        const std::string path = Folder() + "/bad resources " + std::to_string(index++);
        TextAsset& good = NewText("good");
        TextAsset& other = NewText("other");
        std::vector<LevelObject> objects = {{&good, 1}, {&other, 2}};
        // Each table that gets written starts with a good entry. When the file is refused, this
        // entry must not be registered either, which is what the HasRegistrations check
        // establishes.
        std::vector<std::pair<const char*, Object*>> names = {{"Good.txt", &good}};
        TextAsset* elsewhere = nullptr;
        switch (c.fault)
        {
            case Fault::kNoTable: break;
            // One more table at local id 3. WriteDefaultResources adds its own at 100, which makes
            // two in the file.
            case Fault::kTwoTables: objects.push_back({&New<ResourceManager>(), 3}); break;
            case Fault::kEmptyName: names.push_back({"", &other}); break;
            case Fault::kSameNameTwice: names.push_back({"Good.txt", &other}); break;
            case Fault::kObjectOfAnotherFile:
                // This object is left out of the list for the file and handed over separately, so
                // the table names an object that the file itself does not hold. The null object
                // below ends in the same message by another way, through an entry with id 0.
                elsewhere = &NewText("elsewhere");
                names.push_back({"Elsewhere.txt", elsewhere});
                break;
            case Fault::kNullObject: names.push_back({"Nothing.txt", nullptr}); break;
        }
        // WriteDefaultResources adds a table in any event, so the case without one has to use the
        // fixture's plain writer.
        if (c.fault == Fault::kNoTable)
            WriteObjects(path, objects);
        else
            WriteDefaultResources(path, objects, names, elsewhere);
        manager.SetPathRemap(BuiltinResourceManager::kResourcePath, path.c_str());
        BuiltinResourceManager builtins;
        LogCapture log;
        EXPECT_FALSE(RegisterDefaultResourcesFromFile(builtins)) << c.error;
        EXPECT_TRUE(log.Contains("The builtin resources file '" + path + "' is refused: " + c.error)) << c.error;
        EXPECT_FALSE(builtins.HasRegistrations()) << c.error;
    }
    manager.SetPathRemap(BuiltinResourceManager::kResourcePath, "");
}

TEST_F(ResourcesTest, GraphicsReachesTheBuiltinResourcesBetweenLoadAndUnload)
{
    const std::string path = Folder() + "/default resources";
    TextAsset& standIn = NewText("Hidden/StandIn", "stand-in");
    // A text asset under a shader's name: lookup goes by the class asked for and the table's name,
    // so the ending of the name places no demand on the object.
    WriteDefaultResources(path, {{&standIn, 3}}, {{"Internal-ErrorShader.shader", &standIn}});
    PersistentManager& manager = GetPersistentManager();
    manager.SetPathRemap(BuiltinResourceManager::kResourcePath, path.c_str());

    // Takes no path, so the mapping above has to be in place before it. This one call both
    // registers the file's resources and makes them ready to be found, steps that other tests here
    // take one by one.
    LoadBuiltinResources();
    Object* found = FindBuiltinResourceForGraphics(TextAsset::GetTypeInfo(), "Internal-ErrorShader.shader");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetInstanceID(), manager.InstanceIDForPathAndLocalID(path.c_str(), 3));

    const int32_t id = found->GetInstanceID();
    UnloadBuiltinResources();
    EXPECT_FALSE(IsInMemory(id));
    LogCapture log;
    // After the unload the answer is null with a log line, and the file is not read again to meet
    // the request. Compare a single destroyed object, which is reread because its registration is
    // still there.
    EXPECT_EQ(FindBuiltinResourceForGraphics(TextAsset::GetTypeInfo(), "Internal-ErrorShader.shader"), nullptr);
    EXPECT_TRUE(log.Contains("the builtin resources are not registered"));
    manager.SetPathRemap(BuiltinResourceManager::kResourcePath, "");
}

// A game object loaded from an asset file (a prefab fetched by path) is an
// asset: held by a scene's object, it stays whole, child and components too;
// once nothing refers to it, all of it goes with the next collection, while a
// game object made in the scene stays.
TEST_F(ResourcesTest, AnUnreferencedGameObjectOfAnAssetFileIsCollected)
{
    const std::string path = Folder() + "/prefab";
    GameObject& prefab = NewGameObject("prefab");
    Transform& transform = New<Transform>();
    prefab.InsertTransformFirst(transform);
    GameObject& child = NewGameObject("child");
    Transform& childTransform = New<Transform>();
    child.InsertTransformFirst(childTransform);
    // The parent is set before writing, so the file holds the whole hierarchy: two game objects
    // and their transforms under the local ids 1 to 4.
    childTransform.SetParent(&transform);
    WriteObjects(path, {{&prefab, 1}, {&transform, 2}, {&child, 3}, {&childTransform, 4}});
    PersistentManager& manager = GetPersistentManager();
    std::vector<int32_t> ids;
    for (int64_t localID = 1; localID <= 4; ++localID)
        ids.push_back(manager.InstanceIDForPathAndLocalID(path.c_str(), localID));
    for (int32_t id : ids)
    {
        // Each of the four is brought into memory here, so finding them missing later means that
        // they were collected and not that they were never loaded.
        ASSERT_NE(Object::LoadByInstanceID(id), nullptr);
    }
    GameObject& made = NewGameObject("made");
    made.InsertTransformFirst(New<Transform>());
    ReferenceHolder& field = New<ReferenceHolder>();
    // Refers to the root game object alone. The other three must be reached from there, through
    // its transform to the child's transform and on to the child, so finding all four in memory
    // shows that the hierarchy is kept as a whole.
    field.held = ids[0];
    made.AppendComponent(field);

    UnloadUnusedAssets();
    for (int32_t id : ids)
    {
        EXPECT_TRUE(IsInMemory(id)) << "held, object " << id;
    }
    field.held = 0;
    UnloadUnusedAssets();
    for (int32_t id : ids)
    {
        EXPECT_FALSE(IsInMemory(id)) << "unreferenced, object " << id;
    }
    // Nothing refers to this game object either. What sets it apart from the prefab is that it was
    // made in the scene and did not come from a file.
    EXPECT_TRUE(IsInMemory(made.GetInstanceID())) << "a scene's game object";
    DestroyObjectWithChecks(&made, 0);
}
