/*
 * Each operation either runs at once on the caller, when the queue is disabled, or becomes a
 * record in a cross-thread stream that a single thread reads back in order. A record is a command
 * number followed by its operands, and ThreadLoop has to read the same types in the same order as
 * the writer put them in. Some pointers in a record hand ownership to the thread; others are only
 * borrowed and must stay valid until the record has been processed. Commits, list commits, fence
 * waits and deletions end in the same helpers either way. Flush makes the caller wait until the
 * thread has worked through the earlier records.
 */
#include "graphics/metal/MetalSubmissionQueue.h"

#include <cstring>
#include <mutex>

#include "core/jobs/JobSystem.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/Thread.h"
#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/MetalParallelPassEnd.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLRenderPass.h"

namespace
{
// The first value of each record. The stream stores no record length, so a new command needs a
// case in ThreadLoop that reads exactly the operands its writer adds; otherwise the next read
// would take a leftover operand for a command.
enum MetalSubmitCommand : uint32_t
{
    kMetalSubmitQuit = 0,
    kMetalSubmitFlush = 1,
    kMetalSubmitWaitSemaphore = 2,
    kMetalSubmitCommit = 3,
    kMetalSubmitCommitList = 4,
    kMetalSubmitEndParallelEncoder = 5,
    kMetalSubmitSetFrameId = 6,
    kMetalSubmitDeleteBuffer = 7,
    kMetalSubmitWaitJobFences = 8,
};

constexpr uint32_t kStreamSize = 0x10000;
constexpr int32_t kThreadingNativeGraphicsJobs = 4;
constexpr int32_t kThreadingDirectGraphicsJobs = 5;

// The platform's per-object lock around a commit and its wait.
std::mutex& CommandBufferLock(const MTLCommandBuffer* commandBuffer)
{
    // Sixteen locks are shared by all command buffers, picked by address: 0x1230 >> 4 is 291, and
    // 291 % 16 gives lock 3. Two buffers whose addresses differ by a multiple of 0x100 share a
    // lock, which only makes one commit wait for the other.
    static std::mutex locks[16];
    return locks[(reinterpret_cast<uintptr_t>(commandBuffer) >> 4) % 16];
}

void DeleteGfxBuffer(GfxBuffer* buffer)
{
    if (buffer != nullptr)
        VISTREL_DELETE(buffer, MemLabelId::GfxDevice);
}

void WaitJobFenceLists(uint32_t count, JobFenceList* const* lists)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        WaitForFences(lists[i]->data(), static_cast<uint32_t>(lists[i]->size()));
        // Swapping with a temporary empties the caller's list and also frees its storage, which
        // clear() would be allowed to keep.
        JobFenceList().swap(*lists[i]);
    }
}
}  // namespace

bool ShouldUseMetalSubmissionThread(int32_t threadingMode, const GraphicsCaps& caps)
{
    return (threadingMode == kThreadingNativeGraphicsJobs || threadingMode == kThreadingDirectGraphicsJobs) && !caps.disableNativeGraphicsJobs;
}

MetalSubmissionQueue::MetalSubmissionQueue(bool enabled) : m_Enabled(enabled)
{
    // A disabled queue has neither stream nor thread, so each method that writes a record tests
    // m_Enabled before it touches them.
    if (!m_Enabled)
        return;
    // The stream has to exist before the thread runs, because ThreadLoop dereferences it right
    // away.
    m_Stream = std::make_unique<ThreadedStreamBuffer>(ThreadedStreamBuffer::kModeCrossThread, kStreamSize, MemLabelId::Utility);
    m_Thread = std::make_unique<Thread>();
    m_Thread->SetName("Metal Submission Thread");
    m_Thread->Run(&MetalSubmissionQueue::ThreadLoop, this);
}

MetalSubmissionQueue::~MetalSubmissionQueue()
{
    // Quit returns only after the thread has exited, so the members the thread uses are destroyed
    // after its last access.
    Flush();
    Quit();
}

void MetalSubmissionQueue::Commit(std::shared_ptr<MTLCommandBuffer> commandBuffer, MetalCommitWaitMode waitMode)
{
    if (!m_Enabled)
        return CommitNow(commandBuffer, waitMode);
    // The record holds a reference of its own until the thread has committed.
    m_Stream->WriteValueType<uint32_t>(kMetalSubmitCommit);
    // The stream carries plain values, so the shared pointer itself is moved to the heap and its
    // address is written; ThreadLoop deletes it after the commit.
    m_Stream->WriteValueType(new std::shared_ptr<MTLCommandBuffer>(std::move(commandBuffer)));
    m_Stream->WriteValueType<int32_t>(waitMode);
    m_Stream->SubmitWrites();
    // The thread does the requested wait inside CommitNow before it reaches the flush record, so
    // this returns only once the buffer is scheduled or completed, as asked.
    if (waitMode != kMetalCommitNoWait)
        Flush();
}

// Ownership passes with the call: when disabled the list is already freed on return, otherwise at
// some later moment on the thread. The caller must not touch it afterwards.
void MetalSubmissionQueue::CommitList(MetalCommandBufferList* list)
{
    if (!m_Enabled)
        return CommitListNow(list);
    m_Stream->WriteValueType<uint32_t>(kMetalSubmitCommitList);
    m_Stream->WriteValueType(list);
    m_Stream->SubmitWrites();
}

// The tracker is borrowed, so it must live until the semaphore has been acquired. When disabled,
// the caller itself blocks here until the batch's last job has finished.
void MetalSubmissionQueue::WaitForJobs(FrameCompletionTracker* tracker)
{
    if (!m_Enabled)
        return tracker->semaphore.Acquire();
    m_Stream->WriteValueType<uint32_t>(kMetalSubmitWaitSemaphore);
    m_Stream->WriteValueType(tracker);
    m_Stream->SubmitWrites();
}

void MetalSubmissionQueue::EndParallelEncoder(std::shared_ptr<MTLParallelRenderCommandEncoder> encoder,
                                              std::unique_ptr<MTLRenderPassDescriptor> descriptor, const RenderTargetSetup& targets,
                                              MTLCommandBuffer* commandBuffer)
{
    // The targets may be freed before the thread ends the pass: what it needs of them is taken now.
    MetalParallelPassEnd end = PrepareParallelPassEnd(*descriptor, targets);
    if (!m_Enabled)
        return EndParallelEncoderAndGenerateMips(*encoder, end, *commandBuffer);
    // The record keeps the encoder and the descriptor until the thread has ended the pass.
    m_Stream->WriteValueType<uint32_t>(kMetalSubmitEndParallelEncoder);
    m_Stream->WriteValueType(new std::shared_ptr<MTLParallelRenderCommandEncoder>(std::move(encoder)));
    m_Stream->WriteValueType(descriptor.release());
    m_Stream->WriteValueType(new MetalParallelPassEnd(std::move(end)));
    // Written as a bare pointer without a reference, so the caller has to keep the command buffer
    // alive until the thread has ended the pass.
    m_Stream->WriteValueType(commandBuffer);
    m_Stream->SubmitWrites();
}

// The array of pointers is copied into the stream, so it may go once the call returns. The lists
// it points to are not copied: they must stay alive, and unmodified by others, until the thread
// has waited on them and emptied them.
void MetalSubmissionQueue::WaitForJobFences(uint32_t count, JobFenceList* const* lists)
{
    if (!m_Enabled)
        return WaitJobFenceLists(count, lists);
    m_Stream->WriteValueType<uint32_t>(kMetalSubmitWaitJobFences);
    m_Stream->WriteValueType(count);
    // The reader asks for the same byte count and alignment, and skips the read for a count of
    // zero just as the write is skipped here.
    if (count > 0)
        std::memcpy(m_Stream->GetWritePointer(count * sizeof(JobFenceList*), alignof(JobFenceList*)), lists, count * sizeof(JobFenceList*));
    m_Stream->SubmitWrites();
}

// The change travels in order with the commits. With commit A, SetFrameId(8), commit B, A keeps
// the earlier frame and B is stamped 8; until the thread reaches the record, GetCurrentFrameId
// still returns the old value.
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

// Works by queueing a record whose only effect is to release the semaphore; as records are handled
// in order, everything before it is done by then. It must not be called on the submission thread,
// which would wait for itself.
void MetalSubmissionQueue::Flush()
{
    if (!m_Enabled)
        return;
    m_Stream->WriteValueType<uint32_t>(kMetalSubmitFlush);
    m_Stream->PublishWrites();
    m_Stream->WakeReader();
    m_FlushSemaphore.Acquire();
}

// The loop returns at this record and reads nothing behind it, so it has to be the last one
// written.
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
    // The frame is read at commit time and captured by value, so a later SetFrameId does not
    // change the stamp of this buffer.
    const uint64_t frame = GetCurrentFrameId();
    // Metal wants completion handlers added before the commit. The handler captures the shared
    // counter rather than the queue, so it can still run after the queue is destroyed.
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
    list->uploads.Commit();
    // Buffers are committed in the order the jobs added them. Entries left empty are skipped, and
    // each reference is dropped right after its commit.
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
                // The operand is already copied out, so the stream space is given back before the
                // wait, which can last as long as the jobs run; the writer can meanwhile reuse it.
                // The commit, list, pass end and delete cases follow the same order.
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
            case kMetalSubmitEndParallelEncoder:
            {
                auto* encoder = stream.ReadValueType<std::shared_ptr<MTLParallelRenderCommandEncoder>*>();
                // The unique pointers take back what EndParallelEncoder released into the record,
                // and free it at the end of this case, after the pass has ended.
                std::unique_ptr<MTLRenderPassDescriptor> descriptor(stream.ReadValueType<MTLRenderPassDescriptor*>());
                std::unique_ptr<MetalParallelPassEnd> end(stream.ReadValueType<MetalParallelPassEnd*>());
                MTLCommandBuffer* commandBuffer = stream.ReadValueType<MTLCommandBuffer*>();
                stream.ReleaseReads();
                EndParallelEncoderAndGenerateMips(**encoder, *end, *commandBuffer);
                delete encoder;
                break;
            }
            case kMetalSubmitWaitJobFences:
            {
                const uint32_t count = stream.ReadValueType<uint32_t>();
                // The pointers are read in place; the ring keeps them until the reads are released.
                JobFenceList* const* lists =
                    count > 0 ? static_cast<JobFenceList* const*>(stream.GetReadPointer(count * sizeof(JobFenceList*), alignof(JobFenceList*)))
                              : nullptr;
                WaitJobFenceLists(count, lists);
                stream.ReleaseReads();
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
