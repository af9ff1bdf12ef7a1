// The main of the texture benchmarks: textures are engine objects, so the
// object model runs around every benchmark.
#include <benchmark/benchmark.h>

#include "objects/types/ObjectModelStartup.h"

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    StartObjectModel();
    benchmark::RunSpecifiedBenchmarks();
    StopObjectModel();
    return 0;
}
