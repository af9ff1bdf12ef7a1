#pragma once

#include <cstdint>

#include "core/math/Matrix4x4f.h"
#include "core/math/Vector3f.h"

class RenderTexture;

// What the shadow renderer produced with a light's shadow map.
struct ShadowMapData
{
    Matrix4x4f worldToShadow[4];
    Vector4f splitSpheres[4];
};

// One light's shadow map, kept for the rest of the camera's render.
struct CachedShadowMap
{
    RenderTexture* shadowMap = nullptr; // a temporary render texture
    ShadowMapData data;
};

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

    // A record already stored for `lightID` is kept unchanged.
    void Insert(const CachedShadowMap& record, int32_t lightID);
    // The stored record, usable in place; null when there is none.
    CachedShadowMap* Find(int32_t lightID);
    // Returns every stored shadow map to the temporary-texture pool, then empties the table.
    void Clear();
    size_t GetCount() const;

    struct Table;

private:
    Table* m_Table;
};

// Fill the camera's shadow-cache slots.
void InstallCameraShadowMapCache();
