#pragma once

#include <cstdint>

#include "rendering/camera/shadows/CachedShadowMap.h"

// Per-camera table of the shadow maps rendered during one camera render, keyed
// by the owning light's instance id.
class CameraShadowMapCache
{
public:
    CameraShadowMapCache();
    ~CameraShadowMapCache();
    CameraShadowMapCache(const CameraShadowMapCache&) = delete;
    CameraShadowMapCache& operator=(const CameraShadowMapCache&) = delete;

    static CameraShadowMapCache* Create();
    // Frees the records; their textures are not released. Null is ignored.
    static void Destroy(CameraShadowMapCache* cache);

    // A record already stored for `lightID` is kept unchanged; the map of the
    // new one is released with the others on Clear.
    void Insert(const CachedShadowMap& record, int32_t lightID);
    // The stored record, usable in place; null when there is none.
    CachedShadowMap* Find(int32_t lightID);
    // Returns every stored shadow map not destroyed since to the temporary-texture pool, then empties the table.
    void Clear();
    size_t GetCount() const;

    struct Table;

private:
    Table* m_Table;
};

// Fill the camera's shadow-cache slots and the forward loop's cache and light-shadow slots.
void InstallCameraShadowMapCache();
