#include "graphics/textures/RenderBufferManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <unordered_map>

#include <xxhash.h>

#include "core/memory/MemoryManager.h"
#include "core/strings/BlockPool.h"
#include "core/threads/LockFreeQueue.h"
#include "graphics/device/DynamicVBO.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/textures/RenderBufferManagerHooks.h"
#include "graphics/textures/RenderTexture.h"
#include "graphics/textures/RenderTextureLog.h"

// A pooled or lent temporary texture. It names the texture by instance id, so
// one destroyed behind the pool's back is simply not found.
struct RenderBufferTextureEntry
{
    RenderBufferTextureEntry* prev;
    RenderBufferTextureEntry* next;
    uint32_t frame;
    int32_t instanceID;
    // The key the texture was lent under, so its release need not hash again.
    RenderTextureDescriptor descriptor;
    uint32_t hash;
    // In a key's free list rather than the taken list.
    bool pooled;
};

namespace
{
constexpr uint32_t kPoolHashSeed = 0x8F37154B;
// Hide flags of temporaries: out of scene saving and asset unloading.
constexpr uint32_t kTemporaryHideFlags = 125;
constexpr int32_t kAwakeFromLoadCreated = 4;

struct BufferEntry
{
    BufferEntry* prev;
    BufferEntry* next;
    uint32_t frame;
    GfxBuffer* buffer;
};

struct BufferKey
{
    uint64_t size;
    uint32_t target;
    uint32_t stride;
    bool operator==(const BufferKey&) const = default;
};
static_assert(sizeof(GLTextureSettings) == 24, "sampler settings are compared as 24 padding-free bytes");
static_assert(sizeof(BufferKey) == 16, "buffer keys are hashed as 16 bytes");

uint32_t HashDescriptor(const RenderTextureDescriptor& descriptor) { return XXH32(&descriptor, sizeof(descriptor), kPoolHashSeed); }

// The descriptor is 13 padding-free 32-bit fields: comparing its bytes is comparing its fields.
bool SameDescriptor(const RenderTextureDescriptor& a, const RenderTextureDescriptor& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// A descriptor with its hash, computed once per request and kept by the lent entry.
struct TextureKey
{
    RenderTextureDescriptor descriptor;
    uint32_t hash;
    bool operator==(const TextureKey& other) const { return hash == other.hash && SameDescriptor(descriptor, other.descriptor); }
};
struct TextureKeyHash
{
    size_t operator()(const TextureKey& key) const { return key.hash; }
};
struct BufferKeyHash
{
    size_t operator()(const BufferKey& key) const { return XXH32(&key, sizeof(key), kPoolHashSeed); }
};

// Circular lists: the head is the most recently released entry, its previous entry the oldest.
template<typename Entry>
void Unlink(Entry* entry)
{
    entry->prev->next = entry->next;
    entry->next->prev = entry->prev;
    entry->prev = entry->next = entry;
}

template<typename Entry>
void InsertBefore(Entry* position, Entry* entry)
{
    entry->next = position;
    entry->prev = position->prev;
    position->prev->next = entry;
    position->prev = entry;
}

// Makes `entry` (unlinked) the head of its key's list.
template<typename Map, typename Key, typename Entry>
void PushHead(Map& map, const Key& key, Entry* entry)
{
    auto found = map.find(key);
    if (found == map.end())
    {
        entry->prev = entry->next = entry;
        map.emplace(key, entry);
        return;
    }
    InsertBefore(found->second, entry);
    found->second = entry;
}

// Takes `entry` out of the list `head` starts; false when the key is left empty.
template<typename Entry>
bool RemoveFromKey(Entry*& head, Entry* entry)
{
    if (entry->next == entry)
        return false;
    if (head == entry)
        head = entry->next;
    Unlink(entry);
    return true;
}

// Walks each key from its oldest entry and drops those more than `maxAge` collections old;
// keys left empty (or emptied by a request) go.
template<typename Map, typename Drop>
void CollectOlderThan(Map& map, uint32_t frame, int32_t maxAge, Drop drop)
{
    for (auto it = map.begin(); it != map.end();)
    {
        bool keyEmpty = it->second == nullptr;
        while (!keyEmpty)
        {
            auto* oldest = it->second->prev;
            if (frame - oldest->frame <= static_cast<uint32_t>(maxAge))
                break;
            keyEmpty = !RemoveFromKey(it->second, oldest);
            drop(oldest);
        }
        it = keyEmpty ? map.erase(it) : std::next(it);
    }
}

RenderTexture* ResolveTexture(int32_t instanceID)
{
    Object* object = Object::ResolveInstanceID(instanceID);
    return object != nullptr && object->Is<RenderTexture>() ? static_cast<RenderTexture*>(object) : nullptr;
}

void DestroyTemporary(int32_t instanceID)
{
    if (RenderTexture* texture = ResolveTexture(instanceID))
    {
        texture->SetTemporaryEntry(nullptr);
        Object::DestroyAndUnregister(texture);
    }
}

void ReleaseBufferOnDevice(GfxBuffer* buffer, bool returnID)
{
    const GfxBufferID id = buffer->GetBufferID();
    if (GfxDevice* device = GetGfxDevice())
        device->ReleaseBuffer(buffer);
    if (returnID)
        ReleaseGfxBufferID(id);
}

RenderBufferManager* s_Manager = nullptr;
} // namespace

struct RenderBufferManager::State
{
    BlockPool textureEntries;
    BlockPool bufferEntries;
    std::unordered_map<TextureKey, RenderBufferTextureEntry*, TextureKeyHash> freeTextures;
    RenderBufferTextureEntry taken{&taken, &taken, 0, 0, {}, 0, false};
    uint32_t createdCount = 0;
    uint32_t textureFrame = 0;
    std::unordered_map<BufferKey, BufferEntry*, BufferKeyHash> freeBuffers;
    uint32_t bufferFrame = 0;
    LockFreeQueue* deferredReleases = nullptr;
    // The last request as sanitized, its validation result, its validated key and that
    // key's head slot in the free map (null until known). Forgotten whenever keys are
    // erased, and at every collection so that capability changes are seen within a frame.
    bool lastKeyKnown = false;
    bool lastValid = false;
    TextureKey lastKey{};
    RenderBufferTextureEntry** lastSlot = nullptr;
    // The last request as given, when its size did not follow the camera: an identical
    // one sanitizes to lastKey again.
    bool lastRequestKnown = false;
    RenderTextureDescriptor lastRequest{};

    void ForgetLastRequest()
    {
        lastKeyKnown = false;
        lastRequestKnown = false;
        lastSlot = nullptr;
    }
    bool IsLastKey(const TextureKey& key) const { return lastKeyKnown && key == lastKey; }
    // The head slot of `key`, or null when the key is not in the map.
    RenderBufferTextureEntry** FindFreeSlot(const TextureKey& key)
    {
        const bool last = IsLastKey(key);
        if (last && lastSlot != nullptr)
            return lastSlot;
        const auto found = freeTextures.find(key);
        RenderBufferTextureEntry** slot = found != freeTextures.end() ? &found->second : nullptr;
        if (last)
            lastSlot = slot;
        return slot;
    }
    void AddFreeKey(const TextureKey& key, RenderBufferTextureEntry* entry)
    {
        RenderBufferTextureEntry** slot = &freeTextures.emplace(key, entry).first->second;
        if (IsLastKey(key))
            lastSlot = slot;
    }

    // Makes `entry` (unlinked) the head of the free list of the key it holds, whose slot is
    // `head` (null when the key is not in the map).
    void PushFreeHead(RenderBufferTextureEntry* entry, RenderBufferTextureEntry** head)
    {
        if (head == nullptr)
            AddFreeKey(TextureKey{entry->descriptor, entry->hash}, entry);
        else if (*head == nullptr)
            *head = entry;
        else
        {
            InsertBefore(*head, entry);
            *head = entry;
        }
    }

    RenderBufferTextureEntry* NewTextureEntry(int32_t instanceID, const TextureKey& key)
    {
        auto* entry = static_cast<RenderBufferTextureEntry*>(textureEntries.Allocate());
        return new (entry) RenderBufferTextureEntry{entry, entry, textureFrame, instanceID, key.descriptor, key.hash, false};
    }
};

namespace
{
// The dynamic VBO's unpooled transient buffers are this manager's temporary buffers.
GfxBuffer* TakeTransientBuffer(uint64_t size, uint32_t target, uint32_t stride)
{
    return s_Manager != nullptr ? s_Manager->GetTempGfxBuffer(size, target, stride) : nullptr;
}

void GiveBackTransientBuffer(GfxBuffer* buffer)
{
    if (s_Manager != nullptr)
        s_Manager->ReleaseTempGfxBuffer(buffer);
}
}

void RenderBufferManager::Create()
{
    if (s_Manager == nullptr)
        s_Manager = new RenderBufferManager();
    SetTransientBufferSource({&TakeTransientBuffer, &GiveBackTransientBuffer});
}

void RenderBufferManager::Destroy()
{
    SetTransientBufferSource({});
    // Whatever the object clean-up left in the pools goes with the manager.
    if (s_Manager != nullptr)
        s_Manager->Cleanup();
    delete s_Manager;
    s_Manager = nullptr;
}

RenderBufferManager* GetRenderBufferManager() { return s_Manager; }

void RenderBufferManager::CollectUnused(int32_t maxAge)
{
    if (s_Manager != nullptr)
        s_Manager->GarbageCollect(maxAge);
}

RenderBufferManagerHooks& GetRenderBufferManagerHooks()
{
    static RenderBufferManagerHooks hooks;
    return hooks;
}

RenderBufferManager::RenderBufferManager() : m_State(new State())
{
    m_State->textureEntries.Init(MemLabelId::Texture, sizeof(RenderBufferTextureEntry), 4096, alignof(RenderBufferTextureEntry));
    m_State->bufferEntries.Init(MemLabelId::GfxDevice, sizeof(BufferEntry), 4096, alignof(BufferEntry));
    m_State->deferredReleases = CreateLockFreeQueue(MemLabelId::Geometry);
}

RenderBufferManager::~RenderBufferManager()
{
    DrainDeferredReleases();
    DestroyLockFreeQueue(m_State->deferredReleases, MemLabelId::Geometry);
    delete m_State;
}

RenderTexture* RenderBufferManager::GetTempBufferFull(int32_t width, int32_t height, int32_t volumeDepth, GraphicsFormat depthStencilFormat,
                                                      GraphicsFormat graphicsFormat, GraphicsFormat stencilFormat, uint32_t flags,
                                                      int32_t vrUsage, int32_t antiAliasing, uint32_t memorylessMode, int32_t shadowSamplingMode)
{
    RenderTextureDescriptor d;
    InitRenderTextureDesc(d);
    d.width = width;
    d.height = height;
    d.volumeDepth = volumeDepth;
    d.depthStencilFormat = depthStencilFormat;
    d.graphicsFormat = graphicsFormat;
    d.stencilFormat = stencilFormat;
    d.vrUsage = vrUsage;
    d.antiAliasing = antiAliasing;
    d.memorylessMode = memorylessMode;
    d.shadowSamplingMode = shadowSamplingMode;
    d.SetFlag(kRTFlagSRGB, IsSRGBFormat(graphicsFormat));
    if (flags & kTempBufferCube)
        d.dimension = kTexDimCube;
    else if (flags & kTempBuffer2DArray)
        d.dimension = kTexDim2DArray;
    d.SetFlag(kRTFlagCreatedFromScript, (flags & kTempBufferCreateOnFirstUse) != 0);
    d.SetFlag(kRTFlagNoFastMemory, (flags & kTempBufferNoFastMemory) != 0);
    d.SetFlag(kRTFlagRandomWrite, (flags & kTempBufferRandomWrite) != 0);
    d.SetFlag(kRTFlagDynamicallyScalable, (flags & kTempBufferDynamicScale) != 0);
    d.SetFlag(kRTFlagBindTextureMS, (flags & kTempBufferBindMS) != 0);
    d.SetFlag(kRTFlagMipMap, (flags & kTempBufferMipMap) != 0);
    d.SetFlag(kRTFlagAutoGenerateMips, (flags & kTempBufferNoAutoGenerateMips) == 0);
    return GetTempBuffer(d);
}

RenderTexture* RenderBufferManager::GetTempBuffer2D(int32_t width, int32_t height, GraphicsFormat depthStencilFormat, GraphicsFormat graphicsFormat,
                                                    GraphicsFormat stencilFormat, uint32_t flags, int32_t vrUsage, int32_t antiAliasing,
                                                    uint32_t memorylessMode)
{
    return GetTempBufferFull(width, height, 1, depthStencilFormat, graphicsFormat, stencilFormat, flags, vrUsage, antiAliasing, memorylessMode,
                             kShadowSamplingNone);
}

namespace
{
// Sizes below 1 follow the current camera: 0 its side, -n its side divided by n.
bool ResolveCameraRelativeSize(RenderTextureDescriptor& d)
{
    if (d.width >= 1 && d.height >= 1)
        return true;
    if (d.dimension == kTexDimCube)
        return false;
    int32_t cameraWidth = 0, cameraHeight = 0;
    const auto cameraSize = GetRenderBufferManagerHooks().getCurrentCameraPixelSize;
    // Without camera code there is no current camera, which refuses the request.
    if (cameraSize == nullptr || !cameraSize(cameraWidth, cameraHeight))
        return false;
    // Divided in 64 bits: the lowest int has no negation in 32.
    d.width = d.width < 0 ? static_cast<int32_t>(cameraWidth / -int64_t(d.width)) : cameraWidth;
    d.height = d.height < 0 ? static_cast<int32_t>(cameraHeight / -int64_t(d.height)) : cameraHeight;
    return true;
}

bool IsPowerOfTwoSize(int32_t value) { return value > 0 && (value & (value - 1)) == 0; }

// The pool's key for a request; false when it cannot be served.
bool SanitizeRequest(RenderTextureDescriptor& d)
{
    d.SetFlag(kRTFlagSRGB, IsSRGBFormat(d.graphicsFormat));
    if (!ResolveCameraRelativeSize(d))
        return false;
    d.width = std::max(d.width, 1);
    d.height = std::max(d.height, 1);
    if (d.dimension == kTexDimCube && (d.width != d.height || !IsPowerOfTwoSize(d.width)))
        return false;
    if (d.antiAliasing < 1)
        return false;
    d.Sanitize();
    return true;
}

// The settings every lent texture starts with.
const GLTextureSettings& TemporarySamplerSettings()
{
    static const GLTextureSettings settings = [] {
        GLTextureSettings defaults;
        defaults.Reset();
        defaults.m_WrapU = defaults.m_WrapV = defaults.m_WrapW = 1;
        defaults.m_Aniso = 0;
        return defaults;
    }();
    return settings;
}
} // namespace

RenderTexture* RenderBufferManager::GetTempBuffer(const RenderTextureDescriptor& request)
{
    State& state = *m_State;
    // Requests repeat: the last one's key, validation and hash are reused for an identical one.
    if (!state.lastRequestKnown || !SameDescriptor(state.lastRequest, request))
    {
        RenderTextureDescriptor d = request;
        if (!SanitizeRequest(d))
            return nullptr;
        if (!state.lastKeyKnown || !SameDescriptor(state.lastKey.descriptor, d))
        {
            state.lastSlot = nullptr;
            // Its errors are logged; a failure still lends an (uncreated) texture and using it reports the error.
            state.lastValid = RenderTexture::ValidateDescriptor(d, GetGraphicsCaps(), nullptr);
            state.lastKey = TextureKey{d, HashDescriptor(d)};
            state.lastKeyKnown = true;
        }
        // A size that follows the camera may sanitize differently next time.
        state.lastRequestKnown = request.width >= 1 && request.height >= 1;
        state.lastRequest = request;
    }
    const TextureKey key = state.lastKey;
    const RenderTextureDescriptor& d = key.descriptor;
    const bool valid = state.lastValid;
    RenderTexture* texture = nullptr;
    // A key whose last entry was taken stays, empty, until the next collection: the
    // release that usually follows refills it without a new map node.
    RenderBufferTextureEntry** const head = state.FindFreeSlot(key);
    while (texture == nullptr && head != nullptr && *head != nullptr)
    {
        RenderBufferTextureEntry* entry = *head;
        if (!RemoveFromKey(*head, entry))
            *head = nullptr;
        texture = ResolveTexture(entry->instanceID);
        if (texture == nullptr)
        {
            // Destroyed by other code: never hand it out, drop the entry and try the next.
            state.textureEntries.Deallocate(entry);
            continue;
        }
        // Released and changed by a setter while pooled: it is no longer what this key lends,
        // so it waits under the key it now has.
        if (!SameDescriptor(texture->GetDescriptor(), d))
        {
            entry->descriptor = texture->GetDescriptor();
            entry->hash = HashDescriptor(entry->descriptor);
            state.PushFreeHead(entry, state.FindFreeSlot(TextureKey{entry->descriptor, entry->hash}));
            texture = nullptr;
            continue;
        }
        InsertBefore(&state.taken, entry);
        entry->pooled = false;
        texture->SetFlags((texture->GetDescriptor().flags & ~kRTFlagCreatedFromScript) | (d.flags & kRTFlagCreatedFromScript));
        if (d.HasFlag(kRTFlagCreatedFromScript) && !RenderTexture::IsBoundAsActiveTarget(*texture))
            texture->DiscardContents(true, true);
        RenderTexture::FlipTexelSizeY(*texture, true);
    }

    const bool created = texture == nullptr;
    if (created)
    {
        ++state.createdCount;
        texture = static_cast<RenderTexture*>(
            Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
        texture->Reset();
        texture->SetHideFlags(kTemporaryHideFlags);
        char name[64];
        std::snprintf(name, sizeof(name), "TempBuffer %u %ix%i", state.createdCount, d.width, d.height);
        texture->SetName(name);
        texture->SetRenderTextureDesc(d, false);
        texture->SetUseDynamicScale(d.HasFlag(kRTFlagDynamicallyScalable) && GetGraphicsCaps().hasDynamicResolution);
        texture->AwakeFromLoad(kAwakeFromLoadCreated);
        if (!d.HasFlag(kRTFlagCreatedFromScript) && valid)
            texture->Create(true);
        RenderBufferTextureEntry* entry = state.NewTextureEntry(texture->GetInstanceID(), key);
        texture->SetTemporaryEntry(entry);
        InsertBefore(&state.taken, entry);
    }

    // A pooled texture whose settings come back unchanged already has them on the device:
    // every path that changes them applies them.
    GLTextureSettings& settings = texture->GetSettings();
    const GLTextureSettings& wanted = TemporarySamplerSettings();
    if (created || std::memcmp(&settings, &wanted, sizeof(settings)) != 0)
    {
        settings = wanted;
        texture->ApplySamplerSettings();
    }
    return texture;
}

void RenderBufferManager::ReleaseTempBuffer(RenderTexture* texture)
{
    if (texture == nullptr)
        return;
    RenderBufferTextureEntry* entry = texture->GetTemporaryEntry();
    if (entry == nullptr)
    {
        LogRenderTextureError(texture->GetInstanceID(), "Attempting to release a non-temporary RenderTexture as a temporary texture.");
        return;
    }
    State& state = *m_State;
    entry->frame = state.textureFrame;
    // Released again after a setter changed it in the pool: it leaves its old key first,
    // or that key would keep handing it out while the new one does too.
    if (entry->pooled && !SameDescriptor(entry->descriptor, texture->GetDescriptor()))
    {
        RenderBufferTextureEntry** oldHead = state.FindFreeSlot(TextureKey{entry->descriptor, entry->hash});
        if (oldHead != nullptr && *oldHead != nullptr && !RemoveFromKey(*oldHead, entry))
            *oldHead = nullptr;
    }
    entry->pooled = true;
    // Setters may have changed a texture that was never created while it was lent.
    if (!SameDescriptor(entry->descriptor, texture->GetDescriptor()))
    {
        entry->descriptor = texture->GetDescriptor();
        entry->hash = HashDescriptor(entry->descriptor);
    }
    // One lookup: the key's list gains the entry as its head, or the key is added with it alone.
    RenderBufferTextureEntry** const head = state.FindFreeSlot(TextureKey{entry->descriptor, entry->hash});
    if (head != nullptr && *head == entry)
        return;
    Unlink(entry);
    state.PushFreeHead(entry, head);
}

void RenderBufferManager::GarbageCollect(int32_t maxAge)
{
    State& state = *m_State;
    state.ForgetLastRequest();
    ++state.textureFrame;
    CollectOlderThan(state.freeTextures, state.textureFrame, maxAge, [&](RenderBufferTextureEntry* entry) {
        DestroyTemporary(entry->instanceID);
        state.textureEntries.Deallocate(entry);
    });
    // A lent texture destroyed by other code is never released: its entry goes here,
    // not only at the final clean-up.
    for (RenderBufferTextureEntry* entry = state.taken.next; entry != &state.taken;)
    {
        RenderBufferTextureEntry* next = entry->next;
        if (ResolveTexture(entry->instanceID) == nullptr)
        {
            Unlink(entry);
            state.textureEntries.Deallocate(entry);
        }
        entry = next;
    }

    ++state.bufferFrame;
    CollectOlderThan(state.freeBuffers, state.bufferFrame, maxAge, [&](BufferEntry* entry) {
        ReleaseBufferOnDevice(entry->buffer, true);
        state.bufferEntries.Deallocate(entry);
    });
    DrainDeferredReleases();
}

void RenderBufferManager::Cleanup()
{
    State& state = *m_State;
    for (auto& [key, head] : state.freeTextures)
    {
        for (RenderBufferTextureEntry* entry = head != nullptr ? head->next : nullptr; entry != nullptr; entry = entry->next)
        {
            DestroyTemporary(entry->instanceID);
            if (entry == head)
                break;
        }
    }
    state.freeTextures.clear();
    state.ForgetLastRequest();
    while (state.taken.next != &state.taken)
    {
        RenderBufferTextureEntry* entry = state.taken.next;
        Unlink(entry);
        DestroyTemporary(entry->instanceID);
        state.textureEntries.Deallocate(entry);
    }
    for (auto& [key, head] : state.freeBuffers)
    {
        for (BufferEntry* entry = head->next;; entry = entry->next)
        {
            ReleaseBufferOnDevice(entry->buffer, false);
            if (entry == head)
                break;
        }
    }
    state.freeBuffers.clear();
    // Every entry is gone from the maps; give the blocks back at once.
    state.textureEntries.Reset();
    state.bufferEntries.Reset();
    DrainDeferredReleases();
}

GfxBuffer* RenderBufferManager::GetTempGfxBuffer(uint64_t size, uint32_t target, uint32_t stride)
{
    State& state = *m_State;
    const BufferKey key{size, target, stride};
    if (auto found = state.freeBuffers.find(key); found != state.freeBuffers.end())
    {
        // The most recently released first, then from the oldest on; buffers the GPU still reads are skipped.
        BufferEntry* head = found->second;
        BufferEntry* entry = head;
        do
        {
            if (!entry->buffer->IsInUseByGpu())
            {
                GfxBuffer* buffer = entry->buffer;
                if (!RemoveFromKey(found->second, entry))
                    state.freeBuffers.erase(found);
                state.bufferEntries.Deallocate(entry);
                return buffer;
            }
            entry = entry->prev;
        } while (entry != head);
    }

    GfxBufferDesc desc;
    desc.size = size;
    desc.stride = stride;
    desc.target = target;
    // Only buffers with bit 0x10 among the bits of 0x5F0 are updated from the CPU after creation.
    desc.usage = (target & 0x5F0) == 0 ? 1 : (target & 0x10) == 0 ? 0 : 4;
    desc.bufferID = AllocateGfxBufferID();
    GfxDevice& device = *GetGfxDevice();
    GfxBuffer* buffer = device.CreateBuffer(desc);
    // Ids are process-wide: one kept for a buffer that was never made is lost to every device.
    if (buffer == nullptr)
    {
        ReleaseGfxBufferID(desc.bufferID);
        return nullptr;
    }
    device.UpdateBuffer(buffer, nullptr, 0);
    return buffer;
}

void RenderBufferManager::ReleaseTempGfxBuffer(GfxBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    State& state = *m_State;
    auto* entry = static_cast<BufferEntry*>(state.bufferEntries.Allocate());
    new (entry) BufferEntry{entry, entry, state.bufferFrame, buffer};
    const GfxBufferDesc& desc = buffer->GetDesc();
    PushHead(state.freeBuffers, BufferKey{desc.size, desc.target, desc.stride}, entry);
}

void RenderBufferManager::ReleaseGfxBufferDeferred(GfxBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    if (IsMainGfxDeviceThread())
        return ReleaseBufferOnDevice(buffer, true);
    void* memory = MemAllocate(sizeof(LockFreeQueueNode), 8, MemLabelId::Geometry, AllocateOptions::None, __FILE__, __LINE__);
    LockFreeQueueEnqueue(m_State->deferredReleases, new (memory) LockFreeQueueNode{nullptr, {buffer, nullptr, nullptr}});
}

void RenderBufferManager::DrainDeferredReleases()
{
    while (LockFreeQueueNode* node = LockFreeQueueDequeue(m_State->deferredReleases))
    {
        ReleaseBufferOnDevice(static_cast<GfxBuffer*>(node->payload[0]), true);
        MemFree(node, MemLabelId::Geometry, __FILE__, __LINE__);
    }
}

namespace
{
template<typename Map>
size_t CountEntries(const Map& map)
{
    size_t count = 0;
    for (const auto& [key, head] : map)
    {
        if (head == nullptr)
            continue;
        auto* entry = head;
        do
        {
            ++count;
            entry = entry->next;
        } while (entry != head);
    }
    return count;
}
} // namespace

size_t RenderBufferManager::GetFreeTextureCount() const { return CountEntries(m_State->freeTextures); }

size_t RenderBufferManager::GetTakenTextureCount() const
{
    size_t count = 0;
    for (const RenderBufferTextureEntry* entry = m_State->taken.next; entry != &m_State->taken; entry = entry->next)
        ++count;
    return count;
}

size_t RenderBufferManager::GetFreeGfxBufferCount() const { return CountEntries(m_State->freeBuffers); }
