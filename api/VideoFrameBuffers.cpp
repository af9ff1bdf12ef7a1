#include "api/VideoFrameBuffers.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

namespace
{
struct Registry
{
    std::mutex mutex;
    std::unordered_map<uint64_t, VideoFrameBufferBytes> buffers;
    uint64_t nextId = 1;
};

// Never destroyed: senders and readers may run while the process exits.
Registry& TheRegistry()
{
    static Registry* registry = new Registry;
    return *registry;
}
}  // namespace

uint64_t RegisterVideoFrameBuffer(VideoFrameBufferBytes bytes)
{
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    const uint64_t id = registry.nextId++;
    registry.buffers.emplace(id, std::move(bytes));
    return id;
}

void ReleaseVideoFrameBuffer(uint64_t id)
{
    VideoFrameBufferBytes released;  // freed outside the lock
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    if (const auto found = registry.buffers.find(id); found != registry.buffers.end())
    {
        released = std::move(found->second);
        registry.buffers.erase(found);
    }
}

size_t VideoFrameBufferSize(uint64_t id)
{
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    const auto found = registry.buffers.find(id);
    return found == registry.buffers.end() || found->second == nullptr ? 0 : found->second->size();
}

bool IsVideoFrameBufferShared(const std::shared_ptr<std::vector<uint8_t>>& bytes)
{
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    return bytes.use_count() > 1;
}

size_t RegisteredVideoFrameBufferCount()
{
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    return registry.buffers.size();
}

extern "C" bool TakeVideoFrameBuffer(uint64_t id, uint8_t* destination, size_t count)
{
    VideoFrameBufferBytes bytes;
    {
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        const auto found = registry.buffers.find(id);
        if (found == registry.buffers.end() || found->second == nullptr || count > found->second->size() ||
            (destination == nullptr && count > 0))
            return false;
        bytes = std::move(found->second);
        registry.buffers.erase(found);
    }
    if (count > 0)
        std::memcpy(destination, bytes->data(), count);
    // Given back under the lock the sender asks under (a count read elsewhere
    // would not order this copy before its rewrite); a last reference frees the
    // bytes outside it.
    std::lock_guard lock(TheRegistry().mutex);
    if (bytes.use_count() > 1)
        bytes.reset();
    return true;
}
