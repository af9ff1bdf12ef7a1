/*
 * Decodes ASTC images with the astcenc library, spreading the blocks of one image over the job
 * workers. DecodeASTC borrows a decoder context from a shared pool, runs the decode and waits for
 * it, then hands the context back for the next image of the same format. Contexts are costly to
 * set up, so the pool keeps them and creates one only when none is idle. Destination format 73 is
 * decoded to half floats in a temporary buffer first and converted afterwards.
 */
#include "graphics/textures/image/AstcDecoder.h"

#include <astcenc.h>

#include <atomic>
#include <mutex>

#include "core/jobs/JobSystem.h"
#include "core/log/Console.h"
#include "core/memory/MemoryManager.h"
#include "core/strings/DynamicArray.h"
#include "core/utilities/StaticInstance.h"
#include "graphics/textures/image/ImageReference.h"

namespace
{
void PrintAstcError(astcenc_error error, GraphicsFormat format)
{
    ConsolePrintf(kConsoleKindPlain, "ASTC decompression error (%d) for format %d %s: %s\n", static_cast<int32_t>(error), static_cast<int32_t>(format),
                  GetGraphicsFormatString(format).c_str(), astcenc_get_error_string(error));
}

// Idle decoder contexts per linear source format, each configured once and reused.
class AstcContextPool
{
public:
    // Fixed when the pool is created: 8 workers give 9, and no job system gives 1. Each context is
    // allocated for this many threads, so a decode must not use a thread index at or above it.
    AstcContextPool() : m_ThreadCount(IsJobSystemCreated() && GetJobWorkerCount() > 0 ? GetJobWorkerCount() + 1 : 1)
    {
        for (dynamic_array<astcenc_context*>& idle : m_Idle)
            idle.set_memory_label(MemLabelId::Texture);
    }
    // Frees idle contexts only; one that a decode still holds is not in the lists.
    ~AstcContextPool() { FreeAll(); }

    uint32_t GetThreadCount() const { return m_ThreadCount; }

    // Hands out an idle context or makes a new one, and returns null after logging if astcenc
    // refuses. The caller owns the result until Release, which must get the same format, since the
    // format directly indexes the idle lists.
    astcenc_context* Acquire(GraphicsFormat format)
    {
        {
            // The lock covers only the list. Creating a context happens outside it, so a slow
            // allocation does not hold up other decodes.
            std::lock_guard<std::mutex> guard(m_Lock);
            dynamic_array<astcenc_context*>& idle = m_Idle[format];
            if (!idle.empty())
            {
                astcenc_context* context = idle.back();
                idle.pop_back();
                return context;
            }
        }
        astcenc_config config;
        const astcenc_profile profile = IsASTCHDRGraphicsFormat(format) ? ASTCENC_PRF_HDR : ASTCENC_PRF_LDR;
        // A block depth of 1 selects two-dimensional blocks, and the flag leaves the context
        // unable to compress.
        astcenc_error error = astcenc_config_init(profile, GetGraphicsFormatBlockWidth(format), GetGraphicsFormatBlockHeight(format), 1,
                                                  ASTCENC_PRE_FAST, ASTCENC_FLG_DECOMPRESS_ONLY, &config);
        astcenc_context* context = nullptr;
        if (error == ASTCENC_SUCCESS)
            error = astcenc_context_alloc(&config, m_ThreadCount, &context);
        if (error != ASTCENC_SUCCESS)
        {
            PrintAstcError(error, format);
            return nullptr;
        }
        return context;
    }

    void Release(GraphicsFormat format, astcenc_context* context)
    {
        if (context == nullptr)
            return;
        // A context remembers which blocks have been claimed. Without the reset, the next image
        // would find none left to decode. The context still belongs to this caller here, so no
        // lock is needed yet.
        astcenc_decompress_reset(context);
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Idle[format].push_back(context);
    }

    void FreeAll()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        for (dynamic_array<astcenc_context*>& idle : m_Idle)
        {
            for (astcenc_context* context : idle)
                astcenc_context_free(context);
            idle.clear_dealloc();
        }
    }

    size_t CountIdle(GraphicsFormat format)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Idle[format].size();
    }

private:
    std::mutex m_Lock;
    const uint32_t m_ThreadCount;
    dynamic_array<astcenc_context*> m_Idle[kGraphicsFormatCount];
};

StaticInstance<AstcContextPool> g_Pool(MemLabelId::Texture, 16, 0, StaticInstanceStartup::CreateOnFirstUse);

// Shared by all invocations of one decode. It lives on the stack of DecodeASTC, which is why
// RunDecode waits before it returns.
struct AstcDecodeJobData
{
    astcenc_context* context;
    const uint8_t* source;
    size_t sourceSize;
    astcenc_image image;
    // Several threads may fail at once, hence the atomic. The last failure stored is kept, and
    // success never overwrites it.
    std::atomic<astcenc_error> error {ASTCENC_SUCCESS};
};

// Every invocation claims blocks from the shared context until none are left.
void AstcDecodeJob(void* userData, uint32_t index)
{
    AstcDecodeJobData& job = *static_cast<AstcDecodeJobData*>(userData);
    const astcenc_swizzle identity = {ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
    // The job index serves as the astcenc thread index, so each invocation needs its own, below
    // the context's thread count.
    const astcenc_error error = astcenc_decompress_image(job.context, job.source, job.sourceSize, &job.image, &identity, index);
    if (error != ASTCENC_SUCCESS)
        job.error.store(error, std::memory_order_relaxed);
}

// Any format other than 48 and 52 is written as bytes. astcenc writes four components per pixel,
// so the output format must match that layout.
astcenc_type ComponentType(GraphicsFormat format)
{
    if (format == 52)
        return ASTCENC_TYPE_F32;
    return format == 48 ? ASTCENC_TYPE_F16 : ASTCENC_TYPE_U8;
}

void RunDecode(AstcContextPool& pool, AstcDecodeJobData& job)
{
    const uint32_t threads = pool.GetThreadCount();
    // With a single invocation, index 0 claims every block itself. This also covers a pool sized
    // for workers when the job system has since gone.
    if (threads <= 1 || !IsJobSystemCreated())
    {
        AstcDecodeJob(&job, 0);
        return;
    }
    JobFence fence;
    ScheduleParallelJob(fence, &AstcDecodeJob, &job, threads, nullptr);
    WaitForFence(fence);
}
} // namespace

// Returns false if no context or temporary buffer could be had, or if any block job failed. On
// failure a directly decoded destination may already be partly written. Rows are written without
// gaps between them.
bool DecodeASTC(GraphicsFormat sourceFormat, GraphicsFormat destinationFormat, const uint8_t* source, size_t sourceSize,
                int32_t destinationWidth, int32_t destinationHeight, void* destination)
{
    AstcContextPool& pool = g_Pool.Get();
    astcenc_context* context = pool.Acquire(sourceFormat);
    if (context == nullptr)
        return false;
    // Shared-exponent pixels are made from halves after the decode.
    const GraphicsFormat output = destinationFormat == 73 ? 48 : destinationFormat;
    void* pixels = destination;
    const int32_t outputRowBytes = ComputeGraphicsFormatRowSize(destinationWidth, output);
    // Halves take 8 bytes per pixel against 4 in the destination, so a 10 by 10 image needs 800
    // bytes here. A failed allocation skips the decode but still reaches the Release below.
    if (output != destinationFormat)
        pixels = VISTREL_MALLOC_NULL_IF_OUT_OF_MEMORY(MemLabelId::TempAlloc, static_cast<size_t>(outputRowBytes) * destinationHeight, 16);
    bool decoded = false;
    if (pixels != nullptr)
    {
        // astcenc takes one pointer per depth slice; a flat image has one.
        void* slices[1] = {pixels};
        AstcDecodeJobData job = {context, source, sourceSize,
                                 {static_cast<unsigned>(destinationWidth), static_cast<unsigned>(destinationHeight), 1, ComponentType(output), slices}};
        RunDecode(pool, job);
        const astcenc_error error = job.error.load(std::memory_order_relaxed);
        decoded = error == ASTCENC_SUCCESS;
        if (!decoded)
            PrintAstcError(error, sourceFormat);
        if (decoded && pixels != destination)
        {
            const ImageReference halves(output, destinationWidth, destinationHeight, outputRowBytes, pixels);
            const ImageReference target(destinationFormat, destinationWidth, destinationHeight,
                                        ComputeGraphicsFormatRowSize(destinationWidth, destinationFormat), destination);
            ImageBlitIfValid(target, halves, 0);
        }
        if (pixels != destination)
            VISTREL_FREE(MemLabelId::TempAlloc, pixels);
    }
    // Reached on success and failure alike, so a context is never lost once acquired.
    pool.Release(sourceFormat, context);
    return decoded;
}

size_t GetPooledAstcContextCount(GraphicsFormat sourceFormat)
{
    // Asking for the count does not create the pool; one that does not exist yet counts as zero.
    AstcContextPool* pool = g_Pool.TryGet();
    return pool != nullptr ? pool->CountIdle(sourceFormat) : 0;
}
