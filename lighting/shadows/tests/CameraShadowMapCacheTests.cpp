/*
 * Tests the cache against a real temporary-texture pool, using the pool's taken and free counts to
 * show who holds the textures. The fixture creates the pool and one cache; tests borrow maps,
 * insert them and compare the counts around Clear or Destroy. The last test takes the same path
 * through the installed forward-loop functions instead of calling the cache directly.
 */
#include <gtest/gtest.h>

#include "graphics/textures/RenderBufferManager.h"
#include "graphics/textures/tests/RenderTextureTestFixture.h"
#include "lighting/lights/SharedLightData.h"
#include "lighting/shadows/CameraShadowMapCache.h"
#include "rendering/camera/shadows/ForwardShadowHooks.h"

namespace
{
class CameraShadowMapCacheTest : public RenderTextureTest
{
protected:
    CameraShadowMapCacheTest()
    {
        RenderBufferManager::Create();
        m_Pool = GetRenderBufferManager();
        m_Cache = CameraShadowMapCache::Create();
    }
    ~CameraShadowMapCacheTest() override
    {
        // Ignored when a test has already destroyed the cache and set the pointer to null. The
        // pool goes last, since its textures must be cleaned up while it exists.
        CameraShadowMapCache::Destroy(m_Cache);
        m_Pool->Cleanup();
        RenderBufferManager::Destroy();
    }

    // The texture counts as taken until it is released, either directly or by inserting the record
    // and clearing the cache.
    CachedShadowMap NewShadowMap()
    {
        CachedShadowMap record;
        record.shadowMap = m_Pool->GetTempBuffer2D(256, 256, 92, 0, 0, 0, 0, 1, 0);
        return record;
    }

    RenderBufferManager* m_Pool = nullptr;
    CameraShadowMapCache* m_Cache = nullptr;
};
} // namespace

TEST_F(CameraShadowMapCacheTest, RecordsAreFoundByLightAndTheFirstOneStays)
{
    const CachedShadowMap first = NewShadowMap(), second = NewShadowMap(), other = NewShadowMap();
    ASSERT_NE(first.shadowMap, nullptr);
    m_Cache->Insert(first, -7);
    m_Cache->Insert(other, 12);
    m_Cache->Insert(second, -7);

    ASSERT_NE(m_Cache->Find(-7), nullptr);
    EXPECT_EQ(m_Cache->Find(-7)->shadowMap, first.shadowMap);
    EXPECT_EQ(m_Cache->Find(12)->shadowMap, other.shadowMap);
    // Neither id was inserted; 11 sits next to the stored 12, so a lookup returning the nearest
    // key would fail here.
    EXPECT_EQ(m_Cache->Find(0), nullptr);
    EXPECT_EQ(m_Cache->Find(11), nullptr);
    // The record is handed out in place.
    m_Cache->Find(12)->data.splitSpheres[0].x = 3;
    EXPECT_EQ(m_Cache->Find(12)->data.splitSpheres[0].x, 3);
    // The cache has also queued this map, but the test never calls Clear, so it is released once.
    m_Pool->ReleaseTempBuffer(second.shadowMap);
}

// The forward loop draws with the map it rendered even when the cache keeps an
// earlier one for the light: that map stays lent for the render and goes back
// to the pool when the camera clears its cache.
TEST_F(CameraShadowMapCacheTest, TheMapOfASecondInsertGoesBackToThePoolOnClear)
{
    enum Second { kAnotherMap, kTheSameMap, kNoMap };
    const struct
    {
        const char* what;
        Second second;
        // Distinct textures lent after both inserts, and so also the number free after Clear: two
        // maps give 2, while the same map twice or an empty second record gives 1.
        size_t takenBeforeClear;
    } cases[] = {
        {"another map", kAnotherMap, 2},
        {"the stored map again", kTheSameMap, 1},
        {"a record without a map", kNoMap, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const CachedShadowMap first = NewShadowMap();
        ASSERT_NE(first.shadowMap, nullptr);
        m_Cache->Insert(first, 9);
        const CachedShadowMap second = c.second == kAnotherMap ? NewShadowMap() : c.second == kTheSameMap ? first : CachedShadowMap{};
        m_Cache->Insert(second, 9);
        EXPECT_EQ(m_Cache->Find(9)->shadowMap, first.shadowMap);
        EXPECT_EQ(m_Cache->GetCount(), 1u);
        EXPECT_EQ(m_Pool->GetTakenTextureCount(), c.takenBeforeClear) << "still drawn with during the render";
        m_Cache->Clear();
        EXPECT_EQ(m_Pool->GetTakenTextureCount(), 0u);
        EXPECT_EQ(m_Pool->GetFreeTextureCount(), c.takenBeforeClear);
        // Drops the free textures so the next case starts from zero; otherwise the two left by the
        // first case would break the count of 1 expected by the second.
        m_Pool->Cleanup();
    }
}

TEST_F(CameraShadowMapCacheTest, ClearReturnsTheStoredShadowMapsToThePool)
{
    // Clearing an empty cache must be harmless.
    m_Cache->Clear();
    EXPECT_EQ(m_Cache->GetCount(), 0u);

    m_Cache->Insert(NewShadowMap(), 1);
    m_Cache->Insert(NewShadowMap(), 2);
    // This makes three records but only two textures, so Clear must skip the missing map.
    m_Cache->Insert(CachedShadowMap{}, 3); // no texture
    ASSERT_EQ(m_Pool->GetTakenTextureCount(), 2u);
    m_Cache->Clear();
    EXPECT_EQ(m_Cache->GetCount(), 0u);
    EXPECT_EQ(m_Pool->GetTakenTextureCount(), 0u);
    EXPECT_EQ(m_Pool->GetFreeTextureCount(), 2u);

    // Still usable after clearing.
    m_Cache->Insert(NewShadowMap(), 1);
    EXPECT_NE(m_Cache->Find(1), nullptr);
    m_Cache->Clear();
}

TEST_F(CameraShadowMapCacheTest, DestroyKeepsTheTexturesLent)
{
    m_Cache->Insert(NewShadowMap(), 5);
    CameraShadowMapCache::Destroy(m_Cache);
    // Keeps the fixture's destructor from deleting the cache a second time.
    m_Cache = nullptr;
    // The map is still lent because Destroy frees the record without going through Clear.
    EXPECT_EQ(m_Pool->GetTakenTextureCount(), 1u);
    CameraShadowMapCache::Destroy(nullptr);
}

TEST_F(CameraShadowMapCacheTest, TheForwardLoopStoresAndFindsMapsThroughTheCameraCache)
{
    // A copy, because the install overwrites the shared table; `hooks` below is a reference and
    // therefore sees the installed functions.
    const ForwardShadowHooks saved = GetForwardShadowHooks();
    InstallCameraShadowMapCache();
    const ForwardShadowHooks& hooks = GetForwardShadowHooks();
    const CachedShadowMap map = NewShadowMap();
    EXPECT_EQ(hooks.findShadowMap(m_Cache, 4), nullptr);
    hooks.storeShadowMap(m_Cache, map, 4);
    ASSERT_NE(hooks.findShadowMap(m_Cache, 4), nullptr);
    EXPECT_EQ(hooks.findShadowMap(m_Cache, 4)->shadowMap, map.shadowMap);

    SharedLightData light(MemLabelId::Shadow);
    light.m_Shadows.m_Strength = 0.25f;
    light.m_Shadows.m_NearPlane = 0.7f;
    ShadowSettings read;
    hooks.readLightShadows(light, read);
    // Exact comparison works for floats here because the settings are copied, not computed.
    EXPECT_EQ(read.m_Strength, 0.25f);
    EXPECT_EQ(read.m_NearPlane, 0.7f);
    GetForwardShadowHooks() = saved;
    // Returns the stored map to the pool before the fixture destroys the cache, which would leave
    // it lent.
    m_Cache->Clear();
}
