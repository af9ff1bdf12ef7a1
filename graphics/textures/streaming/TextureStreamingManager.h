#pragma once
// Keeps the GPU memory of streamed 2D textures within a budget: decides per
// texture which mip levels stay resident and asks textures to load or drop mips.
// One manager exists from the texture class's start-up to its clean-up; its
// per-frame update runs in the player loop and hands the level choice to a job.

#include <cstdint>
#include <mutex>

#include "core/jobs/JobFence.h"
#include "core/strings/DynamicArray.h"
#include "core/threads/ReadWriteSpinLock.h"
#include "graphics/textures/streaming/TextureStreamingJob.h"

class Material;
class Object;
class Renderer;
class Texture2D;
struct QualityLevel;
struct StreamingRendererRecord;
struct StreamingTextureRecord;
struct TextureStreamingData;
struct TextureStreamingResults;

// Filled by the camera code: the cameras whose view decides the levels, when the
// quality level adds all cameras. Empty: the job sees no camera (logged once).
struct TextureStreamingCameraHooks
{
    void (*gatherCameras)(dynamic_array<StreamingCamera>& cameras) = nullptr;
};
TextureStreamingCameraHooks& GetTextureStreamingCameraHooks();

// One texture a renderer shows: the texture's instance id, the mesh's UV distribution
// metric for the UV set it is sampled with, and its tiling scale on that renderer.
struct StreamingTextureUse
{
    int32_t textureID;
    float uvMetric;
    float tilingX;
    float tilingY;
};

// Filled by the renderer code: what the manager asks of the renderers it tracks.
// Empty slots leave every renderer invalid and without textures (logged once).
struct TextureStreamingRendererHooks
{
    // The renderer has a GameObject that is active, and is enabled.
    bool (*isActiveAndEnabled)(Renderer& renderer) = nullptr;
    // World bounds, and the product of the two largest axis lengths of its local-to-world matrix.
    void (*getPlacement)(Renderer& renderer, float center[3], float extents[3], float& scaleFactor) = nullptr;
    // The textures of its materials (UV set 0) and of its lightmap entry, in slot and property order.
    void (*collectTextureUses)(Renderer& renderer, dynamic_array<StreamingTextureUse>& uses) = nullptr;
    int32_t (*getStreamingIndex)(const Renderer& renderer) = nullptr;
    void (*setStreamingIndex)(Renderer& renderer, int32_t index) = nullptr;
    // The object as a renderer; null for any other object.
    Renderer* (*asRenderer)(Object* object) = nullptr;
    // Calls `visit` for every renderer in the scene.
    void (*forEachSceneRenderer)(void (*visit)(Renderer& renderer, void* userData), void* userData) = nullptr;
};
TextureStreamingRendererHooks& GetTextureStreamingRendererHooks();

// Calculated, desired and budget level of one texture record as last published.
struct StreamingPublishedLevels
{
    uint8_t calculated;
    uint8_t desired;
    uint8_t budget;
};

class TextureStreamingManager
{
public:
    TextureStreamingManager();
    ~TextureStreamingManager();

    // Texture side.
    void AddTexture(Texture2D& texture);
    void RemoveTexture(Texture2D& texture);
    void SetLoadAllMips(Texture2D& texture, bool loadAll);
    void SetLoadAllMipsForObject(Object* object, bool loadAll);

    // Renderer side.
    void AddRenderer(Renderer& renderer);
    // Whether the renderer was registered.
    bool RemoveRenderer(Renderer& renderer);
    void RendererMaterialsChanged(Renderer& renderer);
    // A texture property of the material changed: its owning renderer rebuilds its textures.
    void MaterialTexturesChanged(const Material& material);

    // Quality settings.
    void ApplyQualityLevel(const QualityLevel& level);
    void SetActive(bool active);
    void SetMemoryBudget(float megabytes);
    void SetRenderersPerFrame(int32_t count);

    void Update();
    void GatherTextures();
    void ResetToFullResolution();
    // Writes each streamed texture's mip state into the materials of the renderers that show it.
    void SetMaterialDebugProperties();

    // Managed statistics and controls.
    uint64_t GetTotalTextureMemory() const { return m_TotalMemory; }
    uint64_t GetDesiredTextureMemory() const { return m_DesiredMemory; }
    uint64_t GetTargetTextureMemory() const { return m_TargetMemory; }
    uint64_t GetCurrentTextureMemory();
    uint64_t GetNonStreamingTextureMemory();
    uint64_t GetMipmapUploadCount() const { return m_UploadCount; }
    int32_t GetStreamingRendererCount() const;
    int32_t GetStreamingTextureCount();
    int32_t GetNonStreamingTextureCount();
    int32_t GetPendingLoadCount();
    int64_t GetLoadingCount() const { return m_LoadingCount; }
    // Entries the frame's file request list was sized for.
    size_t GetFileRequestListSize() const;
    bool GetForceLoadAll() const { return m_ForceLoadAll; }
    void SetForceLoadAll(bool force);
    bool GetDiscardUnusedMips() const { return m_DiscardUnusedMips; }
    void SetDiscardUnusedMips(bool discard) { m_DiscardUnusedMips = discard; }
    uint64_t GetBudget() const { return m_Budget; }
    bool IsActive() const { return m_Active; }
    bool IsBudgetMode() const;

    // Per texture; a texture without a record answers the defaults.
    int32_t GetRequestedMipmapLevel(const Texture2D& texture);
    void SetRequestedMipmapLevel(const Texture2D& texture, int32_t level);
    void ClearRequestedMipmapLevel(const Texture2D& texture);
    int32_t GetMinimumMipmapLevel(const Texture2D& texture);
    void SetMinimumMipmapLevel(const Texture2D& texture, int32_t level);
    void ClearMinimumMipmapLevel(const Texture2D& texture);
    bool GetLoadAllMips(const Texture2D& texture);
    int32_t GetCalculatedMipmapLevel(const Texture2D& texture);
    int32_t GetDesiredMipmapLevel(const Texture2D& texture);
    int32_t GetLoadingMipmapLevel(const Texture2D& texture);
    int32_t GetLoadedMipmapLevel(const Texture2D& texture);
    bool IsRequestedMipmapLevelLoaded(const Texture2D& texture);
    // The mips a new load of the texture skips: its loaded level when it streams, 0 when
    // registered without streaming, -1 when unknown.
    int32_t GetLoadSkip(const Texture2D& texture);

private:
    // A device that streams mips, with streaming switched on.
    bool IsStreaming() const;
    // Write access to a set no job holds: a shared set is replaced by a private copy first.
    class ExclusiveAccess;
    TextureStreamingData& BeginExclusive();
    void EndExclusive();
    // The record of a registered streaming texture, or null.
    int32_t RecordIndexOf(const Texture2D& texture) const;
    // `read` of the texture's record under shared access, else `fallback`.
    template<typename T, typename Read>
    T ReadRecord(const Texture2D& texture, T fallback, Read read);
    int32_t PublishedLevel(const Texture2D& texture, uint8_t StreamingPublishedLevels::*field);
    // Stores a clamped level into a record field (requested or minimum).
    void StoreLevel(const Texture2D& texture, int32_t level, uint8_t StreamingTextureRecord::*field);

    void AddTextureLocked(Texture2D& texture);
    int32_t RendererIndexOf(const Renderer& renderer) const;
    void RefreshRendererRecord(Renderer& renderer, StreamingRendererRecord& record, bool force);
    void RefreshRendererBatch(int32_t batch);
    void RebuildRendererTextures(int32_t index);
    void CompactReferences();
    void WaitForJob();
    void EmptyResults();
    void Resynchronise();
    void PublishResults();
    void ResetPublishedStatistics();
    void UpdateLoadingTextures();
    void ApplyResults();
    bool PrepareJob(int32_t batch);
    void RequestFullResolutionLoads();
    bool RequestLevel(StreamingTextureRecord& record, Texture2D& texture, int32_t level);

    uint64_t m_Budget = 0;
    ReadWriteSpinLock m_DataLock;
    TextureStreamingData* m_Data;
    TextureStreamingResults* m_Results;
    std::mutex m_ResultsMutex;
    dynamic_array<StreamingPublishedLevels> m_Published;
    int32_t m_PublishedRequestCount = 0;

    uint64_t m_NonStreamingMemoryTotal = 0;
    uint64_t m_NonStreamingMemory = 0;
    uint64_t m_PublishedBudget = 0;
    uint64_t m_CurrentMemory = ~0ull;
    uint64_t m_TargetMemory = 0;
    uint64_t m_DesiredMemory = 0;
    uint64_t m_TotalMemory = 0;
    uint64_t m_UploadCount = 0;

    bool m_SettingsDirty = false;
    dynamic_array<Renderer*> m_StreamingRenderers;
    dynamic_array<Texture2D*> m_StreamingTextures;
    // Per texture record: 1 when a texture took the record after the job was prepared, so the
    // job's result at that index was chosen for a texture gone since.
    dynamic_array<uint8_t> m_RecordsFilledAfterJob;
    dynamic_array<Texture2D*> m_NonStreamingTextures;
    dynamic_array<uint64_t> m_NonStreamingSizes;
    std::mutex m_TextureListMutex;

    TextureStreamingJobData m_JobData;
    JobFence m_JobFence;
    int32_t m_BatchCounter = 0;
    int32_t m_RenderersPerFrame = 512;
    int64_t m_LoadingCount = 0;

    bool m_ReloadAllPending = false;
    bool m_Active = false;
    bool m_ForceLoadAll = false;
    bool m_DiscardUnusedMips = false;
    bool m_TexturesGathered = false;
};

// Null before the texture class starts and after it is cleaned up.
TextureStreamingManager* GetTextureStreamingManager();
void CreateTextureStreamingManager();
void DestroyTextureStreamingManager();
// The player-loop step.
void UpdateTextureStreaming();
