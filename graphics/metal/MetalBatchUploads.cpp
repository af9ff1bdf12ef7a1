/*
 * Encodes buffer copies from several threads onto one blit encoder, splitting each into a head, a
 * run of whole 4-byte units and a tail. A single lock covers the encoder, the command buffer and
 * the byte texture: Copy takes it, and CopyBytes counts on it being held and the encoder being
 * open. Commit submits the work and drops both objects, so a later Copy starts a new command
 * buffer, while the byte texture stays for reuse.
 */
#include "graphics/metal/MetalBatchUploads.h"

#include <algorithm>
#include <mutex>

#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"

namespace
{
// Texels of the byte texture: a copy of more bytes goes in pieces.
constexpr uint64_t kByteTextureWidth = 256;
}  // namespace

MetalBatchUploads::MetalBatchUploads() = default;
MetalBatchUploads::~MetalBatchUploads() = default;

bool MetalBatchUploads::Copy(MTLCommandQueue* queue, MTLBuffer* source, uint64_t sourceOffset, MTLBuffer* destination,
                             uint64_t destinationOffset, uint64_t size)
{
    std::lock_guard<Mutex> guard(m_Lock);
    if (m_Encoder == nullptr)
    {
        // The queue matters only here; once a command buffer exists, a null queue does no harm.
        if (m_CommandBuffer == nullptr && queue != nullptr)
            m_CommandBuffer = queue->commandBuffer();
        if (m_CommandBuffer == nullptr)
            return false;
        m_Encoder = m_CommandBuffer->blitCommandEncoder();
        if (m_Encoder == nullptr)
            return false;
        m_Encoder->setLabel("[B] UploadEncoder");
    }
    // Whole units need the two offsets to lie alike within a unit; then only
    // the bytes before the first unit and after the last go byte by byte.
    const bool alike = (sourceOffset & 3) == (destinationOffset & 3);
    // From source offset 5 to destination offset 9 with size 10, both lie 1 into a unit: head 3,
    // units 4, tail 3. The minimum covers a copy that ends inside its first unit, and unlike
    // offsets make the whole copy head.
    const uint64_t head = alike ? std::min(size, (4 - (destinationOffset & 3)) & 3) : size;
    const uint64_t units = (size - head) & ~uint64_t(3);
    const uint64_t tail = size - head - units;
    if (head != 0 && !CopyBytes(source, sourceOffset, destination, destinationOffset, head))
        return false;
    if (units != 0)
        m_Encoder->copyFromBufferSourceOffsetToBufferDestinationOffsetSize(source, sourceOffset + head, destination, destinationOffset + head,
                                                                           units);
    return tail == 0 || CopyBytes(source, sourceOffset + head + units, destination, destinationOffset + head + units, tail);
}

std::shared_ptr<MTLCommandBuffer> MetalBatchUploads::GetCommandBuffer()
{
    std::lock_guard<Mutex> guard(m_Lock);
    return m_CommandBuffer;
}

bool MetalBatchUploads::CopyBytes(MTLBuffer* source, uint64_t sourceOffset, MTLBuffer* destination, uint64_t destinationOffset, uint64_t size)
{
    if (m_Bytes == nullptr)
    {
        MTLTextureDescriptor descriptor =
            MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatR8Uint, kByteTextureWidth, 1, false);
        descriptor.setStorageMode(MTLStorageModePrivate);
        m_Bytes = m_CommandBuffer->device()->newTextureWithDescriptor(descriptor);
        if (m_Bytes == nullptr)
            return false;
    }
    // In order on one encoder: each piece leaves the texture before the next comes in.
    for (uint64_t done = 0; done < size; done += kByteTextureWidth)
    {
        // A texel is one byte, so the count is also the row length: 600 bytes go as pieces of 256,
        // 256 and 88.
        const uint64_t count = std::min(kByteTextureWidth, size - done);
        const MTLSize piece = MTLSizeMake(count, 1, 1);
        m_Encoder->copyFromBufferSourceOffsetSourceBytesPerRowSourceBytesPerImageSourceSizeToTextureDestinationSliceDestinationLevelDestinationOriginOptions(
            source, sourceOffset + done, count, count, piece, m_Bytes.get(), 0, 0, MTLOrigin{0, 0, 0}, 0);
        m_Encoder->copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToBufferDestinationOffsetDestinationBytesPerRowDestinationBytesPerImage(
            m_Bytes.get(), 0, 0, MTLOrigin{0, 0, 0}, piece, destination, destinationOffset + done, count, count);
    }
    return true;
}

void MetalBatchUploads::Commit()
{
    std::lock_guard<Mutex> guard(m_Lock);
    // Metal requires an encoder to be ended before its command buffer is committed. Without any
    // copy both are null and nothing happens.
    if (m_Encoder != nullptr)
        m_Encoder->endEncoding();
    m_Encoder.reset();
    if (m_CommandBuffer != nullptr)
        m_CommandBuffer->commit();
    m_CommandBuffer.reset();
}
