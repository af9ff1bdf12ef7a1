// Small mixed-size allocate/free traffic: the engine's heap allocators against
// the system malloc, on one, four and eight threads. Prints engine/malloc time ratios.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/memory/DynamicHeapAllocator.h"
#include "core/memory/LowLevelAllocator.h"
#include "core/memory/MemoryManager.h"
#include "core/memory/VirtualAllocator.h"
#include "core/memory/ZerozaDefaultAllocator.h"
#include "core/threads/Thread.h"

namespace
{
constexpr int kSlots = 1024;
// The recorded traffic has 65536 steps and the timed loop starts over at its end. Slot numbers up
// to 1023 and sizes up to 512 both fit the uint16_t entries of Traffic.
constexpr int kOperations = 1 << 16;

// One thread's traffic: a slot to toggle and a size for each step.
struct Traffic
{
    std::vector<uint16_t> slots;
    std::vector<uint16_t> sizes;

    // Draws the whole sequence up front so that the random generator costs nothing inside the
    // timed loop. The same seed gives the same slots and sizes, so each heap is measured on equal
    // traffic.
    explicit Traffic(unsigned seed)
    {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> slot(0, kSlots - 1);
        std::uniform_int_distribution<int> size(8, 512);
        for (int step = 0; step < kOperations; ++step)
        {
            slots.push_back(static_cast<uint16_t>(slot(random)));
            sizes.push_back(static_cast<uint16_t>(size(random)));
        }
    }
};

struct SystemHeap
{
    static void* Allocate(size_t size) { return malloc(size); }
    static void Free(void* pointer) { free(pointer); }
};

// Every engine label that is not temporary, graphics or new/delete: "ALLOC_DEFAULT".
struct DefaultLabel
{
    // Asks for the same alignment of 16 as PoolHeap, so the two engine paths answer equal
    // requests.
    static void* Allocate(size_t size) { return MemAllocate(size, 16, MemLabelIdentifier::Default, AllocateOptions::None, nullptr, 0); }
    static void Free(void* pointer) { MemFree(pointer, MemLabelIdentifier::Default, nullptr, 0); }
};

struct PoolHeap
{
    static DynamicHeapAllocator& Heap()
    {
        // The heap is built on first use and shared by all benchmark threads; C++ runs this
        // initialiser once even when several threads arrive together. It takes the virtual
        // allocator from the memory manager, so the manager must be set up before the first call.
        static DynamicHeapAllocator* heap =
            new (malloc(sizeof(DynamicHeapAllocator))) DynamicHeapAllocator(2 * 1024 * 1024, true, GetMemoryManager().GetVirtualAllocator(), "bench");
        return *heap;
    }
    static void* Allocate(size_t size) { return Heap().Allocate(size, 16); }
    static void Free(void* pointer) { Heap().DeallocateIfOwned(pointer); }
};

// The library runs this body once in each thread. The traffic and the live table are locals, so
// the threads share nothing here and meet only inside the heap under test.
template<class Heap>
void MixedTraffic(benchmark::State& state)
{
    const Traffic traffic(1234u + static_cast<unsigned>(state.thread_index()));
    void* live[kSlots] = {};
    size_t step = 0;
    for (auto _ : state)
    {
        // A reference, so that both branches update the table itself. A step frees a full slot or
        // fills an empty one; the size recorded for a freeing step goes unused.
        void*& slot = live[traffic.slots[step]];
        if (slot != nullptr)
        {
            Heap::Free(slot);
            slot = nullptr;
        }
        else
        {
            slot = Heap::Allocate(traffic.sizes[step]);
            static_cast<char*>(slot)[0] = 1;
        }
        step = (step + 1) % kOperations;
    }
    // Gives back what the last steps left live, outside the timed loop, so nothing carries over
    // into the next run.
    for (void* pointer : live)
        if (pointer != nullptr)
            Heap::Free(pointer);
    state.SetItemsProcessed(state.iterations());
}

// UseRealTime and Threads add "/real_time" and "/threads:N" to the run name. PrintRatios looks the
// results up by those exact names, so a change here must be made there too.
BENCHMARK(MixedTraffic<SystemHeap>)->Name("malloc")->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(MixedTraffic<DefaultLabel>)->Name("ALLOC_DEFAULT")->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(MixedTraffic<PoolHeap>)->Name("DynamicHeapAllocator")->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// Keeps each run's time per operation (the median when repeated) to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            // Without repetitions the single run counts; with them the separate runs are passed
            // over and their median is stored under the same run name.
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1 && run.iterations > 0;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (single || median)
                m_TimePerOperation[run.run_name.str()] = run.GetAdjustedRealTime() / static_cast<double>(run.threads);
        }
    }

    void PrintRatios() const
    {
        std::printf("\nTime per operation relative to malloc (below 1.0 is faster):\n");
        for (const char* threads : {"threads:1", "threads:4", "threads:8"})
        {
            const auto reference = m_TimePerOperation.find(std::string("malloc/real_time/") + threads);
            // A run left out, for example by a benchmark filter, has no entry, and its ratio is
            // skipped. With 20 ns for malloc and 15 ns for an engine heap the line shows 0.75.
            if (reference == m_TimePerOperation.end())
                continue;
            for (const char* engine : {"ALLOC_DEFAULT", "DynamicHeapAllocator"})
            {
                const auto measured = m_TimePerOperation.find(std::string(engine) + "/real_time/" + threads);
                if (measured != m_TimePerOperation.end())
                    std::printf("  %-22s %s: %.2f\n", engine, threads, measured->second / reference->second);
            }
        }
    }

private:
    std::map<std::string, double> m_TimePerOperation;
};
}

int main(int argc, char** argv)
{
    SetCurrentThreadAsMainThread();
    MemoryManager::LateStaticInitialize();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
