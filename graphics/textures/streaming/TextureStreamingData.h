#pragma once
// The tables the mipmap streaming manager shares with its job: one record per
// streamed texture, one per renderer, and the pool of texture references the
// renderers point into. Both sets are reference counted; the job keeps the set
// it works on while the main thread writes to a private copy.

#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "core/strings/DynamicArray.h"
#include "core/utilities/ThreadSharedObject.h"

// Levels are indices of the finest resident mip (0 = full resolution); eight
// coarser levels are accounted, anything above 8 costs nothing.
constexpr int32_t kStreamingLevelCount = 9;
constexpr int32_t kStreamingNoRequest = -1;     // 31 in the 5-bit field
// The coarsest level the 5-bit fields hold; no texture has more mips (16384 texels a side has 15).
constexpr int32_t kStreamingHighestLevel = 15;
constexpr int32_t kStreamingNoMinimum = 8;
constexpr int32_t kStreamingRequestAlwaysCamera = 15; // a request of 15 also follows the cameras
constexpr float kStreamingFarDistance = 3.4028235e38f;

// The 5-bit signed level fields keep the upper bits of their byte.
int32_t ReadStreamingLevel(uint8_t field);
void WriteStreamingLevel(uint8_t& field, int32_t level);
// A level for a result's byte, held to what a record's fields hold, so a texture
// limit past the coarsest level is never seen as mips still to drop.
uint8_t StreamingResultLevel(int32_t level);
// `levels` less a texture's stripped mips; a script's limit at either end of the range
// stays at that end instead of overflowing.
int32_t StreamingLevelsLeft(int32_t levels, int32_t mipsStripped);

struct StreamingTextureRecord
{
    float texelCount = -1.0f; // -1: a free record
    int8_t priority = 0;
    uint8_t mipsStripped = 0;
    uint8_t requestedLevel = 31;
    uint8_t minimumLevel = kStreamingNoMinimum;
    uint8_t loadingLevel = 0;
    uint8_t loadedLevel = 0; // bit 5: load all mips
    int32_t levelSize[kStreamingLevelCount] = {};

    bool IsValid() const { return texelCount >= 0.0f; }
    int32_t Requested() const { return ReadStreamingLevel(requestedLevel); }
    int32_t Minimum() const { return ReadStreamingLevel(minimumLevel); }
    int32_t Loading() const { return ReadStreamingLevel(loadingLevel); }
    int32_t Loaded() const { return ReadStreamingLevel(loadedLevel); }
    bool LoadAllMips() const { return (loadedLevel & 0x20) != 0; }
    void SetLoadAllMips(bool on) { loadedLevel = static_cast<uint8_t>(on ? loadedLevel | 0x20 : loadedLevel & ~0x20); }
    // Bytes resident with `level` and every coarser level loaded; 0 outside 0..8.
    int64_t SizeAt(int32_t level) const { return level < 0 || level >= kStreamingLevelCount ? 0 : levelSize[level]; }
};

// Bits of StreamingRendererRecord::countAndFlags.
constexpr uint32_t kStreamingRefCountMask = (1u << 29) - 1;
constexpr uint32_t kStreamingRebuildTextures = 1u << 29;
constexpr uint32_t kStreamingAllTexturesFound = 1u << 30;
constexpr uint32_t kStreamingRendererValid = 1u << 31;

struct StreamingRendererRecord
{
    float boundsCenter[3] = {};
    float boundsExtents[3] = {};
    float scaleFactor = 1.0f;
    int32_t firstReference = -1;
    uint32_t countAndFlags = 0;

    uint32_t ReferenceCount() const { return countAndFlags & kStreamingRefCountMask; }
};

struct StreamingTextureRef
{
    int32_t textureIndex;
    float metric;
};

struct TextureStreamingData : ThreadSharedObject<TextureStreamingData>
{
    static TextureStreamingData* Create(MemLabelId label);
    // A private copy with reference count 1.
    TextureStreamingData* Clone() const;

    // A record for a new texture: a free one when there is one, else appended.
    int32_t AddTextureRecord();
    void FreeTextureRecord(int32_t index);

    // A block of `count` pool entries (-1 for none) and its release.
    int32_t AllocateReferences(uint32_t count);
    void ReleaseReferences(int32_t first, uint32_t count);
    float FreeReferenceShare() const;
    // A set with the same tables whose renderers' references sit in one contiguous run.
    TextureStreamingData* Compacted() const;

    dynamic_array<StreamingTextureRecord> textures;
    dynamic_array<StreamingRendererRecord> renderers;
    dynamic_array<StreamingTextureRef> references;
    dynamic_array<uint8_t> inUse;
    int32_t firstFreeRecord = -1;
    int32_t recordsInUse = 0;
    int32_t firstFreeBlock[32];
    int64_t referencesInUse = 0;
    int64_t referencesFree = 0;

private:
    explicit TextureStreamingData(MemLabelId memLabel);
    // Texture and renderer tables with their free-record list; the pool is left alone.
    void CopyRecordTables(const TextureStreamingData& source);
};

// Grows a table's capacity before it must hold `count` entries: 100 at first,
// then doubling, or exactly `count` when doubling falls short.
template<typename T>
void ReserveStreamingTable(dynamic_array<T>& table, size_t count)
{
    if (count <= table.capacity())
        return;
    const size_t doubled = table.capacity() * 2;
    table.SetCapacity(count < 100 ? 100 : (doubled >= count ? doubled : count));
}

struct StreamingLevelEntry
{
    float squaredDistance;
    uint8_t level;
};

struct StreamingTextureResult
{
    float smallestSquaredDistance = kStreamingFarDistance;
    uint8_t calculatedLevel = 0;
    uint8_t desiredLevel = 0;
    uint8_t budgetLevel = 0;
    uint32_t sortKey = 0;
};

struct TextureStreamingResults : ThreadSharedObject<TextureStreamingResults>
{
    static TextureStreamingResults* Create(MemLabelId label);
    // A copy whose arrays hold exactly what is used.
    TextureStreamingResults* Trimmed() const;

    // The per-batch arrays for `rendererCount` renderers: new arrays first, then
    // every array holds the per-texture minimum of them all, surplus arrays go.
    void Rebatch(int32_t rendererCount);
    // One entry per texture everywhere, new ones far away at the largest reduction.
    void SizeForTextures(int32_t textureCount, int32_t maxLevelReduction);

    uint8_t maxLevelReduction = 0;
    dynamic_array<dynamic_array<StreamingLevelEntry>> batchLevels;
    dynamic_array<int32_t> importanceOrder;
    dynamic_array<StreamingTextureResult> textures;
    dynamic_array<int32_t> requests;
    int32_t rendererCount = 0;
    int32_t renderersPerBatch = 512;
    int32_t batchCount = 1;
    int32_t requestCount = 0;

private:
    explicit TextureStreamingResults(MemLabelId memLabel);
};

int32_t StreamingBatchCount(int32_t rendererCount, int32_t renderersPerBatch);
