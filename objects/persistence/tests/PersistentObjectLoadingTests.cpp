#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>

#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/threads/Thread.h"
#include "core/utilities/OpenHashTable.h"
#include "core/utilities/tests/LogCapture.h"
#include "objects/persistence/CopySerializedObject.h"
#include "objects/persistence/GenerateTypeTree.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/persistence/tests/StoredObjects.h"
#include "files/serialization/SerializedFileWriter.h"
#include "objects/gameobjects/tests/IDTableChurn.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/LiveObjects.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/persistence/LoadedObjectAwakeQueue.h"
#include "objects/types/ObjectTransfer.h"

namespace
{
    struct AwakeRecord
    {
        std::string name;
        int32_t mode;
        bool operator==(const AwakeRecord&) const = default;
    };

    std::vector<AwakeRecord>& AwakeLog()
    {
        static std::vector<AwakeRecord> log;
        return log;
    }
}

// A named asset that records its awakening and may point at another object.
class RecordingAsset : public NamedObject
{
    VISTREL_CLASS(RecordingAsset, NamedObject)
    VISTREL_DECLARE_TRANSFER
public:
    explicit RecordingAsset(MemLabelId label) : NamedObject(label) {}
    void AwakeFromLoad(int32_t mode) override { AwakeLog().push_back({ GetName(), mode }); }

    EditorExtension* other = nullptr;
};

// Destroys the object of an id when it wakes from its file, as a script's
// Awake may destroy itself or another object of the same load.
class DestroyingAsset : public RecordingAsset
{
    VISTREL_CLASS(DestroyingAsset, RecordingAsset)
public:
    explicit DestroyingAsset(MemLabelId label) : RecordingAsset(label) {}
    void AwakeFromLoad(int32_t mode) override
    {
        RecordingAsset::AwakeFromLoad(mode);
        if (mode == kDidLoadFromDisk && s_DoomedID != 0)
            DestroyObjectWithChecks(FindLiveObject(std::exchange(s_DoomedID, 0)), 0);
    }
    static inline int32_t s_DoomedID = 0;
};

// Throws from its wake from its file while s_Throws is set, and from its
// read while s_ReadThrows is.
class ThrowingAsset : public RecordingAsset
{
    VISTREL_CLASS(ThrowingAsset, RecordingAsset)
public:
    explicit ThrowingAsset(MemLabelId label) : RecordingAsset(label) {}
    void AwakeFromLoad(int32_t mode) override
    {
        RecordingAsset::AwakeFromLoad(mode);
        if (mode == kDidLoadFromDisk && s_Throws)
            throw std::runtime_error("awake failed");
    }
    void AfterSerializedRead() override
    {
        if (s_ReadThrows)
            throw std::runtime_error("read failed");
    }
    static inline bool s_Throws = false;
    static inline bool s_ReadThrows = false;
};

class FirstGroupAsset : public RecordingAsset
{
    VISTREL_CLASS(FirstGroupAsset, RecordingAsset)
public:
    explicit FirstGroupAsset(MemLabelId label) : RecordingAsset(label) {}
};

class ScriptLikeAsset : public RecordingAsset
{
    VISTREL_CLASS(ScriptLikeAsset, RecordingAsset)
public:
    explicit ScriptLikeAsset(MemLabelId label) : RecordingAsset(label) {}
};

class EarlyScriptLikeAsset : public RecordingAsset
{
    VISTREL_CLASS(EarlyScriptLikeAsset, RecordingAsset)
public:
    explicit EarlyScriptLikeAsset(MemLabelId label) : RecordingAsset(label) {}
};

// A reference, a value after it and a padding that can span many read blocks.
class PaddedAsset : public NamedObject
{
    VISTREL_CLASS(PaddedAsset, NamedObject)
    VISTREL_DECLARE_TRANSFER
public:
    explicit PaddedAsset(MemLabelId label) : NamedObject(label) {}
    void AfterSerializedRead() override
    {
        ++reads;
        afterWhenRead = after;
    }

    EditorExtension* other = nullptr;
    int32_t after = 0;
    int32_t reads = 0;
    int32_t afterWhenRead = 0;
    dynamic_array<uint8_t> padding;
};

// An asset whose read can be held on the reading thread until the test lets it finish.
class HeldReadAsset : public NamedObject
{
    VISTREL_CLASS(HeldReadAsset, NamedObject)
public:
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool reading = false;
        bool release = false;
    };
    static Gate*& CurrentGate()
    {
        static Gate* gate = nullptr;
        return gate;
    }

    explicit HeldReadAsset(MemLabelId label) : NamedObject(label) {}
    void AfterSerializedRead() override
    {
        if (Gate* gate = CurrentGate())
        {
            std::unique_lock<std::mutex> lock(gate->mutex);
            gate->reading = true;
            gate->changed.notify_all();
            gate->changed.wait(lock, [gate] { return gate->release; });
        }
        readThrough.store(true);
    }

    std::atomic<bool> readThrough{false};
};

// An asset whose stored level must lie in 0..3; it records the level it wakes with.
class RangedAsset : public NamedObject
{
    VISTREL_CLASS(RangedAsset, NamedObject)
    VISTREL_DECLARE_TRANSFER
public:
    explicit RangedAsset(MemLabelId label) : NamedObject(label) {}
    void CheckConsistency() override { level = std::clamp(level, 0, 3); }
    void AwakeFromLoad(int32_t) override { levelAtAwake = level; }

    int32_t level = 0;
    int32_t levelAtAwake = -1;
};

// Counts the passes other than reads that ran on it off the main thread: a
// class guards its reads on a loading thread against the main thread using
// it, and nothing else.
class WatchedAsset : public NamedObject
{
    VISTREL_CLASS(WatchedAsset, NamedObject)
    VISTREL_DECLARE_TRANSFER
public:
    explicit WatchedAsset(MemLabelId label) : NamedObject(label) {}

    int32_t value = 0;
    std::atomic<int> otherPassesOffMainThread{0};
};

VISTREL_IMPLEMENT_CLASS(RecordingAsset, 900700, {});
VISTREL_IMPLEMENT_CLASS(WatchedAsset, 900707, {});
VISTREL_IMPLEMENT_CLASS(RangedAsset, 900706, {});
VISTREL_IMPLEMENT_CLASS(FirstGroupAsset, 900701, {});
VISTREL_IMPLEMENT_CLASS(DestroyingAsset, 900712, {});
VISTREL_IMPLEMENT_CLASS(ThrowingAsset, 900713, {});
VISTREL_IMPLEMENT_CLASS(ScriptLikeAsset, 900702, {});
VISTREL_IMPLEMENT_CLASS(EarlyScriptLikeAsset, 900703, {});
VISTREL_IMPLEMENT_CLASS(PaddedAsset, 900704, {});
VISTREL_IMPLEMENT_CLASS(HeldReadAsset, 900705, {});

template<class TransferFunction>
void RecordingAsset::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    TransferObjectPointer(transfer, other, "m_Other", "PPtr<EditorExtension>");
}

VISTREL_IMPLEMENT_TRANSFER(RecordingAsset)

template<class TransferFunction>
void PaddedAsset::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    TransferObjectPointer(transfer, other, "m_Other", "PPtr<EditorExtension>");
    transfer.Transfer(after, "m_After");
    transfer.Transfer(padding, "m_Padding");
}

VISTREL_IMPLEMENT_TRANSFER(PaddedAsset)

template<class TransferFunction>
void RangedAsset::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(level, "m_Level");
}

VISTREL_IMPLEMENT_TRANSFER(RangedAsset)

template<class TransferFunction>
void WatchedAsset::Transfer(TransferFunction& transfer)
{
    if (!transfer.IsReading() && !IsMainThread())
        ++otherPassesOffMainThread;
    Super::Transfer(transfer);
    transfer.Transfer(value, "m_Value");
}

VISTREL_IMPLEMENT_TRANSFER(WatchedAsset)

namespace
{
    template<class T>
    T& NewAsset(const char* name, EditorExtension* other = nullptr)
    {
        T* asset = NewObject<T>();
        asset->SetName(name);
        asset->other = other;
        return *asset;
    }

    bool IsRegistered(int32_t instanceID)
    {
        auto& map = GetInstanceIDToObjectMap();
        return map.find(instanceID) != map.end();
    }

    // Load groups: plain assets 5, "first" assets 2, every other class 0;
    // script-like assets share group 20 and are ordered by execution order.
    class LoadGroups
    {
    public:
        LoadGroups() : m_Replaced(SetAwakeOrderSource({&LoadGroup, &ExecutionOrder})) {}
        ~LoadGroups() { SetAwakeOrderSource(m_Replaced); }

    private:
        static int32_t LoadGroup(const TypeInfo& type)
        {
            if (&type == &RecordingAsset::GetTypeInfo())
                return 5;
            if (&type == &FirstGroupAsset::GetTypeInfo())
                return 2;
            if (&type == &ScriptLikeAsset::GetTypeInfo() || &type == &EarlyScriptLikeAsset::GetTypeInfo())
                return 20;
            return 0;
        }
        static int32_t ExecutionOrder(int32_t, const TypeInfo& type)
        {
            if (&type == &ScriptLikeAsset::GetTypeInfo())
                return 10;
            return &type == &EarlyScriptLikeAsset::GetTypeInfo() ? -10 : 0;
        }

        AwakeOrderSource m_Replaced;
    };

    // RecordingAsset's data as an older build wrote it: a name and a field since dropped, no reference.
    struct OldRecordingLayout
    {
        core::string m_Name = core::string("old asset");
        int32_t m_Dropped = 99;
        template<class T>
        void Transfer(T& transfer)
        {
            transfer.Transfer(m_Name, "m_Name");
            transfer.Transfer(m_Dropped, "m_Dropped");
        }
    };
}

// Every way a stored object comes into memory repairs what it read before it wakes.
TEST(PersistentObjectLoading, LoadedObjectsRepairStoredValuesBeforeTheyWake)
{
    const struct
    {
        const char* how;
        void (*load)(int32_t instanceID);
    } loads[] = {
        { "on the main thread", [](int32_t id) { Object::IDToPointer(id); } },
        { "on the loading thread, integrated together",
          [](int32_t id) {
              std::thread([id] { GetPersistentManager().LoadObject(id); }).join();
              GetPersistentManager().IntegrateAllThreadedObjects();
          } },
        { "on the loading thread, then wanted on the main thread",
          [](int32_t id) {
              std::thread([id] { GetPersistentManager().LoadObject(id); }).join();
              Object::IDToPointer(id);
          } },
    };
    for (const auto& load : loads)
    {
        const std::string path = TempPath("ranged");
        RangedAsset& stored = *NewObject<RangedAsset>();
        stored.level = 9;
        WriteAndDestroy({ { &stored, path, 1 } });
        const int32_t id = IDFor(path, 1);
        load.load(id);
        auto* loaded = static_cast<RangedAsset*>(GetInstanceIDToObjectMap().find(id)->value);
        EXPECT_EQ(loaded->levelAtAwake, 3) << load.how;
        EXPECT_EQ(loaded->level, 3) << load.how;
        Object::DestroyByInstanceID(id);
    }
}

// What the wanted object's load woke may destroy it (its own wake, or that of
// an object it references): the caller is told nothing is there rather than
// given the freed object.
TEST(PersistentObjectLoading, AnObjectDestroyedWhileItsLoadWakesIsNotAnswered)
{
    const auto onMainThread = [](int32_t id) { return Object::IDToPointer(id); };
    const struct
    {
        const char* how;
        bool byReference;
        Object* (*load)(int32_t instanceID);
    } cases[] = {
        { "read on the main thread, destroyed by its own wake", false, onMainThread },
        { "read on the main thread, destroyed by the wake of what it references", true, onMainThread },
        // Integrated alone: what it references waits for the rest.
        { "read on the loading thread, wanted on the main thread, destroyed by its own wake", false,
          [](int32_t id) {
              std::thread([id] { GetPersistentManager().LoadObject(id); }).join();
              return Object::IDToPointer(id);
          } },
    };
    for (const auto& c : cases)
    {
        const std::string path = TempPath("destroyed on waking");
        DestroyingAsset& referenced = NewAsset<DestroyingAsset>("referenced");
        if (c.byReference)
            WriteAndDestroy({ { &NewAsset<RecordingAsset>("wanted", &referenced), path, 1 }, { &referenced, path, 2 } });
        else
            WriteAndDestroy({ { &NewAsset<DestroyingAsset>("wanted", &referenced), path, 1 }, { &referenced, path, 2 } });
        const int32_t wantedID = IDFor(path, 1);
        DestroyingAsset::s_DoomedID = wantedID;

        EXPECT_EQ(c.load(wantedID), nullptr) << c.how;
        EXPECT_EQ(DestroyingAsset::s_DoomedID, 0) << c.how << ": the wake ran";
        EXPECT_FALSE(IsRegistered(wantedID)) << c.how;
        DestroyingAsset::s_DoomedID = 0;
        GetPersistentManager().IntegrateAllThreadedObjects();
        Object::DestroyByInstanceID(IDFor(path, 2));
    }
}

// A wake that throws reaches the caller of the load once the rest of the load
// woke, and the loads after it wake as before.
TEST(PersistentObjectLoading, AWakeThatThrowsReachesTheCallerAfterTheRestWoke)
{
    const std::vector<std::string> both{ "referenced", "thrower" };
    const struct
    {
        const char* how;
        Object* (*load)(int32_t instanceID);
        std::vector<std::string> woken;
    } cases[] = {
        { "read on the main thread", [](int32_t id) { return Object::IDToPointer(id); }, both },
        { "read on the loading thread, integrated together",
          [](int32_t id) {
              std::thread([id] { GetPersistentManager().LoadObject(id); }).join();
              GetPersistentManager().IntegrateAllThreadedObjects();
              return FindLiveObject(id);
          },
          both },
        // Integrated alone: what it references waits for the rest.
        { "read on the loading thread, wanted on the main thread",
          [](int32_t id) {
              std::thread([id] { GetPersistentManager().LoadObject(id); }).join();
              return Object::IDToPointer(id);
          },
          { "thrower" } },
    };
    for (const auto& c : cases)
    {
        const std::string path = TempPath("throwing wake");
        RecordingAsset& referenced = NewAsset<RecordingAsset>("referenced");
        WriteAndDestroy({ { &NewAsset<ThrowingAsset>("thrower", &referenced), path, 1 }, { &referenced, path, 2 },
                          { &NewAsset<RecordingAsset>("later"), path, 3 } });
        AwakeLog().clear();
        ThrowingAsset::s_Throws = true;
        EXPECT_THROW(c.load(IDFor(path, 1)), std::runtime_error) << c.how;
        ThrowingAsset::s_Throws = false;
        std::vector<std::string> woken;
        for (const AwakeRecord& record : AwakeLog())
            woken.push_back(record.name);
        std::sort(woken.begin(), woken.end());
        EXPECT_EQ(woken, c.woken) << c.how;

        GetPersistentManager().IntegrateAllThreadedObjects();
        AwakeLog().clear();
        EXPECT_NE(Object::IDToPointer(IDFor(path, 3)), nullptr) << c.how;
        EXPECT_EQ(AwakeLog(), (std::vector<AwakeRecord>{ { "later", kDidLoadFromDisk } })) << c.how << ": a later load wakes at once";
        for (int64_t local = 1; local <= 3; ++local)
            Object::DestroyByInstanceID(IDFor(path, local));
    }
}

// A read that throws, on its own or deep in a chain of references, ends its
// load: a long chain loaded after it is still read whole.
TEST(PersistentObjectLoading, AReadThatThrowsLeavesLaterLoadsReadWhole)
{
    constexpr int kLength = 100;
    const auto writeChain = [](const std::string& path, RecordingAsset* last) {
        std::vector<RecordingAsset*> chain(kLength, nullptr);
        for (int i = kLength - 1; i >= 0; --i)
            chain[i] = &NewAsset<RecordingAsset>(std::to_string(i).c_str(), i + 1 < kLength ? chain[i + 1] : last);
        std::vector<Placement> placements;
        for (int i = 0; i < kLength; ++i)
            placements.push_back({ chain[i], path, i + 1 });
        if (last != nullptr)
            placements.push_back({ last, path, kLength + 1 });
        WriteAndDestroy(placements);
    };
    // The thrower alone, then at the end of a chain, whose deep reads wait for the top.
    std::vector<std::string> files;
    for (const int64_t first : { int64_t{ kLength + 1 }, int64_t{ 1 } })
    {
        SCOPED_TRACE(first);
        files.push_back(TempPath("throwing read"));
        writeChain(files.back(), &NewAsset<ThrowingAsset>("thrower"));
        ThrowingAsset::s_ReadThrows = true;
        EXPECT_THROW(GetPersistentManager().LoadObject(IDFor(files.back(), first)), std::runtime_error);
        ThrowingAsset::s_ReadThrows = false;
    }

    files.push_back(TempPath("chain after a throw"));
    const std::string& path = files.back();
    writeChain(path, nullptr);
    auto* asset = dynamic_instanceID_cast<RecordingAsset>(IDFor(path, 1));
    for (int i = 0; i < kLength; ++i)
    {
        ASSERT_NE(asset, nullptr) << i;
        ASSERT_EQ(std::string(asset->GetName()), std::to_string(i));
        asset = static_cast<RecordingAsset*>(asset->other);
    }
    for (const std::string& file : files)
    {
        for (int i = 1; i <= kLength + 1; ++i)
            Object::DestroyByInstanceID(IDFor(file, i));
    }
}

// The thrower references a chain it reads before it throws: however long the
// chain, and so however deep its reads nest, all of it is read.
TEST(PersistentObjectLoading, AReadThatThrowsStillReadsWhatItsLoadReferenced)
{
    for (const int length : { 3, 100 })
    {
        SCOPED_TRACE(length);
        const std::string path = TempPath("thrower with a chain");
        std::vector<RecordingAsset*> chain(static_cast<size_t>(length), nullptr);
        for (int i = length - 1; i >= 0; --i)
            chain[i] = &NewAsset<RecordingAsset>(std::to_string(i).c_str(), i + 1 < length ? chain[i + 1] : nullptr);
        std::vector<Placement> placements{ { &NewAsset<ThrowingAsset>("thrower", chain[0]), path, 1 } };
        for (int i = 0; i < length; ++i)
            placements.push_back({ chain[i], path, i + 2 });
        WriteAndDestroy(placements);
        ThrowingAsset::s_ReadThrows = true;
        EXPECT_THROW(GetPersistentManager().LoadObject(IDFor(path, 1)), std::runtime_error);
        ThrowingAsset::s_ReadThrows = false;
        for (int i = 0; i < length; ++i)
        {
            const auto* asset = dynamic_instanceID_cast<RecordingAsset>(IDFor(path, i + 2));
            ASSERT_NE(asset, nullptr) << i;
            EXPECT_EQ(std::string(asset->GetName()), std::to_string(i));
            EXPECT_EQ(asset->other != nullptr, i + 1 < length) << i;
        }
        for (int i = 1; i <= length + 1; ++i)
            Object::DestroyByInstanceID(IDFor(path, i));
    }
}

// A load whose read throws still wakes what it read; when a wake throws too,
// the caller gets the read's throw, the first.
TEST(PersistentObjectLoading, AWakeThatThrowsAfterAReadThrewGivesWayToTheRead)
{
    const std::string path = TempPath("read and wake throw");
    WriteAndDestroy({ { &NewAsset<ThrowingAsset>("thrower"), path, 1 } });
    AwakeLog().clear();
    ThrowingAsset::s_Throws = true;
    ThrowingAsset::s_ReadThrows = true;
    std::string thrown;
    try
    {
        GetPersistentManager().LoadObject(IDFor(path, 1));
    }
    catch (const std::runtime_error& error)
    {
        thrown = error.what();
    }
    ThrowingAsset::s_Throws = false;
    ThrowingAsset::s_ReadThrows = false;
    EXPECT_EQ(thrown, "read failed");
    EXPECT_EQ(AwakeLog().size(), 1u) << "the thrower woke";
    Object::DestroyByInstanceID(IDFor(path, 1));
}

// The step run before a level's objects wake (listeners of the load among
// others) may throw: what the level read wakes all the same, and the step's
// throw, the first, reaches the caller.
TEST(PersistentObjectLoading, AStepBeforeTheWakeThatThrowsLeavesTheLevelToWake)
{
    const PersistentManager::BeforeAwakeStep throwing = [](void*, uint64_t) { throw std::runtime_error("step failed"); };
    for (const bool wakeThrows : { false, true })
    {
        SCOPED_TRACE(wakeThrows);
        const std::string level = TempPath("throwing step");
        WriteAndDestroy({ { &NewAsset<ThrowingAsset>("thrower"), level, 1 }, { &NewAsset<RecordingAsset>("plain"), level, 2 } });
        std::thread([&level] { GetPersistentManager().LoadFileInBatches(level.c_str(), 8, nullptr, nullptr); }).join();
        AwakeLog().clear();
        ThrowingAsset::s_Throws = wakeThrows;
        std::string thrown;
        dynamic_array<int32_t> loaded;
        dynamic_array<Object*> objects;
        try
        {
            GetPersistentManager().IntegrateSceneObjects(level.c_str(), loaded, objects, throwing, nullptr);
        }
        catch (const std::runtime_error& error)
        {
            thrown = error.what();
        }
        ThrowingAsset::s_Throws = false;
        EXPECT_EQ(thrown, "step failed");
        std::vector<std::string> woken;
        for (const AwakeRecord& record : AwakeLog())
            woken.push_back(record.name);
        std::sort(woken.begin(), woken.end());
        EXPECT_EQ(woken, (std::vector<std::string>{ "plain", "thrower" }));
        for (int32_t id : loaded)
            Object::DestroyByInstanceID(id);
    }
}

// A batch whose read throws ends its thread's reading in batches: what that
// thread loads after is not left to a batch that will never come.
TEST(PersistentObjectLoading, ABatchThatThrowsLeavesItsThreadReadingNoBatch)
{
    const std::string level = TempPath("throwing batch");
    WriteAndDestroy({ { &NewAsset<ThrowingAsset>("thrower"), level, 1 }, { &NewAsset<RecordingAsset>("after"), level, 2 } });
    bool threw = false;
    bool leftToABatch = true;
    std::thread([&] {
        ThrowingAsset::s_ReadThrows = true;
        try
        {
            GetPersistentManager().LoadFileInBatches(level.c_str(), 1, nullptr, nullptr);
        }
        catch (const std::runtime_error&)
        {
            threw = true;
        }
        ThrowingAsset::s_ReadThrows = false;
        leftToABatch = GetPersistentManager().IsReadByItsBatch(IDFor(level, 2));
    }).join();
    EXPECT_TRUE(threw);
    EXPECT_FALSE(leftToABatch);
    GetPersistentManager().IntegrateAllThreadedObjects();
    for (const int64_t local : { 1, 2 })
        Object::DestroyByInstanceID(IDFor(level, local));
}

TEST(PersistentObjectLoading, GameObjectWithComponentsAndExternalAssetLoadsByInstanceID)
{
    const std::string scene = TempPath("scene");
    const std::string assets = TempPath("assets");
    RecordingAsset& sword = NewAsset<RecordingAsset>("Sword");
    GameObject& hero = MakeGameObject("Hero");
    LinkingComponent* first = NewObject<LinkingComponent>();
    LinkingComponent* second = NewObject<LinkingComponent>();
    hero.AppendComponent(*first);
    hero.AppendComponent(*second);
    first->number = 42;
    first->target = second;
    second->number = 7;
    second->target = &sword;
    WriteAndDestroy({ { &hero, scene, 1, false }, { hero.GetTransform(), scene, 2, false }, { first, scene, 3, false },
                      { second, scene, 4, false }, { &sword, assets, 10 } });
    DestroyGameObjectTree(hero);
    AwakeLog().clear();

    // Asking for one component brings in everything it reaches.
    Object* loaded = Object::IDToPointer(IDFor(scene, 3));
    ASSERT_NE(loaded, nullptr);
    ASSERT_TRUE(loaded->Is<LinkingComponent>());
    auto* loadedFirst = static_cast<LinkingComponent*>(loaded);
    EXPECT_GT(loadedFirst->GetInstanceID(), 0);
    EXPECT_TRUE(loadedFirst->IsPersistent());
    EXPECT_EQ(loadedFirst->number, 42);

    GameObject* loadedHero = loadedFirst->GetGameObjectPtr();
    ASSERT_NE(loadedHero, nullptr);
    EXPECT_EQ(loadedHero->GetInstanceID(), IDFor(scene, 1));
    EXPECT_STREQ(loadedHero->GetName(), "Hero");
    ASSERT_EQ(loadedHero->GetComponentCount(), 3);
    EXPECT_EQ(loadedHero->ComponentAt(0), loadedHero->GetTransform());
    EXPECT_EQ(loadedHero->ComponentAt(1), loadedFirst);
    auto* loadedSecond = static_cast<LinkingComponent*>(loadedHero->ComponentAt(2));
    EXPECT_EQ(loadedFirst->target, loadedSecond);
    EXPECT_EQ(loadedSecond->number, 7);
    EXPECT_EQ(loadedSecond->GetGameObjectPtr(), loadedHero);

    // The reference into the other file resolved through the external list.
    ASSERT_NE(loadedSecond->target, nullptr);
    EXPECT_EQ(loadedSecond->target->GetInstanceID(), IDFor(assets, 10));
    EXPECT_STREQ(loadedSecond->target->GetName(), "Sword");
    EXPECT_EQ(AwakeLog(), (std::vector<AwakeRecord>{ { "Sword", kDidLoadFromDisk } }));

    // A second request finds the object in memory.
    EXPECT_EQ(Object::IDToPointer(IDFor(scene, 3)), loadedFirst);
    EXPECT_EQ(Object::ResolveInstanceID(IDFor(scene, 4), true), loadedSecond);
    Object::DestroyAndUnregister(loadedSecond->target);
    DestroyGameObjectTree(*loadedHero);
}

// A level's objects wake as scene content; a game object's place in the tree
// decides whether it is active, so it must know its parent when it wakes.
TEST(PersistentObjectLoading, ALevelsChildWakesActiveOnlyUnderAnActiveParent)
{
    // Wanted on the main thread before the level integrates, an object is
    // still scene content: it waits to wake until it has left the file.
    for (const bool wantedEarly : { false, true })
    for (const bool parentActive : { false, true })
    {
        SCOPED_TRACE(parentActive ? "active parent" : "inactive parent");
        SCOPED_TRACE(wantedEarly ? "child wanted before integration" : "integrated as read");
        const std::string level = TempPath("level-tree");
        GameObject& parent = MakeGameObject("Parent");
        GameObject& child = MakeGameObject("Child", &parent);
        TracingBehaviour& behaviour = AddTracing<TracingBehaviour>(child, "b");
        child.Activate();
        if (parentActive)
            parent.Activate();
        WriteAndDestroy({ { &parent, level, 1, false }, { parent.GetTransform(), level, 2, false }, { &child, level, 3, false },
                          { child.GetTransform(), level, 4, false }, { &behaviour, level, 5, false } });
        DestroyGameObjectTree(parent);

        // The level's ids, taken before its objects leave the file.
        const int32_t parentID = IDFor(level, 1);
        const int32_t childID = IDFor(level, 3);
        const int32_t behaviourID = IDFor(level, 5);
        std::thread([&level] { GetPersistentManager().LoadFileInBatches(level.c_str(), 8, nullptr, nullptr); }).join();
        if (wantedEarly)
        {
            ASSERT_NE(Object::IDToPointer(childID), nullptr);
        }
        dynamic_array<int32_t> loaded;
        dynamic_array<Object*> objects;
        GetPersistentManager().IntegrateSceneObjects(level.c_str(), loaded, objects);
        ASSERT_EQ(loaded.size(), 5u);
        for (Object* object : objects)
            EXPECT_FALSE(object->IsPersistent()) << object->GetName();

        auto* loadedChild = dynamic_instanceID_cast<GameObject>(childID);
        auto* loadedBehaviour = dynamic_instanceID_cast<TracingBehaviour>(behaviourID);
        ASSERT_NE(loadedChild, nullptr);
        ASSERT_NE(loadedBehaviour, nullptr);
        ASSERT_EQ(loadedChild->GetTransform()->GetParent(), dynamic_instanceID_cast<GameObject>(parentID)->GetTransform());
        EXPECT_EQ(loadedChild->IsActiveInHierarchy(), parentActive);
        EXPECT_EQ(loadedBehaviour->IsRegisteredWithManager(), parentActive);
        EXPECT_EQ(loadedChild->activeListNode().IsInList(), parentActive);
        DestroyGameObjectTree(*dynamic_instanceID_cast<GameObject>(parentID));
    }
}

// A damaged file's middle Transform names a game object that does not hold it,
// which a script destroys as the load wakes, before the tree is linked: the
// leaf's game object, woken under it, must not find its parent through that name.
TEST(PersistentObjectLoading, ATransformNamingAGameObjectDestroyedBeforeItsTreeLinksLeadsNowhere)
{
    const std::string path = TempPath("stray-middle");
    GameObject& root = MakeGameObject("root");
    GameObject& middle = MakeGameObject("middle", &root);
    GameObject& leaf = MakeGameObject("leaf", &middle);
    GameObject& stranger = MakeGameObject("stranger");
    Transform& middleTransform = *middle.GetTransform();
    middleTransform.SetGameObjectInternal(&stranger);
    DestroyingAsset& destroyer = NewAsset<DestroyingAsset>("destroyer");
    WriteAndDestroy({ { &root, path, 1, false }, { root.GetTransform(), path, 2, false }, { &middleTransform, path, 3, false },
                      { &leaf, path, 4, false }, { leaf.GetTransform(), path, 5, false }, { &stranger, path, 6, false },
                      { stranger.GetTransform(), path, 7, false }, { &destroyer, path, 8 } });
    middleTransform.SetGameObjectInternal(&middle);
    DestroyGameObjectTree(root);
    DestroyGameObjectTree(stranger);
    DestroyingAsset::s_DoomedID = IDFor(path, 6);

    ASSERT_EQ(GetPersistentManager().LoadFileCompletely(path.c_str()), 0);
    EXPECT_EQ(DestroyingAsset::s_DoomedID, 0) << "the wake ran";
    EXPECT_EQ(FindLiveObject(IDFor(path, 6)), nullptr);
    auto* loadedMiddle = dynamic_instanceID_cast<Transform>(IDFor(path, 3));
    auto* loadedLeaf = dynamic_instanceID_cast<GameObject>(IDFor(path, 4));
    ASSERT_NE(loadedMiddle, nullptr);
    ASSERT_NE(loadedLeaf, nullptr);
    EXPECT_EQ(loadedMiddle->GetGameObjectPtr(), nullptr);
    EXPECT_EQ(loadedLeaf->GetTransform()->GetParent(), loadedMiddle);
    EXPECT_EQ(loadedMiddle->GetParent(), dynamic_instanceID_cast<Transform>(IDFor(path, 2)));
    DestroyObjectWithChecks(FindLiveObject(IDFor(path, 1)), 0);
    DestroyObjectWithChecks(loadedLeaf, 0);
    Object::DestroyByInstanceID(IDFor(path, 3));
    Object::DestroyByInstanceID(IDFor(path, 8));
}

TEST(PersistentObjectLoading, UnknownOrMismatchedRequestsGiveNull)
{
    const std::string path = TempPath("unknown");
    WriteAndDestroy({ { &NewAsset<RecordingAsset>("Only"), path, 1 } });
    PersistentManager& manager = GetPersistentManager();
    EXPECT_EQ(manager.LoadObject(0), nullptr);
    EXPECT_EQ(manager.LoadObject(-12), nullptr);
    // Not a path id of the file.
    EXPECT_EQ(Object::IDToPointer(IDFor(path, 99)), nullptr);
    // Never handed out.
    EXPECT_EQ(Object::IDToPointer(0x7ffffff0), nullptr);
    // The object is not in the file asked for.
    const int32_t otherFile = manager.FileIndexForPath(TempPath("unknown-other").c_str(), true);
    EXPECT_EQ(manager.LoadObject(IDFor(path, 1), otherFile), nullptr);
    EXPECT_EQ(Object::ResolveInstanceID(IDFor(path, 99), true), nullptr);
    // A file that does not exist.
    const std::string missing = TempPath("missing");
    EXPECT_EQ(Object::IDToPointer(IDFor(missing, 1)), nullptr);
    EXPECT_NE(manager.LoadFileCompletely(missing.c_str()), 0);
}

// Asked for with another file's index, an object already in memory is not given either.
TEST(PersistentObjectLoading, AnObjectInMemoryIsGivenOnlyForItsOwnFile)
{
    PersistentManager& manager = GetPersistentManager();
    for (const bool readOnThread : { false, true })
    {
        SCOPED_TRACE(readOnThread ? "read by the loading thread" : "registered");
        const std::string path = TempPath("own-file");
        WriteAndDestroy({ { &NewAsset<RecordingAsset>("held"), path, 1 } });
        const int32_t id = IDFor(path, 1);
        const int32_t ownFile = manager.FileIndexForPath(path.c_str(), false);
        const int32_t otherFile = manager.FileIndexForPath(TempPath("own-file-other").c_str(), true);
        if (readOnThread)
        {
            std::thread([id] { GetPersistentManager().LoadObject(id); }).join();
        }
        else
        {
            ASSERT_NE(manager.LoadObject(id), nullptr);
        }
        EXPECT_EQ(manager.LoadObject(id, otherFile), nullptr);
        EXPECT_EQ(IsRegistered(id), !readOnThread) << "a refused request integrates nothing";
        Object* object = manager.LoadObject(id, ownFile);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object, Object::IDToPointer(id));
        Object::DestroyByInstanceID(id);
    }
}

TEST(PersistentObjectLoading, AnObjectMadeUnpersistentBeforeItsIntegrationStaysSo)
{
    const std::string path = TempPath("unpersisted");
    WriteAndDestroy({ { &NewAsset<RecordingAsset>("read ahead"), path, 1 } });
    const int32_t id = IDFor(path, 1);
    std::thread([id] { GetPersistentManager().LoadObject(id); }).join();
    Object* threaded = GetPersistentManager().FindObjectLoadedOnThread(id);
    ASSERT_NE(threaded, nullptr);
    GetPersistentManager().MakeObjectUnpersistent(id, 0);
    EXPECT_FALSE(threaded->IsPersistent());
    GetPersistentManager().IntegrateAllThreadedObjects();
    ASSERT_EQ(Object::IDToPointer(id), threaded);
    EXPECT_FALSE(threaded->IsPersistent());
    EXPECT_EQ(GetPersistentManager().GetPathOfInstanceID(id), "");
    Object::DestroyByInstanceID(id);
}

// A main-thread load that reaches an object the loading thread read takes it
// in with the rest of what it reads: it wakes in load-group order once the
// whole load is read, never in the middle of the read that reached it.
TEST(PersistentObjectLoading, AThreadedObjectReachedByAMainThreadLoadWakesWithThatLoad)
{
    LoadGroups groups;
    const std::string path = TempPath("reached");
    RecordingAsset& threaded = NewAsset<RecordingAsset>("threaded");
    WriteAndDestroy({ { &NewAsset<FirstGroupAsset>("first", &threaded), path, 1 }, { &threaded, path, 2 } });
    const int32_t firstID = IDFor(path, 1), threadedID = IDFor(path, 2);
    std::thread([threadedID] { GetPersistentManager().LoadObject(threadedID); }).join();
    AwakeLog().clear();

    auto* first = static_cast<RecordingAsset*>(Object::IDToPointer(firstID));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->other, Object::IDToPointer(threadedID));
    EXPECT_EQ(AwakeLog(), (std::vector<AwakeRecord>{ { "first", kDidLoadFromDisk }, { "threaded", kDidLoadFromDisk } }));
    EXPECT_EQ(GetPersistentManager().FindObjectLoadedOnThread(threadedID), nullptr);
    for (int32_t id : { firstID, threadedID })
        Object::DestroyByInstanceID(id);
}

TEST(PersistentObjectLoading, BatchAwakesInLoadGroupOrderAfterEverythingIsRead)
{
    LoadGroups groups;
    const std::string path = TempPath("batch");
    // "r1" points at "s2", read later in the batch.
    ScriptLikeAsset& s2 = NewAsset<ScriptLikeAsset>("s2");
    WriteAndDestroy({ { &NewAsset<RecordingAsset>("r1", &s2), path, 1 },
                      { &NewAsset<ScriptLikeAsset>("s1"), path, 2 },
                      { &NewAsset<FirstGroupAsset>("f1"), path, 3 },
                      { &s2, path, 4 },
                      { &NewAsset<EarlyScriptLikeAsset>("e1"), path, 5 },
                      { &NewAsset<RecordingAsset>("r2"), path, 6 } });
    std::vector<int32_t> ids;
    for (int64_t localID = 1; localID <= 6; ++localID)
        ids.push_back(IDFor(path, localID));
    AwakeLog().clear();

    GetPersistentManager().LoadObjectsBatch(ids.data(), ids.size());

    // Group 2, then group 5 in load order, then group 20 by execution order and,
    // for equal orders, the larger instance id first.
    const std::vector<AwakeRecord> expected = { { "f1", 3 }, { "r1", 3 }, { "r2", 3 }, { "e1", 3 }, { "s2", 3 }, { "s1", 3 } };
    EXPECT_EQ(AwakeLog(), expected);
    auto* r1 = static_cast<RecordingAsset*>(Object::IDToPointer(ids[0]));
    ASSERT_NE(r1, nullptr);
    EXPECT_EQ(r1->other, Object::IDToPointer(ids[3]));
    for (int32_t id : ids)
        Object::DestroyByInstanceID(id);
}

TEST(PersistentObjectLoading, LoadFileCompletelyReadsEveryObjectAndCyclesResolve)
{
    // A file of its own on every run: the manager keeps a file's destroyed objects for its life.
    static int s_Run = 0;
    const std::string path = TempPath(("complete" + std::to_string(s_Run++)).c_str());
    RecordingAsset& a = NewAsset<RecordingAsset>("a");
    RecordingAsset& b = NewAsset<RecordingAsset>("b", &a);
    a.other = &b;
    WriteAndDestroy({ { &a, path, 1 }, { &b, path, 2 } });
    AwakeLog().clear();

    EXPECT_EQ(GetPersistentManager().LoadFileCompletely(path.c_str()), 0);
    ASSERT_TRUE(IsRegistered(IDFor(path, 1)));
    ASSERT_TRUE(IsRegistered(IDFor(path, 2)));
    auto* loadedA = static_cast<RecordingAsset*>(Object::IDToPointer(IDFor(path, 1)));
    auto* loadedB = static_cast<RecordingAsset*>(Object::IDToPointer(IDFor(path, 2)));
    EXPECT_EQ(loadedA->other, loadedB);
    EXPECT_EQ(loadedB->other, loadedA);
    EXPECT_EQ(AwakeLog().size(), 2u);

    // Loading again reads nothing new.
    EXPECT_EQ(GetPersistentManager().LoadFileCompletely(path.c_str()), 0);
    EXPECT_EQ(AwakeLog().size(), 2u);

    // Destroying a loaded object records it as destroyed in its file and forgets its id.
    const int32_t idOfA = loadedA->GetInstanceID();
    Object::DestroyAndUnregister(loadedA);
    dynamic_array<int64_t> destroyed;
    GetPersistentManager().GetDestroyedObjects(path.c_str(), destroyed);
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0], 1);
    SerializedObjectIdentifier identifier;
    EXPECT_FALSE(GetPersistentManager().InstanceIDToSerializedObjectIdentifier(idOfA, identifier));

    // Read and destroyed again, as a scene reloaded over and over: still one record.
    for (int reload = 0; reload < 3; ++reload)
    {
        EXPECT_EQ(GetPersistentManager().LoadFileCompletely(path.c_str()), 0);
        Object* again = Object::IDToPointer(IDFor(path, 1));
        ASSERT_NE(again, nullptr);
        Object::DestroyAndUnregister(again);
    }
    destroyed.clear();
    GetPersistentManager().GetDestroyedObjects(path.c_str(), destroyed);
    EXPECT_EQ(destroyed.size(), 1u);
    Object::DestroyByInstanceID(loadedB->GetInstanceID(), true);
}

TEST(PersistentObjectLoading, LoadingThreadObjectsWaitForIntegrationOnTheMainThread)
{
    LoadGroups groups;
    const std::string path = TempPath("threaded");
    ScriptLikeAsset& script = NewAsset<ScriptLikeAsset>("script");
    RecordingAsset& plain = NewAsset<RecordingAsset>("plain", &script);
    FirstGroupAsset& first = NewAsset<FirstGroupAsset>("first", &plain);
    WriteAndDestroy({ { &script, path, 1 }, { &plain, path, 2 }, { &first, path, 3 }, { &NewAsset<RecordingAsset>("alone"), path, 4 } });
    const int32_t scriptID = IDFor(path, 1), plainID = IDFor(path, 2), firstID = IDFor(path, 3), aloneID = IDFor(path, 4);
    AwakeLog().clear();

    Object* readOnThread = nullptr;
    std::thread loader([&] {
        readOnThread = GetPersistentManager().LoadObject(firstID);
        const int32_t alone[] = { aloneID };
        GetPersistentManager().LoadObjectsBatch(alone, 1);
    });
    loader.join();

    // Read, linked to each other, but neither registered nor awoken.
    ASSERT_NE(readOnThread, nullptr);
    EXPECT_TRUE(AwakeLog().empty());
    for (int32_t id : { scriptID, plainID, firstID, aloneID })
    {
        EXPECT_FALSE(IsRegistered(id)) << id;
        EXPECT_NE(GetPersistentManager().FindObjectLoadedOnThread(id), nullptr) << id;
    }
    EXPECT_EQ(GetPersistentManager().FindObjectLoadedOnThread(firstID), readOnThread);
    EXPECT_EQ(Object::LookupInstanceIDShared(plainID, true), GetPersistentManager().FindObjectLoadedOnThread(plainID));
    auto* threadedFirst = static_cast<RecordingAsset*>(readOnThread);
    ASSERT_NE(threadedFirst->other, nullptr);
    EXPECT_EQ(threadedFirst->other->GetInstanceID(), plainID);

    // The main thread wanting one of them integrates that one alone.
    Object* alone = Object::IDToPointer(aloneID);
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(GetPersistentManager().FindObjectLoadedOnThread(aloneID), nullptr);
    EXPECT_TRUE(IsRegistered(aloneID));
    EXPECT_EQ(AwakeLog(), (std::vector<AwakeRecord>{ { "alone", kDidLoadFromDisk } }));

    // The rest comes in together, in load-group order.
    AwakeLog().clear();
    GetPersistentManager().IntegrateAllThreadedObjects();
    EXPECT_EQ(AwakeLog(), (std::vector<AwakeRecord>{ { "first", 3 }, { "plain", 3 }, { "script", 3 } }));
    for (int32_t id : { scriptID, plainID, firstID })
    {
        EXPECT_TRUE(IsRegistered(id)) << id;
        EXPECT_EQ(GetPersistentManager().FindObjectLoadedOnThread(id), nullptr) << id;
    }
    EXPECT_EQ(Object::IDToPointer(firstID), readOnThread);
    EXPECT_EQ(static_cast<RecordingAsset*>(Object::IDToPointer(plainID))->other, Object::IDToPointer(scriptID));
    for (int32_t id : { scriptID, plainID, firstID, aloneID })
        Object::DestroyByInstanceID(id);
}

namespace
{
    // Holds the loading thread after its first batch until the main thread lets it go on.
    struct BatchGate
    {
        std::mutex mutex;
        std::condition_variable changed;
        int batches = 0;
        bool goOn = false;

        static void AfterBatch(void* self)
        {
            auto& gate = *static_cast<BatchGate*>(self);
            std::unique_lock<std::mutex> lock(gate.mutex);
            if (++gate.batches != 1)
                return;
            gate.changed.notify_all();
            gate.changed.wait(lock, [&gate] { return gate.goOn; });
        }
        void WaitForFirstBatch()
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return batches >= 1; });
        }
        void LetGoOn()
        {
            std::lock_guard<std::mutex> lock(mutex);
            goOn = true;
            changed.notify_all();
        }
    };

    bool InMemory(int32_t instanceID)
    {
        return IsRegistered(instanceID) || GetPersistentManager().FindObjectLoadedOnThread(instanceID) != nullptr;
    }
}

// Batches of two: {a, b} then {c, d} and {e}; b refers to d, c back to a.
TEST(PersistentObjectLoading, BatchesReadOnTheLoadingThreadAreRegisteredBetweenBatchesAndWakeOnlyAtIntegration)
{
    const std::string path = TempPath("batches");
    RecordingAsset& a = NewAsset<RecordingAsset>("a");
    RecordingAsset& d = NewAsset<RecordingAsset>("d");
    WriteAndDestroy({ { &a, path, 1 }, { &NewAsset<RecordingAsset>("b", &d), path, 2 }, { &NewAsset<RecordingAsset>("c", &a), path, 3 },
                      { &d, path, 4 }, { &NewAsset<RecordingAsset>("e"), path, 5 } });
    AwakeLog().clear();

    BatchGate gate;
    int result = -1;
    std::thread loader([&] { result = GetPersistentManager().LoadFileInBatches(path.c_str(), 2, &BatchGate::AfterBatch, &gate); });
    gate.WaitForFirstBatch();
    const int32_t aID = IDFor(path, 1), bID = IDFor(path, 2), cID = IDFor(path, 3), dID = IDFor(path, 4), eID = IDFor(path, 5);

    // b read d ahead of its batch; nothing wakes when registered.
    EXPECT_EQ(GetPersistentManager().RegisterThreadedObjects(), 3u);
    for (int32_t id : { aID, bID, dID })
        EXPECT_TRUE(IsRegistered(id)) << id;
    for (int32_t id : { cID, eID })
        EXPECT_FALSE(InMemory(id)) << id;
    EXPECT_TRUE(AwakeLog().empty());
    EXPECT_EQ(GetPersistentManager().RegisterThreadedObjects(), 0u) << "nothing new read";
    // Found by id, so it can be destroyed before its integration.
    Object::DestroyByInstanceID(bID);

    gate.LetGoOn();
    loader.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(AwakeLog().empty());
    GetPersistentManager().IntegrateAllThreadedObjects();
    EXPECT_EQ(AwakeLog(), (std::vector<AwakeRecord>{ { "a", kDidLoadFromDisk }, { "d", kDidLoadFromDisk }, { "c", kDidLoadFromDisk },
                                                     { "e", kDidLoadFromDisk } }));
    auto* loadedC = dynamic_instanceID_cast<RecordingAsset>(cID);
    ASSERT_NE(loadedC, nullptr);
    EXPECT_EQ(loadedC->other, Object::IDToPointer(aID));
    for (int32_t id : { aID, cID, dID, eID })
        Object::DestroyByInstanceID(id);
}

// A level holding a chain, read in batches of two, each a game object and
// its transform: the first transform leaves the rest of its tree to the later
// batches, so what the main thread registers after the first batch waited only
// for that batch, and the tree still wakes linked whole.
TEST(PersistentObjectLoading, ALevelsTreeIsReadByItsBatchesNotAheadByItsFirstTransform)
{
    constexpr int kLevels = 6;
    const std::string level = TempPath("level-chain");
    std::vector<GameObject*> chain{ &MakeGameObject("level0") };
    for (int i = 1; i < kLevels; ++i)
        chain.push_back(&MakeGameObject("level", chain.back()));
    std::vector<Placement> placements;
    int64_t localID = 1;
    for (GameObject* gameObject : chain)
    {
        placements.push_back({ gameObject, level, localID++, false });
        placements.push_back({ gameObject->GetTransform(), level, localID++, false });
    }
    WriteAndDestroy(placements);
    DestroyGameObjectTree(*chain.front());
    // The level's ids, taken before its objects leave the file.
    const int32_t rootID = IDFor(level, 1);
    const int32_t secondTransformID = IDFor(level, 4);
    const int32_t bottomID = IDFor(level, 2 * kLevels - 1);

    BatchGate gate;
    int result = -1;
    std::thread loader([&] { result = GetPersistentManager().LoadFileInBatches(level.c_str(), 2, &BatchGate::AfterBatch, &gate); });
    gate.WaitForFirstBatch();
    EXPECT_EQ(GetPersistentManager().RegisterThreadedObjects(), 2u);
    EXPECT_FALSE(InMemory(secondTransformID)) << "the second transform, read ahead";
    gate.LetGoOn();
    loader.join();
    ASSERT_EQ(result, 0);

    dynamic_array<int32_t> loaded;
    dynamic_array<Object*> objects;
    GetPersistentManager().IntegrateSceneObjects(level.c_str(), loaded, objects);
    EXPECT_EQ(loaded.size(), placements.size());
    GameObject* root = FindLiveGameObject(rootID);
    GameObject* bottom = FindLiveGameObject(bottomID);
    ASSERT_NE(root, nullptr);
    ASSERT_NE(bottom, nullptr);
    EXPECT_EQ(&bottom->GetTransform()->GetRoot(), root->GetTransform());
    EXPECT_EQ(root->GetTransform()->GetHierarchyCount(), kLevels);
    DestroyGameObjectTree(*root);
    for (int32_t id : loaded)
        EXPECT_EQ(FindLiveObject(id), nullptr) << id;
}

TEST(PersistentObjectLoading, DiscardedThreadedObjectsLeaveMemoryButNotTheirFile)
{
    const std::string path = TempPath("discarded");
    WriteAndDestroy({ { &NewAsset<RecordingAsset>("early"), path, 1 }, { &NewAsset<RecordingAsset>("late"), path, 2 } });
    const int32_t earlyID = IDFor(path, 1), lateID = IDFor(path, 2);
    AwakeLog().clear();

    // One registered early, one still awaiting registration.
    std::thread([earlyID] { GetPersistentManager().LoadObject(earlyID); }).join();
    ASSERT_EQ(GetPersistentManager().RegisterThreadedObjects(), 1u);
    std::thread([lateID] { GetPersistentManager().LoadObject(lateID); }).join();
    ASSERT_TRUE(InMemory(lateID));
    GetPersistentManager().DiscardThreadedObjects();
    for (int32_t id : { earlyID, lateID })
        EXPECT_FALSE(InMemory(id)) << id;
    EXPECT_TRUE(AwakeLog().empty());
    dynamic_array<int64_t> destroyed;
    GetPersistentManager().GetDestroyedObjects(path.c_str(), destroyed);
    EXPECT_TRUE(destroyed.empty());

    EXPECT_EQ(GetPersistentManager().LoadFileCompletely(path.c_str()), 0);
    EXPECT_EQ(IDFor(path, 1), earlyID);
    EXPECT_EQ(AwakeLog().size(), 2u) << "both read again from the file";
    for (int32_t id : { earlyID, lateID })
        Object::DestroyByInstanceID(id);
}

// The loading thread makes an object known before reading its data, so that
// references back to it resolve; a lookup from another thread waits for the read.
TEST(PersistentObjectLoading, ASharedLookupNeverGivesAnObjectWhileItIsRead)
{
    const std::string path = TempPath("held");
    WriteAndDestroy({ { NewObject<HeldReadAsset>(), path, 1 } });
    const int32_t heldID = IDFor(path, 1);

    HeldReadAsset::Gate gate;
    HeldReadAsset::CurrentGate() = &gate;
    std::thread loader([heldID] { GetPersistentManager().LoadObject(heldID); });
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.changed.wait(lock, [&gate] { return gate.reading; });
    }
    auto lookup = std::async(std::launch::async, [heldID] {
        auto* found = static_cast<HeldReadAsset*>(Object::LookupInstanceIDShared(heldID, true));
        return found != nullptr && found->readThrough.load();
    });
    // Let the read finish after a moment, or at once if the lookup came back already.
    lookup.wait_for(std::chrono::milliseconds(50));
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.release = true;
        gate.changed.notify_all();
    }
    EXPECT_TRUE(lookup.get()) << "found, and only once read through";
    loader.join();
    HeldReadAsset::CurrentGate() = nullptr;
    GetPersistentManager().DiscardThreadedObjects();
}

TEST(PersistentObjectLoading, ALongChainOfReferencesLoadsWithoutDeepRecursion)
{
    // Each asset points at the next: loading the first reaches them all.
    const std::string path = TempPath("chain");
    constexpr int kLength = 2000;
    std::vector<RecordingAsset*> chain(kLength, nullptr);
    for (int i = kLength - 1; i >= 0; --i)
        chain[i] = &NewAsset<RecordingAsset>(std::to_string(i).c_str(), i + 1 < kLength ? chain[i + 1] : nullptr);
    std::vector<Placement> placements;
    for (int i = 0; i < kLength; ++i)
        placements.push_back({ chain[i], path, i + 1 });
    WriteAndDestroy(placements);
    AwakeLog().clear();

    // Read on a loading thread with a small stack: one nested read per link would overflow it.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 512 * 1024);
    pthread_t loader;
    const int32_t first = IDFor(path, 1);
    ASSERT_EQ(pthread_create(&loader, &attributes, [](void* id) -> void* {
        GetPersistentManager().LoadObject(*static_cast<const int32_t*>(id));
        return nullptr;
    }, const_cast<int32_t*>(&first)), 0);
    pthread_join(loader, nullptr);
    pthread_attr_destroy(&attributes);
    GetPersistentManager().IntegrateAllThreadedObjects();

    auto* asset = dynamic_instanceID_cast<RecordingAsset>(first);
    for (int i = 0; i < kLength; ++i)
    {
        ASSERT_NE(asset, nullptr) << i;
        ASSERT_EQ(std::string(asset->GetName()), std::to_string(i));
        EXPECT_EQ(asset->other == nullptr, i == kLength - 1);
        asset = static_cast<RecordingAsset*>(asset->other);
    }
    EXPECT_EQ(AwakeLog().size(), static_cast<size_t>(kLength));
    for (int i = 1; i <= kLength; ++i)
        Object::DestroyByInstanceID(IDFor(path, i));
}

TEST(PersistentObjectLoading, ObjectsReloadFromTheirFileWhileItCanBeRead)
{
    const std::string path = TempPath("reload");
    WriteAndDestroy({ { &NewAsset<RecordingAsset>("stored name"), path, 1 } });
    PersistentManager& manager = GetPersistentManager();
    auto* loaded = dynamic_instanceID_cast<RecordingAsset>(IDFor(path, 1));
    ASSERT_NE(loaded, nullptr);
    loaded->SetName("changed in memory");
    EXPECT_TRUE(manager.IsObjectFileReadable(loaded->GetInstanceID()));
    ASSERT_TRUE(manager.ReloadFromDisk(*loaded));
    EXPECT_STREQ(loaded->GetName(), "stored name");

    RecordingAsset& runtimeOnly = NewAsset<RecordingAsset>("made at run time");
    EXPECT_FALSE(manager.IsObjectFileReadable(runtimeOnly.GetInstanceID()));
    EXPECT_FALSE(manager.ReloadFromDisk(runtimeOnly));
    EXPECT_STREQ(runtimeOnly.GetName(), "made at run time");

    // Once the file is gone it cannot be read again.
    manager.UnloadSerializedFile(path.c_str());
    ASSERT_EQ(std::remove(path.c_str()), 0);
    EXPECT_FALSE(manager.IsObjectFileReadable(loaded->GetInstanceID()));
    EXPECT_FALSE(manager.ReloadFromDisk(*loaded));
    Object::DestroyAndUnregister(loaded);
    Object::DestroyAndUnregister(&runtimeOnly);
}

// A file replaced on disk may hold another class under the object's path id:
// its data is not read into the object as if it were the object's own.
TEST(PersistentObjectLoading, AReloadOfAPathIDNowStoringAnotherClassReadsNothing)
{
    const std::string path = TempPath("reload-other-class");
    WriteAndDestroy({ { &NewAsset<RecordingAsset>("stored name"), path, 1 } });
    PersistentManager& manager = GetPersistentManager();
    auto* held = dynamic_instanceID_cast<RecordingAsset>(IDFor(path, 1));
    ASSERT_NE(held, nullptr);
    manager.UnloadSerializedFile(path.c_str());
    RangedAsset& replacement = *NewObject<RangedAsset>();
    replacement.SetName("replacement");
    WriteAndDestroy({ { &replacement, path, 1 } });

    LogCapture log;
    EXPECT_FALSE(manager.ReloadFromDisk(*held));
    EXPECT_STREQ(held->GetName(), "stored name");
    EXPECT_TRUE(log.Contains("is stored as another class"));
    Object::DestroyAndUnregister(held);
}

// A loading thread reloading an object the main thread holds reads it
// without running the type-tree pass on it, which its class does not guard.
TEST(PersistentObjectLoading, AReloadOnALoadingThreadRunsOnlyTheReadOnTheHeldObject)
{
    const std::string path = TempPath("reload-thread");
    WatchedAsset& stored = *NewObject<WatchedAsset>();
    stored.SetName("stored name");
    stored.value = 5;
    WriteAndDestroy({ { &stored, path, 1 } });
    PersistentManager& manager = GetPersistentManager();
    auto* held = dynamic_instanceID_cast<WatchedAsset>(IDFor(path, 1));
    ASSERT_NE(held, nullptr);
    // Reopened by the reload: its layout is compared again.
    manager.UnloadSerializedFile(path.c_str());
    held->SetName("changed in memory");
    held->value = 9;

    std::future<bool> reloaded = std::async(std::launch::async, [&] { return manager.ReloadFromDisk(*held); });
    ASSERT_EQ(reloaded.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(reloaded.get());
    EXPECT_STREQ(held->GetName(), "stored name");
    EXPECT_EQ(held->value, 5);
    EXPECT_EQ(held->otherPassesOffMainThread.load(), 0);
    Object::DestroyAndUnregister(held);
}

// Writing a file that is open for reading replaces it on disk: what is read
// from it afterwards is what was written, not what the file held before.
TEST(PersistentObjectLoading, AFileRewrittenWhileOpenIsReadAsWritten)
{
    const std::string path = TempPath("rewrite");
    WriteAndDestroy({ { &NewAsset<RecordingAsset>("first"), path, 1 } });
    PersistentManager& manager = GetPersistentManager();
    auto* loaded = dynamic_instanceID_cast<RecordingAsset>(IDFor(path, 1));
    ASSERT_NE(loaded, nullptr);
    ASSERT_TRUE(manager.IsFileLoaded(path.c_str()));

    loaded->SetName("rewritten");
    RecordingAsset& added = NewAsset<RecordingAsset>("added");
    manager.MakeObjectPersistent(added, path.c_str(), 2);
    const int32_t addedID = added.GetInstanceID();
    ASSERT_TRUE(manager.WriteFile(path.c_str()));
    EXPECT_TRUE(manager.IsFileLoaded(path.c_str()));
    EXPECT_TRUE(manager.InstanceIDExistsInFile(addedID));

    const struct
    {
        RecordingAsset& asset;
        const char* written;
    } reloads[] = { { *loaded, "rewritten" }, { added, "added" } };
    for (const auto& reload : reloads)
    {
        SCOPED_TRACE(reload.written);
        reload.asset.SetName("changed in memory");
        EXPECT_TRUE(manager.ReloadFromDisk(reload.asset));
        EXPECT_STREQ(reload.asset.GetName(), reload.written);
    }
    Object::DestroyAndUnregister(&added);
    Object::DestroyAndUnregister(loaded);
}

// A file's references list the files they lead to by path; one whose path
// holds a NUL byte cannot be listed. Written anyway it would lead nowhere,
// or to the file named by what comes before the NUL: the file is not written.
TEST(PersistentObjectLoading, AReferenceToAFileWhosePathHoldsANulIsNotWritten)
{
    const std::string path = TempPath("refers");
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    const struct
    {
        const char* name;
        std::string target;
        bool written;
    } kCases[] = {
        { "a plain name beside it", folder + "held", true },
        { "a NUL in a name beside it", folder + std::string("held\0back", 9), false },
        { "a NUL in a path of its own", std::string("mem:/held\0back", 14), false },
    };
    for (const auto& test : kCases)
    {
        SCOPED_TRACE(test.name);
        PersistentManager manager;
        RecordingAsset& target = NewAsset<RecordingAsset>("target");
        RecordingAsset& referring = NewAsset<RecordingAsset>("referring", &target);
        manager.MakeObjectPersistent(target, core::string_ref(test.target.data(), test.target.size()), 1);
        manager.MakeObjectPersistent(referring, path.c_str(), 1);
        std::remove(path.c_str());
        {
            LogCapture log;
            EXPECT_EQ(manager.WriteFile(path.c_str()), test.written);
            EXPECT_EQ(log.Contains("cannot be listed"), !test.written);
        }
        EXPECT_EQ(std::ifstream(path).good(), test.written);
        Object::DestroyAndUnregister(&referring);
        Object::DestroyAndUnregister(&target);
    }
}

namespace
{
    std::string FileBytes(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
}

// A path holding a NUL byte names no file: cut at the NUL it would name
// another one, whose objects would be read a second time under other ids, or
// which would be overwritten. Neither is read nor written.
TEST(PersistentObjectLoading, APathHoldingANulNamesNoFile)
{
    const std::string path = TempPath("cut");
    WriteAndDestroy({ { &NewAsset<RecordingAsset>("kept"), path, 1 } });
    const std::string before = FileBytes(path);
    const std::string named = path + std::string("\0x", 2);
    const core::string_ref withNul(named.data(), named.size());
    PersistentManager manager;
    {
        LogCapture log;
        EXPECT_FALSE(manager.LoadSerializedFile(withNul));
        EXPECT_TRUE(log.Contains("holds a NUL byte"));
    }
    EXPECT_FALSE(manager.IsFileLoaded(withNul));
    EXPECT_EQ(manager.LoadObject(manager.InstanceIDForPathAndLocalID(withNul, 1)), nullptr);

    RecordingAsset& placed = NewAsset<RecordingAsset>("placed");
    manager.MakeObjectPersistent(placed, withNul, 2);
    {
        LogCapture log;
        EXPECT_FALSE(manager.WriteFile(withNul));
        EXPECT_TRUE(log.Contains("holds a NUL byte"));
    }
    EXPECT_TRUE(FileBytes(path) == before) << "the file named by the path's start was rewritten";
    Object::DestroyAndUnregister(&placed);
}

// Only what is in memory is written: rewriting a file some of whose objects
// were never read (open or closed now), or wait on the loading thread for their integration, would
// drop them from it. Such a file is left as it is, with an error.
TEST(PersistentObjectLoading, AFileIsRewrittenOnlyWithEveryObjectItHoldsInMemory)
{
    PersistentManager& manager = GetPersistentManager();
    const auto load = [](const std::string& path, std::initializer_list<int64_t> localIDs) {
        for (int64_t localID : localIDs)
            ASSERT_NE(Object::IDToPointer(IDFor(path, localID)), nullptr) << localID;
    };
    const struct
    {
        const char* name;
        std::function<void(const std::string& path)> prepare;
        bool written;
    } kCases[] = {
        { "one of three read", [&](const std::string& path) { load(path, { 1 }); }, false },
        { "one of three read, then the file closed",
          [&](const std::string& path) {
              load(path, { 1 });
              manager.UnloadSerializedFile(path.c_str());
          },
          false },
        { "two awaiting integration",
          [&](const std::string& path) {
              load(path, { 1 });
              std::thread([&] {
                  for (int64_t localID : { 2, 3 })
                      manager.LoadObject(IDFor(path, localID));
              }).join();
          },
          false },
        { "every one read", [&](const std::string& path) { EXPECT_EQ(manager.LoadFileCompletely(path.c_str()), 0); }, true },
        { "the third destroyed",
          [&](const std::string& path) {
              load(path, { 1, 2, 3 });
              Object::DestroyAndUnregister(Object::IDToPointer(IDFor(path, 3)));
          },
          true },
    };
    for (const auto& test : kCases)
    {
        SCOPED_TRACE(test.name);
        const std::string path = TempPath("partly");
        WriteAndDestroy({ { &NewAsset<RecordingAsset>("a"), path, 1 }, { &NewAsset<RecordingAsset>("b"), path, 2 },
                          { &NewAsset<RecordingAsset>("c"), path, 3 } });
        const std::string before = FileBytes(path);
        test.prepare(path);
        LogCapture log;
        EXPECT_EQ(manager.WriteFile(path.c_str()), test.written);
        EXPECT_EQ(log.Contains("is not loaded and would be lost"), !test.written);
        if (!test.written)
        {
            EXPECT_TRUE(FileBytes(path) == before) << "the file was rewritten";
        }
        manager.IntegrateAllThreadedObjects();
        for (int64_t localID : { 1, 2 })
            EXPECT_NE(Object::IDToPointer(IDFor(path, localID)), nullptr) << "object " << localID << " is still stored";
        EXPECT_EQ(manager.InstanceIDExistsInFile(IDFor(path, 3)), std::string(test.name) != "the third destroyed");
        for (int64_t localID : { 1, 2, 3 })
            Object::DestroyByInstanceID(IDFor(path, localID));
    }
}

TEST(PersistentObjectLoading, OlderLayoutIsReadThroughItsStoredTypeTree)
{
    OldRecordingLayout old;
    dynamic_array<uint8_t> data;
    MemoryCacheWriter sink(data);
    StreamedBinaryWrite write;
    write.BeginWriting(sink);
    old.Transfer(write);
    ASSERT_TRUE(write.EndWriting());
    TypeTree tree;
    TypeTreeBuilder builder(tree);
    builder.BeginTransfer("Base", "RecordingAsset", &old, kNoTransferFlags);
    old.Transfer(builder);
    builder.EndTransfer();

    const std::string path = TempPath("old-layout");
    SerializedFileWriter writer;
    const uint32_t type = writer.AddType(RecordingAsset::GetTypeInfo().persistentTypeID, tree);
    ASSERT_TRUE(writer.AddObject(1, type, data.data(), data.size()));
    ASSERT_TRUE(writer.WriteToFile(path.c_str()));

    auto* loaded = dynamic_instanceID_cast<RecordingAsset>(IDFor(path, 1));
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(loaded->GetName(), "old asset");
    EXPECT_EQ(loaded->other, nullptr);
    Object::DestroyAndUnregister(loaded);
}

TEST(PersistentObjectLoading, DamagedObjectDataIsReportedWithoutCrashing)
{
    const std::string path = TempPath("damaged");
    WriteAndDestroy({ { &NewAsset<RecordingAsset>("intact name"), path, 1 } });
    // Forge the name's length, the first field of the object's data.
    FILE* file = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    uint64_t dataOffset = 0;
    ASSERT_EQ(std::fseek(file, 24, SEEK_SET), 0);
    ASSERT_EQ(std::fread(&dataOffset, sizeof(dataOffset), 1, file), 1u);
    const int32_t forged = 0x7ffffff0;
    ASSERT_EQ(std::fseek(file, static_cast<long>(dataOffset), SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(&forged, sizeof(forged), 1, file), 1u);
    std::fclose(file);

    LogCapture log;
    Object* loaded = Object::IDToPointer(IDFor(path, 1));
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(log.Contains("is damaged"));
    EXPECT_STRNE(loaded->GetName(), "intact name");
    Object::DestroyAndUnregister(loaded);
}

namespace
{
    // A stored reference as a file keeps it.
    struct StoredReference
    {
        int32_t m_FileID = 0;
        int64_t m_PathID = 0;
        template<class T>
        void Transfer(T& transfer)
        {
            transfer.Transfer(m_FileID, "m_FileID");
            transfer.Transfer(m_PathID, "m_PathID");
        }
    };

    // PaddedAsset's data written with one more field than the class reads, so
    // loading it goes through the type-checked reader.
    struct PaddedLayoutWithExtra
    {
        core::string m_Name;
        StoredReference m_Other;
        int32_t m_After = 0;
        dynamic_array<uint8_t> m_Padding;
        int32_t m_Extra = 5;
        template<class T>
        void Transfer(T& transfer)
        {
            transfer.Transfer(m_Name, "m_Name");
            transfer.TransferWithTypeString(m_Other, "m_Other", "PPtr<EditorExtension>");
            transfer.Transfer(m_After, "m_After");
            transfer.Transfer(m_Padding, "m_Padding");
            transfer.Transfer(m_Extra, "m_Extra");
        }
    };

    void WriteLayoutFile(const std::string& path, std::vector<PaddedLayoutWithExtra>& objects)
    {
        TypeTree tree;
        TypeTreeBuilder builder(tree);
        builder.BeginTransfer("Base", "PaddedAsset", &objects[0], kNoTransferFlags);
        objects[0].Transfer(builder);
        builder.EndTransfer();
        SerializedFileWriter writer;
        const uint32_t type = writer.AddType(PaddedAsset::GetTypeInfo().persistentTypeID, tree);
        for (size_t i = 0; i < objects.size(); ++i)
        {
            dynamic_array<uint8_t> data;
            MemoryCacheWriter sink(data);
            StreamedBinaryWrite write;
            write.BeginWriting(sink);
            objects[i].Transfer(write);
            ASSERT_TRUE(write.EndWriting());
            ASSERT_TRUE(writer.AddObject(static_cast<int64_t>(i + 1), type, data.data(), data.size()));
        }
        ASSERT_TRUE(writer.WriteToFile(path.c_str()));
    }
}

// A reference in the middle of an object loads its target from the same file
// while the outer object is still being read: the fields after the reference
// must come from the outer object's own bytes, however much the nested read
// moved through the file.
TEST(PersistentObjectLoading, FieldsAfterAReferenceSurviveANestedReadOfTheSameFile)
{
    constexpr size_t kPadding = 200 * 1024; // several read blocks
    for (const bool typeChecked : { false, true })
    {
        SCOPED_TRACE(typeChecked ? "type-checked read" : "streamed read");
        const std::string path = TempPath(typeChecked ? "nested-checked" : "nested-streamed");
        if (typeChecked)
        {
            std::vector<PaddedLayoutWithExtra> objects(2);
            objects[0].m_Name = core::string("outer");
            objects[0].m_Other.m_PathID = 2;
            objects[0].m_After = 42;
            objects[1].m_Name = core::string("padded");
            objects[1].m_After = 7;
            objects[1].m_Padding.resize_initialized(kPadding, 0xAB);
            WriteLayoutFile(path, objects);
        }
        else
        {
            PaddedAsset& padded = *NewObject<PaddedAsset>();
            padded.SetName("padded");
            padded.after = 7;
            padded.padding.resize_initialized(kPadding, 0xAB);
            PaddedAsset& outer = *NewObject<PaddedAsset>();
            outer.SetName("outer");
            outer.other = &padded;
            outer.after = 42;
            WriteAndDestroy({ { &outer, path, 1 }, { &padded, path, 2 } });
        }

        LogCapture log;
        auto* outer = dynamic_instanceID_cast<PaddedAsset>(IDFor(path, 1));
        ASSERT_NE(outer, nullptr);
        EXPECT_FALSE(log.Contains("is damaged"));
        EXPECT_STREQ(outer->GetName(), "outer");
        EXPECT_EQ(outer->after, 42);
        auto* padded = dynamic_cast<PaddedAsset*>(outer->other);
        ASSERT_NE(padded, nullptr);
        EXPECT_EQ(padded->after, 7);
        EXPECT_EQ(padded->padding.size(), kPadding);
        // The after-read hook runs once per object, with its data in place.
        EXPECT_EQ(outer->reads, 1);
        EXPECT_EQ(outer->afterWhenRead, 42);
        EXPECT_EQ(padded->reads, 1);
        EXPECT_EQ(padded->afterWhenRead, 7);
        Object::DestroyAndUnregister(padded);
        Object::DestroyAndUnregister(outer);
        GetPersistentManager().UnloadSerializedFile(path.c_str());
    }
}

TEST(CopySerializedObject, CopiesStateAndAwakesOnlyBetweenObjectsOfOneClass)
{
    RecordingAsset& target = NewAsset<RecordingAsset>("target");
    RecordingAsset& source = NewAsset<RecordingAsset>("source", &target);
    RecordingAsset& destination = NewAsset<RecordingAsset>("destination");
    AwakeLog().clear();
    CopySerializedObject(source, destination);
    EXPECT_STREQ(destination.GetName(), "source");
    EXPECT_EQ(destination.other, &target);
    EXPECT_EQ(AwakeLog(), (std::vector<AwakeRecord>{ { "source", kDefaultAwakeFromLoad } }));

    ScriptLikeAsset& other = NewAsset<ScriptLikeAsset>("other class");
    LogCapture log;
    CopySerializedObject(source, other);
    EXPECT_TRUE(log.Contains("Source and Destination Types do not match"));
    EXPECT_STREQ(other.GetName(), "other class");
    for (Object* object : std::initializer_list<Object*>{ &target, &source, &destination, &other })
        Object::DestroyAndUnregister(object);
}

TEST(GenerateTypeTree, MemberFieldsKnowTheirByteOffsets)
{
    LinkingComponent* component = NewObject<LinkingComponent>();
    TypeTree tree;
    GenerateTypeTree(*component, tree, 0);
    ASSERT_GT(tree.NodeCount(), 1u);
    EXPECT_EQ(TypeTreeCursor(&tree, 0).GetByteOffset(), 0);
    bool sawNumber = false;
    for (TypeTreeCursor field = TypeTreeCursor(&tree, 0).FirstChild(); field.IsValid(); field = field.Next())
    {
        SCOPED_TRACE(field.Name());
        if (std::string(field.Name()) == "number")
        {
            sawNumber = true;
            EXPECT_EQ(field.GetByteOffset(), reinterpret_cast<char*>(&component->number) - reinterpret_cast<char*>(component));
        }
        else
        {
            // References are transferred through copies of their instance ids.
            EXPECT_EQ(field.GetByteOffset(), -1);
        }
    }
    EXPECT_TRUE(sawNumber);
    // Stored trees carry none.
    TypeTree copy;
    ASSERT_TRUE(copy.Assign(tree.Nodes().data(), tree.NodeCount(), tree.StringBuffer().data(), tree.StringBuffer().size()));
    EXPECT_EQ(TypeTreeCursor(&copy, 0).GetByteOffset(), -1);
    Object::DestroyAndUnregister(component);
}

TEST(PersistentObjectLoading, StoredTypesPathsAndDroppedMappings)
{
    const std::string path = TempPath("bundle_queries");
    WriteAndDestroy({ { &NewAsset<ScriptLikeAsset>("script"), path, 1 }, { &NewAsset<RecordingAsset>("plain"), path, 2 } });
    PersistentManager& manager = GetPersistentManager();
    EXPECT_EQ(manager.GetTypeOfLocalID(path.c_str(), 1), nullptr) << "the file is not loaded yet";
    ASSERT_TRUE(manager.LoadSerializedFile(path.c_str()));
    EXPECT_EQ(manager.GetTypeOfLocalID(path.c_str(), 1), &ScriptLikeAsset::GetTypeInfo());
    EXPECT_EQ(manager.GetTypeOfLocalID(path.c_str(), 2), &RecordingAsset::GetTypeInfo());
    EXPECT_EQ(manager.GetTypeOfLocalID(path.c_str(), 3), nullptr);
    EXPECT_EQ(manager.GetTypeOfLocalID("no such file", 1), nullptr);

    const int32_t scriptID = IDFor(path, 1), plainID = IDFor(path, 2);
    EXPECT_EQ(manager.GetPathOfInstanceID(scriptID), path);
    EXPECT_EQ(manager.GetPathOfInstanceID(-4), "");
    const int32_t ids[] = { plainID, 1000001, scriptID };
    dynamic_array<const TypeInfo*> types;
    manager.GetTypesOfInstanceIDs(ids, 3, types);
    ASSERT_EQ(types.size(), 3u);
    EXPECT_EQ(types[0], &RecordingAsset::GetTypeInfo());
    EXPECT_EQ(types[1], nullptr);
    EXPECT_EQ(types[2], &ScriptLikeAsset::GetTypeInfo());

    // One object's mapping, then the whole file's: the ids are forgotten and
    // the same objects get new ids when asked for again.
    manager.DropInstanceIDMapping(scriptID);
    EXPECT_EQ(manager.GetPathOfInstanceID(scriptID), "");
    EXPECT_EQ(manager.GetPathOfInstanceID(plainID), path);
    EXPECT_NE(IDFor(path, 1), scriptID);
    manager.DropFileInstanceIDMappings(path.c_str());
    EXPECT_EQ(manager.GetPathOfInstanceID(plainID), "");
    EXPECT_EQ(manager.LoadObject(plainID), nullptr);
    dynamic_array<int32_t> remaining;
    manager.GetInstanceIDsOfFile(path.c_str(), remaining);
    EXPECT_TRUE(remaining.empty());
    manager.UnloadSerializedFile(path.c_str());
}

TEST(PersistentObjectLoading, FilesReadThroughTheReadersAFactoryMakes)
{
    const std::string path = TempPath("factory");
    WriteAndDestroy({ { &NewAsset<RecordingAsset>("from memory"), path, 1 } });
    std::ifstream stored(path, std::ios::binary);
    const std::vector<char> contents((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(contents.empty());
    dynamic_array<uint8_t> bytes;
    bytes.assign(contents.begin(), contents.end());
    // The file on disk is spoiled: only the factory's copy can give the object.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "garbage";

    PersistentManager& manager = GetPersistentManager();
    std::vector<std::string> asked;
    const PersistentManager::CacheReaderFactory fromMemory = [&](const char* requested) -> std::unique_ptr<CacheReaderBase> {
        asked.push_back(requested);
        return std::make_unique<MemoryCacheReader>(bytes.data(), bytes.size());
    };
    ASSERT_TRUE(manager.LoadSerializedFile(path.c_str(), fromMemory));
    EXPECT_EQ(asked, std::vector<std::string>{ path });
    auto* asset = dynamic_instanceID_cast<RecordingAsset>(IDFor(path, 1));
    ASSERT_NE(asset, nullptr);
    EXPECT_STREQ(asset->GetName(), "from memory");
    Object::DestroyByInstanceID(asset->GetInstanceID());
    manager.UnloadSerializedFile(path.c_str());

    LogCapture logs;
    EXPECT_FALSE(manager.LoadSerializedFile(path.c_str(), [](const char*) { return std::unique_ptr<CacheReaderBase>(); }));
    EXPECT_TRUE(logs.Contains("Cannot open serialized file"));
    EXPECT_FALSE(manager.IsFileLoaded(path.c_str()));
}

TEST(PersistentObjectLoading, IntegrationWaitsWhileAnotherThreadHoldsTheIntegrationLock)
{
    std::atomic<bool> locked{ false };
    std::atomic<bool> released{ false };
    std::atomic<bool> integrating{ false };
    std::thread holder([&] {
        GetPersistentManager().LockIntegration();
        locked = true;
        while (!integrating)
            std::this_thread::yield();
        released = true;
        GetPersistentManager().UnlockIntegration();
    });
    while (!locked)
        std::this_thread::yield();
    integrating = true;
    GetPersistentManager().IntegrateAllThreadedObjects();
    EXPECT_TRUE(released) << "integration ran while the lock was held";
    holder.join();
    // The owner of the lock may integrate itself.
    GetPersistentManager().LockIntegration();
    GetPersistentManager().IntegrateAllThreadedObjects();
    GetPersistentManager().UnlockIntegration();
}

TEST(PersistentObjectLoading, CleanupDropsUnintegratedObjectsAndClosesFiles)
{
    const std::string path = TempPath("cleanup");
    WriteAndDestroy({ { &NewAsset<RecordingAsset>("pending"), path, 1 } });
    const int32_t id = IDFor(path, 1);
    std::thread loader([&] { GetPersistentManager().LoadObject(id); });
    loader.join();
    ASSERT_NE(GetPersistentManager().FindObjectLoadedOnThread(id), nullptr);
    ASSERT_TRUE(GetPersistentManager().IsFileLoaded(path.c_str()));

    GetPersistentManager().Cleanup();
    EXPECT_EQ(GetPersistentManager().FindObjectLoadedOnThread(id), nullptr);
    EXPECT_FALSE(GetPersistentManager().IsFileLoaded(path.c_str()));
    dynamic_array<int64_t> destroyed;
    GetPersistentManager().GetDestroyedObjects(path.c_str(), destroyed);
    EXPECT_TRUE(destroyed.empty()) << "the object is still in its file";

    // The id still names the object, which reads again from its file.
    auto* again = dynamic_instanceID_cast<RecordingAsset>(id);
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again->GetName(), "pending");
    Object::DestroyByInstanceID(id);
}

// The main thread walks a file's ids, those registered early and then those of
// the level it integrates, while another thread grows and shrinks the id table.
TEST(PersistentObjectLoading, WalksOverAFilesIDsFindEveryObjectWhileAnotherThreadResizesTheIDTable)
{
    const std::string path = TempPath("resized");
    std::vector<Placement> placements;
    for (int64_t localID = 1; localID <= 64; ++localID)
        placements.push_back({&NewAsset<RecordingAsset>("asset"), path, localID});
    WriteAndDestroy(placements);
    std::vector<int32_t> ids;
    for (const Placement& placement : placements)
        ids.push_back(IDFor(path, placement.localID));
    std::thread([&ids] {
        for (int32_t id : ids)
            GetPersistentManager().LoadObject(id);
    }).join();
    ASSERT_EQ(GetPersistentManager().RegisterThreadedObjects(), ids.size());

    int mismatches = 0;
    ReadWhileAnotherThreadChurnsTheIDTable([&] {
        dynamic_array<int32_t> early(MemLabelId::TempAlloc);
        GetPersistentManager().GetEarlyRegisteredObjects(early);
        mismatches += early.size() != ids.size() ? 1 : 0;
    });
    EXPECT_EQ(mismatches, 0) << "registered early";
    // Loaded on the main thread, the level's objects are found by the id walk
    // of its integration; they are destroyed and loaded afresh for the next.
    ReadWhileAnotherThreadChurnsTheIDTable([&] {
        for (const Placement& placement : placements)
            GetPersistentManager().LoadObject(IDFor(path, placement.localID));
        dynamic_array<int32_t> loaded(MemLabelId::TempAlloc);
        dynamic_array<Object*> objects(MemLabelId::TempAlloc);
        GetPersistentManager().IntegrateSceneObjects(path.c_str(), loaded, objects);
        mismatches += loaded.size() != placements.size() ? 1 : 0;
        for (int32_t id : loaded)
            Object::DestroyByInstanceID(id);
    });
    EXPECT_EQ(mismatches, 0) << "integrated";
}

namespace
{
    // A game object with its Transform and one behaviour, written to a file of
    // its own (local ids 1, 2 and 3) and destroyed: what loads afterwards comes
    // from the file alone.
    struct StoredHolder
    {
        std::string file;
        int32_t holderID;
        int32_t transformID;
        int32_t behaviourID;
    };
    StoredHolder WriteHolder(const char* name)
    {
        const std::string file = TempPath(name);
        GameObject& holder = MakeGameObject("Holder");
        TracingBehaviour& behaviour = AddTracing<TracingBehaviour>(holder, "b");
        WriteAndDestroy({ { &holder, file, 1, false }, { holder.GetTransform(), file, 2, false }, { &behaviour, file, 3, false } });
        DestroyGameObjectTree(holder);
        return { file, IDFor(file, 1), IDFor(file, 2), IDFor(file, 3) };
    }
}

// A level's component wanted on the main thread before the level integrates
// can be destroyed while its game object still waits for integration: that
// game object's list lets it go.
TEST(PersistentObjectLoading, ALevelsComponentDestroyedBeforeItsGameObjectIntegratesLeavesItsList)
{
    const StoredHolder stored = WriteHolder("component-destroyed-early");
    const std::string& level = stored.file;

    const int32_t holderID = stored.holderID;
    const int32_t behaviourID = stored.behaviourID;
    std::thread([&level] { GetPersistentManager().LoadFileInBatches(level.c_str(), 8, nullptr, nullptr); }).join();
    Object* early = Object::IDToPointer(behaviourID);
    ASSERT_NE(early, nullptr);
    DestroyObjectWithChecks(early, 0);
    EXPECT_EQ(Object::IDToPointer(behaviourID), nullptr);

    dynamic_array<int32_t> loaded;
    dynamic_array<Object*> objects;
    GetPersistentManager().IntegrateSceneObjects(level.c_str(), loaded, objects);
    auto* loadedHolder = dynamic_instanceID_cast<GameObject>(holderID);
    ASSERT_NE(loadedHolder, nullptr);
    ASSERT_EQ(loadedHolder->GetComponentCount(), 1);
    EXPECT_EQ(loadedHolder->ComponentAt(0), loadedHolder->GetTransform());
    DestroyGameObjectTree(*loadedHolder);
}

// Destroying by id tells no game object: one still waiting on the loading
// thread keeps the component in its list until it is handed over.
TEST(PersistentObjectLoading, AComponentDestroyedByIDWhileItsGameObjectWaitsLeavesItsList)
{
    struct Case
    {
        const char* name;
        bool registerAllFirst; // else the component alone is wanted first
        bool destroy;
    };
    for (const Case& c : { Case{ "wanted alone, destroyed", false, true }, Case{ "registered with the rest, destroyed", true, true },
                           Case{ "wanted alone, kept", false, false } })
    {
        SCOPED_TRACE(c.name);
        const StoredHolder stored = WriteHolder("component-destroyed-by-id");
        const int32_t holderID = stored.holderID;
        const int32_t behaviourID = stored.behaviourID;
        std::thread([holderID] { GetPersistentManager().LoadObject(holderID); }).join();
        if (c.registerAllFirst)
            ASSERT_EQ(GetPersistentManager().RegisterThreadedObjects(), 3u);
        else
            ASSERT_NE(Object::IDToPointer(behaviourID), nullptr);
        if (c.destroy)
            Object::DestroyByInstanceID(behaviourID);

        GetPersistentManager().IntegrateAllThreadedObjects();
        auto* loadedHolder = dynamic_instanceID_cast<GameObject>(holderID);
        ASSERT_NE(loadedHolder, nullptr);
        ASSERT_EQ(loadedHolder->GetComponentCount(), c.destroy ? 1 : 2);
        EXPECT_EQ(loadedHolder->ComponentAt(0), loadedHolder->GetTransform());
        if (!c.destroy)
        {
            EXPECT_EQ(loadedHolder->ComponentAt(1), FindLiveObject(behaviourID));
        }
        DestroyGameObjectTree(*loadedHolder);
    }
}

// A component wanted on the main thread before its game object is handed over
// outlives a discarded load: it must not go on naming the game object freed with it.
TEST(PersistentObjectLoading, AComponentIntegratedAloneLetsGoOfItsGameObjectWhenTheLoadIsDiscarded)
{
    const StoredHolder stored = WriteHolder("component-outlives-discard");
    const int32_t holderID = stored.holderID;
    const int32_t behaviourID = stored.behaviourID;
    std::thread([holderID] { GetPersistentManager().LoadObject(holderID); }).join();
    auto* early = dynamic_instanceID_cast<TracingBehaviour>(behaviourID);
    ASSERT_NE(early, nullptr);
    ASSERT_NE(early->GetGameObjectPtr(), nullptr);

    GetPersistentManager().DiscardThreadedObjects();
    EXPECT_EQ(FindLiveObject(holderID), nullptr);
    EXPECT_EQ(early->GetGameObjectPtr(), nullptr);
    EXPECT_STREQ(early->GetName(), early->GetRuntimeType().className);
    DestroyObjectWithChecks(early, 0);
    EXPECT_EQ(FindLiveObject(behaviourID), nullptr);
}

// The other way round: a game object wanted on the main thread before its
// components are handed over outlives a discarded load, and must not go on
// listing the components freed with it.
TEST(PersistentObjectLoading, AGameObjectIntegratedAloneLetsGoOfItsComponentsWhenTheLoadIsDiscarded)
{
    const StoredHolder stored = WriteHolder("game-object-outlives-discard");
    const int32_t holderID = stored.holderID;
    const int32_t transformID = stored.transformID;
    const int32_t behaviourID = stored.behaviourID;
    std::thread([holderID] { GetPersistentManager().LoadObject(holderID); }).join();
    auto* early = dynamic_instanceID_cast<GameObject>(holderID);
    ASSERT_NE(early, nullptr);

    GetPersistentManager().DiscardThreadedObjects();
    EXPECT_EQ(FindLiveObject(transformID), nullptr);
    EXPECT_EQ(FindLiveObject(behaviourID), nullptr);
    EXPECT_EQ(early->GetComponentCount(), 0);
    DestroyGameObjectTree(*early);
    EXPECT_EQ(FindLiveObject(holderID), nullptr);
}

// What a load dropped off the main thread takes aside still awaits
// integration the whole time it is taken: a game object settling its list on
// the main thread meanwhile would drop a component seen nowhere. Taken over and
// over from another thread while the main thread asks.
TEST(PersistentObjectLoading, WhatADroppedLoadTakesAwaitsIntegrationThroughoutTheTaking)
{
    const StoredHolder stored = WriteHolder("taken-throughout");
    const std::string& file = stored.file;
    const int32_t holderID = stored.holderID;
    const int32_t transformID = stored.transformID;
    int missed = 0;
    for (int round = 0; round < 1500; ++round)
    {
        std::thread([holderID] { GetPersistentManager().LoadObject(holderID); }).join();
        const Object* transform = GetPersistentManager().FindObjectLoadedOnThread(transformID);
        ASSERT_NE(transform, nullptr);
        std::atomic<bool> taken{false};
        std::thread taker([&file, &taken] {
            GetPersistentManager().TakeObjectsAwaitingIntegration(file.c_str());
            taken = true;
        });
        while (!taken)
            missed += GetPersistentManager().IsAwaitingIntegration(transform) ? 0 : 1;
        taker.join();
        EXPECT_TRUE(GetPersistentManager().IsAwaitingIntegration(transform));
        GetPersistentManager().DiscardTakenObjects(file.c_str());
        ASSERT_EQ(FindLiveObject(holderID), nullptr);
    }
    EXPECT_EQ(missed, 0);
}

// A dropped level read anew off the main thread gets back what was taken of
// it: a release on the main thread meanwhile must find the level either still
// dropped (and destroy its early game object with the rest) or placed again
// (and leave it all be), never an early game object whose components it freed.
// Both threads share one CPU and the reader yields it to the main thread at
// once when the main thread wakes: a release waiting for the manager's lock
// gets it the moment the reader lets go.
TEST(PersistentObjectLoading, ADroppedLevelReadAnewKeepsItsEarlyGameObjectWholeThroughARelease)
{
    const StoredHolder stored = WriteHolder("dropped-read-anew");
    const std::string& level = stored.file;
    const int32_t holderID = stored.holderID;
    struct Pinned
    {
        cpu_set_t before;
        ~Pinned() { pthread_setaffinity_np(pthread_self(), sizeof(before), &before); }
    } pinned{};
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof(pinned.before), &pinned.before), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(one), &one), 0);
    int stripped = 0;
    for (int round = 0; round < 2000; ++round)
    {
        std::thread([&level] { GetPersistentManager().LoadFileInBatches(level.c_str(), 8, nullptr, nullptr); }).join();
        ASSERT_NE(Object::IDToPointer(holderID), nullptr);
        std::thread([&level] { GetPersistentManager().TakeObjectsAwaitingIntegration(level.c_str()); }).join();
        std::atomic<bool> started{false};
        std::atomic<bool> read{false};
        std::thread reader([&level, &started, &read, &one] {
            pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
            const sched_param idle{};
            pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
            started = true;
            GetPersistentManager().LoadFileInBatches(level.c_str(), 8, nullptr, nullptr);
            read = true;
        });
        while (!started)
            std::this_thread::yield();
        while (!read)
        {
            GetPersistentManager().DiscardTakenObjects(level.c_str());
            std::this_thread::sleep_for(std::chrono::microseconds(1));
        }
        reader.join();
        if (const Object* early = FindLiveObject(holderID))
            stripped += static_cast<const GameObject*>(early)->GetComponentCount() == 2 ? 0 : 1;
        GetPersistentManager().DiscardThreadedObjects();
        ASSERT_EQ(FindLiveObject(holderID), nullptr);
    }
    EXPECT_EQ(stripped, 0);
}

// A dropped level read anew whose file cannot be opened this time stays
// dropped: a release then destroys its early game object with what was taken
// of it, and a later read that opens the file places them all again. Never an
// early game object left without the components it lists.
TEST(PersistentObjectLoading, ADroppedLevelThatCannotBeReopenedKeepsWhatWasTakenOfIt)
{
    enum class Then
    {
        kDiscardTaken,
        kIntegrate,
        kReadAgain,
    };
    struct Case
    {
        const char* name;
        Then then;
    };
    for (const bool onLoadingThread : { true, false })
    {
        for (const Case& c : { Case{ "then the taken are discarded", Then::kDiscardTaken }, Case{ "then integrated", Then::kIntegrate },
                               Case{ "then read again", Then::kReadAgain } })
        {
            SCOPED_TRACE(std::string(onLoadingThread ? "read anew on the loading thread, " : "read anew on the main thread, ") + c.name);
            const StoredHolder stored = WriteHolder("dropped-cannot-reopen");
            const std::string& level = stored.file;
            const auto readLevel = [&level, onLoadingThread] {
                int result = 0;
                const auto read = [&] { result = GetPersistentManager().LoadFileInBatches(level.c_str(), 8, nullptr, nullptr); };
                if (onLoadingThread)
                    std::thread(read).join();
                else
                    read();
                return result;
            };
            std::thread([&level] { GetPersistentManager().LoadFileInBatches(level.c_str(), 8, nullptr, nullptr); }).join();
            ASSERT_NE(Object::IDToPointer(stored.holderID), nullptr);
            std::thread([&level] { GetPersistentManager().TakeObjectsAwaitingIntegration(level.c_str()); }).join();

            GetPersistentManager().UnloadSerializedFile(level.c_str());
            const std::string aside = level + ".aside";
            ASSERT_EQ(std::rename(level.c_str(), aside.c_str()), 0);
            EXPECT_NE(readLevel(), 0);
            ASSERT_EQ(std::rename(aside.c_str(), level.c_str()), 0);

            switch (c.then)
            {
            case Then::kDiscardTaken:
                GetPersistentManager().DiscardTakenObjects(level.c_str());
                break;
            case Then::kIntegrate:
                GetPersistentManager().IntegrateAllThreadedObjects();
                break;
            case Then::kReadAgain:
                EXPECT_EQ(readLevel(), 0);
                GetPersistentManager().IntegrateAllThreadedObjects();
                break;
            }
            if (c.then != Then::kReadAgain)
            {
                EXPECT_EQ(FindLiveObject(stored.holderID), nullptr);
                EXPECT_EQ(FindLiveObject(stored.transformID), nullptr);
                EXPECT_EQ(FindLiveObject(stored.behaviourID), nullptr);
            }
            else if (auto* holder = dynamic_instanceID_cast<GameObject>(stored.holderID); holder != nullptr)
            {
                EXPECT_EQ(holder->GetComponentCount(), 2);
                EXPECT_NE(FindLiveObject(stored.transformID), nullptr);
                EXPECT_NE(FindLiveObject(stored.behaviourID), nullptr);
                DestroyGameObjectTree(*holder);
            }
            else
                ADD_FAILURE() << "the level read again lost its game object";
            GetPersistentManager().DiscardThreadedObjects();
            if (GameObject* left = dynamic_instanceID_cast<GameObject>(stored.holderID))
                DestroyGameObjectTree(*left);
        }
    }
}

// A level dropped by a second load before the first load's release (the
// second could not open it) is released whole by that first release: what
// was taken of it does not wait on for another.
TEST(PersistentObjectLoading, ALevelDroppedTwiceIsReleasedWholeByOneDiscard)
{
    const StoredHolder stored = WriteHolder("dropped-twice");
    const std::string& level = stored.file;
    std::thread([&level] { GetPersistentManager().LoadFileInBatches(level.c_str(), 8, nullptr, nullptr); }).join();
    ASSERT_NE(Object::IDToPointer(stored.holderID), nullptr);
    const Object* transform = GetPersistentManager().FindObjectLoadedOnThread(stored.transformID);
    ASSERT_NE(transform, nullptr);
    std::thread([&level] { GetPersistentManager().TakeObjectsAwaitingIntegration(level.c_str()); }).join();

    GetPersistentManager().UnloadSerializedFile(level.c_str());
    const std::string aside = level + ".aside";
    ASSERT_EQ(std::rename(level.c_str(), aside.c_str()), 0);
    std::thread([&level] {
        EXPECT_NE(GetPersistentManager().LoadFileInBatches(level.c_str(), 8, nullptr, nullptr), 0);
        GetPersistentManager().TakeObjectsAwaitingIntegration(level.c_str());
    }).join();
    ASSERT_EQ(std::rename(aside.c_str(), level.c_str()), 0);

    GetPersistentManager().DiscardTakenObjects(level.c_str());
    EXPECT_EQ(FindLiveObject(stored.holderID), nullptr);
    EXPECT_FALSE(GetPersistentManager().IsAwaitingIntegration(transform));
    GetPersistentManager().DiscardThreadedObjects();
}

// A game object handed over alone can be destroyed before the rest of the
// load is: its components, still awaiting integration, go with it and are not
// handed over or discarded afterwards.
TEST(PersistentObjectLoading, AGameObjectIntegratedAloneAndDestroyedTakesItsWaitingComponentsOutOfTheLoad)
{
    for (const bool integrate : { true, false })
    {
        SCOPED_TRACE(integrate ? "then integrated" : "then discarded");
        const StoredHolder stored = WriteHolder("game-object-destroyed-early");
        const int32_t holderID = stored.holderID;
        const int32_t behaviourID = stored.behaviourID;
        std::thread([holderID] { GetPersistentManager().LoadObject(holderID); }).join();
        auto* early = dynamic_instanceID_cast<GameObject>(holderID);
        ASSERT_NE(early, nullptr);
        DestroyObjectWithChecks(early, 0);
        ASSERT_EQ(FindLiveObject(holderID), nullptr);

        if (integrate)
            GetPersistentManager().IntegrateAllThreadedObjects();
        else
            GetPersistentManager().DiscardThreadedObjects();
        EXPECT_EQ(FindLiveObject(behaviourID), nullptr);
        dynamic_array<int32_t> waiting;
        GetPersistentManager().GetObjectsAwaitingIntegration(waiting);
        EXPECT_TRUE(waiting.empty());
    }
}

namespace
{
    // Clears the persistent bit of an object awaiting integration without
    // freeing it: a destroy by id finds nothing registered to free.
    using ClearPersistentBit = void (*)(int32_t instanceID);
    void Unpersist(int32_t instanceID) { GetPersistentManager().MakeObjectUnpersistent(instanceID, 0); }
    void DestroyByIDUnpersisting(int32_t instanceID) { Object::DestroyByInstanceID(instanceID, true); }
    void KeepPersistent(int32_t) {}

    void IntegrateOrDiscard(bool integrate)
    {
        if (integrate)
            GetPersistentManager().IntegrateAllThreadedObjects();
        else
            GetPersistentManager().DiscardThreadedObjects();
    }
}

// A component made unpersistent while it awaits integration, then freed with
// its game object handed over alone, leaves the load as it is freed: it is
// not handed over or freed again afterwards.
TEST(PersistentObjectLoading, AWaitingComponentMadeUnpersistentAndFreedWithItsGameObjectLeavesTheLoad)
{
    struct Case
    {
        const char* name;
        ClearPersistentBit clear;
        int64_t clearedLocalID; // 2 the transform, 3 the behaviour
    };
    for (const Case& c : { Case{ "behaviour made unpersistent", Unpersist, 3 }, Case{ "behaviour destroyed by id", DestroyByIDUnpersisting, 3 },
                           Case{ "transform made unpersistent", Unpersist, 2 } })
    {
        for (const bool integrate : { true, false })
        {
            SCOPED_TRACE(std::string(c.name) + (integrate ? ", then integrated" : ", then discarded"));
            const StoredHolder stored = WriteHolder("unpersisted-waiting-component");
            const std::string& file = stored.file;
            const int32_t holderID = stored.holderID;
            std::thread([holderID] { GetPersistentManager().LoadObject(holderID); }).join();
            auto* early = dynamic_instanceID_cast<GameObject>(holderID);
            ASSERT_NE(early, nullptr);
            c.clear(IDFor(file, c.clearedLocalID));
            DestroyObjectWithChecks(early, 0);

            IntegrateOrDiscard(integrate);
            EXPECT_EQ(FindLiveObject(IDFor(file, 2)), nullptr);
            EXPECT_EQ(FindLiveObject(IDFor(file, 3)), nullptr);
            dynamic_array<int32_t> waiting;
            GetPersistentManager().GetObjectsAwaitingIntegration(waiting);
            EXPECT_TRUE(waiting.empty());
        }
    }
}

// The loading thread may free what it read, persistent or not: it leaves the
// load, and its game object is handed over without it.
TEST(PersistentObjectLoading, AComponentFreedOnTheLoadingThreadLeavesTheLoad)
{
    struct Case
    {
        const char* name;
        ClearPersistentBit clear;
    };
    for (const Case& c : { Case{ "persistent", KeepPersistent }, Case{ "made unpersistent", Unpersist },
                           Case{ "destroyed by id", DestroyByIDUnpersisting } })
    {
        for (const bool integrate : { true, false })
        {
            SCOPED_TRACE(std::string(c.name) + (integrate ? ", then integrated" : ", then discarded"));
            const StoredHolder stored = WriteHolder("component-freed-on-loading-thread");
            const int32_t holderID = stored.holderID;
            const int32_t behaviourID = stored.behaviourID;
            std::thread([&] {
                GetPersistentManager().LoadObject(holderID);
                Object* loaded = GetPersistentManager().LoadObject(behaviourID);
                c.clear(behaviourID);
                Object::DestroyAndUnregister(loaded);
            }).join();
            dynamic_array<int32_t> waiting;
            GetPersistentManager().GetObjectsAwaitingIntegration(waiting);
            EXPECT_EQ(waiting.size(), 2u);

            IntegrateOrDiscard(integrate);
            EXPECT_EQ(FindLiveObject(behaviourID), nullptr);
            if (!integrate)
            {
                EXPECT_EQ(FindLiveObject(holderID), nullptr);
                continue;
            }
            auto* loadedHolder = dynamic_instanceID_cast<GameObject>(holderID);
            ASSERT_NE(loadedHolder, nullptr);
            ASSERT_EQ(loadedHolder->GetComponentCount(), 1);
            EXPECT_EQ(loadedHolder->ComponentAt(0), loadedHolder->GetTransform());
            DestroyGameObjectTree(*loadedHolder);
        }
    }
}

// The loading thread may free what it read while the main thread registers it
// early. Freeing waits for the manager only while the object is unregistered
// (a persistent one always), so registering reads nothing of an object once it
// is registered. The loading thread frees the last read first: those are the
// ones the main thread reaches last.
TEST(PersistentObjectLoading, ObjectsFreedOnTheLoadingThreadWhileRegisteredEarlyAreNotReadOnceFreed)
{
    struct Case
    {
        const char* name;
        ClearPersistentBit clear;
    };
    constexpr int64_t kObjects = 512;
    for (const Case& c : { Case{ "persistent", KeepPersistent }, Case{ "made unpersistent", Unpersist } })
    {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath("freed-while-registered-early");
        std::vector<Placement> placements;
        for (int64_t localID = 1; localID <= kObjects; ++localID)
            placements.push_back({ &NewAsset<RecordingAsset>("asset"), path, localID });
        WriteAndDestroy(placements);
        std::vector<int32_t> ids;
        for (const Placement& placement : placements)
            ids.push_back(IDFor(path, placement.localID));

        std::atomic<bool> read{ false };
        std::thread loader([&] {
            std::vector<Object*> objects;
            for (const int32_t id : ids)
            {
                objects.push_back(GetPersistentManager().LoadObject(id));
                c.clear(id);
            }
            read.store(true);
            for (auto object = objects.rbegin(); object != objects.rend(); ++object)
                Object::DestroyAndUnregister(*object);
        });
        while (!read.load())
            std::this_thread::yield();
        GetPersistentManager().RegisterThreadedObjects();
        loader.join();

        GetPersistentManager().IntegrateAllThreadedObjects();
        size_t live = 0;
        for (const int32_t id : ids)
            live += FindLiveObject(id) != nullptr ? 1 : 0;
        EXPECT_EQ(live, 0u);
        dynamic_array<int32_t> left(MemLabelId::TempAlloc);
        GetPersistentManager().GetEarlyRegisteredObjects(left);
        GetPersistentManager().GetObjectsAwaitingIntegration(left);
        EXPECT_TRUE(left.empty());
    }
}
