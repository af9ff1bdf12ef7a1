#include "graphics/metal/MetalBatchUploads.h"

#include <mutex>

#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"

MetalBatchUploads::MetalBatchUploads() = default;
MetalBatchUploads::~MetalBatchUploads() = default;

bool MetalBatchUploads::Copy(MTLCommandQueue* queue, MTLBuffer* source, uint64_t sourceOffset, MTLBuffer* destination,
                             uint64_t destinationOffset, uint64_t size)
{
    std::lock_guard<Mutex> guard(m_Lock);
    if (m_Encoder == nullptr)
    {
        if (m_CommandBuffer == nullptr && queue != nullptr)
            m_CommandBuffer = queue->commandBuffer();
        if (m_CommandBuffer == nullptr)
            return false;
        m_Encoder = m_CommandBuffer->blitCommandEncoder();
        if (m_Encoder == nullptr)
            return false;
        m_Encoder->setLabel("[B] UploadEncoder");
    }
    m_Encoder->copyFromBufferSourceOffsetToBufferDestinationOffsetSize(source, sourceOffset, destination, destinationOffset, size);
    return true;
}

void MetalBatchUploads::Commit()
{
    std::lock_guard<Mutex> guard(m_Lock);
    if (m_Encoder != nullptr)
        m_Encoder->endEncoding();
    m_Encoder.reset();
    if (m_CommandBuffer != nullptr)
        m_CommandBuffer->commit();
    m_CommandBuffer.reset();
}
