// 20,000 command-buffer entries at one camera event, two buffers taking turns,
// attached and then one buffer removed, against the same entries in plain
// vectors of buffers and masks compacted in one pass: removing a buffer from
// an event must cost one walk of its entries, not one move of the rest per entry.

#include <benchmark/benchmark.h>

#include <vector>

#include "core/memory/MemLabelId.h"
#include "rendering/context/commands/RenderingCommandBuffer.h"
#include "rendering/context/events/CameraEventCommandBuffers.h"

namespace
{
    constexpr int kEntries = 20000;
    constexpr int32_t kEvent = 10;

    struct Buffers
    {
        RenderingCommandBuffer* removed = RenderingCommandBuffer::Create();
        RenderingCommandBuffer* kept = RenderingCommandBuffer::Create();
    };

    Buffers& TwoBuffers()
    {
        static Buffers buffers;
        return buffers;
    }

    void BM_CameraEventRemoveTakingTurns(benchmark::State& state)
    {
        Buffers& buffers = TwoBuffers();
        for (auto _ : state)
        {
            CameraEventCommandBuffers list(MemLabelId::Renderer, CameraEventCommandBuffers::kCameraEventCount);
            for (int i = 0; i < kEntries; ++i)
                list.AddCommandBuffer(kEvent, (i & 1) != 0 ? *buffers.kept : *buffers.removed, -1);
            list.RemoveCommandBuffer(kEvent, *buffers.removed);
            benchmark::DoNotOptimize(list.GetCommandBufferCount());
        }
    }
    BENCHMARK(BM_CameraEventRemoveTakingTurns);

    void BM_PlainVectorsRemoveTakingTurns(benchmark::State& state)
    {
        Buffers& buffers = TwoBuffers();
        for (auto _ : state)
        {
            std::vector<RenderingCommandBuffer*> entries;
            std::vector<int32_t> masks;
            for (int i = 0; i < kEntries; ++i)
            {
                RenderingCommandBuffer* buffer = (i & 1) != 0 ? buffers.kept : buffers.removed;
                buffer->Retain();
                entries.push_back(buffer);
                masks.push_back(-1);
            }
            size_t kept = 0;
            for (size_t i = 0; i < entries.size(); ++i)
            {
                if (entries[i] == buffers.removed)
                {
                    entries[i]->Release();
                    continue;
                }
                entries[kept] = entries[i];
                masks[kept++] = masks[i];
            }
            entries.resize(kept);
            masks.resize(kept);
            for (RenderingCommandBuffer* buffer : entries)
                buffer->Release();
            benchmark::DoNotOptimize(entries.size());
        }
    }
    BENCHMARK(BM_PlainVectorsRemoveTakingTurns);
}
