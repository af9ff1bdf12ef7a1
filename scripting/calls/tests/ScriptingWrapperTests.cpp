/*
 * Tests of how a native object and its managed wrapper are tied together. A wrapper is made on
 * demand, holds the native address as its cached pointer, and is held in turn by the native
 * object's GC handle, so either side leads to the other. The tests follow that tie from creation
 * through lookup by instance ID, attachment, construction and logging to destruction, which cuts
 * it. They also cover the refusals, where neither a wrapper nor a handle may be left. Some tests
 * change shared class data and must restore it before they end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "objects/types/EditorExtension.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/calls/ScriptingNativeTypes.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/calls/tests/BridgeTestClasses.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/runtime/ScriptingApi.h"
#include "sdk/runtime/fixture/CoreModule.h"

namespace
{
// Registered under EditorExtension's type, whose managed class is the engine's base object class.
class PlainAsset : public EditorExtension
{
public:
    // The flag stands in for a real script: the tests use it to reach the branch that refuses a
    // wrapper to script-backed objects.
    explicit PlainAsset(MemLabelId label, bool scriptBacked = false) : EditorExtension(label), m_ScriptBacked(scriptBacked) {}
    bool IsScriptBacked() const override { return m_ScriptBacked; }

private:
    bool m_ScriptBacked;
};

// Gives an asset that is ready for wrapper calls. The caller owns it and ends its life with
// Object::Delete, not with plain delete.
PlainAsset* NewAsset(bool scriptBacked = false)
{
    // Memory and constructor get the same label, BaseObject, and the object is built by placement
    // new in engine memory.
    auto* asset = new (AllocateObjectMemory(sizeof(PlainAsset), alignof(PlainAsset), MemLabelId::BaseObject))
        PlainAsset(MemLabelId::BaseObject, scriptBacked);
    // The ID has to exist before a wrapper is asked for, because the tests compare the wrapper's
    // ID with it and look wrappers up by it.
    Object::AssignNewInstanceID(*asset);
    return asset;
}

class ScriptingWrapperTest : public ScriptingTest
{
};

TEST_F(ScriptingWrapperTest, WrapperIsMadeOnceBoundBothWaysAndFoundByInstanceID)
{
    PlainAsset* asset = NewAsset();
    ScriptingObjectPtr wrapper = GetOrCreateScriptingWrapper(asset);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(ScriptingObjectGetClass(wrapper), ZerozaEngine::Object::StaticClass());
    EXPECT_EQ(GetCachedPtrFromScriptingWrapper(wrapper), asset);
    EXPECT_EQ(GetInstanceIDFromScriptingWrapper(wrapper), asset->GetInstanceID());
    EXPECT_EQ(asset->GetScriptingObjectHandle().kind, kGCHandleStrong);
    EXPECT_EQ(GetOrCreateScriptingWrapper(asset), wrapper);
    EXPECT_EQ(GetScriptingWrapperForInstanceID(asset->GetInstanceID()), wrapper);
    EXPECT_EQ(GetScriptingWrapperForInstanceID(0), nullptr);
    // The slot starts with an unrelated object, so the next check shows that the call yields the
    // asset's own wrapper and not what the slot held before.
    ScriptingObjectPtr slot = ScriptingObjectNew(ZerozaEngine::Object::StaticClass());
    EXPECT_EQ(*GetScriptingWrapperForCall(&slot, asset), wrapper);
    EXPECT_EQ(GetOrCreateScriptingWrapper(nullptr), nullptr);
    EXPECT_EQ(GetInstanceIDFromScriptingWrapper(nullptr), 0);
    Object::Delete(asset);
}

// The managed object can outlive the native one. After the delete it must report null and ID 0
// instead of a stale address.
TEST_F(ScriptingWrapperTest, DestroyingTheNativeObjectUnbindsItsWrapper)
{
    PlainAsset* asset = NewAsset();
    ScriptingObjectPtr wrapper = GetOrCreateScriptingWrapper(asset);
    Object::Delete(asset);
    EXPECT_EQ(GetCachedPtrFromScriptingWrapper(wrapper), nullptr);
    EXPECT_EQ(GetInstanceIDFromScriptingWrapper(wrapper), 0);
}

TEST_F(ScriptingWrapperTest, ScriptBackedObjectsAndTypesWithoutClassGetNoWrapper)
{
    PlainAsset* scripted = NewAsset(true);
    EXPECT_EQ(GetOrCreateScriptingWrapper(scripted), nullptr);
    EXPECT_FALSE(scripted->GetScriptingObjectHandle().HasHandle());
    Object::Delete(scripted);

    PlainAsset* asset = NewAsset();
    // The class table is shared by the whole program, so it is rebuilt below before the test ends.
    // The same asset then gets its wrapper, which shows that the earlier refusal left no lasting
    // mark on it.
    ClearNativeTypeClasses();
    EXPECT_EQ(GetOrCreateScriptingWrapper(asset), nullptr);
    EXPECT_FALSE(asset->GetScriptingObjectHandle().HasHandle());
    RebuildNativeTypeClasses();
    EXPECT_NE(GetOrCreateScriptingWrapper(asset), nullptr);
    Object::Delete(asset);
}

TEST_F(ScriptingWrapperTest, AttachingToAnObjectWithAWrapperKeepsTheOldOneAndLeavesTheNewUnbound)
{
    PlainAsset* asset = NewAsset();
    ScriptingObjectPtr made = ScriptingObjectNew(ZerozaEngine::Object::StaticClass());
    EXPECT_EQ(AttachScriptingWrapper(made, asset), made);
    EXPECT_EQ(GetCachedPtrFromScriptingWrapper(made), asset);

    ScriptingObjectPtr second = ScriptingObjectNew(ZerozaEngine::Object::StaticClass());
    // A local address serves as a recognisable cached pointer: if the refused attachment wrote to
    // the second object, &marker would be gone.
    int marker = 0;
    SetCachedPtrOnScriptingWrapper(second, &marker);
    EXPECT_EQ(AttachScriptingWrapper(second, asset), made);
    EXPECT_EQ(GetCachedPtrFromScriptingWrapper(second), &marker);
    Object::Delete(asset);
}

// Twenty rounds with eight threads each, every round on a fresh asset, since only the first
// request for an asset can race.
TEST_F(ScriptingWrapperTest, ThreadsRacingForANewObjectsWrapperGetTheSameOne)
{
    for (int round = 0; round < 20; ++round)
    {
        PlainAsset* asset = NewAsset();
        std::atomic<bool> go{false};
        // Sized before the threads start, so each one writes its own element and the vector never
        // reallocates under them.
        std::vector<ScriptingObjectPtr> results(8, nullptr);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < results.size(); ++t)
        {
            threads.emplace_back([&, t] {
                // Each thread registers with the collector before it touches managed objects and
                // unregisters as its last step.
                ScriptingRegisterThreadWithCollector();
                // Spinning on the flag holds the threads back until all eight exist, so their
                // requests fall close together.
                while (!go.load())
                {
                }
                results[t] = GetOrCreateScriptingWrapper(asset);
                ScriptingUnregisterThreadFromCollector();
            });
        }
        go = true;
        for (std::thread& thread : threads)
            thread.join();
        for (ScriptingObjectPtr result : results)
            EXPECT_EQ(result, results[0]);
        EXPECT_NE(results[0], nullptr);
        Object::Delete(asset);
    }
}

TEST_F(ScriptingWrapperTest, ObjectsMadeForANativeObjectAreItsWrapperBeforeTheirConstructorRuns)
{
    PlainAsset* asset = NewAsset();
    ScriptingObjectPtr plain = ScriptingObjectNewForNative(ZerozaEngine::Object::StaticClass(), asset);
    EXPECT_EQ(GetCachedPtrFromScriptingWrapper(plain), asset);
    EXPECT_EQ(GetOrCreateScriptingWrapper(asset), plain);
    Object::Delete(asset);

    asset = NewAsset();
    // Cleared first, so that a value left by an earlier construction cannot satisfy the check
    // below.
    BridgeTests::BoundOnConstruction::s_NativeSeenByConstructor = nullptr;
    ScriptingExceptionPtr exception;
    ScriptingObjectPtr constructed =
        ScriptingObjectNewForNativeAndConstruct(BridgeTests::BoundOnConstruction::StaticClass(), asset, exception);
    EXPECT_EQ(exception.managed, nullptr);
    EXPECT_EQ(GetOrCreateScriptingWrapper(asset), constructed);
    EXPECT_EQ(BridgeTests::BoundOnConstruction::s_NativeSeenByConstructor, asset);
    Object::Delete(asset);
}

TEST_F(ScriptingWrapperTest, LoggedExceptionsOfferTheContextObjectsWrapperToTheManagedHandler)
{
    PlainAsset* asset = NewAsset();
    ScriptingObjectPtr exception = ScriptingCreateInvalidOperationException("broken").managed;
    // Only the instance ID is passed, and the asset has no wrapper yet. The context seen by the
    // handler equals the wrapper fetched afterwards, so logging must have made it.
    LogScriptingException(exception, nullptr, asset->GetInstanceID(), nullptr, 1);
    ScriptingObjectPtr wrapper = GetOrCreateScriptingWrapper(asset);
    EXPECT_EQ(ZerozaEngine::Debug::s_LastContext, wrapper);

    ZerozaEngine::Debug::s_LastContext = nullptr;
    s_Logs.clear();
    LogScriptingExceptionWithContextObject(exception, nullptr, asset, "While awake: ", 1);
    EXPECT_EQ(ZerozaEngine::Debug::s_LastContext, wrapper);
    ASSERT_EQ(s_Logs.size(), 1u);
    EXPECT_EQ(s_Logs[0].instanceID, asset->GetInstanceID());
    EXPECT_EQ(s_Logs[0].message, "While awake: InvalidOperationException: broken");

    LogScriptingException(exception, nullptr, 0, nullptr, 1);
    EXPECT_EQ(ZerozaEngine::Debug::s_LastContext, nullptr) << "no id, no context";
    Object::Delete(asset);
}

struct HandleHolder
{
    // As the first member it shares its address with the holder, which is why the wrapper's cached
    // pointer can be compared with &holder.
    ManagedGCHandle handle;
    int32_t payload = 7;
};

TEST_F(ScriptingWrapperTest, HandleHoldersGetOneUnconstructedObjectPointingBackAtThem)
{
    HandleHolder holder;
    ScriptingObjectPtr wrapper = GetOrCreateScriptingWrapperForHandleHolder(&holder.handle, ZerozaEngine::Object::StaticClass());
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(GetCachedPtrFromScriptingWrapper(wrapper), &holder);
    EXPECT_EQ(GetOrCreateScriptingWrapperForHandleHolder(&holder.handle, ZerozaEngine::Object::StaticClass()), wrapper);
    // The holder lives on the stack and is not destroyed through Object::Delete, so the test lets
    // go of the handle itself.
    holder.handle.Release();
}

// The runtime makes no object of an abstract class, nor on a full managed
// heap: nothing is bound then and no wrapper is handed out.
TEST_F(ScriptingWrapperTest, NothingIsBoundWhenTheRuntimeMakesNoWrapper)
{
    rt::Class* const klass = ZerozaEngine::Object::StaticClass();
    const uint32_t flags = klass->flags;
    // Marks the real base class abstract for a moment. The flags are put back before any check
    // runs, and the last check needs them restored to get a wrapper.
    klass->flags |= rt::kTypeAbstract;
    PlainAsset* asset = NewAsset();
    ScriptingObjectPtr forObject = GetOrCreateScriptingWrapper(asset);
    HandleHolder holder;
    ScriptingObjectPtr forHolder = GetOrCreateScriptingWrapperForHandleHolder(&holder.handle, klass);
    klass->flags = flags;
    EXPECT_EQ(forObject, nullptr);
    EXPECT_FALSE(asset->GetScriptingObjectHandle().HasHandle());
    EXPECT_EQ(forHolder, nullptr);
    EXPECT_FALSE(holder.handle.HasHandle());
    EXPECT_NE(GetOrCreateScriptingWrapper(asset), nullptr);
    Object::Delete(asset);
}
}
