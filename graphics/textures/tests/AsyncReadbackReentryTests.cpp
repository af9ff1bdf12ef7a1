// Callbacks and release functions of readback requests that call back into the
// manager: each user data is released once per request that held it, a request is
// called back once it completed, and nothing runs on a request after it was released.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "graphics/textures/AsyncReadback.h"
#include "graphics/textures/tests/ReadbackTestDevice.h"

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
} // namespace
