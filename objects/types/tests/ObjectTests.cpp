/*
 * Exercises the life of an object from creation to destruction, and the lock that guards the
 * tables objects are found through. Creation gives an object an id and enters it in an id map and
 * in a set for its type; the tests then look it up by id or by type and destroy it, checking that
 * both tables follow. Event callbacks run during destruction, and several tests record their order
 * in file-level variables that must be reset between uses. The lock tests run readers and writers
 * on several threads. Tests destroy what they create, because the tables are shared by the whole
 * process and some tests count the objects of a type.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/threads/Thread.h"
#include "core/utilities/OpenHashTable.h"
#include "core/utilities/tests/LogCapture.h"
#include "objects/types/Object.h"
#include "objects/types/ObjectLock.h"

namespace
{
    // Null except while a test wants cleanup recorded. It points at a vector local to that test,
    // so it has to be set back to null before the test returns.
    std::vector<std::string>* g_Trace = nullptr;

    class TracedObject : public Object
    {
        VISTREL_CLASS(TracedObject, Object)
    public:
        explicit TracedObject(MemLabelId label) : Object(label) {}
        void CleanupBeforeDestroy() override
        {
            // Looks in the id map itself to tell whether the object was already unregistered when
            // cleanup runs. The booleans print as 0 or 1, which is the form the expected strings
            // use.
            if (g_Trace != nullptr)
                g_Trace->push_back("cleanup, in map: " + std::to_string(GetInstanceIDToObjectMap().find(GetInstanceID()) != GetInstanceIDToObjectMap().end()) +
                                   ", id set: " + std::to_string(GetInstanceID() != 0));
        }
        void Reset() override { resetCalled = true; }
        bool resetCalled = false;
    };

    // A sibling of TracedObject under the same base, so casts and type queries for one must not
    // yield the other.
    class OtherObject : public Object
    {
        VISTREL_CLASS(OtherObject, Object)
    public:
        explicit OtherObject(MemLabelId label) : Object(label) {}
    };

    // Passing 0 as the id asks for a fresh run-time id, and the default mode registers the object
    // before returning it. The static_cast relies on the requested type being TracedObject.
    TracedObject* NewTraced() { return static_cast<TracedObject*>(Object::CreateOfType(TracedObject::GetTypeInfo(), &TracedObject::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault)); }
}

VISTREL_IMPLEMENT_CLASS(TracedObject, 900001, {});
VISTREL_IMPLEMENT_CLASS(OtherObject, 900002, {});

TEST(ObjectTest, RunTimeIDsAreNegativeEvenAndDescendByTwo)
{
    const int32_t first = AllocateNextLowestInstanceID();
    const int32_t second = AllocateNextLowestInstanceID();
    // An upper bound, not an exact value, because objects made earlier in the process may have
    // used up the first ids.
    EXPECT_LE(first, kFirstRunTimeInstanceID);
    EXPECT_EQ(first % 2, 0);
    EXPECT_EQ(second, first - 2);
}

TEST(ObjectTest, RunTimeIDsStayNegativeEvenAndUnsharedOnceTheyRunOut)
{
    // A child skips most of the billion negative even ids and hands out the last ones
    // and the first ones again; the ring would reach `first` again on the next one.
    EXPECT_EXIT(
        {
            TracedObject* holder = NewTraced();
            const int32_t first = holder->GetInstanceID();
            constexpr int64_t kRingSize = (kFirstRunTimeInstanceID - int64_t{ std::numeric_limits<int32_t>::min() }) / 2 + 1;
            // One by one: the last ids before the ring starts again and those from its start up to `first`.
            constexpr int64_t kHandedOut = 4096;
            const int64_t behindFirst = (int64_t{ kFirstRunTimeInstanceID } - first) / 2;
            SkipRunTimeInstanceIDsForTesting(kRingSize - 1 - kHandedOut - behindFirst);
            bool allNegativeEven = true;
            for (int64_t i = 0; i < kHandedOut + behindFirst; ++i)
            {
                // Take a ring of 10 slots with the holder in slot 2 and 4 ids to hand out before
                // the wrap. The skip is 10 - 1 - 4 - 2 = 3, passing slots 3 to 5, and this loop
                // takes 4 + 2 = 6 ids: slots 6 to 9, then 0 and 1. Slot 2 comes next but is held,
                // so the new object must get slot 3, which is `first - 2`.
                const int32_t id = AllocateNextLowestInstanceID();
                allNegativeEven &= id <= kFirstRunTimeInstanceID && id % 2 == 0;
            }
            TracedObject* next = NewTraced();
            const bool unshared = next->GetInstanceID() == first - 2 && Object::IDToPointer(first) == holder &&
                                  Object::IDToPointer(next->GetInstanceID()) == next;
            std::_Exit(allNegativeEven && unshared ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ObjectTest, CreatedObjectsAreRegisteredAndResolvable)
{
    TracedObject* object = NewTraced();
    ASSERT_NE(object, nullptr);
    const int32_t id = object->GetInstanceID();
    EXPECT_LT(id, 0);
    EXPECT_EQ(object->GetRuntimeTypeIndex(), TracedObject::GetTypeInfo().runtimeTypeIndex);
    EXPECT_EQ(object->GetMemoryLabel(), MemLabelId::BaseObject);
    EXPECT_EQ(Object::IDToPointer(id), object);
    EXPECT_EQ(dynamic_instanceID_cast<TracedObject>(id), object);
    // The id resolves to a live object, but one of an unrelated type, so the typed lookup gives
    // null.
    EXPECT_EQ(dynamic_instanceID_cast<OtherObject>(id), nullptr);
    EXPECT_EQ(Object::ResolveInstanceID(0), nullptr);
    EXPECT_EQ(Object::ResolveInstanceID(-2), nullptr);

    // Entries that resolve to a live object are set to 0 and the others stay, so the array ends as
    // { 0, -4 }.
    int32_t ids[] = { id, -4 };
    Object::ClearLoadedInstanceIDs(ids, 2);
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[1], -4);

    Object::DestroyAndUnregister(object);
    EXPECT_EQ(Object::IDToPointer(id), nullptr);
}

TEST(ObjectTest, CreateOfTypeOutsideExpectedTypeLeavesNothingBehind)
{
    // The map size is compared because a refused creation hands back no pointer whose id could be
    // looked up.
    const uint32_t before = GetInstanceIDToObjectMap().size();
    // The first argument is the type the caller expects and the second the type to make. A
    // TracedObject is not an OtherObject, so nothing is returned.
    EXPECT_EQ(Object::CreateOfType(OtherObject::GetTypeInfo(), &TracedObject::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault), nullptr);
    EXPECT_EQ(GetInstanceIDToObjectMap().size(), before);
    EXPECT_EQ(Object::CreateOfType(Object::GetTypeInfo(), &Object::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault), nullptr)
        << "abstract classes have no instances";
    EXPECT_EQ(Object::CreateOfType(Object::GetTypeInfo(), nullptr, 0, MemLabelId::BaseObject, kCreateObjectDefault), nullptr);
}

TEST(ObjectTest, GivenIDIsRegisteredUnlessTheCallerRegistersLater)
{
    Object* registered = Object::CreateOfType(Object::GetTypeInfo(), &TracedObject::GetTypeInfo(), -1000001 * 2, MemLabelId::BaseObject, kCreateObjectDefault);
    EXPECT_EQ(Object::IDToPointer(-2000002), registered);
    // In this mode the object carries its id but is not in the map until the caller registers it,
    // which is why the first lookup finds nothing.
    Object* unregistered = Object::CreateOfType(Object::GetTypeInfo(), &TracedObject::GetTypeInfo(), -2000004, MemLabelId::BaseObject, kCreateObjectFromNonMainThread);
    EXPECT_EQ(Object::IDToPointer(-2000004), nullptr);
    Object::RegisterInstanceID(*unregistered);
    EXPECT_EQ(Object::IDToPointer(-2000004), unregistered);
    Object::DestroyAndUnregister(registered);
    Object::DestroyAndUnregister(unregistered);
}

// A second object given an id that a live object holds is never registered;
// destroying it must leave the holder found by its id and among its type's objects.
TEST(ObjectTest, DestroyingAnObjectThatLostItsIDKeepsTheHolderRegistered)
{
    // Covers three ways an object can reach registration with an id that is already taken.
    const struct
    {
        const char* name;
        int32_t mode;
    } cases[] = {
        { "registered at creation", kCreateObjectDefault },
        { "registered later by the caller", kCreateObjectFromNonMainThread },
        { "registered without the lock", kCreateObjectDefaultNoLock },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TracedObject* holder = NewTraced();
        ASSERT_NE(holder, nullptr);
        const int32_t id = holder->GetInstanceID();
        Object* loser = nullptr;
        {
            // Held for every mode: the lock is re-entrant, and mode 2 needs it.
            ObjectLockWriteScope lock;
            loser = Object::CreateOfType(Object::GetTypeInfo(), &TracedObject::GetTypeInfo(), id, MemLabelId::BaseObject, c.mode);
        }
        ASSERT_NE(loser, nullptr);
        // The other two modes tried to register during creation. Here the attempt is made now, and
        // it loses to the holder in the same way.
        if (c.mode == kCreateObjectFromNonMainThread)
            Object::RegisterInstanceID(*loser);
        Object::DestroyAndUnregister(loser);

        EXPECT_EQ(Object::IDToPointer(id), holder);
        // The id map and the per-type set are separate tables, so the holder is looked for in
        // both. The list may contain other objects, hence a search instead of an exact match.
        dynamic_array<Object*> traced(MemLabelId::TempAlloc);
        Object::FindObjectsOfType(TracedObject::GetTypeInfo(), traced, false);
        EXPECT_NE(std::find(traced.begin(), traced.end(), holder), traced.end());
        // Destroying the holder must still clear its entry, which shows that the loser's
        // destruction left the bookkeeping usable.
        Object::DestroyAndUnregister(holder);
        EXPECT_EQ(Object::IDToPointer(id), nullptr);
    }
}

TEST(ObjectTest, FindObjectsOfTypeCoversDerivedClassesSortedByID)
{
    std::vector<Object*> created = { NewTraced(), NewTraced(), Object::CreateOfType(Object::GetTypeInfo(), &OtherObject::GetTypeInfo(), 0, MemLabelId::BaseObject, 0) };
    dynamic_array<int32_t> traced;
    Object::FindObjectIDsOfType(TracedObject::GetTypeInfo(), traced, true);
    // An exact count: it holds as long as no earlier test leaves a TracedObject alive.
    ASSERT_EQ(traced.size(), 2u);
    // Ids descend, so the object made later has the lower id and comes first in ascending order:
    // ids -100 and -102 are listed as -102, -100.
    EXPECT_EQ(traced[0], created[1]->GetInstanceID());
    EXPECT_EQ(traced[1], created[0]->GetInstanceID());

    dynamic_array<Object*> all;
    // Asking for the base type also returns objects made elsewhere, so this part checks membership
    // and order but not the count.
    Object::FindObjectsOfType(Object::GetTypeInfo(), all, true);
    for (Object* object : created)
        EXPECT_NE(std::find(all.begin(), all.end(), object), all.end());
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](Object* a, Object* b) { return a->GetInstanceID() < b->GetInstanceID(); }));
    for (Object* object : created)
        Object::DestroyAndUnregister(object);
}

TEST(ObjectTest, FindObjectsOfTypeAppendsAfterWhatTheArrayHoldsAndSortsOnlyTheFound)
{
    // Made first, so its id is above the traced ones: a sort that reached it would move it last.
    Object* held = Object::CreateOfType(Object::GetTypeInfo(), &OtherObject::GetTypeInfo(), 0, MemLabelId::BaseObject, 0);
    std::vector<Object*> created = { NewTraced(), NewTraced() };
    dynamic_array<Object*> found;
    found.push_back(held);
    Object::FindObjectsOfType(TracedObject::GetTypeInfo(), found, true);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], held);
    // The two found objects are swapped relative to creation, so they were sorted, while the entry
    // already in the array kept its place.
    EXPECT_EQ(found[1], created[1]);
    EXPECT_EQ(found[2], created[0]);

    // The array is not searched for duplicates: `held` is at index 0 already and is appended again
    // at index 3.
    Object::FindObjectsOfType(OtherObject::GetTypeInfo(), found, false);
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[3], held);
    for (Object* object : created)
        Object::DestroyAndUnregister(object);
    Object::DestroyAndUnregister(held);
}

TEST(ObjectTest, DestructionRunsEventsThenUnregistersThenCleansUp)
{
    std::vector<std::string> trace;
    g_Trace = &trace;
    TracedObject* object = NewTraced();
    // The callback must still find the object by its id, whereas the cleanup recorded after it
    // must find the map entry gone and the id still readable. Code that needs the lookup therefore
    // belongs in an event, not in CleanupBeforeDestroy.
    object->AddEvent([](void* user, Object* target, int32_t mode) {
        static_cast<std::vector<std::string>*>(user)->push_back("event mode " + std::to_string(mode) + ", in map: " +
                                                                 std::to_string(Object::IDToPointer(target->GetInstanceID()) == target));
    }, &trace);
    Object::DestroyAndUnregister(object);
    // Reset before `trace` goes out of scope, so that later destructions do not write to a dead
    // vector.
    g_Trace = nullptr;
    EXPECT_EQ(trace, (std::vector<std::string>{ "event mode 2, in map: 1", "cleanup, in map: 0, id set: 1" }));
}

namespace
{
    struct EventRecorder
    {
        std::vector<int> calls;
        Object* target = nullptr;
    };
    // Shared by the event tests, because a plain function pointer cannot capture a local. Tests
    // clear `calls` before the part they want to check.
    EventRecorder g_Recorder;
    // The user pointer is not an address here but a small number used as a label, cast back to an
    // integer to show which registration was called.
    void RecordA(void* user, Object*, int32_t) { g_Recorder.calls.push_back(static_cast<int>(reinterpret_cast<intptr_t>(user))); }
    void RemoveLater(void*, Object* object, int32_t)
    {
        g_Recorder.calls.push_back(0);
        // Removes a registration the walk has not reached yet. Both the function and the user
        // pointer have to match, so the one labelled 2 stays.
        object->RemoveEvent(&RecordA, reinterpret_cast<void*>(1));
    }
}

TEST(ObjectTest, EventListToleratesRemovalDuringInvocation)
{
    TracedObject* object = NewTraced();
    g_Recorder.calls.clear();
    // New callbacks go to the front of the list, so the walk runs RemoveLater, then 2, then 1.
    // RemoveLater records 0 and takes out 1 before the walk gets there, leaving { 0, 2 }.
    object->AddEvent(&RecordA, reinterpret_cast<void*>(1));
    object->AddEvent(&RecordA, reinterpret_cast<void*>(2));
    object->AddEvent(&RemoveLater, nullptr);
    object->InvokeEvent(0);
    EXPECT_EQ(g_Recorder.calls, (std::vector<int>{ 0, 2 })) << "the removed later node is skipped, the walk goes on";
    EXPECT_FALSE(object->HasEvent(&RecordA, reinterpret_cast<void*>(1)));

    // Removing a twice-added callback takes only the newest node.
    object->AddEvent(&RecordA, reinterpret_cast<void*>(7));
    object->AddEvent(&RecordA, reinterpret_cast<void*>(7));
    object->RemoveEvent(&RecordA, reinterpret_cast<void*>(7));
    EXPECT_TRUE(object->HasEvent(&RecordA, reinterpret_cast<void*>(7)));
    object->RemoveEvent(&RemoveLater, nullptr);
    g_Recorder.calls.clear();
    object->InvokeEvent(0);
    // With one of the two 7s and RemoveLater gone, the list is 7, 2 from newest to oldest.
    EXPECT_EQ(g_Recorder.calls, (std::vector<int>{ 7, 2 }));
    Object::DestroyAndUnregister(object);
}

// A callback told of the destroy may destroy the object again, as a list
// that keeps it frees what it holds: the destroy already running frees it,
// once, and every callback is told once.
TEST(ObjectTest, AnEventCallbackThatDestroysTheObjectAgainLeavesItToTheRunningDestroy)
{
    using Destroy = void (*)(Object& object);
    // Static so that the callback below can reach it without a capture, which it could not have
    // and still convert to a function pointer.
    static Destroy s_Destroy;
    const Destroy destroys[] = {
        [](Object& object) { Object::DestroyAndUnregister(&object); },
        [](Object& object) { Object::DestroyByInstanceID(object.GetInstanceID()); },
        [](Object& object) { Object::Delete(&object); },
    };
    for (const Destroy destroy : destroys)
    {
        SCOPED_TRACE(&destroy - destroys);
        s_Destroy = destroy;
        TracedObject* object = NewTraced();
        // Kept in a local because the object cannot be asked for its id once it is destroyed.
        const int32_t id = object->GetInstanceID();
        g_Recorder.calls.clear();
        object->AddEvent(&RecordA, reinterpret_cast<void*>(1));
        // Sits between the two recorders, so the nested destroy starts when 2 has been told and 1
        // has not.
        object->AddEvent([](void*, Object* target, int32_t) {
            g_Recorder.calls.push_back(0);
            s_Destroy(*target);
        }, nullptr);
        object->AddEvent(&RecordA, reinterpret_cast<void*>(2));

        Object::DestroyAndUnregister(object);
        // Newest first, with each label once. A nested destroy that walked the list again would
        // add entries, and one that freed the object at once would cut the walk short or leave it
        // on freed memory.
        EXPECT_EQ(g_Recorder.calls, (std::vector<int>{ 2, 0, 1 }));
        EXPECT_EQ(Object::IDToPointer(id), nullptr);
    }
}

// A callback told of the destroy that throws passes the throw to the caller
// once the destroy is done: the callbacks after it are told, and the object
// goes, whichever way it was destroyed.
TEST(ObjectTest, AnEventCallbackThatThrowsLeavesTheDestroyDone)
{
    using Destroy = void (*)(Object* object);
    const Destroy destroys[] = {
        [](Object* object) { Object::DestroyAndUnregister(object); },
        [](Object* object) { Object::DestroyByInstanceID(object->GetInstanceID()); },
    };
    for (const Destroy destroy : destroys)
    {
        SCOPED_TRACE(&destroy - destroys);
        TracedObject* object = NewTraced();
        const int32_t id = object->GetInstanceID();
        g_Recorder.calls.clear();
        object->AddEvent(&RecordA, reinterpret_cast<void*>(1));
        // Throws in the middle of the list: 2 has already been called, and 1 must still be called
        // before the exception reaches the caller.
        object->AddEvent([](void*, Object*, int32_t) {
            g_Recorder.calls.push_back(0);
            throw std::runtime_error("callback failed");
        }, nullptr);
        object->AddEvent(&RecordA, reinterpret_cast<void*>(2));

        // The pointer is dangling after this line even though the call threw, so the checks that
        // follow use the saved id.
        EXPECT_THROW(destroy(object), std::runtime_error);
        EXPECT_EQ(g_Recorder.calls, (std::vector<int>{ 2, 0, 1 }));
        EXPECT_EQ(Object::IDToPointer(id), nullptr);
    }
}

TEST(ObjectTest, IDMapShrinksAfterManyDestructions)
{
    std::vector<Object*> objects;
    // The objects are all alive together before the first is destroyed, so the map has to hold
    // 2000 more entries and then lose them.
    for (int i = 0; i < 2000; ++i)
        objects.push_back(NewTraced());
    for (Object* object : objects)
        Object::DestroyAndUnregister(object);
    // A range instead of an exact size: below 65536 buckets after the removals, but not under a
    // floor of 64.
    EXPECT_LT(GetInstanceIDToObjectMap().bucket_count(), 65536u);
    EXPECT_GE(GetInstanceIDToObjectMap().bucket_count(), 64u);
}

TEST(ObjectLockTest, ReaderCannotPromoteButKeepsCounting)
{
    for (bool onMainThread : { true, false })
    {
        LogCapture log;
        // Two reads nest normally, and the write request inside them is refused with a logged
        // message. The refused request still counts as a hold, so three acquires need three
        // releases; one release too few would leave the writer at the end waiting on this thread's
        // own read hold.
        auto body = [] {
            ObjectLockAcquireRead();
            ObjectLockAcquireRead();
            ObjectLockAcquireWrite();
            ObjectLockRelease();
            ObjectLockRelease();
            ObjectLockRelease();
            // The lock is free again: a writer gets it.
            ObjectLockWriteScope write;
        };
        if (onMainThread)
            body();
        else
            std::thread(body).join();
        // One message for the whole body, so neither the nested read nor the final write scope
        // logged anything.
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(log.entries()[0].message, "object lock does not support promotion from readlock to writelock");
    }
}

namespace
{
    // Holds `outer`, lets a writer start waiting for it, then takes `inner`
    // inside it, on the main thread or another one. Answers once both are
    // released and the writer got its turn.
    void NestWithAWriterWaiting(void (*outer)(void (*inner)()), void (*inner)(), bool onMainThread)
    {
        // The state is static because the lambdas passed as plain function pointers cannot
        // capture. It outlives the call, so both flags are set back to false before the writer
        // thread starts.
        static std::atomic<bool> s_OuterHeld;
        static std::atomic<bool> s_WriterWaiting;
        s_OuterHeld = false;
        s_WriterWaiting = false;
        static void (*s_Inner)();
        s_Inner = inner;
        std::thread writer([] {
            // Waits until the outer hold is in place; a writer that got the lock first would leave
            // nothing to nest against.
            while (!s_OuterHeld.load())
                std::this_thread::yield();
            // Set before the lock is requested, since the thread can report nothing while it is
            // blocked. The flag means the writer is about to wait, and the reader's pause covers
            // the gap.
            s_WriterWaiting = true;
            ObjectLockWriteScope write;
        });
        auto reader = [outer] {
            outer([] {
                s_OuterHeld = true;
                while (!s_WriterWaiting.load())
                    std::this_thread::yield();
                // Long enough for the writer to queue on the lock.
                usleep(100 * 1000);
                // Runs with the outer lock held and the writer queued. If the inner request waited
                // behind that writer, the writer would wait for the outer hold and the outer hold
                // for this call.
                s_Inner();
            });
        };
        if (onMainThread)
            reader();
        else
            std::thread(reader).join();
        // The writer can finish once both read holds are gone, so this join also shows that they
        // were released.
        writer.join();
    }
}

// A lookup runs inside another (an id resolved while a caller walks a table)
// or inside a reader's hold: the inner one must not queue behind a writer
// that waits for the outer one, or neither ever gets the lock.
TEST(ObjectLockTest, NestedReadsDoNotQueueBehindAWaitingWriter)
{
    using Body = void (*)(void (*inner)());
    // Holds the lock for as long as `inner` runs, which is what makes the second request a nested
    // one.
    const Body lookup = [](void (*inner)()) {
        ObjectLockLookupScope lock;
        inner();
    };
    struct Case
    {
        const char* name;
        Body outer;
        void (*inner)();
        bool onMainThread;
    } cases[] = {
        { "lookup in lookup, main thread", lookup, [] { ObjectLockLookupScope lock; }, true },
        { "lookup in lookup, other thread", lookup, [] { ObjectLockLookupScope lock; }, false },
        { "read in lookup, other thread", lookup, [] { ObjectLockReadScope lock; }, false },
        { "lookup in read, other thread", [](void (*inner)()) { ObjectLockReadScope lock; inner(); },
          [] { ObjectLockLookupScope lock; }, false },
    };
    // In this style the child process starts the test program afresh and runs up to the tested
    // statement, instead of going on from a bare fork. That suits a body that starts threads of
    // its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : cases)
    {
        // A deadlock ends the child at the alarm instead of hanging the run.
        EXPECT_EXIT(
            {
                alarm(10);
                NestWithAWriterWaiting(c.outer, c.inner, c.onMainThread);
                // Released in full: another thread's writer gets the lock.
                std::thread([] { ObjectLockWriteScope write; }).join();
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << c.name;
    }
}

TEST(ObjectLockTest, IDsAllocatedFromManyThreadsAreUniqueAndRegistered)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    // Sized before the threads start, so the outer vector does not move and a thread appends just
    // to its own inner vector. No lock is needed around the lists.
    std::vector<std::vector<Object*>> created(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                created[t].push_back(NewTraced());
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // A set drops duplicates, so two objects sharing an id would bring its size below 4 * 500 =
    // 2000.
    std::set<int32_t> ids;
    for (const auto& list : created)
    {
        for (Object* object : list)
        {
            ids.insert(object->GetInstanceID());
            // Also catches an object that was given an id but whose registration was lost among
            // the concurrent ones.
            EXPECT_EQ(Object::IDToPointer(object->GetInstanceID()), object);
        }
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kPerThread));
    for (const auto& list : created)
        for (Object* object : list)
            Object::DestroyAndUnregister(object);
}

TEST(ObjectLockTest, ReaderUnderTheLockNeverSeesAFreedObject)
{
    std::vector<Object*> objects;
    std::vector<int32_t> ids;
    for (int i = 0; i < 300; ++i)
    {
        objects.push_back(NewTraced());
        ids.push_back(objects.back()->GetInstanceID());
    }
    // Both counters are atomic because the reader thread and the main thread share them.
    std::atomic<bool> done{false};
    std::atomic<int> mismatches{0};
    std::thread reader([&] {
        while (!done.load())
        {
            for (int32_t id : ids)
            {
                // The scope covers the search and the use of the pointer found. Releasing between
                // the two would let the main thread free the object before its id is read.
                ObjectLockReadScope read;
                auto it = GetInstanceIDToObjectMap().find(id);
                // A missing entry is fine, as the object may already be deleted. An entry that is
                // present must lead to an object that still answers with the id it was found by.
                if (it != GetInstanceIDToObjectMap().end() && static_cast<Object*>(it->value)->GetInstanceID() != id)
                    ++mismatches;
            }
        }
    });
    // Deletes while the reader keeps looping over the same ids, so lookups can fall before,
    // between and after the removals.
    for (Object* object : objects)
        Object::DeleteUnderWriteLock(object);
    // Ends the reader's loop. The join that follows has to come before the locals it uses by
    // reference go out of scope.
    done = true;
    reader.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// Ids are looked up and objects of a type listed on the main thread while
// objects made and destroyed on another thread grow and shrink the id table
// and the type's set under the write lock.
TEST(ObjectLockTest, LookupsWhileAnotherThreadGrowsAndShrinksTheTablesFindEveryObject)
{
    // The lookups below are meant to run on the main thread while another thread changes the
    // tables, so the test stops if that does not hold.
    ASSERT_TRUE(IsMainThread());
    std::vector<Object*> kept;
    // These objects stay alive throughout, so a failed lookup of one of them is an error and not a
    // matter of timing.
    for (int i = 0; i < 64; ++i)
        kept.push_back(NewTraced());
    std::atomic<bool> done{false};
    // `made` belongs to this thread alone; the main thread meets its objects just through the
    // shared tables.
    std::thread churn([&] {
        std::vector<Object*> made;
        for (int round = 0; round < 2; ++round)
        {
            // Past two thirds of the initial buckets: the table grows, then shrinks again.
            for (int i = 0; i < 50000; ++i)
                made.push_back(NewTraced());
            for (Object* object : made)
                Object::DestroyAndUnregister(object);
            made.clear();
        }
        done = true;
    });
    // Plain integers are enough, because the churn thread does not touch them.
    int mismatches = 0;
    int lookups = 0;
    while (!done.load())
    {
        for (Object* object : kept)
        {
            mismatches += Object::IDToPointer(object->GetInstanceID()) != object ? 1 : 0;
            // Checks the second way to look up an id against the same object, in the same pass as
            // IDToPointer.
            mismatches += Object::LookupInstanceIDShared(object->GetInstanceID(), true) != object ? 1 : 0;
            ++lookups;
        }
        dynamic_array<Object*> listed(MemLabelId::TempAlloc);
        // The list can also hold objects of the churn thread, which may be destroyed at any
        // moment. The pointers in it are therefore compared but not followed.
        Object::FindObjectsOfType(TracedObject::GetTypeInfo(), listed, false);
        for (Object* object : kept)
            mismatches += std::find(listed.begin(), listed.end(), object) == listed.end() ? 1 : 0;
    }
    churn.join();
    EXPECT_EQ(mismatches, 0);
    // Guards against an empty pass: had the other thread finished before the first round, zero
    // mismatches would prove nothing.
    EXPECT_GT(lookups, 0);
    for (Object* object : kept)
        Object::DestroyAndUnregister(object);
}
