#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "core/utilities/tests/LogCapture.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/managers/AsyncOperation.h"
#include "objects/managers/BatchDelete.h"
#include "objects/managers/DelayedDelete.h"

namespace
{
    using Trace = std::vector<std::string>;
    Trace g_Calls;

    class FixedOperation : public AsyncOperation
    {
    public:
        explicit FixedOperation(MemLabelId label) : AsyncOperation(label) {}
        ~FixedOperation() override { g_Calls.push_back("destroyed"); }
        bool IsDone() const override { return true; }
        float GetProgress() const override { return 1.0f; }
    };

    FixedOperation* NewOperation() { return VISTREL_NEW(FixedOperation, MemLabelId::Default)(MemLabelId::Default); }

    void Complete(Object* object, void* userData)
    {
        g_Calls.push_back(std::string("complete ") + static_cast<const char*>(userData) + (object != nullptr ? " with object" : ""));
    }
    void ReleaseUserData(void* userData) { g_Calls.push_back(std::string("release ") + static_cast<const char*>(userData)); }

    // Counts destructor runs on whichever thread destroys it.
    std::atomic<int> g_Destroyed{0};
    class CountedComponent : public SilentComponent
    {
    public:
        explicit CountedComponent(MemLabelId label) : SilentComponent(label) {}
        ~CountedComponent() override { ++g_Destroyed; }
    };
}

TEST(AsyncOperationTest, CompletionResumesTheCallbackObjectThenReleases)
{
    g_Calls.clear();
    SilentComponent* target = NewObject<SilentComponent>();
    FixedOperation* operation = NewOperation();
    operation->SetCompletionCallback(&Complete, target, const_cast<char*>("a"), &ReleaseUserData);
    operation->NotifyCompletion();
    operation->NotifyCompletion();
    EXPECT_EQ(g_Calls, (Trace{ "complete a with object", "release a" })) << "completion happens once";

    g_Calls.clear();
    operation->SetCompletionCallback(&Complete, target, const_cast<char*>("b"), &ReleaseUserData);
    Object::DestroyAndUnregister(target);
    operation->NotifyCompletion();
    EXPECT_EQ(g_Calls, Trace{ "release b" }) << "a vanished object is skipped, the release still runs";

    g_Calls.clear();
    operation->SetCompletionCallback(&Complete, nullptr, const_cast<char*>("c"), &ReleaseUserData);
    operation->CancelCompletionCallback();
    operation->NotifyCompletion();
    EXPECT_EQ(g_Calls, Trace{ "release c" });

    g_Calls.clear();
    operation->Retain();
    operation->Release();
    EXPECT_EQ(g_Calls, Trace{});
    operation->Release();
    EXPECT_EQ(g_Calls, Trace{ "destroyed" });
}

namespace
{
    AsyncOperation* g_Completing = nullptr;
    void CompleteAndCancel(Object* object, void* userData)
    {
        Complete(object, userData);
        g_Completing->CancelCompletionCallback();
    }
    void CompleteAndSetAnother(Object* object, void* userData)
    {
        Complete(object, userData);
        g_Completing->SetCompletionCallback(&Complete, object, const_cast<char*>("next"), &ReleaseUserData);
    }
}

TEST(AsyncOperationTest, ACallbackThatCancelsOrReplacesItselfIsReleasedOnce)
{
    struct Case
    {
        const char* name;
        AsyncOperation::CompletionCallback callback;
        bool anotherIsSet;
    };
    const Case cases[] = {
        { "cancels", &CompleteAndCancel, false },
        { "sets another", &CompleteAndSetAnother, true },
    };
    SilentComponent* target = NewObject<SilentComponent>();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_Calls.clear();
        FixedOperation* operation = NewOperation();
        g_Completing = operation;
        operation->SetCompletionCallback(c.callback, target, const_cast<char*>("first"), &ReleaseUserData);
        operation->NotifyCompletion();
        EXPECT_EQ(g_Calls, (Trace{ "complete first with object", "release first" }));
        EXPECT_EQ(operation->HasCompletionCallback(), c.anotherIsSet);
        g_Calls.clear();
        operation->CancelCompletionCallback();
        EXPECT_EQ(g_Calls, c.anotherIsSet ? Trace{ "release next" } : Trace{});
        operation->Release();
    }
    g_Completing = nullptr;
    Object::DestroyAndUnregister(target);
}

TEST(AsyncOperationTest, AReplacedCallbackIsReleasedAndAClearedOneIsNot)
{
    g_Calls.clear();
    FixedOperation* operation = NewOperation();
    operation->SetCompletionCallback(&Complete, nullptr, const_cast<char*>("old"), &ReleaseUserData);
    operation->SetCompletionCallback(&Complete, nullptr, const_cast<char*>("new"), &ReleaseUserData);
    EXPECT_EQ(g_Calls, Trace{ "release old" });

    // The holder that clears its callback releases its user data itself.
    g_Calls.clear();
    operation->ClearCompletionCallback();
    EXPECT_FALSE(operation->HasCompletionCallback());
    operation->NotifyCompletion();
    operation->CancelCompletionCallback();
    EXPECT_EQ(g_Calls, Trace{});
    operation->Release();
}

// A completion callback that throws passes the throw on once its user data
// is released: it is taken off the operation before it runs, so nothing else
// would ever release it.
TEST(AsyncOperationTest, ACompletionThatThrowsStillReleasesItsUserData)
{
    g_Calls.clear();
    SilentComponent* target = NewObject<SilentComponent>();
    FixedOperation* operation = NewOperation();
    operation->SetCompletionCallback([](Object*, void*) { throw std::runtime_error("completion failed"); }, target,
                                     const_cast<char*>("a"), &ReleaseUserData);
    EXPECT_THROW(operation->NotifyCompletion(), std::runtime_error);
    EXPECT_EQ(g_Calls, (Trace{ "release a" }));
    operation->Release();
    Object::DestroyAndUnregister(target);
}

TEST(AsyncOperationTest, AFollowUpOperationTakesOverTheCompletion)
{
    g_Calls.clear();
    SilentComponent* target = NewObject<SilentComponent>();
    FixedOperation* first = NewOperation();
    FixedOperation* followUp = NewOperation();
    first->SetCompletionCallback(&Complete, target, const_cast<char*>("x"), &ReleaseUserData);
    first->SetFollowUp(followUp);
    first->NotifyCompletion();
    EXPECT_EQ(g_Calls, Trace{});
    followUp->NotifyCompletion();
    EXPECT_EQ(g_Calls, (Trace{ "complete x with object", "release x" }));
    first->Release();
    followUp->Release();
    Object::DestroyAndUnregister(target);
}

TEST(AsyncOperationTest, AFollowUpsOwnCallbackIsReleasedWhenReplacedAndKeptOtherwise)
{
    SilentComponent* target = NewObject<SilentComponent>();
    for (const bool firstHasCallback : { true, false })
    {
        SCOPED_TRACE(firstHasCallback ? "the first has a callback" : "the first has none");
        g_Calls.clear();
        FixedOperation* first = NewOperation();
        FixedOperation* followUp = NewOperation();
        followUp->SetCompletionCallback(&Complete, target, const_cast<char*>("own"), &ReleaseUserData);
        if (firstHasCallback)
        {
            first->SetCompletionCallback(&Complete, target, const_cast<char*>("taken over"), &ReleaseUserData);
        }
        first->SetFollowUp(followUp);
        first->NotifyCompletion();
        followUp->NotifyCompletion();
        EXPECT_EQ(g_Calls, firstHasCallback ? (Trace{ "release own", "complete taken over with object", "release taken over" })
                                            : (Trace{ "complete own with object", "release own" }));
        first->Release();
        followUp->Release();
    }
    Object::DestroyAndUnregister(target);
}

TEST(AsyncOperationTest, AFollowUpItsCreatorReleasedLivesUntilItTakesOver)
{
    g_Calls.clear();
    FixedOperation* first = NewOperation();
    FixedOperation* followUp = NewOperation();
    first->SetCompletionCallback(&Complete, nullptr, const_cast<char*>("x"), &ReleaseUserData);
    first->SetFollowUp(followUp);
    followUp->Release();
    EXPECT_EQ(g_Calls, Trace{});
    first->NotifyCompletion();
    EXPECT_EQ(g_Calls, (Trace{ "destroyed", "release x" })) << "handed over and let go, nothing can complete it any more";
    first->Release();
}

// A follow-up chain that comes back to its start is refused: the operations
// would hold each other for good once their creators let them go.
TEST(AsyncOperationTest, AFollowUpChainBackToItselfIsRefusedAndLeaksNothing)
{
    for (const int length : { 1, 2, 3 })
    {
        SCOPED_TRACE(length);
        g_Calls.clear();
        LogCapture log;
        std::vector<FixedOperation*> chain;
        for (int i = 0; i < length; ++i)
            chain.push_back(NewOperation());
        for (int i = 0; i < length; ++i)
            chain[i]->SetFollowUp(chain[(i + 1) % length]);
        EXPECT_EQ(log.Count("cannot be followed up by itself"), 1);
        for (FixedOperation* operation : chain)
            operation->Release();
        EXPECT_EQ(g_Calls, Trace(length, "destroyed"));
    }
}

TEST(AsyncOperationTest, AnOperationLetGoBeforeItCompletesReleasesItsCallback)
{
    g_Calls.clear();
    FixedOperation* operation = NewOperation();
    operation->SetCompletionCallback(&Complete, nullptr, const_cast<char*>("pending"), &ReleaseUserData);
    operation->Release();
    EXPECT_EQ(g_Calls, (Trace{ "destroyed", "release pending" }));
}

TEST(BatchDeleteTest, ObjectsLeaveTheMapAtOnceAndAreDestroyedOnTheDeleteThread)
{
    StartBatchDeleteThread();
    g_Destroyed = 0;
    std::vector<int32_t> ids;
    for (int i = 0; i < 600; ++i)
    {
        CountedComponent* component = VISTREL_NEW(CountedComponent, MemLabelId::BaseObject)(MemLabelId::BaseObject);
        Object::AssignNewInstanceID(*component);
        ids.push_back(component->GetInstanceID());
    }
    // An id that resolves to nothing leaves a null slot that the thread skips.
    Object::DestroyAndUnregister(Object::IDToPointer(ids[10]));
    DeleteObjectsInBatches(ids.data(), ids.size());
    for (int32_t id : ids)
        EXPECT_EQ(Object::IDToPointer(id), nullptr);

    BatchDelete batch;
    BeginBatchDelete(batch, 1000);
    EXPECT_EQ(batch.capacity, BatchDelete::kMaxObjects);
    CountedComponent* last = VISTREL_NEW(CountedComponent, MemLabelId::BaseObject)(MemLabelId::BaseObject);
    Object::AssignNewInstanceID(*last);
    batch.objects[batch.count++] = last;
    CommitBatchDelete(batch);

    StopBatchDeleteThread();
    EXPECT_EQ(g_Destroyed.load(), 601) << "pending batches are finished before the thread stops";
}

// An empty batch is no stop mark: batches after it are still destroyed.
TEST(BatchDeleteTest, AnEmptyBatchDoesNotStopTheThread)
{
    StartBatchDeleteThread();
    g_Destroyed = 0;
    BatchDelete empty;
    BeginBatchDelete(empty, 0);
    EXPECT_EQ(empty.capacity, 0u);
    CommitBatchDelete(empty);

    BatchDelete batch;
    BeginBatchDelete(batch, 1);
    CountedComponent* component = VISTREL_NEW(CountedComponent, MemLabelId::BaseObject)(MemLabelId::BaseObject);
    Object::AssignNewInstanceID(*component);
    batch.objects[batch.count++] = component;
    CommitBatchDelete(batch);

    StopBatchDeleteThread();
    EXPECT_EQ(g_Destroyed.load(), 1);
}

// A destroy callback that throws as a batch cleans its objects up passes
// the throw on once the whole batch is cleaned up and handed to the thread:
// every object goes, and a later batch is taken.
TEST(BatchDeleteTest, ADestroyCallbackThatThrowsLeavesTheBatchDone)
{
    using Delete = void (*)(const std::vector<Object*>& objects);
    const struct
    {
        const char* name;
        Delete remove;
    } cases[] = {
        { "by id", [](const std::vector<Object*>& objects) {
              std::vector<int32_t> ids;
              for (Object* object : objects)
                  ids.push_back(object->GetInstanceID());
              DeleteObjectsInBatches(ids.data(), ids.size());
          } },
        { "committed", [](const std::vector<Object*>& objects) {
              BatchDelete batch;
              BeginBatchDelete(batch, static_cast<uint32_t>(objects.size()));
              for (Object* object : objects)
                  batch.objects[batch.count++] = object;
              CommitBatchDelete(batch);
          } },
    };
    StartBatchDeleteThread();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_Destroyed = 0;
        std::vector<Object*> objects;
        std::vector<int32_t> ids;
        for (int i = 0; i < 3; ++i)
        {
            CountedComponent* component = VISTREL_NEW(CountedComponent, MemLabelId::BaseObject)(MemLabelId::BaseObject);
            Object::AssignNewInstanceID(*component);
            objects.push_back(component);
            ids.push_back(component->GetInstanceID());
        }
        objects[0]->AddEvent([](void*, Object*, int32_t) { throw std::runtime_error("callback failed"); }, nullptr);
        EXPECT_THROW(c.remove(objects), std::runtime_error);
        for (int32_t id : ids)
            EXPECT_EQ(Object::IDToPointer(id), nullptr);

        CountedComponent* later = VISTREL_NEW(CountedComponent, MemLabelId::BaseObject)(MemLabelId::BaseObject);
        Object::AssignNewInstanceID(*later);
        c.remove({ later });
        StopBatchDeleteThread();
        StartBatchDeleteThread();
        EXPECT_EQ(g_Destroyed.load(), 4);
    }
    StopBatchDeleteThread();
}

TEST(BatchDeleteTest, AnIdGivenTwiceIsDestroyedOnce)
{
    // Index lists into the made objects: twice within one batch, and across two.
    const struct
    {
        const char* name;
        std::vector<int> picks;
    } cases[] = {
        { "adjacent", { 0, 0, 1 } },
        { "apart in one batch", { 0, 1, 2, 1, 0 } },
        { "in two batches", [] {
              std::vector<int> picks(BatchDelete::kMaxObjects, 1);
              picks[0] = 0;
              picks.push_back(0);
              return picks;
          }() },
    };
    StartBatchDeleteThread();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_Destroyed = 0;
        std::vector<int32_t> made;
        for (int i = 0; i < 3; ++i)
        {
            CountedComponent* component = VISTREL_NEW(CountedComponent, MemLabelId::BaseObject)(MemLabelId::BaseObject);
            Object::AssignNewInstanceID(*component);
            made.push_back(component->GetInstanceID());
        }
        std::vector<int32_t> ids;
        for (int pick : c.picks)
            ids.push_back(made[pick]);
        DeleteObjectsInBatches(ids.data(), ids.size());
        // Stopping waits for the thread, so every destruction has run.
        StopBatchDeleteThread();
        StartBatchDeleteThread();
        const std::set<int> distinct(c.picks.begin(), c.picks.end());
        EXPECT_EQ(g_Destroyed.load(), static_cast<int>(distinct.size()));
        for (size_t i = 0; i < made.size(); ++i)
        {
            EXPECT_EQ(Object::IDToPointer(made[i]) == nullptr, distinct.count(static_cast<int>(i)) == 1);
            Object::DestroyAndUnregister(Object::IDToPointer(made[i]));
        }
    }
    StopBatchDeleteThread();
}

namespace
{
    std::atomic<bool> g_MarkerFreed{false};
    class FreedMarker : public SilentComponent
    {
    public:
        explicit FreedMarker(MemLabelId label) : SilentComponent(label) {}
        ~FreedMarker() override { g_MarkerFreed = true; }
    };

    // Reads its game object's transform at its clean-up, as a renderer leaving
    // the scene does. It first gives the thread time to free what was handed
    // over before it (the marker goes after those), so that a freed game object
    // or transform is read for certain.
    std::atomic<int> g_CleanupsAfterAFree{0};
    class ReadsTransformAtCleanup : public SilentComponent
    {
    public:
        explicit ReadsTransformAtCleanup(MemLabelId label) : SilentComponent(label) {}
        void CleanupBeforeDestroy() override
        {
            for (int i = 0; i < 200 && !g_MarkerFreed; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            g_CleanupsAfterAFree += g_MarkerFreed ? 1 : 0;
            volatile float x = GetGameObjectPtr()->GetTransform()->GetLocalPosition().x;
            (void)x;
            SilentComponent::CleanupBeforeDestroy();
        }
    };
}

// A game object and its components given in different batches: no clean-up
// reaches an object that an earlier batch freed (AddressSanitizer reports the
// read otherwise).
TEST(BatchDeleteTest, AGameObjectAndItsComponentsMayFallInDifferentBatches)
{
    const struct
    {
        const char* name;
        bool gameObjectFirst; // else its transform goes in the first batch
    } cases[] = {
        { "the game object in the earlier batch", true },
        { "the transform in the earlier batch", false },
    };
    StartBatchDeleteThread();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_MarkerFreed = false;
        g_CleanupsAfterAFree = 0;
        GameObject& gameObject = MakeGameObject("Unloaded");
        ReadsTransformAtCleanup* reader = VISTREL_NEW(ReadsTransformAtCleanup, MemLabelId::BaseObject)(MemLabelId::BaseObject);
        Object::AssignNewInstanceID(*reader);
        gameObject.AppendComponent(*reader);
        FreedMarker* marker = VISTREL_NEW(FreedMarker, MemLabelId::BaseObject)(MemLabelId::BaseObject);
        Object::AssignNewInstanceID(*marker);
        const int32_t gameObjectID = gameObject.GetInstanceID();
        const int32_t transformID = gameObject.GetTransform()->GetInstanceID();
        const int32_t readerID = reader->GetInstanceID();
        // The marker fills the rest of the first batch (its repeats resolve to nothing).
        std::vector<int32_t> ids{ c.gameObjectFirst ? gameObjectID : transformID };
        ids.resize(BatchDelete::kMaxObjects, marker->GetInstanceID());
        ids.push_back(c.gameObjectFirst ? transformID : gameObjectID);
        ids.push_back(readerID);
        DeleteObjectsInBatches(ids.data(), ids.size());
        EXPECT_EQ(g_CleanupsAfterAFree.load(), 0);
        StopBatchDeleteThread();
        StartBatchDeleteThread();
        EXPECT_TRUE(g_MarkerFreed.load());
        for (int32_t id : { gameObjectID, transformID, readerID })
            EXPECT_EQ(Object::IDToPointer(id), nullptr);
    }
    StopBatchDeleteThread();
}

namespace
{
    // Destroys its peer at its clean-up, as an object that owns another does.
    class DestroysPeerAtCleanup : public CountedComponent
    {
    public:
        explicit DestroysPeerAtCleanup(MemLabelId label) : CountedComponent(label) {}
        void CleanupBeforeDestroy() override
        {
            Object::DestroyByInstanceID(peerID);
            CountedComponent::CleanupBeforeDestroy();
        }
        int32_t peerID = 0;
    };
}

// The peer is listed too, after its owner: the owner's clean-up frees it, so
// the deletion must not reach it again (AddressSanitizer reports it otherwise).
TEST(BatchDeleteTest, AnObjectAnEarlierCleanUpDestroyedIsSkipped)
{
    StartBatchDeleteThread();
    g_Destroyed = 0;
    DestroysPeerAtCleanup* owner = VISTREL_NEW(DestroysPeerAtCleanup, MemLabelId::BaseObject)(MemLabelId::BaseObject);
    Object::AssignNewInstanceID(*owner);
    CountedComponent* peer = VISTREL_NEW(CountedComponent, MemLabelId::BaseObject)(MemLabelId::BaseObject);
    Object::AssignNewInstanceID(*peer);
    owner->peerID = peer->GetInstanceID();
    const int32_t ids[] = { owner->GetInstanceID(), peer->GetInstanceID() };
    DeleteObjectsInBatches(ids, 2);
    StopBatchDeleteThread();
    EXPECT_EQ(g_Destroyed.load(), 2);
}

namespace
{
    // Deletes its peer in batches at its clean-up, then reads itself, as an
    // owner that lets go of what it made does. It first gives the thread time
    // to free what was handed over, so that a premature hand-over is read for certain.
    std::atomic<bool> g_OwnerFreed{false};
    class DeletesPeerInBatchesAtCleanup : public CountedComponent
    {
    public:
        explicit DeletesPeerInBatchesAtCleanup(MemLabelId label) : CountedComponent(label) {}
        ~DeletesPeerInBatchesAtCleanup() override { g_OwnerFreed = true; }
        void CleanupBeforeDestroy() override
        {
            DeleteObjectsInBatches(&peerID, 1);
            for (int i = 0; i < 200 && !g_OwnerFreed; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            volatile int32_t read = peerID;
            (void)read;
            CountedComponent::CleanupBeforeDestroy();
        }
        int32_t peerID = 0;
    };
}

// The open batch is handed over only once its clean-ups are done: a deletion
// from inside one must not send it half made (AddressSanitizer reports the
// owner read after the thread freed it otherwise).
TEST(BatchDeleteTest, ADeletionFromACleanUpOfAnOpenBatchWaitsForTheBatch)
{
    StartBatchDeleteThread();
    g_Destroyed = 0;
    g_OwnerFreed = false;
    DeletesPeerInBatchesAtCleanup* owner = VISTREL_NEW(DeletesPeerInBatchesAtCleanup, MemLabelId::BaseObject)(MemLabelId::BaseObject);
    Object::AssignNewInstanceID(*owner);
    CountedComponent* peer = VISTREL_NEW(CountedComponent, MemLabelId::BaseObject)(MemLabelId::BaseObject);
    Object::AssignNewInstanceID(*peer);
    owner->peerID = peer->GetInstanceID();
    const int32_t peerID = peer->GetInstanceID();

    BatchDelete batch;
    BeginBatchDelete(batch, 4);
    ASSERT_EQ(batch.capacity, 4u);
    batch.objects[batch.count++] = owner;
    CommitBatchDelete(batch);
    EXPECT_EQ(Object::IDToPointer(peerID), nullptr);
    StopBatchDeleteThread();
    EXPECT_EQ(g_Destroyed.load(), 2);
}

// Only start-up and shutdown start and stop the thread; a second stop, or a
// deletion once it stopped, must not reach the thread that is gone. What is
// deleted then is destroyed at once; a batch begun then holds nothing.
TEST(BatchDeleteTest, AfterTheThreadStoppedDeletionsHappenAtOnceAndAStopDoesNothing)
{
    StartBatchDeleteThread();
    StopBatchDeleteThread();
    StopBatchDeleteThread();
    g_Destroyed = 0;
    std::vector<int32_t> ids;
    for (int i = 0; i < 3; ++i)
    {
        CountedComponent* component = VISTREL_NEW(CountedComponent, MemLabelId::BaseObject)(MemLabelId::BaseObject);
        Object::AssignNewInstanceID(*component);
        ids.push_back(component->GetInstanceID());
    }
    DeleteObjectsInBatches(ids.data(), ids.size());
    EXPECT_EQ(g_Destroyed.load(), 3);
    for (int32_t id : ids)
        EXPECT_EQ(Object::IDToPointer(id), nullptr);

    LogCapture log;
    BatchDelete batch;
    BeginBatchDelete(batch, 5);
    EXPECT_EQ(batch.capacity, 0u);
    EXPECT_EQ(batch.objects, nullptr);
    CommitBatchDelete(batch);
    EXPECT_TRUE(log.Contains("BatchDeleteObjects"));
}

namespace
{
    // Threads of this process that carry the delete thread's name (cut to the system's 15 characters).
    int CountBatchDeleteThreads()
    {
        int count = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            count += name == "BatchDeleteObje" ? 1 : 0;
        }
        return count;
    }

    void DeleteOneCounted()
    {
        BatchDelete batch;
        BeginBatchDelete(batch, 1);
        ASSERT_EQ(batch.capacity, 1u);
        CountedComponent* component = VISTREL_NEW(CountedComponent, MemLabelId::BaseObject)(MemLabelId::BaseObject);
        Object::AssignNewInstanceID(*component);
        batch.objects[batch.count++] = component;
        CommitBatchDelete(batch);
    }
}

// A second start while the thread runs keeps the running thread and its queue:
// one stop then leaves no thread behind, and every batch is destroyed.
TEST(BatchDeleteTest, ASecondStartKeepsTheRunningThread)
{
    g_Destroyed = 0;
    StartBatchDeleteThread();
    DeleteOneCounted();
    // The thread has named itself once it destroyed something.
    for (int i = 0; i < 5000 && g_Destroyed.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(g_Destroyed.load(), 1);

    LogCapture log;
    StartBatchDeleteThread();
    EXPECT_TRUE(log.Contains("BatchDeleteObjects thread is already running"));
    DeleteOneCounted();
    StopBatchDeleteThread();
    EXPECT_EQ(g_Destroyed.load(), 2);
    EXPECT_EQ(CountBatchDeleteThreads(), 0);
}

TEST(DelayedDeleteTest, NextFrameCallbacksRunOneProcessingLater)
{
    struct Flag
    {
        ~Flag() { g_Calls.push_back("deleted"); }
    };
    g_Calls.clear();
    ScheduleDelayedDelete(VISTREL_NEW(DelayedDeletor<Flag>, MemLabelId::Default)(new Flag, MemLabelId::Default), true);
    ProcessDelayedDeletes();
    EXPECT_EQ(g_Calls, Trace{});
    ProcessDelayedDeletes();
    EXPECT_EQ(g_Calls, Trace{ "deleted" });

    g_Calls.clear();
    ScheduleDelayedDelete(VISTREL_NEW(DelayedDeletor<Flag>, MemLabelId::Default)(new Flag, MemLabelId::Default), false);
    ProcessDelayedDeletes();
    EXPECT_EQ(g_Calls, Trace{ "deleted" });
}

namespace
{
    int g_Processing = 0;

    // Records the processing that runs it, then schedules what it is given.
    struct RecordingCallback final : EndOfFrameCallback
    {
        const char* name = "";
        std::vector<std::pair<RecordingCallback*, bool>> schedules;
        void Run() override
        {
            g_Calls.push_back(std::string(name) + " at " + std::to_string(g_Processing));
            for (const auto& [callback, nextFrame] : schedules)
                ScheduleDelayedDelete(callback, nextFrame);
        }
    };
}

TEST(DelayedDeleteTest, CallbacksScheduledWhileProcessingWaitTheirProcessings)
{
    g_Calls.clear();
    RecordingCallback soon, later, outer;
    soon.name = "soon";
    later.name = "later";
    outer.name = "outer";
    outer.schedules = { { &soon, false }, { &later, true } };
    ScheduleDelayedDelete(&outer, false);
    for (g_Processing = 1; g_Processing <= 4; ++g_Processing)
        ProcessDelayedDeletes();
    EXPECT_EQ(g_Calls, (Trace{ "outer at 1", "soon at 2", "later at 3" }));
}
