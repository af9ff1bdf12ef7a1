/*
 * Exercises asynchronous readback at three levels: the functions that validate a request, a single
 * destination buffer, and the manager that pools requests and runs their callbacks. The fixture
 * makes a test device current whose requests stay pending until CompleteAll or a wait, so a test
 * decides in which update a request finishes. The manager is a global that the tests using it
 * create and destroy themselves, and the callbacks reach it through GetAsyncReadbackManager.
 * Callbacks append to event lists or counters owned by the test, which are then compared for order
 * and for exactly one release of each user data.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/textures/AsyncReadback.h"
#include "graphics/textures/tests/ReadbackTestDevice.h"
#include "graphics/textures/tests/Texture2DTestFixture.h"
#include "scripting/playerloop/PlayerLoopSteps.h"

namespace
{
// Textures made on it get no id, as before the graphics device exists.
class NoTextureIDDevice : public StubGfxDevice
{
public:
    TextureID CreateTextureID() override { return 0; }
};

class AsyncReadbackTest : public Texture2DTest
{
protected:
    // A mipCount other than 1 also sets the mip chain flag. With -1 an 8x4 texture gets the levels
    // 8x4, 4x2, 2x1 and 1x1, so the tests use 4 as its first invalid level. The check is EXPECT
    // because a fatal ASSERT needs a function that returns void.
    Texture2D& NewTexture2D(int32_t width, int32_t height, TextureFormat format, int32_t mipCount)
    {
        Texture2D& texture = NewTexture();
        EXPECT_TRUE(texture.InitTexture(width, height, format, mipCount != 1 ? uint32_t(kTextureCreateMipChain) : 0u, 1, mipCount, nullptr, 2));
        return texture;
    }
    ReadbackDevice m_Readback;
    // Declared after m_Readback because members are built in order and destroyed in reverse: the
    // scope ends while its device still exists.
    CurrentGfxDeviceScope m_ReadbackScope{m_Readback};
};

TEST_F(AsyncReadbackTest, RequestChecksNameWhatIsWrong)
{
    Texture2D& rgba = NewTexture2D(8, 4, 4, -1);
    Texture2D& etc = NewTexture2D(8, 8, 34, 1);
    NoTextureIDDevice noIDs;
    Texture2D* withoutID = nullptr;
    {
        // Only the creation of the texture runs on this device. The readback device is current
        // again when the requests are validated, and the texture keeps its missing id.
        CurrentGfxDeviceScope scope(noIDs);
        withoutID = &NewTexture2D(8, 4, 4, 1);
    }
    struct Case
    {
        Texture2D* texture;
        // In the argument order of the validation call, where each offset is followed by its
        // extent.
        int32_t mip, x, width, y, height, z, depth;
        GraphicsFormat format;
        // A part of the expected log message, so a row may give only the piece that sets it apart.
        // In the row for level 1 of the 8x4 texture the level is 4x2, and x 1 plus width 4 passes
        // its edge. An x of -1 is reported as unsigned, 4294967295.
        const char* message;
    } cases[] = {
        {nullptr, 0, 0, 1, 0, 1, 0, 1, 8, "AsyncGPUReadback - Texture is NULL"},
        {withoutID, 0, 0, 1, 0, 1, 0, 1, 8, "AsyncGPUReadback - TextureID is invalid"},
        {&etc, 0, 0, 4, 0, 4, 0, 1, 8, "AsyncGPUReadback - The source format RGB Compressed ETC UNorm (118) is a compressed format"},
        {&rgba, 0, 0, 4, 0, 4, 0, 1, 120, "AsyncGPUReadback - The destination format"},
        {&rgba, 0, 0, 4, 0, 4, 0, 1, 10, "graphics format is not supported as destination for async read back"},
        {&rgba, 4, 0, 1, 0, 1, 0, 1, 8, "AsyncGPUReadback - Invalid mipIndex: 4"},
        {&rgba, 0, 0, 0, 0, 1, 0, 1, 8, "AsyncGPUReadback - width, height and depth cannot be 0"},
        {&rgba, 1, 1, 4, 0, 2, 0, 1, 8,
         "AsyncGPUReadback - Out of bounds arguments - src offset:(1,0,0) dst dim:(4,2,1) src dim:(4,2,1)"},
        {&rgba, 0, 0, 8, 0, 4, 0, 2, 8, "src dim:(8,4,1)"},
        {&rgba, 0, -1, 2, 0, 1, 0, 1, 8, "src offset:(4294967295,0,0)"},
    };
    LogCapture log;
    for (const Case& c : cases)
    {
        // Without this, a message logged by an earlier row could satisfy the check of a later one.
        log.Clear();
        EXPECT_EQ(0u, ValidateAsyncReadbackTextureRequest(c.texture, c.mip, c.x, c.width, c.y, c.height, c.z, c.depth, c.format));
        EXPECT_TRUE(log.Contains(c.message)) << c.message << " got " << (log.entries().empty() ? "" : log.entries()[0].message);
    }
    // A valid request returns its size in bytes: the whole of level 1, 4x2 pixels at 4 bytes each,
    // gives 32.
    EXPECT_EQ(4u * 2 * 4, ValidateAsyncReadbackTextureRequest(&rgba, 1, 0, 4, 0, 2, 0, 1, 8));
    // The region may touch the edge exactly: x 6 plus width 2 is the full width of 8. The
    // destination format decides the size, here 2 bytes per pixel, giving 16.
    EXPECT_EQ(2u * 4 * 2, ValidateAsyncReadbackTextureRequest(&rgba, 0, 6, 2, 0, 4, 0, 1, 45));

    struct BufferCase
    {
        // The last row guards against wrap-around: 0xFFFFFFFC plus 8 is 4 in 32 bits, which would
        // look as if it fitted into 64 bytes if the sum were simply compared.
        uint32_t id, size, count, offset;
        const char* message;
    } bufferCases[] = {
        {0, 64, 4, 0, "AsyncGPUReadback - GfxBufferID is invalid"},
        {1, 64, 0, 0, "AsyncGPUReadback - Out of bounds arguments - src offset:0 dst size:0 src size:64"},
        {1, 64, 8, 60, "AsyncGPUReadback - Out of bounds arguments - src offset:60 dst size:8 src size:64"},
        {1, 64, 8, 0xFFFFFFFCu, "src offset:4294967292 dst size:8"},
    };
    for (const BufferCase& c : bufferCases)
    {
        log.Clear();
        EXPECT_EQ(0u, ValidateAsyncReadbackBufferRequest(c.id, c.size, c.count, c.offset));
        EXPECT_TRUE(log.Contains(c.message)) << c.message;
    }
    // Offset 56 plus 8 bytes ends exactly at 64, the last range that is accepted.
    EXPECT_EQ(8u, ValidateAsyncReadbackBufferRequest(1, 64, 8, 56));
}

TEST_F(AsyncReadbackTest, BuffersPickTheirDestinationAndWaitOnRelease)
{
    Texture2D& texture = NewTexture2D(8, 4, 4, 1);
    AsyncReadbackBuffer small;
    small.Init(64, MemLabelId::TempBackgroundJobAlloc, nullptr);
    // 64 bytes still fit into the storage inside the object, while the 128 bytes requested further
    // down do not.
    EXPECT_TRUE(small.UsesInlineStorage());
    // 4x4 pixels at 4 bytes fill the 64 bytes exactly.
    EXPECT_EQ(small.RequestTexture(texture, 0, 0, 4, 0, 4, 0, 1, 8), GfxAsyncReadbackData::kPending);
    EXPECT_EQ(small.GetRequest().kind, kAsyncReadbackTexture2D);
    EXPECT_EQ(small.GetLayerSize(), 64u);
    // An update with false only polls; the device has not completed anything yet, so the status
    // must not change.
    EXPECT_EQ(small.Update(false), GfxAsyncReadbackData::kPending);
    small.Release(); // still in progress: waits for the device first
    EXPECT_EQ(m_Readback.waits, 1);
    EXPECT_TRUE(m_Readback.live.empty());

    AsyncReadbackBuffer tooSmall;
    tooSmall.Init(16, MemLabelId::TempBackgroundJobAlloc, nullptr);
    LogCapture log;
    // A refused request leaves the buffer idle instead of pending, so no later update waits for
    // it.
    EXPECT_EQ(tooSmall.RequestTexture(texture, 0, 0, 4, 0, 4, 0, 1, 8), GfxAsyncReadbackData::kIdle);
    EXPECT_TRUE(log.Contains("AsyncGPUReadback - Not enough space in the destination buffer: 64/16"));

    AsyncReadbackBuffer large;
    large.Init(128, MemLabelId::TempBackgroundJobAlloc, nullptr);
    EXPECT_FALSE(large.UsesInlineStorage());
    // The extent comes from the level itself: 8x4 pixels at 4 bytes is 128, the full capacity.
    EXPECT_EQ(large.RequestTextureMip(texture, 0), GfxAsyncReadbackData::kPending);
    EXPECT_EQ(large.GetRequest().width, 8);
    m_Readback.CompleteAll();
    EXPECT_EQ(large.Update(false), GfxAsyncReadbackData::kDone);
    // 0xAB is the byte the test device leaves in a destination it has completed, so finding it
    // proves that the data arrived here.
    EXPECT_EQ(static_cast<uint8_t*>(large.GetData())[3], 0xAB);

    // Declared before the buffer that points into it, so that it is destroyed after it.
    std::vector<uint8_t> mine(32);
    AsyncReadbackBuffer caller;
    caller.Init(32, MemLabelId::TempBackgroundJobAlloc, mine.data());
    EXPECT_EQ(caller.GetData(), mine.data());
    EXPECT_EQ(caller.RequestBuffer(3, 64, 32, 16), GfxAsyncReadbackData::kPending);
    // A buffer request carries its byte offset in x, the field that holds the horizontal offset
    // for a texture.
    EXPECT_EQ(caller.GetRequest().x, 16);
    EXPECT_EQ(caller.GetRequest().kind, kAsyncReadbackBuffer);
}

// A whole-level request for a level the texture lacks is refused like any other; its
// size is never computed by an out-of-range shift.
TEST_F(AsyncReadbackTest, WholeLevelRequestsOfMissingLevelsAreRefused)
{
    Texture2D& texture = NewTexture2D(8, 4, 4, -1);
    AsyncReadbackBuffer buffer;
    buffer.Init(256, MemLabelId::TempBackgroundJobAlloc, nullptr);
    LogCapture log;
    // 4 is the first level the texture lacks, and 31, 32 and 40 lie around the width of a 32-bit
    // shift. The negative ones appear in the message as unsigned numbers, -1 as 4294967295 and
    // INT32_MIN as 2147483648.
    for (const int32_t mip : {4, 31, 32, 40, -1, INT32_MIN})
    {
        log.Clear();
        EXPECT_EQ(buffer.RequestTextureMip(texture, mip), GfxAsyncReadbackData::kIdle) << mip;
        EXPECT_TRUE(log.Contains("AsyncGPUReadback - Invalid mipIndex: " + std::to_string(uint32_t(mip)))) << mip;
    }
    // The refusal has to come before the device is asked for anything.
    EXPECT_TRUE(m_Readback.requests.empty());
}

// Records the order of callbacks. The user data pointer handed to the manager is the log itself,
// so the log has to outlive the request.
struct CallbackLog
{
    std::vector<std::string> events;
    static void OnDone(AsyncGPUReadbackRequest* request, void* self)
    {
        // The status is read through the request while the callback runs, which requires the node
        // not to be recycled before the callback returns.
        static_cast<CallbackLog*>(self)->events.push_back(request->request->buffer.GetStatus() == 0 ? "done" : "failed");
    }
    static void OnRelease(void* self) { static_cast<CallbackLog*>(self)->events.push_back("release"); }
};

TEST_F(AsyncReadbackTest, ManagerCallsBackOnTheFrameARequestCompletesAndRecyclesItTheNext)
{
    CreateAsyncReadbackManager();
    AsyncReadbackManager& manager = *GetAsyncReadbackManager();
    // Creating the manager installs its update in the player loop, and destroying it must take it
    // out again, as the end of this test checks.
    ASSERT_NE(PlayerLoopStepFunctions[kPlayerLoopStep_EarlyUpdate_UpdateAsyncReadbackManager], nullptr);
    Texture2D& texture = NewTexture2D(8, 4, 4, 1);

    LogCapture log;
    // With no caller array given, a refused request yields a null handle and takes no place among
    // the pending ones.
    EXPECT_EQ(manager.RequestBuffer(0, 64, 4, 0, nullptr).request, nullptr);
    EXPECT_EQ(manager.GetPendingCount(), 0u);

    CallbackLog calls;
    const AsyncGPUReadbackRequest request = manager.RequestTexture(texture, 0, 0, 2, 0, 2, 0, 1, 8, nullptr);
    ASSERT_NE(request.request, nullptr);
    manager.SetCallback(request, &CallbackLog::OnDone, &CallbackLog::OnRelease, &calls);
    // Runs one update through the player loop while the device is still busy, so no callback may
    // run yet.
    PlayerLoopStepFunctions[kPlayerLoopStep_EarlyUpdate_UpdateAsyncReadbackManager]();
    EXPECT_TRUE(calls.events.empty());
    m_Readback.CompleteAll();
    manager.Update();
    EXPECT_EQ(calls.events, (std::vector<std::string>{"done", "release"}));
    EXPECT_EQ(manager.GetCompletedCount(), 1u);
    EXPECT_EQ(request.request->version, request.version); // still readable this frame
    manager.Update();
    EXPECT_EQ(manager.GetFreeCount(), 1u);
    // Recycling changes the version of the node. A handle kept from before no longer matches and
    // can be told apart from one for the request that reuses the node.
    EXPECT_NE(request.request->version, request.version);

    // A callback set on a finished request runs inside SetCallback; the node is reused.
    const AsyncGPUReadbackRequest second = manager.RequestBuffer(5, 64, 4, 0, nullptr);
    EXPECT_EQ(second.request, request.request);
    m_Readback.CompleteAll();
    calls.events.clear();
    // No update ran since the device completed, so SetCallback has to notice the completion by
    // itself.
    manager.SetCallback(second, &CallbackLog::OnDone, &CallbackLog::OnRelease, &calls);
    EXPECT_EQ(calls.events, (std::vector<std::string>{"done", "release"}));

    // Pending at shutdown: released after the device finished writing.
    const AsyncGPUReadbackRequest third = manager.RequestBuffer(5, 64, 64, 0, nullptr);
    ASSERT_NE(third.request, nullptr);
    // The second request has already finished, so only the third may add a wait during the
    // shutdown.
    const int32_t waits = m_Readback.waits;
    DestroyAsyncReadbackManager();
    EXPECT_EQ(m_Readback.waits, waits + 1);
    EXPECT_TRUE(m_Readback.live.empty());
    EXPECT_EQ(GetAsyncReadbackManager(), nullptr);
    EXPECT_EQ(PlayerLoopStepFunctions[kPlayerLoopStep_EarlyUpdate_UpdateAsyncReadbackManager], nullptr);
}

// Setting a callback again replaces the first, whose user data is released at
// once (a managed delegate's handle would otherwise stay held for good).
TEST_F(AsyncReadbackTest, AReplacedCallbackReleasesItsUserData)
{
    CreateAsyncReadbackManager();
    AsyncReadbackManager& manager = *GetAsyncReadbackManager();
    CallbackLog first, second;
    const AsyncGPUReadbackRequest request = manager.RequestBuffer(5, 64, 4, 0, nullptr);
    ASSERT_NE(request.request, nullptr);
    manager.SetCallback(request, &CallbackLog::OnDone, &CallbackLog::OnRelease, &first);
    manager.SetCallback(request, &CallbackLog::OnDone, &CallbackLog::OnRelease, &second);
    // The replaced callback is released without having been called, and before the request
    // completes.
    EXPECT_EQ(first.events, std::vector<std::string>{"release"});
    // The same user data set again is kept, not released under its new owner.
    manager.SetCallback(request, &CallbackLog::OnDone, &CallbackLog::OnRelease, &second);
    EXPECT_TRUE(second.events.empty());
    m_Readback.CompleteAll();
    manager.Update();
    // Completion must not release the replaced user data a second time.
    EXPECT_EQ(first.events, std::vector<std::string>{"release"});
    EXPECT_EQ(second.events, (std::vector<std::string>{"done", "release"}));
    DestroyAsyncReadbackManager();
}

// A callback that sets a callback on its own request: the user data it ran with is
// released once, after it returned (unless it was set again), and the new one runs.
TEST_F(AsyncReadbackTest, ACallbackSettingAnotherOnItsOwnRequestReleasesItsDataAfterItReturns)
{
    // A scripted callback: each instance says what it does to its own request while it runs, and
    // its events go to the list shared by the case.
    struct Step
    {
        std::vector<std::string>* events;
        const char* name;
        Step* next;
        // How many runs register the step again. With 2, the first and second run do so and the
        // third does not, giving three calls and then one release.
        int32_t timesSetAgain;
        bool releaseAll;
        static void OnDone(AsyncGPUReadbackRequest* request, void* self)
        {
            Step& step = *static_cast<Step*>(self);
            if (step.timesSetAgain-- > 0)
                GetAsyncReadbackManager()->SetCallback(*request, &OnDone, &OnRelease, &step);
            // Comes after the step set itself again, so when both apply this registration replaces
            // that one.
            if (step.next != nullptr)
                GetAsyncReadbackManager()->SetCallback(*request, &OnDone, &OnRelease, step.next);
            // Runs last and drops whatever was registered above: a step that had set itself again
            // is then released but not called a second time.
            if (step.releaseAll)
                GetAsyncReadbackManager()->ReleaseAll();
            // Logged at the end on purpose. If user data were released while its callback still
            // ran, its release would appear before its done and the comparison would fail.
            step.events->push_back(std::string(step.name) + " done");
        }
        static void OnRelease(void* self)
        {
            Step& step = *static_cast<Step*>(self);
            step.events->push_back(std::string(step.name) + " release");
        }
    };
    const struct
    {
        const char* name;
        bool another;
        int32_t timesSetAgain;
        bool releaseAll;
        std::vector<std::string> events;
    } cases[] = {
        {"another callback", true, 0, false, {"first done", "first release", "second done", "second release"}},
        {"itself again", false, 2, false, {"first done", "first done", "first done", "first release"}},
        // Set again and then replaced, its user data is still released only once.
        {"itself, then another", true, 1, false, {"first done", "first release", "second done", "second release"}},
        {"itself, then every request released", false, 1, true, {"first done", "first release"}},
    };
    CreateAsyncReadbackManager();
    AsyncReadbackManager& manager = *GetAsyncReadbackManager();
    for (const auto& c : cases)
    {
        std::vector<std::string> events;
        // Created before the first step, which points to it. Both live on the stack for one case
        // and must stay alive until the updates below have released them.
        Step second{&events, "second", nullptr, 0, false};
        Step first{&events, "first", c.another ? &second : nullptr, c.timesSetAgain, c.releaseAll};
        const AsyncGPUReadbackRequest request = manager.RequestBuffer(5, 64, 4, 0, nullptr);
        ASSERT_NE(request.request, nullptr);
        manager.SetCallback(request, &Step::OnDone, &Step::OnRelease, &first);
        m_Readback.CompleteAll();
        manager.Update();
        EXPECT_EQ(events, c.events) << c.name;
        // This update recycles the finished request, the moment at which user data left on it
        // would be released again.
        manager.Update();
        EXPECT_EQ(events, c.events) << c.name << ": nothing is left to release with the request";
    }
    DestroyAsyncReadbackManager();
}

// The engine's release event arriving inside a callback that an update or a wait
// runs: the requests not yet called back are released without their callback, and
// the walk that ran it stops there.
TEST_F(AsyncReadbackTest, ReleaseAllInsideACallbackReleasesTheRestUncalled)
{
    // Counts calls and releases separately, because a request dropped by ReleaseAll must be
    // released without being called.
    struct Tally
    {
        int32_t calledBack = 0;
        int32_t released = 0;
        static void OnDone(AsyncGPUReadbackRequest*, void* self)
        {
            ++static_cast<Tally*>(self)->calledBack;
            // Called while the manager is still walking its requests, which frees the ones that
            // the walk has not reached as well as the one it is on.
            GetAsyncReadbackManager()->ReleaseAll();
        }
        static void OnRelease(void* self) { ++static_cast<Tally*>(self)->released; }
    };
    const struct
    {
        const char* name;
        bool update;
    } cases[] = {{"an update", true}, {"a wait for all", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new manager for each case, so that the count of free requests starts at zero.
        CreateAsyncReadbackManager();
        AsyncReadbackManager& manager = *GetAsyncReadbackManager();
        Tally tallies[4];
        for (Tally& tally : tallies)
        {
            // The last one is still in progress when an update runs the callbacks.
            if (c.update && &tally == &tallies[3])
                m_Readback.CompleteAll();
            // For the update case the first three requests are complete at this point and the
            // fourth is issued afterwards, so finished and pending ones are both released. For the
            // wait case none is complete before WaitAll.
            manager.SetCallback(manager.RequestBuffer(5, 64, 4, 0, nullptr), &Tally::OnDone, &Tally::OnRelease, &tally);
        }
        if (c.update)
            manager.Update();
        else
            manager.WaitAll();
        int32_t calledBack = 0;
        for (const Tally& tally : tallies)
        {
            EXPECT_EQ(tally.released, 1);
            calledBack += tally.calledBack;
        }
        // Only the sum is checked, so the test does not depend on which request is called back
        // first.
        EXPECT_EQ(calledBack, 1);
        // All four requests are back in the pool, including the one whose callback was running.
        EXPECT_EQ(manager.GetFreeCount(), 4u);
        EXPECT_EQ(manager.GetCompletedCount() + manager.GetPendingCount(), 0u);
        // A request left in a list by the interrupted walk would be released again here.
        manager.Update();
        for (const Tally& tally : tallies)
            EXPECT_EQ(tally.released, 1);
        DestroyAsyncReadbackManager();
        m_Readback.requests.clear(); // these destinations went away with the requests
    }
}

// A callback that released every request and issued a new one may be handed its own
// request back from the pool: the new request is called back once it completed, not
// at once, and the old callback's user data is released once.
TEST_F(AsyncReadbackTest, ARequestIssuedAfterReleasingAllIsCalledBackWhenItCompletes)
{
    struct Reissue
    {
        CallbackLog* calls;
        int32_t released = 0;
        static void OnDone(AsyncGPUReadbackRequest*, void* self)
        {
            AsyncReadbackManager& manager = *GetAsyncReadbackManager();
            // Frees the request this callback is running for, so the request made next can receive
            // the same node with a new version.
            manager.ReleaseAll();
            const AsyncGPUReadbackRequest request = manager.RequestBuffer(6, 64, 4, 0, nullptr);
            // The new request is pending. If its node still counted as completed, this call would
            // run the callback at once.
            manager.SetCallback(request, &CallbackLog::OnDone, &CallbackLog::OnRelease, static_cast<Reissue*>(self)->calls);
        }
        static void OnRelease(void* self) { ++static_cast<Reissue*>(self)->released; }
    };
    const struct
    {
        const char* name;
        // Selects which path runs the callback: the manager's update, or SetCallback on a request
        // that an earlier update had already finished.
        bool setAfterCompletion;
    } cases[] = {{"run by an update", false}, {"run as it is set", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CreateAsyncReadbackManager();
        AsyncReadbackManager& manager = *GetAsyncReadbackManager();
        CallbackLog calls;
        Reissue reissue{&calls};
        const AsyncGPUReadbackRequest first = manager.RequestBuffer(5, 64, 4, 0, nullptr);
        if (!c.setAfterCompletion)
            manager.SetCallback(first, &Reissue::OnDone, &Reissue::OnRelease, &reissue);
        m_Readback.CompleteAll();
        // With the callback set beforehand, this update runs it. Otherwise the request merely
        // completes and stays valid until the next update, so the handle can still be used below.
        manager.Update();
        if (c.setAfterCompletion)
            manager.SetCallback(first, &Reissue::OnDone, &Reissue::OnRelease, &reissue);
        EXPECT_EQ(reissue.released, 1);
        // The new request must not inherit the completed state of the old one.
        EXPECT_TRUE(calls.events.empty());
        EXPECT_EQ(manager.GetPendingCount(), 1u);
        // The new request was issued after the first CompleteAll, so it needs one of its own.
        m_Readback.CompleteAll();
        manager.Update();
        EXPECT_EQ(calls.events, (std::vector<std::string>{"done", "release"}));
        EXPECT_EQ(reissue.released, 1);
        DestroyAsyncReadbackManager();
        m_Readback.requests.clear(); // these destinations went away with the requests
    }
}

// A caller's destination array descriptor: its data pointer, then its length in bytes.
struct ArrayDescriptor
{
    // Stores only the address and the length. The array must outlive the descriptor's use and must
    // not be resized, or the stored pointer would dangle.
    explicit ArrayDescriptor(std::vector<uint8_t>& array)
    {
        void* data = array.data();
        const uint64_t length = array.size();
        // Copied as bytes because a byte array need not be aligned for a pointer. With 8-byte
        // pointers the two values fill the 16 bytes exactly.
        std::memcpy(bytes, &data, sizeof(data));
        std::memcpy(bytes + sizeof(data), &length, sizeof(length));
    }
    uint8_t bytes[16] = {};
};

// The caller's array is the destination: one shorter than the request is refused, not
// written past (the sanitizers watch the array's end).
TEST_F(AsyncReadbackTest, ACallersArrayShorterThanTheRequestIsRefused)
{
    Texture2D& texture = NewTexture2D(4, 4, 4, 1);
    CreateAsyncReadbackManager();
    AsyncReadbackManager& manager = *GetAsyncReadbackManager();
    // The buffer request needs 16 bytes and the texture request 4x4 pixels at 4 bytes, 64. The
    // lengths cover one byte short, an exact fit, too short and longer than needed, which is
    // accepted.
    const struct
    {
        bool texture;
        size_t length;
        int32_t status;
        const char* message;
    } cases[] = {
        {false, 15, GfxAsyncReadbackData::kIdle, "AsyncGPUReadback - Not enough space in the destination buffer: 16/15"},
        {false, 16, GfxAsyncReadbackData::kPending, nullptr},
        {true, 40, GfxAsyncReadbackData::kIdle, "AsyncGPUReadback - Not enough space in the destination buffer: 64/40"},
        {true, 80, GfxAsyncReadbackData::kPending, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.texture ? "texture" : "buffer") << " into " << c.length << " bytes");
        std::vector<uint8_t> destination(c.length);
        const ArrayDescriptor descriptor(destination);
        LogCapture log;
        const AsyncGPUReadbackRequest request = c.texture ? manager.RequestTexture(texture, 0, 0, 4, 0, 4, 0, 1, 8, descriptor.bytes)
                                                          : manager.RequestBuffer(5, 64, 16, 0, descriptor.bytes);
        // With a caller's array a refusal still returns a request, whose idle status tells that it
        // failed.
        ASSERT_NE(request.request, nullptr);
        EXPECT_EQ(request.request->buffer.GetStatus(), c.status);
        m_Readback.CompleteAll();
        manager.Update();
        // A null message makes both sides false and is never passed to Contains.
        EXPECT_EQ(c.message != nullptr && log.Contains(c.message), c.message != nullptr);
        // The vector starts zeroed, so a refused request must leave its first byte at 0.
        EXPECT_EQ(destination[0], c.message != nullptr ? 0 : 0xAB);
        // Recycles the request while its destination still exists; the vector is destroyed at the
        // end of this iteration.
        manager.Update();
        m_Readback.requests.clear(); // this destination goes away
    }
    DestroyAsyncReadbackManager();
}

TEST_F(AsyncReadbackTest, WaitAllCompletesPendingRequestsAndCallsBack)
{
    CreateAsyncReadbackManager();
    AsyncReadbackManager& manager = *GetAsyncReadbackManager();
    CallbackLog calls;
    std::vector<uint8_t> destination(8);
    const ArrayDescriptor descriptor(destination);
    const AsyncGPUReadbackRequest request = manager.RequestBuffer(5, 64, 8, 0, descriptor.bytes);
    // The release callback may be null when the user data needs no cleanup.
    manager.SetCallback(request, &CallbackLog::OnDone, nullptr, &calls);
    // CompleteAll is not called, so the wait itself must make the device finish and then run the
    // callback.
    manager.WaitAll();
    EXPECT_EQ(calls.events, std::vector<std::string>{"done"});
    EXPECT_EQ(destination[0], 0xAB);
    EXPECT_EQ(manager.GetPendingCount(), 1u); // released by a later update
    DestroyAsyncReadbackManager();
}
}
