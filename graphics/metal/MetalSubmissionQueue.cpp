#include "graphics/metal/MetalSubmissionQueue.h"

#include <mutex>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/Thread.h"
#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GraphicsCaps.h"
#include "sdk/apple/metal/MTLCommandQueue.h"

namespace
{
enum MetalSubmitCommand : uint32_t
{
    kMetalSubmitQuit = 0,
    kMetalSubmitFlush = 1,
    kMetalSubmitWaitSemaphore = 2,
    kMetalSubmitCommit = 3,
    kMetalSubmitCommitList = 4,
    kMetalSubmitSetFrameId = 6,
    kMetalSubmitDeleteBuffer = 7,
};

constexpr uint32_t kStreamSize = 0x10000;
constexpr int32_t kThreadingNativeGraphicsJobs = 4;
constexpr int32_t kThreadingDirectGraphicsJobs = 5;

// The platform's per-object lock around a commit and its wait.
std::mutex& CommandBufferLock(const MTLCommandBuffer* commandBuffer)
{
    static std::mutex locks[16];
    return locks[(reinterpret_cast<uintptr_t>(commandBuffer) >> 4) % 16];
}

void DeleteGfxBuffer(GfxBuffer* buffer)
{
    if (buffer != nullptr)
        VISTREL_DELETE(buffer, MemLabelId::GfxDevice);
}
}  // namespace

bool ShouldUseMetalSubmissionThread(int32_t threadingMode, const GraphicsCaps& caps)
{
    return (threadingMode == kThreadingNativeGraphicsJobs || threadingMode == kThreadingDirectGraphicsJobs) && !caps.disableNativeGraphicsJobs;
}

MetalSubmissionQueue::MetalSubmissionQueue(bool enabled) : m_Enabled(enabled)
{
    if (!m_Enabled)
        return;
    m_Stream = std::make_unique<ThreadedStreamBuffer>(ThreadedStreamBuffer::kModeCrossThread, kStreamSize, MemLabelId::Utility);
    m_Thread = std::make_unique<Thread>();
    m_Thread->SetName("Metal Submission Thread");
    m_Thread->Run(&MetalSubmissionQueue::ThreadLoop, this);
}

MetalSubmissionQueue::~MetalSubmissionQueue()
{
    Flush();
    Quit();
}

void MetalSubmissionQueue::Commit(std::shared_ptr<MTLCommandBuffer> commandBuffer, MetalCommitWaitMode waitMode)
{
    if (!m_Enabled)
        return CommitNow(commandBuffer, waitMode);
    // The record holds a reference of its own until the thread has committed.
    m_Stream->WriteValueType<uint32_t>(kMetalSubmitCommit);
    m_Stream->WriteValueType(new std::shared_ptr<MTLCommandBuffer>(std::move(commandBuffer)));
    m_Stream->WriteValueType<int32_t>(waitMode);
    m_Stream->SubmitWrites();
    if (waitMode != kMetalCommitNoWait)
        Flush();
}

void MetalSubmissionQueue::CommitList(MetalCommandBufferList* list)
{
    if (!m_Enabled)
        return CommitListNow(list);
    m_Stream->WriteValueType<uint32_t>(kMetalSubmitCommitList);
    m_Stream->WriteValueType(list);
    m_Stream->SubmitWrites();
}

void MetalSubmissionQueue::WaitForJobs(FrameCompletionTracker* tracker)
{
    if (!m_Enabled)
        return tracker->semaphore.Acquire();
    m_Stream->WriteValueType<uint32_t>(kMetalSubmitWaitSemaphore);
    m_Stream->WriteValueType(tracker);
    m_Stream->SubmitWrites();
}

void MetalSubmissionQueue::SetFrameId(uint64_t frame)
{
    if (!m_Enabled)
        return m_CurrentFrameId.store(frame, std::memory_order_release);
    m_Stream->WriteValueType<uint32_t>(kMetalSubmitSetFrameId);
    m_Stream->WriteValueType(frame);
    m_Stream->SubmitWrites();
}

void MetalSubmissionQueue::DeleteBuffer(GfxBuffer* buffer)
{
    if (!m_Enabled)
        return DeleteGfxBuffer(buffer);
    m_Stream->WriteValueType<uint32_t>(kMetalSubmitDeleteBuffer);
    m_Stream->WriteValueType(buffer);
    m_Stream->SubmitWrites();
}

void MetalSubmissionQueue::Flush()
{
    if (!m_Enabled)
        return;
    m_Stream->WriteValueType<uint32_t>(kMetalSubmitFlush);
    m_Stream->PublishWrites();
    m_Stream->WakeReader();
    m_FlushSemaphore.Acquire();
}

void MetalSubmissionQueue::Quit()
{
    if (!m_Enabled)
        return;
    m_Stream->WriteValueType<uint32_t>(kMetalSubmitQuit);
    m_Stream->PublishWrites();
    m_Stream->WakeReader();
    m_Thread->WaitForExit(true);
}

void MetalSubmissionQueue::CommitNow(const std::shared_ptr<MTLCommandBuffer>& commandBuffer, MetalCommitWaitMode waitMode)
{
    std::lock_guard<std::mutex> lock(CommandBufferLock(commandBuffer.get()));
    const uint64_t frame = GetCurrentFrameId();
    commandBuffer->addCompletedHandler([completed = m_LastCompletedFrame, frame](MTLCommandBuffer*) {
        completed->store(frame, std::memory_order_release);
    });
    commandBuffer->commit();
    if (waitMode == kMetalCommitWaitCompleted)
        commandBuffer->waitUntilCompleted();
    else if (waitMode == kMetalCommitWaitScheduled)
        commandBuffer->waitUntilScheduled();
}

void MetalSubmissionQueue::CommitListNow(MetalCommandBufferList* list)
{
    for (std::shared_ptr<MTLCommandBuffer>& buffer : list->buffers)
        if (buffer != nullptr)
        {
            buffer->commit();
            buffer.reset();
        }
    VISTREL_DELETE(list, MemLabelId::TempJobAlloc);
}

void* MetalSubmissionQueue::ThreadLoop(void* argument)
{
    MetalSubmissionQueue& queue = *static_cast<MetalSubmissionQueue*>(argument);
    ThreadedStreamBuffer& stream = *queue.m_Stream;
    for (;;)
    {
        const uint32_t command = stream.ReadValueType<uint32_t>();
        switch (command)
        {
            case kMetalSubmitQuit:
                stream.ReleaseReads();
                queue.m_LastCompletedFrame->store(queue.GetCurrentFrameId(), std::memory_order_release);
                return nullptr;
            case kMetalSubmitFlush:
                stream.ReleaseReads();
                queue.m_FlushSemaphore.Release();
                break;
            case kMetalSubmitWaitSemaphore:
            {
                FrameCompletionTracker* tracker = stream.ReadValueType<FrameCompletionTracker*>();
                stream.ReleaseReads();
                tracker->semaphore.Acquire();
                break;
            }
            case kMetalSubmitCommit:
            {
                std::shared_ptr<MTLCommandBuffer>* commandBuffer = stream.ReadValueType<std::shared_ptr<MTLCommandBuffer>*>();
                const MetalCommitWaitMode waitMode = MetalCommitWaitMode(stream.ReadValueType<int32_t>());
                stream.ReleaseReads();
                queue.CommitNow(*commandBuffer, waitMode);
                delete commandBuffer;
                break;
            }
            case kMetalSubmitCommitList:
            {
                MetalCommandBufferList* list = stream.ReadValueType<MetalCommandBufferList*>();
                stream.ReleaseReads();
                CommitListNow(list);
                break;
            }
            case kMetalSubmitSetFrameId:
                queue.m_CurrentFrameId.store(stream.ReadValueType<uint64_t>(), std::memory_order_release);
                stream.ReleaseReads();
                break;
            case kMetalSubmitDeleteBuffer:
            {
                GfxBuffer* buffer = stream.ReadValueType<GfxBuffer*>();
                stream.ReleaseReads();
                DeleteGfxBuffer(buffer);
                break;
            }
            default:
                stream.ReleaseReads();
                LogFormat(kLogError, "Should not happen! Fix now.");
                break;
        }
    }
}
