/*
 * Turns vertex channel layouts into declarations at two levels. The small per-user cache compares
 * a layout with its last four and passes a miss to the device. The device-level cache uses a plain
 * map or the shared double cache, chosen once from the threading mode at construction, and calls
 * the subclass hook to build what it lacks. Both levels hold raw pointers, and Clear is what
 * destroys the declarations.
 */
#include "graphics/device/VertexDeclaration.h"

#include <cstring>
#include <map>
#include <vector>

#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDoubleCache.h"
#include "graphics/device/GfxObjectSerial.h"

namespace
{
uint32_t StreamMaskOf(const VertexChannelsInfo& layout)
{
    uint32_t mask = 0;
    for (const ChannelInfo& channel : layout.channels)
        if (channel.IsValid())
            mask |= 1u << (channel.stream & 31);
    return mask;
}

bool IsThreadedMode(int32_t mode)
{
    return mode >= kGfxThreadingModeClientThreaded && mode <= kGfxThreadingModeDirectGraphicsJobs;
}
}  // namespace

VertexDeclaration::VertexDeclaration(const VertexChannelsInfo& layout)
    : m_StreamMask(StreamMaskOf(layout)), m_Serial(AllocateGfxObjectSerial())
{
}

struct VertexDeclarationCache::Storage
{
    // Used by the device's thread alone: no lock.
    std::map<VertexChannelsInfo, VertexDeclaration*> map;
    // Threaded modes: lock-free lookups, creation under the cache's mutex.
    GfxDoubleCache<VertexChannelsInfo, VertexDeclaration*> shared;
    // Everything the shared cache made, for Clear; appended under its mutex.
    std::vector<VertexDeclaration*> sharedCreated;
};

VertexDeclarationCache::VertexDeclarationCache()
    : m_Storage(std::make_unique<Storage>()), m_Threaded(IsThreadedMode(GetGfxThreadingMode()))
{
}

// Defined here because Storage is incomplete in the header. It cannot call Clear: the subclass
// part, with its destroy hook, is already gone by then.
VertexDeclarationCache::~VertexDeclarationCache() = default;

VertexDeclaration* VertexDeclarationCache::GetVertexDeclaration(const VertexChannelsInfo& layout)
{
    if (m_Threaded)
    {
        return m_Storage->shared.Get(layout, [this](const VertexChannelsInfo& key) {
            VertexDeclaration* declaration = CreateVertexDeclaration(key);
            if (declaration != nullptr)
                m_Storage->sharedCreated.push_back(declaration);
            return declaration;
        });
    }
    auto found = m_Storage->map.find(layout);
    if (found != m_Storage->map.end())
        return found->second;
    VertexDeclaration* declaration = CreateVertexDeclaration(layout);
    m_Storage->map.emplace(layout, declaration);
    return declaration;
}

void VertexDeclarationCache::Clear()
{
    // Takes no lock, so no lookup may run during Clear. A failed creation leaves a null in this
    // map, which reaches the destroy hook, while sharedCreated holds no nulls.
    for (auto& [layout, declaration] : m_Storage->map)
        DestroyVertexDeclaration(declaration);
    m_Storage->map.clear();
    for (VertexDeclaration* declaration : m_Storage->sharedCreated)
        DestroyVertexDeclaration(declaration);
    m_Storage->sharedCreated.clear();
    m_Storage->shared.Clear();
}

VertexDeclaration* SmallDeclarationCache::Get(GfxDevice& device, const VertexChannelsInfo& layout)
{
    int32_t position = 0;
    for (; position < kSize && order[position] != kEmpty; ++position)
    {
        const uint8_t slot = order[position];
        if (!(keys[slot] == layout))
            continue;
        // Moves the hit to the front and keeps the rest in order: with order {2, 0, 1, kEmpty}, a
        // hit on slot 1 gives {1, 2, 0, kEmpty}.
        for (int32_t i = position; i > 0; --i)
            order[i] = order[i - 1];
        order[0] = slot;
        return values[slot];
    }
    const int32_t last = position < kSize ? position : kSize - 1;
    // Slots fill in ascending order, so the first free position is also the next unused slot. When
    // full, the least recently used slot is overwritten.
    const uint8_t slot = position < kSize ? static_cast<uint8_t>(position) : order[kSize - 1];
    keys[slot] = layout;
    values[slot] = device.GetVertexDeclaration(layout);
    for (int32_t i = last; i > 0; --i)
        order[i] = order[i - 1];
    order[0] = slot;
    return values[slot];
}
