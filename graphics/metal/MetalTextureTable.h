#pragma once
// Every Metal texture the engine names by TextureID, kept as a chain of
// versions, newest first. An id changed in a later frame than its newest
// version was made in gets a new version in front, so that work recorded for
// earlier frames still finds the objects it was recorded with; the frame-end
// sweep drops versions once the GPU finished the frames that used them.
// Deleting an id is deferred the same way. Used by the device's own thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/strings/DynamicArray.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/device/GfxResourceTable.h"

class MTLTexture;
struct MTLTextureDescriptor;

struct MetalMipView
{
    uint64_t mip = 0;
    std::shared_ptr<MTLTexture> view;
};

struct TextureMetal
{
    TextureMetal* next = nullptr;
    // The device frame (version counter) the record was made in.
    uint64_t frame = 0;
    std::shared_ptr<MTLTexture> texture;
    // The single-sample resolve texture of a multisampled render surface.
    std::shared_ptr<MTLTexture> secondaryTexture;
    dynamic_array<MetalMipView> mipViews{MemLabelId::DynamicArray};
    // Counts the versions sharing `texture`; null while unshared.
    int32_t* sharedCount = nullptr;
    // Counts the versions sharing `secondaryTexture`; null while unshared.
    int32_t* sharedSecondaryCount = nullptr;
    uint8_t pendingDelete = 0;
    // Filter, wrap U, V, W, anisotropy, flags (bit 0: mip maps): the sampler-cache key.
    uint8_t samplerKey[6] = {};
};

// The texture whose pixels copies and readbacks of the record read: a
// multisampled surface's resolve texture, as no copy takes its samples.
inline const std::shared_ptr<MTLTexture>& GetReadableTexture(const TextureMetal& record)
{
    return record.secondaryTexture != nullptr ? record.secondaryTexture : record.texture;
}

// Why a version is asked for: it decides whether a new one is pushed.
enum TextureVersionMode : int32_t
{
    kTextureVersionRead = 0,
    kTextureVersionReplaceObject = 1,
    kTextureVersionWriteContents = 2,
    kTextureVersionChangeSampler = 3,
};

// TextureID -> the newest version, with bit 0 set while older ones exist.
// The process clean-up (ClearMetalTextureTable) gives its pages back.
extern GfxResourceTable g_TextureResourceTable;
inline GfxResourceTable& GetTextureResourceTable() { return g_TextureResourceTable; }
// The version of a chain with older versions that `frame` sees.
TextureMetal* FindTextureVersion(TextureMetal* newest, uint64_t frame);

// The version visible to work of `frame`: the newest made at or before it,
// the oldest when all are newer; ~0 gives the newest. Null when none.
inline TextureMetal* GetTextureVersion(TextureID id, uint64_t frame)
{
    void* entry = GetTextureResourceTable().Get(static_cast<uint32_t>(id));
    if ((reinterpret_cast<uintptr_t>(entry) & 1) == 0) [[likely]]
        return static_cast<TextureMetal*>(entry);
    return FindTextureVersion(reinterpret_cast<TextureMetal*>(reinterpret_cast<uintptr_t>(entry) & ~uintptr_t(1)), frame);
}
// Pushes `record`, stamped with `frame`, in front of the id's chain.
void SetTextureVersion(TextureID id, TextureMetal* record, uint64_t frame);
// The version of the current frame for a change of the given kind.
TextureMetal* GetOrCreateTextureVersion(TextureID id, TextureVersionMode mode, uint64_t frame);
// Nothing for an id without a live version (none, or deleted).
TextureMetal* GetLiveTextureVersion(TextureID id, uint64_t frame);

// The device heap's texture side, filled by the heap code: textures taken
// from the heaps, and given back before their owners drop them.
struct MetalTextureHeapHooks
{
    std::shared_ptr<MTLTexture> (*createTexture)(const MTLTextureDescriptor& descriptor, bool aliasable) = nullptr;
    void (*releaseTexture)(MTLTexture& texture) = nullptr;
};
extern MetalTextureHeapHooks g_MetalTextureHeapHooks;
// Tells the heap code a heap texture goes (nothing for other textures); the
// caller then drops its reference.
void ReleaseHeapTexture(MTLTexture* texture);

void SetTextureObject(TextureMetal& record, std::shared_ptr<MTLTexture> texture);
// Memoryless textures cannot be sampled and are never registered.
void RegisterTextureObject(TextureID id, std::shared_ptr<MTLTexture> texture, uint64_t frame);
void SetSecondaryTextureObject(TextureID id, std::shared_ptr<MTLTexture> texture, uint64_t frame);
void ReplaceTextureObject(TextureID id, const MTLTexture* old, std::shared_ptr<MTLTexture> replacement, uint64_t frame);
// The new version shares the old version's texture object and sampler key.
void ShareTextureObject(TextureMetal& newRecord, TextureMetal& oldRecord);
// Moves the source's newest version under the destination, stamped with
// `frame`; returns it. The versions it replaces stay until the frames up to
// `currentFrame` complete.
TextureMetal* MoveTextureResource(TextureID destination, TextureID source, uint64_t frame, uint64_t currentFrame);
// Frees at once what no earlier frame can use; defers the rest to the sweep.
void DeleteTextureVersions(TextureID id, uint64_t frame);

// Collects the versions that work up to `completedFrame` no longer needs.
void SweepTextureVersions(uint64_t completedFrame, std::vector<TextureMetal*>& out);
// Sweeps and gives the collected records back to the pool.
void FreeTextureVersions(uint64_t completedFrame);
// Drops a collected record's objects and gives it back to the pool.
void ReturnTextureMetal(TextureMetal* record);

// Pool statistics, for tests and the clean-up.
int32_t GetTextureMetalPoolBlockCount();
bool IsTextureVersioned(TextureID id);
bool IsTextureDeletePending(TextureID id);
// Frees every record, the table's pages, the id sets and the pool (process clean-up).
void ClearMetalTextureTable();
