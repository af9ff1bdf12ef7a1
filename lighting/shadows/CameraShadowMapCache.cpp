/*
 * Keeps the shadow maps drawn during a camera render, keyed by light, and lends them to the camera
 * and the forward shadow loop through two tables of function pointers. The loop stores a map after
 * drawing it and looks it up by light id; the camera clears the cache afterwards, which hands the
 * textures back to the temporary pool. Callers hold the cache as an untyped pointer, so the
 * installed functions cast it back before forwarding the call. Destroying a cache frees only its
 * table, so Clear has to come first if the textures are to return to the pool.
 */
#include "lighting/shadows/CameraShadowMapCache.h"

#include <map>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "graphics/textures/RenderBufferManager.h"
#include "graphics/textures/RenderTexture.h"
#include "lighting/lights/SharedLightData.h"
#include "lighting/rendernodes/ShadowSupport.h"
#include "objects/settings/BuildSettings.h"
#include "rendering/camera/CameraRenderHooks.h"
#include "rendering/camera/shadows/ForwardShadowHooks.h"

// Maps go back to the pool by instance id: after the draws, the camera's
// scripts reach them as the global shadow texture and may destroy them.
struct CameraShadowMapCache::Table
{
    struct Record
    {
        CachedShadowMap map;
        // Taken at insert time, while the map's pointer is valid; 0 means the record has no map.
        int32_t mapID;
    };
    // Map nodes do not move when others are added, so a pointer from Find outlives later inserts
    // and ends with Clear or the cache itself.
    std::map<int32_t, Record> records;
    // Maps of second inserts: the first record stays, but the caller still
    // draws with the map it passed, so it goes back to the pool with the rest.
    std::vector<int32_t> dropped;
};

namespace
{
    AutoInitializeAndCleanup g_CameraShadowMapCacheRecord([](void*) { InstallCameraShadowMapCache(); },
                                                          [](void*) {
                                                              // Empties the same eight slots that
                                                              // InstallCameraShadowMapCache fills, so none keeps
                                                              // pointing here after cleanup.
                                                              CameraRenderHooks& hooks = GetCameraRenderHooks();
                                                              hooks.createShadowCache = nullptr;
                                                              hooks.clearShadowCache = nullptr;
                                                              hooks.destroyShadowCache = nullptr;
                                                              ForwardShadowHooks& shadows = GetForwardShadowHooks();
                                                              shadows.findShadowMap = nullptr;
                                                              shadows.storeShadowMap = nullptr;
                                                              shadows.readLightShadows = nullptr;
                                                              shadows.shadowsEnabled = nullptr;
                                                              shadows.softShadowsEnabled = nullptr;
                                                          },
                                                          -1);
}

CameraShadowMapCache::CameraShadowMapCache() : m_Table(VISTREL_NEW(Table, MemLabelId::Shadow)()) {}

CameraShadowMapCache::~CameraShadowMapCache()
{
    VISTREL_DELETE(m_Table, MemLabelId::Shadow);
}

CameraShadowMapCache* CameraShadowMapCache::Create()
{
    return VISTREL_NEW(CameraShadowMapCache, MemLabelId::Shadow)();
}

void CameraShadowMapCache::Destroy(CameraShadowMapCache* cache)
{
    if (cache != nullptr)
        VISTREL_DELETE(cache, MemLabelId::Shadow);
}

void CameraShadowMapCache::Insert(const CachedShadowMap& record, int32_t lightID)
{
    const int32_t mapID = record.shadowMap != nullptr ? record.shadowMap->GetInstanceID() : 0;
    // emplace leaves an existing entry alone, and `found` then refers to the earlier record.
    const auto [found, inserted] = m_Table->records.emplace(lightID, Table::Record{ record, mapID });
    // If light 9 holds map 5 and map 8 arrives, 8 is queued for release. If map 5 arrives again
    // nothing is queued, as its record already returns it and a second entry would release it
    // twice.
    if (!inserted && mapID != 0 && mapID != found->second.mapID)
        m_Table->dropped.push_back(mapID);
}

CachedShadowMap* CameraShadowMapCache::Find(int32_t lightID)
{
    const auto found = m_Table->records.find(lightID);
    return found != m_Table->records.end() ? &found->second.map : nullptr;
}

void CameraShadowMapCache::Clear()
{
    // With no pool there is nowhere to return textures, but the table is still emptied below.
    if (RenderBufferManager* pool = GetRenderBufferManager())
    {
        const auto release = [pool](int32_t mapID) {
            // The id is resolved again here: a map destroyed since the insert gives null and is
            // skipped, where a kept pointer would dangle.
            if (RenderTexture* map = mapID != 0 ? dynamic_instanceID_cast<RenderTexture>(mapID) : nullptr)
                pool->ReleaseTempBuffer(map);
        };
        for (const auto& [lightID, record] : m_Table->records)
            release(record.mapID);
        for (int32_t mapID : m_Table->dropped)
            release(mapID);
    }
    m_Table->records.clear();
    m_Table->dropped.clear();
}

size_t CameraShadowMapCache::GetCount() const
{
    // Counts lights with a record, including records without a map; queued second maps are not
    // counted.
    return m_Table->records.size();
}

void InstallCameraShadowMapCache()
{
    CameraRenderHooks& hooks = GetCameraRenderHooks();
    hooks.createShadowCache = []() -> void* { return CameraShadowMapCache::Create(); };
    // The cache must not be null here, unlike in the destroy slot, whose function checks for it.
    hooks.clearShadowCache = [](void* cache) { static_cast<CameraShadowMapCache*>(cache)->Clear(); };
    hooks.destroyShadowCache = [](void* cache) { CameraShadowMapCache::Destroy(static_cast<CameraShadowMapCache*>(cache)); };

    ForwardShadowHooks& shadows = GetForwardShadowHooks();
    shadows.findShadowMap = [](void* cache, int32_t lightID) { return static_cast<CameraShadowMapCache*>(cache)->Find(lightID); };
    shadows.storeShadowMap = [](void* cache, const CachedShadowMap& map, int32_t lightID) {
        static_cast<CameraShadowMapCache*>(cache)->Insert(map, lightID);
    };
    shadows.readLightShadows = [](const SharedLightData& light, ShadowSettings& out) { out = light.m_Shadows; };
    shadows.shadowsEnabled = [] { return IsShadowRenderingEnabled(true); };
    shadows.softShadowsEnabled = [](int32_t qualityShadows, float shadowDistance) {
        const BuildSettings* build = GetBuildSettingsPtr();
        // Without build settings, soft shadows count as disabled.
        return build != nullptr && AreSoftShadowsEnabled(build->hasShadows, build->hasSoftShadows, qualityShadows, shadowDistance);
    };
}
