#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "assets/loading/LoadOperation.h"
#include "assets/loading/PreloadManager.h"
#include "assets/resources/LoadResourceOperation.h"
#include "assets/resources/ResourceManager.h"
#include "assets/tests/AssetsTestEnvironment.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/GlobalCallbacks.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/managers/ManagerContext.h"
#include "scripting/calls/TextAsset.h"
#include "scripting/scripts/MonoScript.h"

namespace
{
    // Opens once; every waiter then passes.
    class Gate
    {
    public:
        void Open()
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Open = true;
            m_Changed.notify_all();
        }
        void Wait()
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_Changed.wait(lock, [this] { return m_Open; });
        }

    private:
        std::mutex m_Mutex;
        std::condition_variable m_Changed;
        bool m_Open = false;
    };

    struct Journal
    {
        std::mutex mutex;
        std::vector<int> performed;
        std::vector<int> integrated;
        std::atomic<int> destroyed{0};
        std::atomic<int> released{0};
    };

    // Records when it is performed and integrated; may wait at a gate while performed.
    class RecordingOperation : public PreloadManagerOperation
    {
    public:
        RecordingOperation(Journal& journal, int id, int32_t priority, Gate* gate = nullptr, Gate* entered = nullptr)
            : PreloadManagerOperation(MemLabelId::SceneLoad), m_Journal(journal), m_ID(id), m_Gate(gate), m_Entered(entered)
        {
            SetPriority(priority);
        }
        ~RecordingOperation() override { ++m_Journal.destroyed; }
        void Perform() override
        {
            if (m_Entered != nullptr)
                m_Entered->Open();
            if (m_Gate != nullptr)
                m_Gate->Wait();
            std::lock_guard<std::mutex> lock(m_Journal.mutex);
            m_Journal.performed.push_back(m_ID);
        }
        void IntegrateMainThread() override
        {
            std::lock_guard<std::mutex> lock(m_Journal.mutex);
            m_Journal.integrated.push_back(m_ID);
        }
        // Held while its activation is not allowed, as a scene load is.
        bool IntegrateTimeSliced(int32_t) override { return GetAllowSceneActivation(); }
        bool MustCompleteNextFrame() const override { return m_MustComplete; }
        int GetID() const { return m_ID; }
        void SetMustCompleteNextFrame() { m_MustComplete = true; }

    protected:
        Journal& m_Journal;

    private:
        bool m_MustComplete = false;
        int m_ID;
        Gate* m_Gate;
        Gate* m_Entered;
    };

    RecordingOperation* NewOperation(Journal& journal, int id, int32_t priority, Gate* gate = nullptr, Gate* entered = nullptr)
    {
        return VISTREL_NEW(RecordingOperation, MemLabelId::SceneLoad)(journal, id, priority, gate, entered);
    }

    // Holds the loading thread, as a scene load does; notes how many
    // operations were integrated when it began to be read.
    class ThreadHoldingOperation : public RecordingOperation
    {
    public:
        using RecordingOperation::RecordingOperation;
        bool CanReleaseLoadingThread() const override { return false; }
        void Perform() override
        {
            {
                std::lock_guard<std::mutex> lock(m_Journal.mutex);
                m_IntegratedBeforeRead = static_cast<int>(m_Journal.integrated.size());
            }
            RecordingOperation::Perform();
        }
        int m_IntegratedBeforeRead = -1;
    };

    struct CompletionCounts
    {
        int completed = 0;
        int released = 0;
    };
    void CountCompletion(Object*, void* counts) { ++static_cast<CompletionCounts*>(counts)->completed; }
    void CountRelease(void* counts) { ++static_cast<CompletionCounts*>(counts)->released; }

    class PreloadManagerTest : public AssetsTest
    {
    };
}

TEST_F(PreloadManagerTest, ThousandQueuedOperationsRunByPriorityThenQueueOrderAndIntegrateInPerformOrder)
{
    Journal journal;
    Gate gate, entered;
    RecordingOperation* blocker = NewOperation(journal, -1, 0, &gate, &entered);
    m_Preload.AddToQueue(blocker);
    blocker->Release();
    entered.Wait();
    std::vector<RecordingOperation*> operations;
    for (int i = 0; i < 1000; ++i)
    {
        operations.push_back(NewOperation(journal, i, i % 7 - 3));
        m_Preload.AddToQueue(operations.back());
    }
    // A priority raised while queued counts.
    operations[500]->SetPriority(100);
    for (RecordingOperation* operation : operations)
        operation->Release();
    EXPECT_TRUE(m_Preload.IsLoading());
    gate.Open();
    Drain();

    EXPECT_FALSE(m_Preload.IsLoading());
    ASSERT_EQ(journal.performed.size(), 1001u);
    EXPECT_EQ(journal.performed[1], 500);
    journal.performed.erase(journal.performed.begin() + 1);
    journal.integrated.erase(journal.integrated.begin() + 1);
    for (size_t i = 2; i < journal.performed.size(); ++i)
    {
        const int a = journal.performed[i - 1], b = journal.performed[i];
        const int pa = a % 7 - 3, pb = b % 7 - 3;
        ASSERT_TRUE(pa > pb || (pa == pb && a < b)) << a << " before " << b;
    }
    EXPECT_EQ(journal.integrated, journal.performed);
    EXPECT_EQ(journal.destroyed.load(), 1001);
}

// Other threads change queued operations' priorities while the loading thread
// orders the queue: here each read gives another value and every operation
// performed changes a priority, so the queue is ordered again before each
// pick. An order built on live reads is inconsistent and the sort runs
// outside the queue.
TEST_F(PreloadManagerTest, PrioritiesChangingWhileTheQueueIsOrderedPerformEveryOperationOnce)
{
    class FlickeringOperation : public RecordingOperation
    {
    public:
        using RecordingOperation::RecordingOperation;
        int32_t GetPriority() const override { return (m_Reads++ / 2) % 2; }
        void Perform() override
        {
            SetPriority(0);
            RecordingOperation::Perform();
        }

    private:
        mutable std::atomic<uint32_t> m_Reads{0};
    };

    Journal journal;
    Gate gate, entered;
    RecordingOperation* blocker = NewOperation(journal, -1, 0, &gate, &entered);
    m_Preload.AddToQueue(blocker);
    blocker->Release();
    entered.Wait();
    constexpr int kCount = 200;
    std::vector<RecordingOperation*> operations;
    for (int i = 0; i < kCount; ++i)
    {
        operations.push_back(VISTREL_NEW(FlickeringOperation, MemLabelId::SceneLoad)(journal, i, 0));
        m_Preload.AddToQueue(operations.back());
    }
    for (RecordingOperation* operation : operations)
        operation->Release();
    gate.Open();
    Drain();

    std::vector<int> performed = journal.performed;
    std::sort(performed.begin(), performed.end());
    ASSERT_EQ(performed.size(), static_cast<size_t>(kCount + 1));
    for (int i = 0; i <= kCount; ++i)
        EXPECT_EQ(performed[i], i - 1);
    EXPECT_EQ(journal.destroyed.load(), kCount + 1);
}

// One update takes in an operation that must complete next frame even while
// it is still being read, together with what is ahead of it; only an
// operation ahead that holds its activation stops it, and then the update
// returns instead of waiting.
TEST_F(PreloadManagerTest, AnOperationThatMustCompleteNextFrameIsTakenInByTheNextUpdate)
{
    const struct
    {
        const char* name;
        bool urgent;
        bool plainAhead;
        bool aheadHeld;
        std::vector<int> integratedByOneUpdate;
    } cases[] = {
        { "urgent alone", true, false, false, { 2 } },
        { "urgent behind a plain one", true, true, false, { 1, 2 } },
        { "urgent behind a held one", true, true, true, {} },
        { "plain alone", false, false, false, {} },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        Journal journal;
        Gate gate;
        RecordingOperation* ahead = test.plainAhead ? NewOperation(journal, 1, 0, &gate) : nullptr;
        RecordingOperation* operation = NewOperation(journal, 2, 0, test.plainAhead ? nullptr : &gate);
        if (test.urgent)
            operation->SetMustCompleteNextFrame();
        if (ahead != nullptr)
        {
            ahead->SetAllowSceneActivation(!test.aheadHeld);
            m_Preload.AddToQueue(ahead);
        }
        m_Preload.AddToQueue(operation);
        // An update that must wait for the reads gets them a while after it began,
        // if this thread was not late for it. One that must not wait gets them only
        // once it returned, or after a long time if it wrongly waits.
        const bool updateWaits = test.urgent;
        std::atomic<bool> returned{false};
        std::thread opener([&gate, &returned, updateWaits] {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(updateWaits ? 30 : 10000);
            while ((updateWaits || !returned.load()) && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            gate.Open();
        });
        m_Preload.UpdatePreloading();
        returned = true;
        opener.join();
        EXPECT_EQ(journal.integrated, test.integratedByOneUpdate);
        if (ahead != nullptr)
            ahead->SetAllowSceneActivation(true);
        Drain();
        EXPECT_TRUE(operation->IsDone());
        operation->Release();
        if (ahead != nullptr)
            ahead->Release();
    }
}

// An update takes in at least the operation at the front, however late it got
// to it: only the ones after wait for a later frame once the slice is spent.
TEST_F(PreloadManagerTest, AnUpdateTakesInTheFrontOperationEvenWhenItsSliceIsSpent)
{
    const struct
    {
        int32_t sliceMilliseconds;
        std::vector<int> integratedByOneUpdate;
    } cases[] = {
        { 0, { 1 } },
        { 60000, { 1, 2, 3 } },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.sliceMilliseconds);
        m_Preload.SetIntegrationTimeSlice(test.sliceMilliseconds);
        Journal journal;
        std::vector<RecordingOperation*> operations;
        for (int id = 1; id <= 3; ++id)
        {
            operations.push_back(NewOperation(journal, id, 0));
            m_Preload.AddToQueue(operations.back());
        }
        while (operations.back()->GetState() != PreloadManagerOperation::kPerformed)
            std::this_thread::yield();
        m_Preload.UpdatePreloading();
        EXPECT_EQ(journal.integrated, test.integratedByOneUpdate);
        Drain();
        for (RecordingOperation* operation : operations)
            operation->Release();
    }
    m_Preload.SetIntegrationTimeSlice(PreloadManager::kDefaultIntegrationTimeSliceMilliseconds);
}

// An operation that holds the loading thread is read only once every operation
// ahead of it is integrated, however the frames and the reads interleave.
TEST_F(PreloadManagerTest, AThreadHoldingOperationIsReadOnlyOnceEverythingAheadIsIntegrated)
{
    constexpr int kOperations = 12;
    for (const int framePauseMicroseconds : {0, 200, 2000})
    {
        SCOPED_TRACE(framePauseMicroseconds);
        Journal journal;
        std::vector<RecordingOperation*> operations;
        std::vector<ThreadHoldingOperation*> holding;
        for (int id = 0; id < kOperations; ++id)
        {
            if (id % 3 == 2)
            {
                holding.push_back(VISTREL_NEW(ThreadHoldingOperation, MemLabelId::SceneLoad)(journal, id, 0));
                operations.push_back(holding.back());
            }
            else
            {
                operations.push_back(NewOperation(journal, id, 0));
            }
            m_Preload.AddToQueue(operations.back());
        }
        // The loading thread runs ahead of the first frame.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_Preload.IsLoading() && std::chrono::steady_clock::now() < deadline)
        {
            m_Preload.UpdatePreloading();
            std::this_thread::sleep_for(std::chrono::microseconds(framePauseMicroseconds));
        }
        ASSERT_FALSE(m_Preload.IsLoading());
        for (const ThreadHoldingOperation* operation : holding)
            EXPECT_EQ(operation->m_IntegratedBeforeRead, operation->GetID()) << "operations ahead were integrated";
        std::vector<int> inOrder(kOperations);
        for (int id = 0; id < kOperations; ++id)
            inOrder[id] = id;
        EXPECT_EQ(journal.integrated, inOrder);
        for (RecordingOperation* operation : operations)
            operation->Release();
    }
}

// The main thread registers into and removes from the hook the loading thread
// fires each turn: a removal made while the loading thread is inside the call
// returns only once it has left, so what the call uses may go right after.
TEST_F(PreloadManagerTest, RemovingTheTurnHookWaitsForTheLoadingThreadInsideIt)
{
    struct TurnProbe
    {
        Gate entered;
        std::atomic<bool> inside{false};
    };
    const auto turn = [](const void* data) {
        auto& probe = *static_cast<TurnProbe*>(const_cast<void*>(data));
        probe.inside = true;
        probe.entered.Open();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        probe.inside = false;
    };
    TurnProbe probe;
    LoadingThreadCallbacks& hook = GetGlobalCallbacks().preloadThreadTurn;
    ASSERT_TRUE(hook.Register(+turn, &probe));
    Journal journal;
    RecordingOperation* operation = NewOperation(journal, 1, 0);
    m_Preload.AddToQueue(operation);
    operation->Release();
    probe.entered.Wait();
    hook.Unregister(+turn, &probe);
    EXPECT_FALSE(probe.inside.load()) << "the removal returned while the loading thread was still inside the call";
    Drain();
    EXPECT_EQ(journal.performed, (std::vector<int>{1}));
}

TEST_F(PreloadManagerTest, CompletionCancelledDuringPerformIsNeverCalledAndReleasedOnce)
{
    Journal journal;
    Gate gate, entered;
    GameObject& receiver = NewGameObject("receiver");
    CompletionCounts kept, cancelled;
    RecordingOperation* running = NewOperation(journal, 1, 0, &gate, &entered);
    RecordingOperation* next = NewOperation(journal, 2, 0);
    running->SetCompletionCallback(&CountCompletion, &receiver, &cancelled, &CountRelease);
    next->SetCompletionCallback(&CountCompletion, &receiver, &kept, &CountRelease);
    m_Preload.AddToQueue(running);
    m_Preload.AddToQueue(next);
    entered.Wait();
    running->CancelCompletionCallback();
    gate.Open();
    Drain();

    EXPECT_EQ(cancelled.completed, 0);
    EXPECT_EQ(cancelled.released, 1);
    EXPECT_EQ(kept.completed, 1);
    EXPECT_EQ(kept.released, 1);
    EXPECT_TRUE(running->IsDone());
    running->Release();
    next->Release();
    Object::DestroyAndUnregister(&receiver);
}

TEST_F(PreloadManagerTest, ShutdownWithAFullQueueCancelsEveryPendingCompletionAndFreesEveryOperation)
{
    Journal journal;
    Gate gate, entered;
    GameObject& receiver = NewGameObject("receiver");
    CompletionCounts counts;
    RecordingOperation* blocker = NewOperation(journal, -1, 0, &gate, &entered);
    blocker->SetCompletionCallback(&CountCompletion, &receiver, &counts, &CountRelease);
    m_Preload.AddToQueue(blocker);
    blocker->Release();
    entered.Wait();
    for (int i = 0; i < 200; ++i)
    {
        RecordingOperation* operation = NewOperation(journal, i, 0);
        operation->SetCompletionCallback(&CountCompletion, &receiver, &counts, &CountRelease);
        m_Preload.AddToQueue(operation);
        operation->Release();
    }
    gate.Open();
    m_Preload.Stop();

    EXPECT_FALSE(m_Preload.IsLoading());
    EXPECT_EQ(counts.completed, 0) << "nothing is integrated by a shutdown";
    EXPECT_EQ(counts.released, 201);
    EXPECT_EQ(journal.destroyed.load(), 201);
    EXPECT_LE(journal.performed.size(), 201u);

    // A stopped manager refuses new work without running it.
    RecordingOperation* late = NewOperation(journal, 999, 0);
    late->SetCompletionCallback(&CountCompletion, &receiver, &counts, &CountRelease);
    m_Preload.AddToQueue(late);
    EXPECT_EQ(counts.released, 202);
    late->Release();
    EXPECT_EQ(journal.destroyed.load(), 202);
    Object::DestroyAndUnregister(&receiver);
}

TEST_F(PreloadManagerTest, LoadOperationReadsOnTheLoadingThreadAndRegistersOnTheMainThread)
{
    const std::string path = Folder() + "/assets";
    auto* text = static_cast<TextAsset*>(Object::CreateOfType(TextAsset::GetTypeInfo(), &TextAsset::GetTypeInfo(), 0,
                                                             MemLabelId::BaseObject, kCreateObjectDefault));
    text->SetScript("payload");
    text->SetName("notes");
    WriteObjects(path, {{text, 3}});
    const int32_t id = GetPersistentManager().InstanceIDForPathAndLocalID(path.c_str(), 3);

    LoadOperation* operation = VISTREL_NEW(LoadOperation, MemLabelId::SceneLoad)(MemLabelId::SceneLoad);
    operation->GetInstanceIDsToLoad().push_back(id);
    m_Preload.AddToQueue(operation);
    Drain();
    EXPECT_TRUE(operation->IsDone());
    EXPECT_FLOAT_EQ(operation->GetProgress(), 1.0f);
    operation->Release();
    auto* loaded = dynamic_instanceID_cast<TextAsset>(id);
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(loaded->GetScript().c_str(), "payload");
    GetPersistentManager().MakeObjectUnpersistent(id, 0);
    Object::DestroyAndUnregister(loaded);
}

TEST_F(PreloadManagerTest, LoadOrderFollowsFileAndPlaceAndTheScriptFilterKeepsScriptsOnly)
{
    const std::string path = Folder() + "/ordered";
    std::vector<LevelObject> objects = {
        {&NewGameObject("late"), 9},
        {Object::CreateOfType(MonoScript::GetTypeInfo(), &MonoScript::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault), 4},
        {&NewGameObject("early"), 2},
    };
    WriteObjects(path, objects);
    PersistentManager& manager = GetPersistentManager();
    const int32_t late = manager.InstanceIDForPathAndLocalID(path.c_str(), 9);
    const int32_t script = manager.InstanceIDForPathAndLocalID(path.c_str(), 4);
    const int32_t early = manager.InstanceIDForPathAndLocalID(path.c_str(), 2);
    ASSERT_TRUE(manager.LoadSerializedFile(path.c_str()));

    dynamic_array<int32_t> all;
    for (int32_t id : {late, 123456789, script, early})
        all.push_back(id);
    dynamic_array<int32_t> scripts = all;
    SortInstanceIDsForLoading(all, false);
    EXPECT_EQ(std::vector<int32_t>(all.begin(), all.end()), (std::vector<int32_t>{early, script, late, 123456789}));
    SortInstanceIDsForLoading(scripts, true);
    EXPECT_EQ(std::vector<int32_t>(scripts.begin(), scripts.end()), (std::vector<int32_t>{script}));
    manager.UnloadSerializedFile(path.c_str());
}


namespace
{
    PreloadManager* g_Reentered = nullptr;
    void DrainFromCompletion(Object*, void*) { g_Reentered->WaitForAllAsyncOperationsToComplete(); }
    void UpdateFromCompletion(Object*, void*) { g_Reentered->UpdatePreloading(); }

    // Drives the queue from inside its own integration, as code that a scene's
    // callbacks reach may do.
    class DrainingOperation final : public RecordingOperation
    {
    public:
        using RecordingOperation::RecordingOperation;
        void IntegrateMainThread() override
        {
            g_Reentered->WaitForAllAsyncOperationsToComplete();
            RecordingOperation::IntegrateMainThread();
        }
    };
}

// Completion callbacks and integrations may drive the queue themselves: every
// operation is still integrated once, in order, and freed once.
TEST_F(PreloadManagerTest, DrivingTheQueueFromItsOwnCallbacksIntegratesEachOperationOnce)
{
    const struct
    {
        const char* name;
        AsyncOperation::CompletionCallback completion;
        bool fromIntegration;
    } cases[] = {
        {"drain from a completion", &DrainFromCompletion, false},
        {"update from a completion", &UpdateFromCompletion, false},
        {"drain from an integration", nullptr, true},
    };
    g_Reentered = &m_Preload;
    GameObject& receiver = NewGameObject("receiver");
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        Journal journal;
        RecordingOperation* first = test.fromIntegration
                                        ? VISTREL_NEW(DrainingOperation, MemLabelId::SceneLoad)(journal, 1, 0)
                                        : NewOperation(journal, 1, 0);
        if (test.completion != nullptr)
            first->SetCompletionCallback(test.completion, &receiver, nullptr, nullptr);
        m_Preload.AddToQueue(first);
        for (int id : {2, 3})
        {
            RecordingOperation* next = NewOperation(journal, id, 0);
            m_Preload.AddToQueue(next);
            next->Release();
        }
        first->Release();
        Drain();
        EXPECT_EQ(journal.integrated, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(journal.destroyed.load(), 3);
        EXPECT_FALSE(m_Preload.IsLoading());
    }
    Object::DestroyAndUnregister(&receiver);
}

namespace
{
    PreloadManager* g_Stopped = nullptr;

    // Shuts the queue down from inside its own integration, as a quit that a
    // scene's callbacks reach may do.
    class StoppingOperation final : public RecordingOperation
    {
    public:
        using RecordingOperation::RecordingOperation;
        void IntegrateMainThread() override
        {
            g_Stopped->Stop();
            RecordingOperation::IntegrateMainThread();
        }
    };
}

// The integration under way finishes its operation: it completes once and is
// freed once; what waits behind it is cancelled and freed by the shutdown.
TEST_F(PreloadManagerTest, ShutdownFromInsideAnIntegrationCompletesThatOperationOnceAndCancelsTheRest)
{
    Journal journal;
    GameObject& receiver = NewGameObject("receiver");
    CompletionCounts stopping, behind;
    g_Stopped = &m_Preload;
    RecordingOperation* first = VISTREL_NEW(StoppingOperation, MemLabelId::SceneLoad)(journal, 1, 0);
    first->SetCompletionCallback(&CountCompletion, &receiver, &stopping, &CountRelease);
    RecordingOperation* next = NewOperation(journal, 2, 0);
    next->SetCompletionCallback(&CountCompletion, &receiver, &behind, &CountRelease);
    m_Preload.AddToQueue(first);
    m_Preload.AddToQueue(next);
    next->Release();
    Drain();

    EXPECT_TRUE(first->IsDone());
    EXPECT_EQ(stopping.completed, 1);
    EXPECT_EQ(stopping.released, 1);
    EXPECT_EQ(behind.completed, 0);
    EXPECT_EQ(behind.released, 1);
    EXPECT_FALSE(m_Preload.IsLoading());
    EXPECT_EQ(journal.destroyed.load(), 1) << "only the operation behind is freed while the caller holds the first";
    first->Release();
    EXPECT_EQ(journal.destroyed.load(), 2);
    Object::DestroyAndUnregister(&receiver);
}

namespace
{
    // Shuts the queue down from inside a time slice that does not finish it.
    class SliceStoppingOperation final : public RecordingOperation
    {
    public:
        using RecordingOperation::RecordingOperation;
        bool IntegrateTimeSliced(int32_t) override
        {
            g_Stopped->Stop();
            return false;
        }
    };
}

// Nothing drives an unfinished integration on after a shutdown: once its slice
// returns, that operation is cancelled and freed with the rest.
TEST_F(PreloadManagerTest, ShutdownFromInsideAnUnfinishedTimeSliceCancelsThatOperationWhenTheSliceReturns)
{
    Journal journal;
    GameObject& receiver = NewGameObject("receiver");
    CompletionCounts stopping, behind;
    g_Stopped = &m_Preload;
    RecordingOperation* first = VISTREL_NEW(SliceStoppingOperation, MemLabelId::SceneLoad)(journal, 1, 0);
    first->SetCompletionCallback(&CountCompletion, &receiver, &stopping, &CountRelease);
    RecordingOperation* next = NewOperation(journal, 2, 0);
    next->SetCompletionCallback(&CountCompletion, &receiver, &behind, &CountRelease);
    m_Preload.AddToQueue(first);
    m_Preload.AddToQueue(next);
    next->Release();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (m_Preload.IsLoading() && std::chrono::steady_clock::now() < deadline)
    {
        m_Preload.UpdatePreloading();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    EXPECT_FALSE(m_Preload.IsLoading());
    EXPECT_FALSE(first->IsDone());
    EXPECT_TRUE(journal.integrated.empty());
    EXPECT_EQ(stopping.completed, 0);
    EXPECT_EQ(stopping.released, 1);
    EXPECT_EQ(behind.completed, 0);
    EXPECT_EQ(behind.released, 1);
    EXPECT_EQ(journal.destroyed.load(), 1) << "only the operation behind is freed while the caller holds the first";
    first->Release();
    EXPECT_EQ(journal.destroyed.load(), 2);
    Object::DestroyAndUnregister(&receiver);
}

namespace
{
    // Reports a part, waits until that part is taken in, and shuts the queue
    // down from the part's integration.
    class PartStoppingOperation final : public RecordingOperation
    {
    public:
        using RecordingOperation::RecordingOperation;
        void Perform() override
        {
            ReportPartPerformed();
            m_PartIntegrated.Wait();
            RecordingOperation::Perform();
        }
        void IntegratePerformedPart() override
        {
            m_PartIntegrated.Open();
            g_Stopped->Stop();
        }

    private:
        Gate m_PartIntegrated;
    };
}

// A shutdown from inside a part's integration drops the operation while its
// integration still runs: that integration ends without it.
TEST_F(PreloadManagerTest, ShutdownFromInsideAPartIntegrationFreesThatOperationOnceItReturns)
{
    Journal journal;
    g_Stopped = &m_Preload;
    RecordingOperation* operation = VISTREL_NEW(PartStoppingOperation, MemLabelId::SceneLoad)(journal, 1, 0);
    m_Preload.AddToQueue(operation);
    operation->Release();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (m_Preload.IsLoading() && std::chrono::steady_clock::now() < deadline)
    {
        m_Preload.UpdatePreloading();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    EXPECT_FALSE(m_Preload.IsLoading());
    EXPECT_TRUE(journal.integrated.empty());
    EXPECT_EQ(journal.destroyed.load(), 1);
}

// A load read through but not yet integrated when the queue stops takes its
// objects along: left awaiting integration, they would wake in whatever next
// integrates what the loading thread read, or never be freed.
TEST_F(PreloadManagerTest, ShutdownAfterALoadWasReadDiscardsWhatItRead)
{
    const std::string path = Folder() + "/assets";
    auto* text = static_cast<TextAsset*>(Object::CreateOfType(TextAsset::GetTypeInfo(), &TextAsset::GetTypeInfo(), 0,
                                                             MemLabelId::BaseObject, kCreateObjectDefault));
    text->SetScript("payload");
    WriteObjects(path, {{text, 3}});
    PersistentManager& persistent = GetPersistentManager();
    const int32_t id = persistent.InstanceIDForPathAndLocalID(path.c_str(), 3);
    auto* resources = static_cast<ResourceManager*>(Object::CreateOfType(
        ResourceManager::GetTypeInfo(), &ResourceManager::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    resources->AddResource("notes", id);
    SetManagerInContext(ManagerContext::kResourceManager, resources);

    const struct
    {
        const char* kind;
        PreloadManagerOperation* (*make)(int32_t id);
    } cases[] = {
        {"objects",
         [](int32_t loaded) -> PreloadManagerOperation* {
             auto* operation = VISTREL_NEW(LoadOperation, MemLabelId::SceneLoad)(MemLabelId::SceneLoad);
             operation->GetInstanceIDsToLoad().push_back(loaded);
             return operation;
         }},
        {"resource",
         [](int32_t) -> PreloadManagerOperation* {
             return VISTREL_NEW(LoadResourceOperation, MemLabelId::Resource)("notes", TextAsset::GetTypeInfo());
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.kind);
        PreloadManager preload;
        PreloadManagerOperation* operation = c.make(id);
        preload.AddToQueue(operation);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (operation->GetState() == PreloadManagerOperation::kQueued && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(operation->GetState(), PreloadManagerOperation::kPerformed);
        // Read but not integrated, it is not done: its progress must not say it is.
        EXPECT_LT(operation->GetProgress(), 1.0f);
        dynamic_array<int32_t> awaiting;
        persistent.GetObjectsAwaitingIntegration(awaiting);
        ASSERT_EQ(awaiting.size(), 1u);

        preload.Stop();
        EXPECT_TRUE(operation->IsDone());
        awaiting.clear();
        persistent.GetObjectsAwaitingIntegration(awaiting);
        EXPECT_TRUE(awaiting.empty());
        EXPECT_EQ(persistent.FindObjectLoadedOnThread(id), nullptr);
        operation->Release();
    }
    SetManagerInContext(ManagerContext::kResourceManager, nullptr);
    Object::DestroyAndUnregister(resources);
    persistent.MakeObjectUnpersistent(id, 0);
}

namespace
{
    CompletionCounts* g_WaitedWhileDropped = nullptr;
    GameObject* g_DropReceiver = nullptr;

    // Its end announces what it closes, as a scene load's does: a script
    // hearing of it yields on the operation, which stores a completion callback.
    class WaitedOnWhileDroppedOperation final : public RecordingOperation
    {
    public:
        using RecordingOperation::RecordingOperation;
        bool EndDropped() override
        {
            if (!IsDone() && !HasCompletionCallback())
                SetCompletionCallback(&CountCompletion, g_DropReceiver, g_WaitedWhileDropped, &CountRelease);
            return true;
        }
    };
}

// A wait begun while a dropped operation ends is let go as the waits before it
// were: kept, it would hold the operation and its waiter for good.
TEST_F(PreloadManagerTest, AWaitBegunWhileADroppedOperationEndsIsLetGo)
{
    Journal journal;
    GameObject& receiver = NewGameObject("receiver");
    CompletionCounts before, during;
    g_DropReceiver = &receiver;
    g_WaitedWhileDropped = &during;
    Gate gate, entered;
    RecordingOperation* blocker = NewOperation(journal, 0, 0, &gate, &entered);
    m_Preload.AddToQueue(blocker);
    blocker->Release();
    entered.Wait();
    RecordingOperation* operation = VISTREL_NEW(WaitedOnWhileDroppedOperation, MemLabelId::SceneLoad)(journal, 1, 0);
    operation->SetCompletionCallback(&CountCompletion, &receiver, &before, &CountRelease);
    m_Preload.AddToQueue(operation);
    gate.Open();
    m_Preload.Stop();

    EXPECT_TRUE(operation->IsDone());
    EXPECT_EQ(before.completed, 0);
    EXPECT_EQ(before.released, 1);
    EXPECT_EQ(during.completed, 0);
    EXPECT_EQ(during.released, 1) << "the wait begun during the end is let go by the drop";
    EXPECT_FALSE(operation->HasCompletionCallback());
    operation->Release();
    Object::DestroyAndUnregister(&receiver);
}

namespace
{
    enum class ThrowsIn
    {
        Part,
        TimeSlice,
        Integration,
        Completion,
    };

    // Throws once, from the step it is given, as a script or a listener may.
    class ThrowingOperation final : public RecordingOperation
    {
    public:
        ThrowingOperation(Journal& journal, int id, ThrowsIn where) : RecordingOperation(journal, id, 0), m_Where(where) {}
        void Perform() override
        {
            if (m_Where == ThrowsIn::Part)
            {
                ReportPartPerformed();
                m_PartIntegrated.Wait();
            }
            RecordingOperation::Perform();
        }
        void IntegratePerformedPart() override
        {
            m_PartIntegrated.Open();
            ThrowOnceIn(ThrowsIn::Part);
        }
        bool IntegrateTimeSliced(int32_t) override
        {
            ThrowOnceIn(ThrowsIn::TimeSlice);
            return true;
        }
        void IntegrateMainThread() override
        {
            RecordingOperation::IntegrateMainThread();
            ThrowOnceIn(ThrowsIn::Integration);
        }
        void NotifyCompletion() override
        {
            RecordingOperation::NotifyCompletion();
            ThrowOnceIn(ThrowsIn::Completion);
        }

    private:
        void ThrowOnceIn(ThrowsIn where)
        {
            if (m_Where != where || m_Threw)
                return;
            m_Threw = true;
            throw std::runtime_error("step failed");
        }
        ThrowsIn m_Where;
        bool m_Threw = false;
        Gate m_PartIntegrated;
    };
}

// A throw from an operation's integration or completion reaches the caller
// that drove the queue; the operation still ends (a throw before its final
// integration leaves it to the next update), is freed, and what waits behind it
// is taken in by the next update.
TEST_F(PreloadManagerTest, AnOperationThatThrowsAsItIsTakenInLeavesTheQueueRunning)
{
    const struct
    {
        const char* name;
        ThrowsIn where;
        std::vector<int> integratedByTheThrow;
    } cases[] = {
        {"a part of it", ThrowsIn::Part, {}},
        {"its time slice", ThrowsIn::TimeSlice, {}},
        {"its final integration", ThrowsIn::Integration, {1}},
        {"its completion", ThrowsIn::Completion, {1}},
    };
    GameObject& receiver = NewGameObject("receiver");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Journal journal;
        CompletionCounts counts;
        RecordingOperation* thrower = VISTREL_NEW(ThrowingOperation, MemLabelId::SceneLoad)(journal, 1, c.where);
        thrower->SetCompletionCallback(&CountCompletion, &receiver, &counts, &CountRelease);
        RecordingOperation* behind = NewOperation(journal, 2, 0);
        m_Preload.AddToQueue(thrower);
        m_Preload.AddToQueue(behind);
        behind->Release();
        EXPECT_THROW(Drain(), std::runtime_error);
        EXPECT_EQ(journal.integrated, c.integratedByTheThrow);
        Drain();
        EXPECT_EQ(journal.integrated, (std::vector<int>{1, 2}));
        EXPECT_TRUE(thrower->IsDone());
        EXPECT_EQ(counts.completed, 1);
        EXPECT_EQ(counts.released, 1);
        EXPECT_FALSE(m_Preload.IsLoading());
        thrower->Release();
        EXPECT_EQ(journal.destroyed.load(), 2);
    }
    Object::DestroyAndUnregister(&receiver);
}

namespace
{
    // What a loading-progress listener opens before it throws.
    Gate* g_OpenedByTheListener = nullptr;
    int g_ListenerThrows = 0;
    void OpenThenThrowAsLoadingIsShown(bool shown)
    {
        if (!shown || g_ListenerThrows == 0)
            return;
        --g_ListenerThrows;
        g_OpenedByTheListener->Open();
        throw std::runtime_error("listener failed");
    }
}

// A loading-progress listener that throws while the wait waits for a load to
// be read: the throw reaches the caller once everything is taken in, as a
// synchronous load's caller expects its load ended when the call returns.
TEST_F(PreloadManagerTest, AProgressListenerThatThrowsDuringAWaitStillLetsEveryLoadEnd)
{
    const struct
    {
        const char* name;
        int throws;
    } cases[] = {
        {"once", 1},
        {"every time it is told", 1 << 20},
    };
    GlobalCallbacks& callbacks = GetGlobalCallbacks();
    callbacks.sceneLoadingProgress.Register(OpenThenThrowAsLoadingIsShown);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Journal journal;
        Gate gate, entered;
        g_OpenedByTheListener = &gate;
        g_ListenerThrows = c.throws;
        RecordingOperation* reading = NewOperation(journal, 1, 0, &gate, &entered);
        RecordingOperation* behind = NewOperation(journal, 2, 0);
        m_Preload.AddToQueue(reading);
        m_Preload.AddToQueue(behind);
        entered.Wait();
        EXPECT_THROW(Drain(), std::runtime_error);
        EXPECT_EQ(journal.integrated, (std::vector<int>{1, 2}));
        EXPECT_TRUE(reading->IsDone());
        EXPECT_TRUE(behind->IsDone());
        EXPECT_FALSE(m_Preload.IsLoading());
        g_ListenerThrows = 0;
        Drain();
        reading->Release();
        behind->Release();
    }
    callbacks.sceneLoadingProgress.Unregister(OpenThenThrowAsLoadingIsShown);
    g_OpenedByTheListener = nullptr;
}
