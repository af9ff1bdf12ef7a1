// The device's default range update and mesh data release.
#include <atomic>

#include "core/log/Log.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/SharedMeshDataRelease.h"

namespace
{
// The release store in SetSharedMeshDataReleaseHook pairs with the acquire load in
// ReleaseSharedMeshData, so a thread that sees the hook also sees whatever the installing thread
// wrote before it.
std::atomic<SharedMeshDataReleaseHook> g_ReleaseHook{nullptr};
}  // namespace

bool IsWritableBufferRange(const GfxBuffer* buffer, const void* data, size_t size, size_t offset)
{
    if (buffer == nullptr || data == nullptr || size == 0)
        return false;
    // The test subtracts instead of adding offset and size, because that sum could wrap. For a
    // buffer of 100 bytes, offset 90 and size 20 give 20 > 10 and are refused.
    if (offset > buffer->GetDesc().size || size > buffer->GetDesc().size - offset)
    {
        LogFormat(kLogError, "Buffer range update of %zu bytes at %zu does not fit a buffer of %llu bytes", size, offset,
                  static_cast<unsigned long long>(buffer->GetDesc().size));
        return false;
    }
    return true;
}

bool IsBufferRangeCount(int32_t count)
{
    if (count >= 0)
        return true;
    LogFormat(kLogError, "UpdateBufferRanges: a count of %d ranges is negative; nothing is written", count);
    return false;
}

void SetSharedMeshDataReleaseHook(SharedMeshDataReleaseHook hook) { g_ReleaseHook.store(hook, std::memory_order_release); }

// Wraps the bytes in one range and hands UpdateBufferRanges the touched span as begin and end
// offsets. This default ignores the mode.
void GfxDevice::UpdateBufferRange(GfxBuffer* buffer, const void* data, size_t size, size_t offset, int32_t mode)
{
    (void)mode;
    if (!IsWritableBufferRange(buffer, data, size, offset))
        return;
    BufferRange range;
    range.offset = offset;
    range.size = size;
    range.source = data;
    UpdateBufferRanges(buffer, &range, 1, offset, offset + size);
}

void GfxDevice::ReleaseSharedMeshData(SharedMeshData* data)
{
    if (data == nullptr)
        return;
    // Loaded once, so the null check and the call use the same hook even if another thread
    // replaces it in between.
    const SharedMeshDataReleaseHook hook = g_ReleaseHook.load(std::memory_order_acquire);
    if (hook == nullptr)
    {
        LogFormat(kLogError, "No mesh data release is installed; the mesh data reference is kept");
        return;
    }
    hook(data);
}
