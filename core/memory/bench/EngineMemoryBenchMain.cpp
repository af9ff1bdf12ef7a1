// The main of benchmarks that allocate through the memory manager as the engine
// sets it up, not the bootstrap allocator it uses before set-up.

#include <benchmark/benchmark.h>

#include "core/memory/MemoryManager.h"
#include "core/threads/Thread.h"

int main(int argc, char** argv)
{
    SetCurrentThreadAsMainThread();
    MemoryManager::LateStaticInitialize();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
