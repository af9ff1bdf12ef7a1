// Callbacks and release functions of readback requests that call back into the
// manager: each user data is released once per request that held it, a request is
// called back once it completed, and nothing runs on a request after it was released.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/textures/AsyncReadback.h"
#include "graphics/textures/tests/ReadbackTestDevice.h"
#include "scripting/playerloop/PlayerLoopSteps.h"

namespace
{
// User data that counts its callbacks (with the status each one saw) and its
// releases; its actions call back into the manager.
struct Hold
{
    std::vector<int32_t> statuses;
    int32_t releases = 0;
    std::function<void(const AsyncGPUReadbackRequest&)> onDone; // on its first callback
    std::function<void()> onRelease;                            // on its first release

    static void Done(AsyncGPUReadbackRequest* request, void* self)
    {
        Hold& hold = *static_cast<Hold*>(self);
        hold.statuses.push_back(request->request->buffer.GetStatus());
        if (hold.statuses.size() == 1 && hold.onDone)
            hold.onDone(*request);
    }
    static void Release(void* self)
    {
        Hold& hold = *static_cast<Hold*>(self);
        if (++hold.releases == 1 && hold.onRelease)
            hold.onRelease();
    }
};

AsyncReadbackManager& Manager() { return *GetAsyncReadbackManager(); }

void SetHold(const AsyncGPUReadbackRequest& request, Hold& hold) { Manager().SetCallback(request, &Hold::Done, &Hold::Release, &hold); }

AsyncGPUReadbackRequest RequestFourBytes() { return Manager().RequestBuffer(5, 64, 4, 0, nullptr); }

class AsyncReadbackReentryTest : public testing::Test
{
protected:
    void SetUp() override { CreateAsyncReadbackManager(); }
    void TearDown() override
    {
        DestroyAsyncReadbackManager();
        m_Readback.requests.clear(); // their destinations went away with the requests
    }
    void StartAfresh()
    {
        TearDown();
        SetUp();
    }
    // Completes every request and runs two updates: callbacks, then the release.
    void CompleteAndRecycle()
    {
        m_Readback.CompleteAll();
        Manager().Update();
        Manager().Update();
    }

    ReadbackDevice m_Readback;
    CurrentGfxDeviceScope m_ReadbackScope{m_Readback};
};

using Then = std::function<void(const AsyncGPUReadbackRequest& reissued, Hold& other)>;

// A callback releases every request and is handed its own request back for a new
// one, to which it gives its own function and user data again: that data is now held
// by the callback running and by the new request, and released for each.
TEST_F(AsyncReadbackReentryTest, OwnUserDataGivenToTheReissuedRequestIsReleasedForBoth)
{
    const struct
    {
        const char* name;
        Then then;
        size_t holdCalls;
        size_t otherCalls;
    } cases[] = {
        {"called back when it completes", [](const AsyncGPUReadbackRequest&, Hold&) {}, 2, 0},
        {"every request released again", [](const AsyncGPUReadbackRequest&, Hold&) { Manager().ReleaseAll(); }, 1, 0},
        {"its callback replaced", [](const AsyncGPUReadbackRequest& reissued, Hold& other) { SetHold(reissued, other); }, 1, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Hold hold, other;
        const AsyncGPUReadbackRequest first = RequestFourBytes();
        AsyncGPUReadbackRequest reissued;
        hold.onDone = [&](const AsyncGPUReadbackRequest&) {
            Manager().ReleaseAll();
            reissued = RequestFourBytes();
            SetHold(reissued, hold);
            c.then(reissued, other);
        };
        SetHold(first, hold);
        CompleteAndRecycle();
        ASSERT_EQ(reissued.request, first.request) << "the pool handed the running request back";
        CompleteAndRecycle();
        EXPECT_EQ(hold.statuses.size(), c.holdCalls);
        EXPECT_EQ(hold.releases, 2);
        EXPECT_EQ(other.statuses.size(), c.otherCalls);
        EXPECT_EQ(other.releases, int32_t(c.otherCalls));
    }
}

// The running request released and handed back for a new one that is no longer in
// progress: inside the old callback, a wait for all and setting the new callback call
// it back there and then, as for any other request, not an update later.
TEST_F(AsyncReadbackReentryTest, ANewRequestOnTheRunningRequestIsCalledBackInsideTheOldCallback)
{
    struct ArrayOfEightBytes
    {
        uint8_t data[8] = {};
        uint8_t descriptor[16] = {};
        ArrayOfEightBytes()
        {
            void* address = data;
            const uint64_t length = sizeof(data);
            std::memcpy(descriptor, &address, sizeof(address));
            std::memcpy(descriptor + sizeof(address), &length, sizeof(length));
        }
    };
    ArrayOfEightBytes tooShort;
    const struct
    {
        const char* name;
        std::function<AsyncGPUReadbackRequest(Hold& hold)> reissue;
        int32_t status;
    } cases[] = {
        {"a wait for all",
         [](Hold& hold) {
             const AsyncGPUReadbackRequest request = RequestFourBytes();
             SetHold(request, hold);
             Manager().WaitAll();
             return request;
         },
         GfxAsyncReadbackData::kDone},
        {"set once it completed",
         [this](Hold& hold) {
             const AsyncGPUReadbackRequest request = RequestFourBytes();
             m_Readback.CompleteAll();
             SetHold(request, hold);
             return request;
         },
         GfxAsyncReadbackData::kDone},
        {"set once its device call failed",
         [&tooShort](Hold& hold) {
             const AsyncGPUReadbackRequest request = Manager().RequestBuffer(5, 64, 16, 0, tooShort.descriptor);
             SetHold(request, hold);
             return request;
         },
         GfxAsyncReadbackData::kIdle},
    };
    LogCapture log;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Hold first, second;
        size_t calledInside = 0;
        first.onDone = [&](const AsyncGPUReadbackRequest& running) {
            Manager().ReleaseAll();
            EXPECT_EQ(c.reissue(second).request, running.request) << "the pool handed the running request back";
            calledInside = second.statuses.size();
        };
        const AsyncGPUReadbackRequest request = RequestFourBytes();
        SetHold(request, first);
        m_Readback.CompleteAll();
        Manager().Update();
        EXPECT_EQ(calledInside, 1u);
        EXPECT_EQ(second.statuses, std::vector<int32_t>{c.status});
        EXPECT_EQ(second.releases, 1);
        CompleteAndRecycle();
        EXPECT_EQ(second.statuses.size(), 1u) << "called back once";
        EXPECT_EQ(first.releases, 1);
        EXPECT_EQ(second.releases, 1);
    }
}

// A callback that runs an update itself, while requests that finished with its own
// are still to be called back: each of them is called back once, with its data, and
// released once, by a later update.
TEST_F(AsyncReadbackReentryTest, AnUpdateInsideACallbackCallsBackTheOthersThatFinished)
{
    const struct
    {
        const char* name;
        bool anotherFinishesMeanwhile;
    } cases[] = {
        {"the others finished with it", false},
        {"one more finishes before the inner update", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StartAfresh();
        Hold earlier, later, meanwhile, updating;
        SetHold(RequestFourBytes(), earlier);
        SetHold(RequestFourBytes(), later);
        const AsyncGPUReadbackRequest pending = RequestFourBytes();
        SetHold(pending, meanwhile);
        GfxAsyncReadbackData* const pendingData = m_Readback.live.back();
        for (GfxAsyncReadbackData* data : m_Readback.live)
            if (data != pendingData)
                m_Readback.Complete(data);
        // Issued last, so called back first of the requests that finished.
        SetHold(RequestFourBytes(), updating);
        m_Readback.Complete(m_Readback.live.back());
        updating.onDone = [&](const AsyncGPUReadbackRequest&) {
            if (c.anotherFinishesMeanwhile)
                m_Readback.Complete(pendingData);
            Manager().Update();
        };
        Manager().Update();
        const std::vector<int32_t> done{GfxAsyncReadbackData::kDone};
        EXPECT_EQ(updating.statuses, done);
        EXPECT_EQ(earlier.statuses, done);
        EXPECT_EQ(later.statuses, done);
        EXPECT_EQ(meanwhile.statuses, c.anotherFinishesMeanwhile ? done : std::vector<int32_t>{});
        CompleteAndRecycle();
        EXPECT_EQ(earlier.statuses, done) << "called back once";
        EXPECT_EQ(meanwhile.statuses, done);
        for (const Hold* hold : {&earlier, &later, &meanwhile, &updating})
            EXPECT_EQ(hold->releases, 1);
        EXPECT_EQ(Manager().GetPendingCount() + Manager().GetCompletedCount(), 0u);
    }
}

// Release functions that call back into the manager: every request they release or
// issue is released once, a request released with all the others is no longer
// called back, and a new request is called back once it completed.
TEST_F(AsyncReadbackReentryTest, ReleaseFunctionsCallingBackIntoTheManager)
{
    const struct
    {
        const char* name;
        std::function<void(Hold& a, Hold& b)> act;
        std::vector<int32_t> aStatuses, bStatuses;
    } cases[] = {
        {"each releases every request as every request is released",
         [](Hold& a, Hold& b) {
             a.onRelease = b.onRelease = [] { Manager().ReleaseAll(); };
             SetHold(RequestFourBytes(), a);
             SetHold(RequestFourBytes(), b);
             Manager().ReleaseAll();
         },
         {},
         {}},
        {"one issues a request as every request is released",
         [](Hold& a, Hold& b) {
             a.onRelease = [&b] { SetHold(RequestFourBytes(), b); };
             SetHold(RequestFourBytes(), a);
             Manager().ReleaseAll();
         },
         {},
         {GfxAsyncReadbackData::kDone}},
        {"one releases every request and issues one after its callback",
         [](Hold& a, Hold& b) {
             a.onRelease = [&b] {
                 Manager().ReleaseAll();
                 SetHold(RequestFourBytes(), b);
             };
             SetHold(RequestFourBytes(), a);
         },
         {GfxAsyncReadbackData::kDone},
         {GfxAsyncReadbackData::kDone}},
        {"one releases every request as its callback is replaced",
         [](Hold& a, Hold& b) {
             a.onRelease = [] { Manager().ReleaseAll(); };
             const AsyncGPUReadbackRequest request = RequestFourBytes();
             SetHold(request, a);
             SetHold(request, b);
         },
         {},
         {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StartAfresh(); // an empty pool hands a released request straight back
        Hold a, b;
        c.act(a, b);
        CompleteAndRecycle();
        CompleteAndRecycle(); // for a request issued meanwhile
        EXPECT_EQ(a.statuses, c.aStatuses);
        EXPECT_EQ(a.releases, 1);
        EXPECT_EQ(b.statuses, c.bStatuses);
        EXPECT_EQ(b.releases, 1);
        EXPECT_EQ(Manager().GetPendingCount() + Manager().GetCompletedCount(), 0u);
    }
}

// A release function that keeps one readback in flight: it issues a new request and
// gives it itself as release function. Releasing every request calls it once; what it
// issued then stays live, and what it asks for while the manager goes is refused.
TEST_F(AsyncReadbackReentryTest, AReleaseFunctionKeepingAReadbackInFlight)
{
    struct Rearming
    {
        AsyncReadbackManager* manager;
        int32_t calls = 0;
        static void Rearm(void* self)
        {
            Rearming& rearming = *static_cast<Rearming*>(self);
            if (++rearming.calls == 1000) // a walk that never ends fails instead of hanging
                return;
            const AsyncGPUReadbackRequest next = rearming.manager->RequestBuffer(5, 64, 4, 0, nullptr);
            rearming.manager->SetCallback(next, nullptr, &Rearm, self);
        }
    };
    const struct
    {
        const char* name;
        std::function<void()> releaseAll;
        size_t liveAfter;
    } cases[] = {
        {"every request released", [] { Manager().ReleaseAll(); }, 1},
        {"the domain unloaded", [] { GetGlobalCallbacks().beforeDomainUnload.Invoke(); }, 1},
        {"the manager destroyed", [] { DestroyAsyncReadbackManager(); }, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StartAfresh();
        Rearming rearming{&Manager()};
        Manager().SetCallback(RequestFourBytes(), nullptr, &Rearming::Rearm, &rearming);
        c.releaseAll();
        EXPECT_EQ(rearming.calls, 1);
        EXPECT_EQ(m_Readback.live.size(), c.liveAfter);
        if (GetAsyncReadbackManager() == nullptr)
            continue;
        EXPECT_EQ(Manager().GetPendingCount(), 1u) << "the new request is live";
        CompleteAndRecycle();
        EXPECT_EQ(rearming.calls, 2) << "called back once it completed";
        DestroyAsyncReadbackManager();
        EXPECT_EQ(rearming.calls, 3);
        EXPECT_TRUE(m_Readback.live.empty());
    }
}

// The manager destroyed from inside one of its callbacks or release functions: the
// requests are released at once, each user data once, the rest uncalled, and the
// manager goes away once the call that ran that callback returned.
TEST_F(AsyncReadbackReentryTest, TheManagerDestroyedFromInsideACallbackOrReleaseFunction)
{
    const auto destroy = [] { DestroyAsyncReadbackManager(); };
    const auto destroyOnDone = [destroy](const AsyncGPUReadbackRequest&) { destroy(); };
    const struct
    {
        const char* name;
        std::function<void(Hold& a, Hold& b)> act;
        std::vector<int32_t> aStatuses;
    } cases[] = {
        {"a callback run by an update",
         [&](Hold& a, Hold& b) {
             a.onDone = destroyOnDone;
             SetHold(RequestFourBytes(), a);
             m_Readback.CompleteAll();
             SetHold(RequestFourBytes(), b);
             Manager().Update();
         },
         {GfxAsyncReadbackData::kDone}},
        {"a callback run by a wait for all",
         [&](Hold& a, Hold& b) {
             a.onDone = destroyOnDone;
             SetHold(RequestFourBytes(), b);
             SetHold(RequestFourBytes(), a); // the first one waited for
             Manager().WaitAll();
         },
         {GfxAsyncReadbackData::kDone}},
        {"a callback run as it is set",
         [&](Hold& a, Hold& b) {
             a.onDone = destroyOnDone;
             SetHold(RequestFourBytes(), b);
             const AsyncGPUReadbackRequest request = RequestFourBytes();
             m_Readback.CompleteAll();
             SetHold(request, a);
         },
         {GfxAsyncReadbackData::kDone}},
        {"a release function run after its callback",
         [&](Hold& a, Hold& b) {
             a.onRelease = destroy;
             SetHold(RequestFourBytes(), a);
             m_Readback.CompleteAll();
             SetHold(RequestFourBytes(), b);
             Manager().Update();
         },
         {GfxAsyncReadbackData::kDone}},
        {"a release function of a replaced callback",
         [&](Hold& a, Hold& b) {
             a.onRelease = destroy;
             const AsyncGPUReadbackRequest request = RequestFourBytes();
             SetHold(request, a);
             SetHold(request, b);
         },
         {}},
        {"a release function run as every request is released",
         [&](Hold& a, Hold& b) {
             a.onRelease = destroy;
             SetHold(RequestFourBytes(), a);
             SetHold(RequestFourBytes(), b);
             Manager().ReleaseAll();
         },
         {}},
        {"a release function run by the shutdown",
         [&](Hold& a, Hold& b) {
             a.onRelease = destroy;
             SetHold(RequestFourBytes(), a);
             SetHold(RequestFourBytes(), b);
             DestroyAsyncReadbackManager();
         },
         {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StartAfresh();
        Hold a, b;
        c.act(a, b);
        EXPECT_EQ(GetAsyncReadbackManager(), nullptr);
        EXPECT_EQ(PlayerLoopStepFunctions[kPlayerLoopStep_EarlyUpdate_UpdateAsyncReadbackManager], nullptr);
        EXPECT_TRUE(m_Readback.live.empty()) << "every request went away with the manager";
        EXPECT_EQ(a.statuses, c.aStatuses);
        EXPECT_EQ(a.releases, 1);
        EXPECT_TRUE(b.statuses.empty());
        EXPECT_EQ(b.releases, 1);
    }
}
} // namespace
