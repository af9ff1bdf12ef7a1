#pragma once
// A fresh texture streaming manager on a device that can stream mips, one quality
// level the test sets, and textures read as a data file stores them, streamed or not.

#include <cstdint>

#include "graphics/device/GraphicsCaps.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/streaming/TextureStreamingManager.h"
#include "graphics/textures/tests/StoredTexture2D.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/QualitySettings.h"
#include "objects/types/tests/ObjectTransferHelpers.h"

class TextureStreamingScope
{
public:
    TextureStreamingScope()
    {
        m_SavedCaps = GetGraphicsCaps().hasMipStreaming;
        GetGraphicsCaps().hasMipStreaming = true;
        DestroyTextureStreamingManager();
        CreateTextureStreamingManager();
        m_SavedQuality = ManagerContextTryGet(ManagerContext::kQualitySettings);
        m_Quality = static_cast<QualitySettings*>(
            Object::CreateOfType(QualitySettings::GetTypeInfo(), &QualitySettings::GetTypeInfo(), 0, MemLabelId::Default, kCreateObjectDefault));
        m_Quality->Reset();
        SetManagerInContext(ManagerContext::kQualitySettings, m_Quality);
    }
    ~TextureStreamingScope()
    {
        DestroyTextureStreamingManager();
        CreateTextureStreamingManager();
        SetManagerInContext(ManagerContext::kQualitySettings, m_SavedQuality);
        Object::DestroyAndUnregister(m_Quality);
        GetGraphicsCaps().hasMipStreaming = m_SavedCaps;
    }
    TextureStreamingScope(const TextureStreamingScope&) = delete;
    TextureStreamingScope& operator=(const TextureStreamingScope&) = delete;

    TextureStreamingManager& Manager() { return *GetTextureStreamingManager(); }
    // Makes `level` the only quality level; the manager is told as the quality settings would.
    void SetQuality(const QualityLevel& level)
    {
        dynamic_array<QualityLevel> levels(MemLabelId::Default);
        levels.push_back(level);
        m_Quality->SetLevels(levels);
        m_Quality->ApplySettings();
    }

    // A level with streaming on or off, this budget and a largest reduction of 2.
    static QualityLevel Level(bool active, float budgetMB)
    {
        QualityLevel level;
        level.streamingMipmapsActive = active;
        level.streamingMipmapsMemoryBudget = budgetMB;
        level.streamingMipmapsMaxLevelReduction = 2;
        return level;
    }

    // A square RGBA32 texture with `mips` levels; streamed unless `path` is empty.
    static StoredTexture2D Stored(bool streamingMipmaps, int32_t mips, const char* path, int32_t priority = 0, int32_t mipsStripped = 0,
                                  int32_t side = 8)
    {
        StoredTexture2D stored;
        stored.Resize(side, side, 4, mips);
        stored.streamingMipmaps = streamingMipmaps;
        stored.streamingPriority = priority;
        stored.mipsStripped = mipsStripped;
        stored.ignoreMasterTextureLimit = false;
        stored.streamData.path = path;
        if (path[0] != '\0')
            stored.readable = false, stored.image.clear();
        return stored;
    }
    static bool Read(StoredTexture2D& stored, Texture2D& texture)
    {
        TypeTree tree;
        return ReadObject(StoreLayout(stored, "Texture2D", tree), texture);
    }

private:
    QualitySettings* m_Quality = nullptr;
    Object* m_SavedQuality = nullptr;
    bool m_SavedCaps = false;
};
