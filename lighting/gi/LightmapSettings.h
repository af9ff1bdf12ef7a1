#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "lighting/gi/EnlightenSceneMapping.h"
#include "lighting/gi/LightmapRenderData.h"
#include "lighting/gi/SceneRange.h"
#include "objects/managers/GameManager.h"

class LightingSettings;

// One baked lightmap; its position in the list is the lightmap index renderers store.
struct LightmapData
{
    DECLARE_SERIALIZE(LightmapData)
    int32_t m_Lightmap = 0;
    int32_t m_DirLightmap = 0;
    int32_t m_ShadowMask = 0;
};

// Renderers' lightmap indices 0xFFFE and 0xFFFF are reserved.
constexpr int32_t kMaxLightmapCount = 0xFFFD;

// A scene's precomputed lighting: its baked lightmaps, realtime GI mapping,
// light probes and lighting settings. The active scene's sits in the manager
// context and holds the lightmaps of every additively loaded scene.
class LightmapSettings : public LevelGameManager
{
    VISTREL_CLASS(LightmapSettings, LevelGameManager)
    VISTREL_DECLARE_TRANSFER
public:
    explicit LightmapSettings(MemLabelId label);
    ~LightmapSettings() override;

    void AwakeFromLoad(int32_t mode) override;
    void CheckConsistency() override;
    void Reset() override;

    // The scene's lighting settings, or the built-in default (null before graphics start).
    LightingSettings* ResolveLightingSettings() const;
    int32_t GetLightingSettingsID() const { return m_LightingSettings; }
    void SetLightingSettingsID(int32_t instanceID) { m_LightingSettings = instanceID; }
    Object* GetLightProbes() const;
    void SetLightProbes(Object* lightProbes);

    EnlightenSceneMapping& GetEnlightenSceneMapping() { return m_EnlightenSceneMapping; }
    const dynamic_array<LightmapData>& GetLightmaps() const { return m_Lightmaps; }
    void SetLightmaps(const dynamic_array<LightmapData>& lightmaps);
    const dynamic_array<SceneRange>& GetLightmapSceneRanges() const { return m_LightmapSceneRanges; }
    int32_t GetLightmapsMode() const { return GetRenderData().m_LightmapsMode; }
    void SetLightmapsMode(int32_t mode);

    const Vector4f& GetLightmapDecodeValues() const { return GetRenderData().decodeValues; }
    static Vector4f GetRealtimeLightmapDecodeValues();
    // The block with one more reference for the caller.
    LightmapRenderData* AcquireRenderData();
    const LightmapRenderData& GetRenderData() const { return *m_RenderData; }
    GISettings& GetGISettingsForWrite();
    void SetRealtimeLightmapTextures(const LightmapEntry* entries, int32_t count);

    void MakeRenderDataUnique();
    void RebuildRenderData();
    // A destroyed lightmap's texture id goes to another texture after the
    // allocator's delay: when an id of the baked table went so since it was
    // built, the table is built again (the destroyed one draws black).
    void RebuildIfLightmapIdsReused();

    // Scene merging.
    // False when the lightmaps would pass the limit and were refused (logged).
    bool AppendLightmaps(int32_t sceneHandle, const dynamic_array<LightmapData>& lightmaps);
    // `erased`, when given, gets the run of lightmaps cut out (none when the scene had no range).
    LightmapIndexShift RemoveLightmapsOfScene(int32_t sceneHandle, MergedTablePlace* erased = nullptr);
    void RegisterSingleScene(int32_t sceneHandle);
    void CopyLightmapDataFrom(const LightmapSettings& other);
    int32_t FindSceneRange(int32_t sceneHandle) const;

private:
    template<class TransferFunction>
    void ApplyReadRules(TransferFunction& transfer);

    LightmapRenderData* m_RenderData;
    int32_t m_LightProbes;
    dynamic_array<LightmapData> m_Lightmaps;
    dynamic_array<SceneRange> m_LightmapSceneRanges;
    EnlightenSceneMapping m_EnlightenSceneMapping;
    int32_t m_LightingSettings;
    // The texture id reuse count when the baked table's ids last named its lightmaps.
    uint64_t m_BakedIdsCurrentAt = 0;
};

// The active scene's settings (manager context slot 22); the pointer form is
// null before the managers are loaded.
LightmapSettings& GetLightmapSettings();
LightmapSettings* GetLightmapSettingsIfExists();
LightingSettings* GetLightingSettingsOrDefault();
// The current settings' GI record, made private to them first.
GISettings* GetGISettings();
