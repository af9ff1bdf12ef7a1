/*
 * Tests the pool that lends temporary render textures and graphics buffers. The fixture makes the
 * global manager for one test and keeps it in m_Pool; the tests request objects, mostly through
 * Get, release them and compare pointers to learn whether the pool reused one or made another.
 * Calls to GarbageCollect take the place of passing frames, while the device and log of the base
 * fixture show what reached the device or was reported. Lent textures are counted as taken and
 * released ones as free.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "graphics/device/DynamicVBO.h"
#include "graphics/textures/RenderBufferManager.h"
#include "graphics/textures/RenderBufferManagerHooks.h"
#include "graphics/textures/tests/RenderTextureTestFixture.h"

namespace
{
// Read by the camera hook at the moment of a request, so changing them between requests acts as a
// camera that changes size. The hook's lambda captures nothing and needs them at file scope.
int32_t g_CameraWidth = 0, g_CameraHeight = 0;

class RenderBufferManagerTest : public RenderTextureTest
{
protected:
    RenderBufferManagerTest()
    {
        RenderBufferManager::Create();
        m_Pool = GetRenderBufferManager();
    }
    // Cleanup needs the manager to exist, so it comes before Destroy. The hooks are global: a
    // camera hook left behind would change what the next test gets for sizes below one.
    ~RenderBufferManagerTest() override
    {
        m_Pool->Cleanup();
        RenderBufferManager::Destroy();
        GetRenderBufferManagerHooks() = RenderBufferManagerHooks{};
    }

    // Format 92 is the depth and 8 the colour; the 1 near the end is the antialiasing count. Calls
    // with equal arguments ask for the same descriptor, which is what lets the pool reuse a
    // texture.
    RenderTexture* Get(int32_t width = 64, int32_t height = 64, uint32_t flags = 0)
    {
        return m_Pool->GetTempBuffer2D(width, height, 92, 8, 0, flags, 0, 1, 0);
    }
    // Looks the object up by ID, because a pointer to it may dangle after a collection.
    static bool IsAlive(int32_t instanceID) { return Object::IDToPointer(instanceID) != nullptr; }

    // A cached copy of the global pointer. A test that destroys the manager must create one again
    // and refresh this before it ends, since the destructor calls through it.
    RenderBufferManager* m_Pool = nullptr;
};
} // namespace

TEST_F(RenderBufferManagerTest, IdenticalRequestsReuseTheMostRecentlyReleasedTexture)
{
    RenderTexture* first = Get();
    RenderTexture* second = Get();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->IsCreated());
    EXPECT_EQ(first->GetHideFlags(), 125u);
    // Names carry a running number. Skipping the 11 characters of "TempBuffer " lets atoi read it
    // up to the next space, so after "TempBuffer 7 64x64" comes "TempBuffer 8 64x64".
    EXPECT_STREQ(second->GetName(), (std::string("TempBuffer ") + std::to_string(std::atoi(first->GetName() + 11) + 1) + " 64x64").c_str());
    EXPECT_EQ(first->GetWrapModeU(), 1);
    EXPECT_EQ(first->GetAnisoLevel(), 0);

    m_Pool->ReleaseTempBuffer(first);
    m_Pool->ReleaseTempBuffer(second);
    EXPECT_EQ(m_Pool->GetFreeTextureCount(), 2u);
    // The texture released last is lent first.
    EXPECT_EQ(Get(), second);
    EXPECT_EQ(Get(), first);
    EXPECT_EQ(m_Pool->GetTakenTextureCount(), 2u);
    EXPECT_EQ(m_Pool->GetFreeTextureCount(), 0u);
}

TEST_F(RenderBufferManagerTest, ReuseIsKeyedOnTheWholeDescriptor)
{
    RenderTexture* base = Get();
    RenderTextureDescriptor key = base->GetDescriptor();
    m_Pool->ReleaseTempBuffer(base);
    // Changing any one field asks for another texture; the pooled one stays.
    for (int field = 0; field < 13; ++field)
    {
        RenderTextureDescriptor other = key;
        // Treats the descriptor as 13 consecutive 32-bit words; adding or moving a field means
        // updating the loop bound and the field numbers in the step below.
        int32_t* words = reinterpret_cast<int32_t*>(&other);
        // mipCount 0 would sanitize back to -1, so it moves by 2.
        words[field] += field == 9 ? -2 : field == 5 ? 40 : field == 11 ? 0x100 : field == 4 ? 2 : 1;
        RenderTexture* texture = m_Pool->GetTempBuffer(other);
        EXPECT_NE(texture, base) << "field " << field;
        if (texture != nullptr)
            m_Pool->ReleaseTempBuffer(texture);
    }
    EXPECT_EQ(m_Pool->GetTempBuffer(key), base);
}

TEST_F(RenderBufferManagerTest, LentTextureChangedBeforeCreationIsPooledUnderItsNewDescriptor)
{
    RenderTexture* texture = Get(64, 64, kTempBufferCreateOnFirstUse);
    ASSERT_FALSE(texture->IsCreated());
    // The width can change here because the texture is not created yet. The release has to file it
    // under 32x64; under the old key the next 64x64 request would receive a texture of the wrong
    // size.
    texture->SetWidth(32);
    m_Pool->ReleaseTempBuffer(texture);
    RenderTexture* sameRequest = Get(64, 64, kTempBufferCreateOnFirstUse);
    EXPECT_NE(sameRequest, texture);
    EXPECT_EQ(sameRequest->GetDescriptor().width, 64);
    EXPECT_EQ(Get(32, 64, kTempBufferCreateOnFirstUse), texture);
}

TEST_F(RenderBufferManagerTest, RepeatedInvalidRequestIsReportedOncePerCollection)
{
    const std::string noFormats = "RenderTexture.Create failed: colorFormat & depthStencilFormat cannot both be none.";
    const auto reports = [&] {
        const std::vector<std::string> messages = Messages();
        return std::count(messages.begin(), messages.end(), noFormats);
    };
    const auto requestWithoutFormats = [&] { return m_Pool->GetTempBuffer2D(64, 64, 0, 0, 0, 0, 0, 1, 0); };
    for (int request = 0; request < 3; ++request)
    {
        RenderTexture* texture = requestWithoutFormats();
        ASSERT_NE(texture, nullptr) << "an invalid request still lends a texture";
        EXPECT_FALSE(texture->IsCreated());
        EXPECT_FALSE(texture->Create()) << "using it is refused every time: " << request;
        m_Pool->ReleaseTempBuffer(texture);
    }
    // Three refused Create calls and one report from the pool make 4. The collection makes the
    // pool forget the bad request, so the next one is reported again and the count becomes 5.
    EXPECT_EQ(reports(), 4) << "the pool reports it once, every use again";
    m_Pool->GarbageCollect(15);
    m_Pool->ReleaseTempBuffer(requestWithoutFormats());
    EXPECT_EQ(reports(), 5);
}

// A request that turns the fallback to compatible formats off is checked with the depth
// format its texture would be made with: one the device cannot render is refused, not
// handed to the device.
TEST_F(RenderBufferManagerTest, RequestsWithoutFallbackAreCheckedWithTheDepthFormatTheyUse)
{
    // 91 with fallback is made as 93, 91 without it is not created, and 92 works without fallback.
    // The used value is not looked at when created is false.
    const struct
    {
        GraphicsFormat depth;
        bool fallback, created;
        GraphicsFormat used;
    } cases[] = {{91, true, true, 93}, {91, false, false, 0}, {92, false, true, 92}};
    for (const auto& c : cases)
    {
        RenderTextureDescriptor request;
        InitRenderTextureDesc(request);
        request.depthStencilFormat = c.depth;
        request.SetFlag(kRTFlagNoCompatibleFormat, !c.fallback);
        RenderTexture* texture = m_Pool->GetTempBuffer(request);
        ASSERT_NE(texture, nullptr);
        ASSERT_EQ(texture->IsCreated(), c.created) << int(c.depth) << " " << c.fallback;
        if (c.created)
            EXPECT_EQ(texture->GetDepthSurface()->format, c.used) << int(c.depth) << " " << c.fallback;
        else
            EXPECT_FALSE(texture->Create());
        m_Pool->ReleaseTempBuffer(texture);
    }
}

TEST_F(RenderBufferManagerTest, ReusedTextureGetsTheDefaultSamplerStateBack)
{
    struct Case
    {
        const char* name;
        int32_t filterWhileLent;
        bool reapplied;
    };
    // Filter 1 is the state the pool lends with. A 0 or 2 set while lent must be undone at the
    // next request and applied to the device again; an unchanged texture must cause no sampler
    // call.
    const Case cases[] = {{"unchanged", 1, false}, {"point filter", 0, true}, {"trilinear", 2, true}};
    for (const Case& c : cases)
    {
        RenderTexture* texture = Get();
        texture->SetFilterMode(c.filterWhileLent);
        m_Pool->ReleaseTempBuffer(texture);
        // Cleared after the release, so what is recorded comes from the Get that follows.
        m_Device.samplerApplies.clear();
        ASSERT_EQ(Get(), texture) << c.name;
        EXPECT_EQ(texture->GetFilterMode(), 1) << c.name;
        EXPECT_EQ(texture->GetWrapModeU(), 1) << c.name;
        EXPECT_EQ(!m_Device.samplerApplies.empty(), c.reapplied) << c.name;
        m_Pool->ReleaseTempBuffer(texture);
    }
}

TEST_F(RenderBufferManagerTest, UnusedTexturesAreDestroyedAfterFifteenCollections)
{
    RenderTexture* kept = Get(32, 32);
    RenderTexture* dropped = Get(16, 16);
    const int32_t keptID = kept->GetInstanceID(), droppedID = dropped->GetInstanceID();
    m_Pool->ReleaseTempBuffer(kept);
    m_Pool->ReleaseTempBuffer(dropped);
    // A texture goes once it has sat in the pool for more collections than the limit: 15 leave
    // dropped alive and the 16th destroys it. Lending kept in between takes it out of that
    // collection's reach.
    for (int frame = 1; frame <= 15; ++frame)
        m_Pool->GarbageCollect(15);
    EXPECT_TRUE(IsAlive(droppedID));
    EXPECT_EQ(Get(32, 32), kept) << "requested at the 15th collection, it stays alive";
    m_Pool->GarbageCollect(15);
    EXPECT_FALSE(IsAlive(droppedID));
    EXPECT_TRUE(IsAlive(keptID));
    EXPECT_EQ(m_Pool->GetFreeTextureCount(), 0u);

    m_Pool->ReleaseTempBuffer(kept);
    // With a limit of 0, the first collection after the release already destroys the texture.
    m_Pool->GarbageCollect(0);
    EXPECT_FALSE(IsAlive(keptID));
}

TEST_F(RenderBufferManagerTest, ReleasingTwiceKeepsOnePoolEntry)
{
    RenderTexture* texture = Get();
    m_Pool->ReleaseTempBuffer(texture);
    // The second release must not add another entry, or both requests below would receive this
    // texture and overwrite each other's contents.
    m_Pool->ReleaseTempBuffer(texture);
    EXPECT_EQ(m_Pool->GetFreeTextureCount(), 1u);
    EXPECT_EQ(Get(), texture);
    EXPECT_NE(Get(), texture);
}

TEST_F(RenderBufferManagerTest, TextureChangedInThePoolAndReleasedAgainIsPooledOnceUnderItsNewDescriptor)
{
    RenderTexture* texture = Get(64, 64, kTempBufferCreateOnFirstUse);
    m_Pool->ReleaseTempBuffer(texture);
    texture->SetWidth(32);
    // The texture is already pooled under 64x64, so this release has to move it to 32x64: one free
    // entry, found by the new size and no longer by the old.
    m_Pool->ReleaseTempBuffer(texture);
    EXPECT_EQ(m_Pool->GetFreeTextureCount(), 1u);
    RenderTexture* oldSize = Get(64, 64, kTempBufferCreateOnFirstUse);
    RenderTexture* newSize = Get(32, 64, kTempBufferCreateOnFirstUse);
    EXPECT_NE(oldSize, texture);
    EXPECT_EQ(newSize, texture);
    EXPECT_NE(Get(32, 64, kTempBufferCreateOnFirstUse), texture);
    EXPECT_EQ(m_Pool->GetTakenTextureCount(), 3u);
    EXPECT_EQ(m_Pool->GetFreeTextureCount(), 0u);
}

// A script that kept a released temporary may release its surfaces and resize it: the
// pool then lends it for its new size only, never for the request it was pooled under.
TEST_F(RenderBufferManagerTest, TextureChangedInThePoolIsLentOnlyForItsNewDescriptor)
{
    for (uint32_t flags : {0u, uint32_t(kTempBufferCreateOnFirstUse)})
    {
        RenderTexture* texture = Get(64, 64, flags);
        m_Pool->ReleaseTempBuffer(texture);
        // With flags 0 the texture was created when lent, so its surfaces are dropped before the
        // width changes.
        texture->Release();
        texture->SetWidth(32);
        // Unlike in the test above there is no second release, so the pool has to notice the
        // change when it is asked.
        RenderTexture* asked = Get(64, 64, flags);
        EXPECT_NE(asked, texture) << "flags " << flags;
        EXPECT_EQ(asked->GetDescriptor().width, 64) << "flags " << flags;
        EXPECT_EQ(Get(32, 64, flags), texture) << "flags " << flags;
    }
    EXPECT_EQ(m_Pool->GetFreeTextureCount(), 0u);
    EXPECT_EQ(m_Pool->GetTakenTextureCount(), 4u);
}

TEST_F(RenderBufferManagerTest, ReleasingATextureNotFromThePoolIsRefused)
{
    RenderTexture& own = NewTexture();
    m_Pool->ReleaseTempBuffer(&own);
    m_Pool->ReleaseTempBuffer(nullptr);
    // One message in total: the foreign texture is reported with its instance ID, while null is
    // ignored silently.
    EXPECT_EQ(Messages(), std::vector<std::string>{"Attempting to release a non-temporary RenderTexture as a temporary texture."});
    EXPECT_EQ(m_Log.entries()[0].instanceID, own.GetInstanceID());
    EXPECT_EQ(m_Pool->GetFreeTextureCount(), 0u);
}

TEST_F(RenderBufferManagerTest, PooledTextureDestroyedElsewhereIsNeverHandedOut)
{
    RenderTexture* survivor = Get();
    RenderTexture* victim = Get();
    m_Pool->ReleaseTempBuffer(survivor);
    m_Pool->ReleaseTempBuffer(victim);
    // The victim was released last and would be lent first, so the pool has to pass over its entry
    // and go on to the survivor.
    Object::DestroyAndUnregister(victim);
    EXPECT_EQ(Get(), survivor);
    RenderTexture* fresh = Get();
    EXPECT_NE(fresh, nullptr);
    EXPECT_NE(fresh, survivor);
    EXPECT_EQ(m_Pool->GetFreeTextureCount(), 0u);
}

TEST_F(RenderBufferManagerTest, LentTextureDestroyedElsewhereLeavesTheTakenListAtTheNextCollection)
{
    RenderTexture* kept = Get();
    for (int i = 0; i < 3; ++i)
        Object::DestroyAndUnregister(Get(32, 32));
    // Destroyed textures still count as taken, 1 + 3 = 4, until a collection drops the entries
    // whose objects are gone.
    EXPECT_EQ(m_Pool->GetTakenTextureCount(), 4u);
    m_Pool->GarbageCollect(15);
    EXPECT_EQ(m_Pool->GetTakenTextureCount(), 1u);
    m_Pool->ReleaseTempBuffer(kept);
    EXPECT_EQ(m_Pool->GetTakenTextureCount(), 0u);
    EXPECT_EQ(Get(), kept);
}

TEST_F(RenderBufferManagerTest, ReusedScriptTemporaryHasItsContentsDiscarded)
{
    RenderTexture* texture = Get(64, 64, kTempBufferCreateOnFirstUse);
    EXPECT_FALSE(texture->IsCreated()) << "created on first use";
    // Becoming active is the first use, which creates the surfaces; null then makes the texture
    // inactive before it is released.
    RenderTexture::SetActive(texture, 0, -1, 0, 0);
    RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
    m_Pool->ReleaseTempBuffer(texture);
    // Set to load by hand, so finding don't-care after the request proves that lending it again
    // reset the action.
    texture->GetColorSurface()->loadAction = kRenderLoadLoad;
    EXPECT_EQ(Get(64, 64, kTempBufferCreateOnFirstUse), texture);
    EXPECT_EQ(texture->GetColorSurface()->loadAction, kRenderLoadDontCare);
}

TEST_F(RenderBufferManagerTest, SizesBelowOneFollowTheCurrentCamera)
{
    EXPECT_EQ(Get(0, 0), nullptr) << "no camera renders";
    GetRenderBufferManagerHooks().getCurrentCameraPixelSize = [](int32_t& width, int32_t& height) {
        width = g_CameraWidth, height = g_CameraHeight;
        return true;
    };
    g_CameraHeight = 1080;
    struct Case
    {
        // One size below one makes both axes follow the camera: 0 gives its full size, and -3 on
        // 1920 gives 1920 / 3 = 640. A positive size beside it is replaced by the full camera
        // size, so 640 x -2 becomes 1920x540. The result is at least 1, even where INT_MIN divides
        // the width down to 0.
        int32_t cameraWidth, width, height, expectWidth, expectHeight;
    };
    // The last two repeat earlier requests after the camera changed.
    const Case cases[] = {{1920, 0, 0, 1920, 1080},   {1920, -2, -2, 960, 540},    {1920, 640, -2, 1920, 540},
                          {1920, INT_MIN, -2, 1, 540}, {1920, -3, 100, 640, 1080}, {1440, -3, 100, 480, 1080},
                          {1440, 0, 0, 1440, 1080}};
    for (const Case& c : cases)
    {
        g_CameraWidth = c.cameraWidth;
        RenderTexture* texture = Get(c.width, c.height);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->GetDescriptor().width, c.expectWidth) << c.width << "x" << c.height << " camera " << c.cameraWidth;
        EXPECT_EQ(texture->GetDescriptor().height, c.expectHeight) << c.width << "x" << c.height << " camera " << c.cameraWidth;
    }
    // 100x100 is square but not a power of two, 128x64 is not square, and 0x0 would follow the
    // camera, now 1440x1080. 128x128 is both and is lent.
    EXPECT_EQ(m_Pool->GetTempBuffer2D(100, 100, 92, 8, 0, kTempBufferCube, 0, 1, 0), nullptr);
    EXPECT_EQ(m_Pool->GetTempBuffer2D(128, 64, 92, 8, 0, kTempBufferCube, 0, 1, 0), nullptr);
    EXPECT_EQ(m_Pool->GetTempBuffer2D(0, 0, 92, 8, 0, kTempBufferCube, 0, 1, 0), nullptr);
    EXPECT_EQ(m_Pool->GetTempBuffer2D(64, 64, 92, 8, 0, 0, 0, 0, 0), nullptr) << "antiAliasing 0";
    RenderTexture* cube = m_Pool->GetTempBuffer2D(128, 128, 92, 8, 0, kTempBufferCube, 0, 1, 0);
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->GetDimension(), 4);
}

TEST_F(RenderBufferManagerTest, BuffersAreReusedOnlyOnceTheGpuIsDone)
{
    GfxBuffer* first = m_Pool->GetTempGfxBuffer(256, kGfxBufferTargetVertex, 16);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first->GetBufferID(), 0u);
    EXPECT_EQ(first->GetDesc().usage, 1);
    // Marks the buffer as still read by the GPU. It may be released in this state, but the pool
    // must hold it back until the flag is cleared, or new data would overwrite what the GPU is
    // reading.
    static_cast<TrackedBuffer*>(first)->inFlight = true;
    m_Pool->ReleaseTempGfxBuffer(first);

    GfxBuffer* second = m_Pool->GetTempGfxBuffer(256, kGfxBufferTargetVertex, 16);
    EXPECT_NE(second, first) << "still read by the GPU";
    EXPECT_NE(m_Pool->GetTempGfxBuffer(256, kGfxBufferTargetVertex, 32), first) << "another stride";
    static_cast<TrackedBuffer*>(first)->inFlight = false;
    EXPECT_EQ(m_Pool->GetTempGfxBuffer(256, kGfxBufferTargetVertex, 16), first);
    EXPECT_EQ(m_Pool->GetFreeGfxBufferCount(), 0u);

    m_Pool->ReleaseTempGfxBuffer(first);
    // 16 collections, one past the limit, make the pool give the idle buffer back to the device.
    for (int frame = 0; frame < 16; ++frame)
        m_Pool->GarbageCollect(15);
    ASSERT_NE(m_Device.Find(first), nullptr);
    EXPECT_TRUE(m_Device.Find(first)->released);
    EXPECT_EQ(m_Pool->GetFreeGfxBufferCount(), 0u);
}

// A device that cannot make a buffer leaves the id it was offered free for the next buffer.
TEST_F(RenderBufferManagerTest, ABufferTheDeviceCannotMakeGivesItsIdBack)
{
    struct RefusingDevice : RenderTargetDevice
    {
        GfxBuffer* CreateBuffer(const GfxBufferDesc& desc) override
        {
            offered.push_back(desc.bufferID);
            return nullptr;
        }
        std::vector<GfxBufferID> offered;
    } refusing;
    const CurrentGfxDeviceScope scope(refusing);
    for (int request = 0; request < 3; ++request)
        EXPECT_EQ(m_Pool->GetTempGfxBuffer(256, kGfxBufferTargetVertex, 16), nullptr);
    ASSERT_EQ(refusing.offered.size(), 3u);
    // The same ID offered again shows that it was given back after the refusal; otherwise one ID
    // would be lost with each failed request.
    EXPECT_EQ(refusing.offered[1], refusing.offered[0]);
    EXPECT_EQ(refusing.offered[2], refusing.offered[0]);
    // The next allocation gets the freed ID too. It is released again, so the test ends without
    // holding one.
    const GfxBufferID next = AllocateGfxBufferID();
    EXPECT_EQ(next, refusing.offered[0]);
    ReleaseGfxBufferID(next);
}

TEST_F(RenderBufferManagerTest, UnpooledTransientBuffersAreItsTemporaryBuffers)
{
    DynamicVBO vbo(m_Device);
    // In this mode the DynamicVBO borrows its transient buffers from the manager, which the counts
    // and pointers below rely on.
    ASSERT_FALSE(vbo.UsesPooledTransientBuffers());
    GfxBuffer* first = vbo.AllocateTransientBuffer(kDynamicBufferVertex, 256, 16).buffer;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetDesc().size, 256u);
    EXPECT_EQ(first->GetDesc().stride, 16u);
    EXPECT_EQ(m_Pool->GetFreeGfxBufferCount(), 0u);
    vbo.RecycleTransientBuffers();
    EXPECT_EQ(m_Pool->GetFreeGfxBufferCount(), 1u) << "given back at the end of the frame";
    EXPECT_EQ(vbo.AllocateTransientBuffer(kDynamicBufferVertex, 256, 16).buffer, first);

    // The manager goes while the buffer is lent: it goes to the device instead, and
    // later requests fail with an error until a manager is there again.
    RenderBufferManager::Destroy();
    // With no manager to take it back, the lent buffer has to be released through the device, or
    // it would leak.
    vbo.RecycleTransientBuffers();
    ASSERT_NE(m_Device.Find(first), nullptr);
    EXPECT_TRUE(m_Device.Find(first)->released);
    {
        LogCapture log;
        EXPECT_EQ(vbo.AllocateTransientBuffer(kDynamicBufferVertex, 64, 16).buffer, nullptr);
        EXPECT_TRUE(log.Contains("AllocateTransientBuffer: no render buffer manager"));
    }
    RenderBufferManager::Create();
    // The old pointer dangles after Destroy, and the fixture's destructor calls Cleanup through
    // m_Pool, so it must name the new manager.
    m_Pool = GetRenderBufferManager();
    EXPECT_NE(vbo.AllocateTransientBuffer(kDynamicBufferVertex, 64, 16).buffer, nullptr);
    vbo.RecycleTransientBuffers();
}
