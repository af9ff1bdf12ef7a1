#include "graphics/device/VertexDeclaration.h"

#include <cstring>
#include <map>
#include <mutex>

#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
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
    std::map<VertexChannelsInfo, VertexDeclaration*> map;
    // Held around lookups and creation in the threaded modes only.
    std::mutex mutex;
};

VertexDeclarationCache::VertexDeclarationCache()
    : m_Storage(std::make_unique<Storage>()), m_Threaded(IsThreadedMode(GetGfxThreadingMode()))
{
}

VertexDeclarationCache::~VertexDeclarationCache() = default;

VertexDeclaration* VertexDeclarationCache::GetVertexDeclaration(const VertexChannelsInfo& layout)
{
    std::unique_lock<std::mutex> lock(m_Storage->mutex, std::defer_lock);
    if (m_Threaded)
        lock.lock();
    auto found = m_Storage->map.find(layout);
    if (found != m_Storage->map.end())
        return found->second;
    VertexDeclaration* declaration = CreateVertexDeclaration(layout);
    m_Storage->map.emplace(layout, declaration);
    return declaration;
}

void VertexDeclarationCache::Clear()
{
    std::lock_guard<std::mutex> lock(m_Storage->mutex);
    for (auto& [layout, declaration] : m_Storage->map)
        DestroyVertexDeclaration(declaration);
    m_Storage->map.clear();
}

VertexDeclaration* SmallDeclarationCache::Get(GfxDevice& device, const VertexChannelsInfo& layout)
{
    int32_t position = 0;
    for (; position < kSize && order[position] != kEmpty; ++position)
    {
        const uint8_t slot = order[position];
        if (!(keys[slot] == layout))
            continue;
        for (int32_t i = position; i > 0; --i)
            order[i] = order[i - 1];
        order[0] = slot;
        return values[slot];
    }
    const int32_t last = position < kSize ? position : kSize - 1;
    const uint8_t slot = position < kSize ? static_cast<uint8_t>(position) : order[kSize - 1];
    keys[slot] = layout;
    values[slot] = device.GetVertexDeclaration(layout);
    for (int32_t i = last; i > 0; --i)
        order[i] = order[i - 1];
    order[0] = slot;
    return values[slot];
}
